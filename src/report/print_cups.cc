// The printing on libcups of print_job.h: the module libvoq73-cups
// (print_cups.h).
#include "report/print_cups.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

namespace report {

namespace {

// The scheduler's reason for the last failure on this thread, never empty.
std::string cups_reason() {
  const char* reason = cupsLastErrorString();
  if (reason && *reason) return reason;
  return ippErrorString(cupsLastError());
}

// How the destination is named in messages.
std::string queue_label(std::string_view device) {
  return device.empty() ? std::string("la impresora predeterminada de CUPS")
                        : fmt::format("la cola \"{}\"", device);
}

struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct InfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

using DestPtr = std::unique_ptr<cups_dest_t, DestFree>;

// Whether the thread's scheduler answers at all; `why` gets the reason when
// it does not. A failed lookup says "does not exist" also when no scheduler
// is running, which would send the user after the wrong fault.
bool scheduler_reachable(std::string* why) {
  const char* server = cupsServer();
  const int port = ippPort();
  http_t* http =
      httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (http) {
    httpClose(http);
    return true;
  }
  const std::string where =
      server[0] == '/' ? std::string(server) : fmt::format("{}:{}", server, port);
  *why = fmt::format("No se pudo conectar con el servidor de impresión CUPS {} ({})", where,
                     cups_reason());
  return false;
}

// Looks `device` up (empty: the default destination).
Status find_destination(std::string_view device, DestPtr* out) {
  std::string name(device);
  cups_dest_t* dest =
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.empty() ? nullptr : name.c_str(), nullptr);
  if (!dest) {
    const std::string reason = cups_reason();
    std::string unreachable;
    if (!scheduler_reachable(&unreachable)) return Status::error(unreachable);
    if (name.empty())
      return Status::error("CUPS no tiene una impresora predeterminada (" + reason + ")");
    return Status::error(
        fmt::format("No se pudo imprimir en la cola \"{}\": CUPS no la tiene ({})", name, reason));
  }
  out->reset(dest);
  return Status();
}

// The PWG name of the paper a page of `paper` needs: its own size, portrait
// (a landscape page is printed turned on the same paper).
std::string media_name(const Paper& paper) {
  const int narrow = std::min(paper.width, paper.height);
  const int tall = std::max(paper.width, paper.height);
  // PWG sizes are in hundredths of a millimetre; the page's in thousandths of an inch.
  pwg_media_t* media = pwgMediaForSize(static_cast<int>(std::lround(narrow * 2.54)),
                                       static_cast<int>(std::lround(tall * 2.54)));
  return media && media->pwg ? media->pwg : "";
}

// Whether the destination takes `media`. A destination that does not say which
// papers it takes (a raw queue) is given the job as it is.
bool takes_media(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const std::string& media,
                 std::string* offered) {
  ipp_attribute_t* supported = cupsFindDestSupported(http, dest, info, CUPS_MEDIA);
  if (!supported) return true;
  if (cupsCheckDestSupported(http, dest, info, CUPS_MEDIA, media.c_str())) return true;
  for (int i = 0; i < ippGetCount(supported); ++i) {
    const char* name = ippGetString(supported, i, nullptr);
    if (!name) continue;
    if (!offered->empty()) *offered += ", ";
    *offered += name;
  }
  return false;
}

// Whether the destination takes every paper of `papers`; the refusal names
// the first it does not take, with the papers it offers.
Status check_papers(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const std::string& where,
                    const std::vector<Paper>& papers) {
  for (const Paper& paper : papers) {
    const std::string media = media_name(paper);
    std::string offered;
    if (!media.empty() && !takes_media(http, dest, info, media, &offered))
      return Status::error(fmt::format(
          "No se pudo imprimir en {}: no admite el papel de la página, {:.2f} × {:.2f} pulgadas "
          "({} not in media-supported: {})",
          where, paper.width / 1000.0, paper.height / 1000.0, media, offered));
  }
  return Status();
}

Status send_pdf(const std::string& pdf_path, std::string_view device, std::string_view title,
                int copies, const Paper& paper, SentJob* sent) {
  std::unique_ptr<FILE, FileClose> pdf(std::fopen(pdf_path.c_str(), "rb"));
  if (!pdf)
    return Status::error(
        fmt::format("No se pudo leer el PDF de impresión {}: {}", pdf_path, std::strerror(errno)));

  DestPtr dest;
  Status s = find_destination(device, &dest);
  if (!s.ok()) return s;
  const std::string queue = dest->name;
  const std::string where = queue_label(queue);

  // The thread's own connection to the scheduler (libcups keeps one per
  // thread). A separate connection would make libcups take the queue for a
  // device and ask the printer itself instead of the scheduler.
  http_t* const http = CUPS_HTTP_DEFAULT;

  std::unique_ptr<cups_dinfo_t, InfoFree> info(cupsCopyDestInfo(http, dest.get()));
  if (!info)
    return Status::error(
        fmt::format("No se pudieron leer los datos de {} ({})", where, cups_reason()));

  // The page goes out on its own paper and at its own size: a filter that
  // fits it to the queue's default paper would move every field off the
  // printed form.
  s = check_papers(http, dest.get(), info.get(), where, {paper});
  if (!s.ok()) return s;
  const std::string media = media_name(paper);

  cups_option_t* options = nullptr;
  int num_options = cupsAddOption("copies", std::to_string(copies).c_str(), 0, &options);
  if (!media.empty()) num_options = cupsAddOption(CUPS_MEDIA, media.c_str(), num_options, &options);
  num_options = cupsAddOption("print-scaling", "none", num_options, &options);
  num_options = cupsAddOption("fit-to-page", "false", num_options, &options);
  const std::string job_title(title);
  int job_id = 0;
  ipp_status_t created =
      cupsCreateDestJob(http, dest.get(), info.get(), &job_id,
                        job_title.empty() ? nullptr : job_title.c_str(), num_options, options);
  cupsFreeOptions(num_options, options);
  if (created > IPP_STATUS_OK_CONFLICTING || job_id <= 0)
    return Status::error(
        fmt::format("No se pudo crear el trabajo de impresión en {} ({})", where, cups_reason()));

  // From here on a failure leaves a created job behind: cancel it.
  auto fail = [&](const std::string& what) {
    std::string message =
        fmt::format("{}: trabajo {} en {} ({})", what, job_id, where, cups_reason());
    cupsCancelDestJob(http, dest.get(), job_id);
    return Status::error(message);
  };

  if (cupsStartDestDocument(http, dest.get(), info.get(), job_id,
                            job_title.empty() ? "paginas.pdf" : job_title.c_str(), CUPS_FORMAT_PDF,
                            0, nullptr, 1) != HTTP_STATUS_CONTINUE)
    return fail("CUPS no aceptó el documento");

  char buffer[65536];
  bool write_failed = false;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pdf.get())) > 0) {
    if (cupsWriteRequestData(http, buffer, n) != HTTP_STATUS_CONTINUE) {
      write_failed = true;
      break;
    }
  }
  const bool read_failed = std::ferror(pdf.get()) != 0;
  // The request has to be finished to read the scheduler's answer, also when
  // the document was cut short.
  ipp_status_t finished = cupsFinishDestDocument(http, dest.get(), info.get());
  if (read_failed) {
    cupsCancelDestJob(http, dest.get(), job_id);
    return Status::error(fmt::format(
        "No se pudo leer el PDF de impresión {} (trabajo {} cancelado)", pdf_path, job_id));
  }
  if (write_failed) return fail("No se pudo enviar el documento a CUPS");
  if (finished > IPP_STATUS_OK_CONFLICTING) return fail("CUPS rechazó el documento");

  if (sent) {
    sent->queue = queue;
    sent->job_id = job_id;
  }
  return Status();
}

Status default_destination(std::string* name) {
  DestPtr dest;
  Status s = find_destination("", &dest);
  if (!s.ok()) return s;
  *name = dest->name;
  return Status();
}

bool has_queue(const std::string& name) {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (!dest) return false;
  cupsFreeDests(1, dest);
  return true;
}

Status check_destination(std::string_view device, const std::vector<Paper>& papers) {
  // Asked first: without a scheduler every lookup below fails, each in words
  // that point elsewhere.
  std::string unreachable;
  if (!scheduler_reachable(&unreachable)) return Status::error(unreachable);
  DestPtr dest;
  Status s = find_destination(device, &dest);
  if (!s.ok() || papers.empty()) return s;
  http_t* const http = CUPS_HTTP_DEFAULT;
  std::unique_ptr<cups_dinfo_t, InfoFree> info(cupsCopyDestInfo(http, dest.get()));
  const std::string where = queue_label(dest->name);
  if (!info)
    return Status::error(
        fmt::format("No se pudieron leer los datos de {} ({})", where, cups_reason()));
  return check_papers(http, dest.get(), info.get(), where, papers);
}

Status margins_of(std::string_view device, Margins* margins) {
  std::string unreachable;
  if (!scheduler_reachable(&unreachable)) return Status::error(unreachable);
  DestPtr dest;
  Status s = find_destination(device, &dest);
  if (!s.ok()) return s;
  http_t* const http = CUPS_HTTP_DEFAULT;
  std::unique_ptr<cups_dinfo_t, InfoFree> info(cupsCopyDestInfo(http, dest.get()));
  if (!info)
    return Status::error(fmt::format("No se pudieron leer los datos de {} ({})",
                                     queue_label(dest->name), cups_reason()));
  // IPP gives margins in hundredths of a millimetre.
  auto side = [&](const char* option) {
    ipp_attribute_t* a = cupsFindDestSupported(http, dest.get(), info.get(), option);
    if (!a || ippGetCount(a) == 0) return 0;
    int least = ippGetInteger(a, 0);
    for (int i = 1; i < ippGetCount(a); ++i) least = std::min(least, ippGetInteger(a, i));
    return static_cast<int>(std::ceil(std::max(least, 0) * 1000.0 / 2540.0));
  };
  *margins = Margins{side("media-left-margin"), side("media-top-margin"),
                     side("media-right-margin"), side("media-bottom-margin")};
  return Status();
}

Status list_queues(std::vector<std::string>* names) {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  if (count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    // No destination and an error: tell a missing scheduler from a failed
    // question.
    const std::string reason = cups_reason();
    std::string unreachable;
    if (!scheduler_reachable(&unreachable)) return Status::error(unreachable);
    if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
      return Status::error("No se pudo pedir a CUPS la lista de sus colas (" + reason + ")");
  }
  names->clear();
  for (int i = 0; i < count; ++i)
    if (!dests[i].instance) names->push_back(dests[i].name);
  cupsFreeDests(count, dests);
  std::sort(names->begin(), names->end());
  return Status();
}

// What one Get-Job-Attributes said of a job.
struct JobAnswer {
  enum class Kind { kState, kGone, kNoAnswer };
  Kind kind = Kind::kNoAnswer;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string reasons;  // as JobEnding::reason; or why there was no answer
};

JobAnswer ask_job(const SentJob& job) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/jobs/%d", job.job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  static const char* const kWanted[] = {"job-state", "job-state-reasons",
                                        "job-printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  // cupsDoRequest frees the request.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  JobAnswer answer;
  const ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    answer.kind = JobAnswer::Kind::kGone;
    answer.reasons = cups_reason();
  } else if (!response || status > IPP_STATUS_OK_CONFLICTING) {
    answer.reasons = cups_reason();
  } else if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
    answer.kind = JobAnswer::Kind::kState;
    answer.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
    if (ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(reasons); ++i) {
        const char* reason = ippGetString(reasons, i, nullptr);
        if (!reason || std::strcmp(reason, "none") == 0) continue;
        if (!answer.reasons.empty()) answer.reasons += ", ";
        answer.reasons += reason;
      }
    ipp_attribute_t* message =
        ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT);
    const char* said = message ? ippGetString(message, 0, nullptr) : nullptr;
    if (said && *said) {
      if (!answer.reasons.empty()) answer.reasons += "; ";
      answer.reasons += said;
    }
  } else {
    answer.reasons = "la respuesta de CUPS no trae job-state";
  }
  ippDelete(response);
  return answer;
}

JobEnding follow_job(const SentJob& job, int wait_seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(wait_seconds);
  auto pause = std::chrono::milliseconds(100);
  JobEnding ending;
  for (;;) {
    const JobAnswer answer = ask_job(job);
    if (answer.kind == JobAnswer::Kind::kGone) {
      ending.state = JobEnding::State::kAborted;
      ending.reason = answer.reasons;
      return ending;
    }
    if (answer.kind == JobAnswer::Kind::kState) {
      ending.reason = answer.reasons;
      switch (answer.state) {
        case IPP_JSTATE_COMPLETED:
          ending.state = JobEnding::State::kCompleted;
          return ending;
        case IPP_JSTATE_ABORTED:
          ending.state = JobEnding::State::kAborted;
          return ending;
        case IPP_JSTATE_CANCELED:
          ending.state = JobEnding::State::kCanceled;
          return ending;
        default: {
          // A time-out says where the job stood: "processing: job-printing".
          const char* name = ippEnumString("job-state", answer.state);
          ending.reason = answer.reasons.empty() ? std::string(name)
                                                 : fmt::format("{}: {}", name, answer.reasons);
          break;
        }
      }
    } else {
      ending.reason = "CUPS no respondió: " + answer.reasons;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      ending.state = JobEnding::State::kTimedOut;
      return ending;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace
}  // namespace report

extern "C" const report::CupsModule voq73_cups_module{
    &report::send_pdf,   &report::default_destination, &report::has_queue,
    &report::follow_job, &report::check_destination,   &report::list_queues,
    &report::margins_of};
