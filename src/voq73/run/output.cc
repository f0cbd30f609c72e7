// The output destinations: the printer set-up before the run, the report
// preparation before the voucher loop, and the output step after it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "kutil/bank_file.h"
#include "kutil/kutil.h"
#include "report/file_write.h"
#include "voq73/data/asc4.h"
#include "voq73/data/output_names.h"
#include "voq73/data/voucher_form.h"
#include "voq73/notify/dispatch.h"
#include "voq73/outside/kdata.h"
#include "voq73/run/report_binding.h"
#include "voq73/run/run.h"
#include "voq73/voucher/error_log.h"

namespace voq73 {

namespace {

// The first line of every job list, whatever the report's own page size.
constexpr std::string_view kJobListHeader =
    "#REPORT,AT(271,479,7927,10063),PAPER(PAPER:USER,8500,11000)#DETAIL,AT()";
static_assert(kJobListHeader.size() == 71);

constexpr std::string_view kWriteFailedCaption = "Error al escribir la salida";

// How many times the register is asked to take the run's cheques' states.
constexpr int kSettleAttempts = 15;

// The system's words for an errno, as a text of the run.
std::string system_reason(int os_error) { return text::from_utf8(std::strerror(os_error)); }

// Why the text file's last operation failed: the system's reason when there
// is one, else the file layer's own text.
std::string reason_of(const kdata::AsciiFile& file) {
  return file.os_error() != 0 ? system_reason(file.os_error()) : file.error_text();
}

// Why an engine operation failed, in the same manner.
std::string reason_of(const report::Status& status) {
  return status.os_error() != 0 ? system_reason(status.os_error())
                                : text::from_utf8(status.message());
}

// A file of the output step that could not be written: left in the error
// log, kept for the host, and shown in a stop message unless `show` is off.
// `path` and `reason` are texts of the run (Windows-1252).
void output_failure(std::string_view path, std::string_view reason,
                    std::string_view caption = kWriteFailedCaption, bool show = true) {
  log_error(fmt::format("ERROR AL ESCRIBIR EL ARCHIVO {} ({})", path, reason));
  std::string said = fmt::format("No se pudo escribir el archivo {} ({}).", path, reason);
  if (show) window::message(said, caption, window::Icon::kStop);
  mutable_last_run_report().output_failures.push_back(std::move(said));
}

// Makes ARC.NOMBRE an empty file and leaves it open (mode 22h). The empty
// file takes the name whole, as every output file does: a name that holds a
// device, a FIFO or a folder is refused and left as it is, and a failure
// leaves an earlier file as it was. A file that cannot be made or opened is
// reported.
void make_empty_and_open(kdata::AsciiFile& ASC4) {
  report::Status made =
      report::write_whole_file(text::to_utf8(ASC4.name().view()), "", "el archivo de texto");
  if (!made.ok()) {
    output_failure(ASC4.name().view(), reason_of(made));
    return;
  }
  if (ASC4.open(kdata::AsciiFile::kReadWriteDenyWrite) != kdata::AsciiFile::kOk)
    output_failure(ASC4.name().view(), reason_of(ASC4));
}

// The font of the device dialog. The style holds the weight in its low bits
// (400 regular, 700 bold) and 0x1000 for italic; a part left at 0 (or a
// negative colour) keeps the control's own.
report::Font chosen_font(const kdata::Config& CFG) {
  report::Font font;
  font.typeface = std::string(text::clip(CFG.TYPEFACE.view()));
  font.points = CFG.FONTSIZE;
  font.weight = CFG.FONTSTYLE & 0x0FFF;
  font.italic = (CFG.FONTSTYLE & 0x1000) != 0;
  if (CFG.FONTCOLOR >= 0) font.colour = static_cast<std::uint32_t>(CFG.FONTCOLOR);
  return font;
}

// Ends the last page, so that it is in the preview queue too. Its vouchers
// are committed: a page that cannot be written is said, not dropped unseen.
void end_last_page(report::Report& report) {
  report::Status ended = report.end_page();
  if (ended.ok()) return;
  std::string reason = text::from_utf8(ended.message());
  log_error("ERROR AL ESCRIBIR LA ULTIMA PAGINA DEL REPORTE: " + reason);
  window::message(reason, "Error al escribir la \xFAltima p\xE1gina", window::Icon::kStop);
  mutable_last_run_report().output_failures.push_back(reason);
}

// The job list of the base path: CLIP(base) & ".mjx".
std::string job_list_name(std::string_view base) { return std::string(text::clip(base)) + ".mjx"; }

// Gives every page file that is there and not empty the next numbered name;
// the others are skipped without a word and take no number. The report's
// writers forced the pages to disk as they wrote them: here each page is
// moved to its numbered name (a rename on one file system, a copy forced to
// disk across two), and the preview queue names it there from then on. On
// one file system a page is written once; nothing is linked.
//
// The earlier job list names the earlier run's pages; before the first of
// them is replaced it is removed, and the removal forced to disk. From then
// on, until this run's job list takes its place, there is none: a kill in
// between leaves no job list naming pages of two runs. When it cannot be
// removed, nothing is exported.
//
// A page that cannot be exported is reported and ends the export: the pages
// after it would stand in the wrong place of the job list, and on a full disk
// they fail the same way. The pages exported until then are the export,
// numbered without gaps; the failed one leaves nothing under its name (an
// older file of that name stays as it was). The folder's entries are forced
// to disk by sync_export(), once.
void export_pages(PreviewQueue& PREVIEW,
                  const std::map<std::string, std::unique_ptr<report::Report>>& reports,
                  std::string_view base, EXPLocals& EXP) {
  for (const auto& [name, report] : reports) {
    report::Status forced = report->pages_on_disk();
    if (!forced.ok()) {
      output_failure(text::from_utf8(report->folder()), reason_of(forced));
      return;
    }
  }
  text::PageFiles now;  // the queue's names once the pages are moved
  const auto pages = static_cast<std::int32_t>(PREVIEW.count());
  bool stopped = false;
  for (EXP.PAGINA = 1; EXP.PAGINA <= pages; ++EXP.PAGINA) {
    const std::string page = PREVIEW.name(static_cast<std::size_t>(EXP.PAGINA));
    struct stat st {};
    if (stopped || ::stat(text::to_utf8(page).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0) {
      now.push_back(page);
      continue;
    }
    if (EXP.COPIADOS == 0) {
      const std::string job_list = job_list_name(base);
      report::Status removed =
          report::remove_durably(text::to_utf8(job_list), "la lista de trabajo anterior");
      if (!removed.ok()) {
        output_failure(job_list, reason_of(removed));
        return;
      }
    }
    const std::string copy = numbered_page_name(base, EXP.COPIADOS + 1);
    report::Status moved =
        report::move_into_place(text::to_utf8(page), text::to_utf8(copy), "la página");
    if (!moved.ok()) {
      output_failure(copy, reason_of(moved));
      now.push_back(page);
      stopped = true;
      continue;
    }
    EXP.COPIADOS += 1;
    now.push_back(copy);
  }
  PREVIEW.free();
  for (const std::string& name : now) {
    PREVIEW.clear();
    PREVIEW.FILENAME = name;
    PREVIEW.add();
  }
}

// The job list: its header line, then one line per copied page file, each
// as the file's record holds it, clipped, with CR LF. It takes its name whole
// and forced to disk, after the pages it names are on disk.
void write_job_list(std::string_view base, std::int32_t copied) {
  Asc4* file = asc4_instance();
  auto& ASC4 = file->ASC4;
  const std::string job_list = job_list_name(base);
  file->ARC.NOMBRE = job_list;
  std::string lines;
  auto add_line = [&](std::string_view line) {
    ASC4.STRING = line;
    lines.append(ASC4.STRING.clip()).append("\r\n");
  };
  add_line(kJobListHeader);
  for (std::int32_t k = 1; k <= copied; ++k) add_line(numbered_page_name(base, k));
  report::Status written =
      report::write_whole_file(text::to_utf8(job_list), lines, "la lista de trabajo");
  if (!written.ok()) output_failure(job_list, reason_of(written));
}

// The folder of the exported files: that of the base path, else the current.
std::string export_folder(std::string_view base) {
  std::string_view path = text::clip(base);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

// One sync of the export's folder, for every page's name at once (their
// bytes were forced by their writers). False, with the failure reported,
// when the names may not be on disk.
bool sync_export(std::string_view base) {
  const std::string folder = export_folder(base);
  report::Status synced = report::sync_folder(text::to_utf8(folder));
  if (synced.ok()) return true;
  output_failure(folder, reason_of(synced));
  return false;
}

// The page files of the preview queue, named for the file system.
report::PageFiles preview_files(const PreviewQueue& PREVIEW) {
  return PREVIEW.names().converted([](std::string_view name) { return text::to_utf8(name); });
}

// A per-voucher entry the run could not keep (its spill file failed): left
// in the error log and kept for the host, and shown in a stop message once a
// run, however many entries fail after it.
void entry_not_kept(std::string_view logged, std::string_view said, int os_error, bool& shown) {
  const std::string reason = system_reason(os_error);
  log_error(fmt::format("{} ({})", logged, reason));
  std::string sentence = fmt::format("{} ({}).", said, reason);
  if (!shown) window::message(sentence, kWriteFailedCaption, window::Icon::kStop);
  shown = true;
  mutable_last_run_report().output_failures.push_back(std::move(sentence));
}

// What the host reports after the run: the pages and the mail entries.
void keep_for_host(std::size_t pages, const WorkingData& w, std::string_view destino,
                   std::string_view base, bool& failure_shown) {
  RunReport& summary = mutable_last_run_report();
  summary.pages = static_cast<int>(pages);
  const bool mailed = is_destination(destino, "Email");
  kdata::File<kdata::PRORecord> pro{kdata::session()};
  kdata::ReadPass pass{kdata::session()};
  for (std::size_t n = 1; n <= w.QUEEMAIL.count(); ++n) {
    const QUEEMAILRecord e = w.QUEEMAIL.entry(n);
    // The supplier is named, so that whoever reads of a mail that did not go
    // knows whom to call.
    pro.clear();
    pro.IDTERCERO = e.IDTERCERO.view();
    if (pro.try_fetch(pro.PROLLAVE) != kdata::kOk) pro.clear();
    const int failed = summary.mail.push_back(
        {e.NRO, e.EMAIL.str(), e.COMPROBANTE.str(),
         mailed ? voucher_page_name(base, e.NRO) : std::string(), e.IDTERCERO.str(),
         std::string(text::clip(pro.RAZONSOCIAL.view()))});
    if (failed != 0)
      entry_not_kept(
          fmt::format("ERROR AL GUARDAR EL RESUMEN DEL COMPROBANTE {}", e.COMPROBANTE.view()),
          fmt::format("No se pudo guardar el resumen del comprobante {}", e.COMPROBANTE.view()),
          failed, failure_shown);
  }
}

// The alignment offsets stored for where the pages go: the print file, the
// named queue, or CUPS's default queue by its name. None stored: 0, 0.
void take_alignment(report::PrinterSettings& printer) {
  std::string queue = printer.print_to_file() ? kdata::kPrintFileAlignment : printer.device();
  if (queue.empty() && !report::default_destination(&queue).ok()) queue.clear();
  auto& AJI = kdata::session().AJI;
  AJI.clear();
  AJI.IMPRESORA = queue;
  if (queue.empty() || AJI.try_fetch(AJI.AJILLAVE) != kdata::kOk) AJI.clear();
  printer.set_offset(AJI.DESPLAZA_X, AJI.DESPLAZA_Y);
}

// Sends the previewed pages to the thread's printer, at that printer's
// alignment, and follows a print job until CUPS says how it ended. A failure
// is shown with its reason and kept for the host; it never counts as
// printed. Returns what the paper of the run's cheques is: IMPRESO only once
// the job completed or the print file is written and on disk.
kutil::RunPaper print(const report::PageFiles& page_files, std::string_view title) {
  RunReport& summary = mutable_last_run_report();
  report::PrintResult result;
  if (!page_files.empty()) take_alignment(report::printer_settings());
  report::Status status =
      report::print_pages(page_files, report::run_job_title(title, std::time(nullptr)), &result);
  using Where = report::PrintResult::Where;
  using JobEnd = report::PrintResult::JobEnd;
  kutil::RunPaper paper{std::string(kutil::kChequeUnprinted), "", ""};
  if (status.ok() && result.where == Where::kQueue) {
    paper.job = fmt::format("{}-{}", result.destination, result.job_id);  // Windows-1252
    if (result.job_end == JobEnd::kCompleted) {
      paper.estado = kutil::kChequePrinted;
    } else {
      // Sent, but CUPS did not say it reached the printer: not printed.
      paper.reason = text::from_utf8(result.job_end_reason.empty()
                                         ? fmt::format("el trabajo {} no se siguió hasta "
                                                       "terminar",
                                                       result.job_id)
                                         : result.job_end_reason);
      summary.print_failure = paper.reason;
      window::message(paper.reason, "Error al imprimir", window::Icon::kStop);
    }
  } else if (status.ok() && result.where == Where::kFile) {
    paper.estado = kutil::kChequePrinted;
  }
  if (status.ok()) return paper;
  const report::PrinterSettings& printer = report::printer_settings();
  if (printer.print_to_file()) {
    // The print file is a file of the output step like the others.
    output_failure(text::from_utf8(printer.file_name()), reason_of(status), "Error al imprimir");
    summary.print_failure = summary.output_failures.back();
  } else {
    summary.print_failure = text::from_utf8(status.message());  // the engine speaks UTF-8
    window::message(summary.print_failure, "Error al imprimir", window::Icon::kStop);
  }
  paper.reason = "no se imprimi\xF3: " + summary.print_failure;
  return paper;
}

// A cheque stock as the clerk knows it: its layout's file, or the built-in
// layout. A text of the run.
std::string stock_name(std::string_view layout) {
  return layout.empty() ? std::string("formato integrado") : "formato " + text::from_utf8(layout);
}

std::string accounts_text(const std::vector<kutil::ChequeAccount>& accounts) {
  std::string said;
  for (const auto& a : accounts) said.append(said.empty() ? "" : ", ").append(a.cta_bco);
  return said;
}

// Before every job but the first the clerk puts the next stock's forms in
// the printer: asked, and answered Aceptar to print it. False when the clerk
// cancels; that job's cheques then stay unprinted.
bool stock_loaded(const Run::Stock& stock, std::size_t number, std::size_t jobs, int pages) {
  const std::string said = fmt::format(
      "Cargue en la impresora el papel de cheques del {} (cuenta {}) y pulse Aceptar para "
      "imprimir el trabajo {} de {}: {} p\xE1gina(s), {} cheque(s).",
      stock_name(stock.layout), accounts_text(stock.accounts), number, jobs, pages, stock.cheques);
  return window::message(said, "Cambie el papel de cheques", window::Icon::kQuestion,
                         window::Button::kOk | window::Button::kCancel,
                         window::Button::kOk) == window::Button::kOk;
}

// On blank paper the pages go over the form of their stock, its captions and
// rules placed as the stock's layout places the fields they stand by.
void use_form_of(const report::Layout& layout) {
  report::PrinterSettings& printer = report::printer_settings();
  if (!printer.blank_paper()) return;
  std::optional<report::FormFill> form = voucher_form_fill(layout);
  printer.set_form(form ? std::make_shared<const report::FormFill>(std::move(*form)) : nullptr);
}

// The issued-cheque file for the bank of each account of run `corrida`, in
// the folder RPT:DirArchivoBanco names (none when it names none), in the
// format of RPT:FormatoArchivoBanco, holding the run's own cheques as the
// register has them once settled. The postings stand whatever happens here:
// a file that cannot be made is an output failure, said and kept.
void write_bank_files(std::string_view corrida, bool settled) {
  kutil::SettingRead folder = kutil::read_setting(*kutil::find_setting(kutil::kDirArchivoBanco));
  const std::string dir(text::clip(folder.value));
  RunReport& summary = mutable_last_run_report();
  if (folder.failure) {
    std::string why = "no se pudo leer la variable para el archivo de cheques del banco: ";
    why += *folder.failure;
    output_failure(kutil::kDirArchivoBanco, why);
    return;
  }
  if (dir.empty() || summary.cheques.size() == 0) return;
  if (!settled) {
    output_failure(dir,
                   "no se escribi\xF3 el archivo de cheques para el banco: el registro no "
                   "tom\xF3 el estado de los cheques");
    return;
  }
  kutil::SettingRead named = kutil::read_setting(*kutil::find_setting(kutil::kFormatoArchivoBanco));
  std::string error;
  std::optional<kutil::BankFormat> format;
  if (!named.failure)
    format = kutil::load_bank_format(text::to_utf8(text::clip(named.value)), error);
  if (!format) {
    output_failure(dir, named.failure ? *named.failure : text::from_utf8(error));
    return;
  }
  // The run's cheques, by account.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> run_cheques;
  for (const kutil::ChequeState& c : summary.cheques)
    run_cheques[{c.banco, c.cta_bco}].insert(std::string(text::clip(c.cheque)));
  for (const auto& [account, numbers] : run_cheques) {
    const std::string path = (dir.back() == '/' ? dir : dir + "/") +
                             kutil::bank_file_name(text::clip(account.first),
                                                   text::clip(account.second), corrida, *format);
    kutil::ChequeFilter filter;
    filter.banco = account.first;
    filter.cta_bco = account.second;
    auto rows = kutil::list_cheques(kdata::session(), filter, error);
    if (!rows) {
      output_failure(path, error);
      continue;
    }
    std::erase_if(*rows, [&](const kdata::CHQRecord& row) {
      return numbers.count(std::string(row.N_CHEQUE.clip())) == 0;
    });
    auto bytes =
        kutil::bank_file_bytes(*format, *rows, text::from_day_number(text::today()), error);
    if (!bytes) {
      output_failure(path, text::from_utf8(error));
      continue;
    }
    report::Status written =
        report::write_whole_file(text::to_utf8(path), *bytes, "el archivo para el banco");
    if (!written.ok()) {
      output_failure(path, reason_of(written));
      continue;
    }
    summary.bank_files.push_back(path);
  }
}

}  // namespace

bool is_destination(std::string_view destino, std::string_view name) {
  return text::upper(text::clip(destino)) == text::upper(name);
}

bool is_disco(std::string_view destino) { return text::clip(destino) == "Disco"; }

void Run::printer_setup() {
  auto& CFG = kdata::session().CFG;
  report::PrinterSettings& printer = report::printer_settings();
  if (is_disco(CFG.DESTINO.view())) {
    CFG.SAVPRINTER = printer.device();
    printer.set_device(CFG.GENPRINT.view());
    printer.set_print_to_file(true);
    printer.set_file_name(text::to_utf8(text::clip(CFG.TMPFILE.view())));
  }
  printer.set_copies(CFG.NCOPIAS);
  // On blank paper the pages are printed over the form the stock carries.
  if (printer.blank_paper()) {
    std::optional<report::FormFill> form = voucher_form_fill();
    printer.set_form(form ? std::make_shared<const report::FormFill>(std::move(*form)) : nullptr);
  }
}

bool Run::printer_takes_the_pages() {
  const std::string_view destino = kdata::session().CFG.DESTINO.view();
  if (is_disco(destino) || is_destination(destino, "Archivo") ||
      is_destination(destino, "MetaFile") || is_destination(destino, "Email"))
    return true;
  // The pages go to a queue: it must answer and take every layout's paper
  // before anything is posted.
  std::vector<report::Paper> papers;
  for (const auto& [name, layout] : bank_layouts.layouts())
    papers.push_back({layout.page_width, layout.page_height});
  const std::string device = text::to_utf8(report::printer_settings().device());
  report::Status checked = report::check_printer(device, papers);
  if (checked.ok()) return true;
  const std::string reason = text::from_utf8(checked.message());
  log_error(text::upper("SALIDA RECHAZADA ANTES DE LA PRIMERA ORDEN: " + reason));
  window::message(
      reason + "\r\nNo se contabiliz\xF3 ninguna orden ni se tom\xF3 ning\xFAn n\xFAmero.",
      "Impresora No Disponible", window::Icon::kStop);
  return false;
}

std::unique_ptr<report::Report> Run::open_report(const report::Layout& layout) {
  auto& CFG = kdata::session().CFG;
  std::unique_ptr<report::Report> report;
  report::Status opened = report::Report::open(layout, voucher_binding(*w), &report);
  if (!opened.ok()) throw std::runtime_error(opened.message());
  if (CFG.SLCFONT != 0) {
    const report::Font font = chosen_font(CFG);
    for (int n = 1; n <= report->last_control(); ++n) report->set_font(n, font);
  }
  if (CFG.LANDSCAPE != 0) report->set_landscape();
  return report;
}

void Run::prepare_report() {
  auto& CFG = kdata::session().CFG;
  if (is_destination(CFG.DESTINO.view(), "Archivo") && !kdata::session().rehearsing()) {
    Asc4* file = asc4_instance();
    file->ARC.NOMBRE = std::string(text::clip(CFG.TMPFILE.view())) + ".kvt";
    make_empty_and_open(file->ASC4);
  }
  PreviewQueue& PREVIEW = w->PREVIEW;
  // Exported pages are forced to disk by their writers while the run goes
  // on; the export moves them to their names.
  const bool exporting =
      is_destination(CFG.DESTINO.view(), "MetaFile") || is_destination(CFG.DESTINO.view(), "Email");
  // Every layout's pages go to the one preview queue, in the order printed.
  for (const auto& [name, layout] : bank_layouts.layouts()) {
    std::unique_ptr<report::Report> report = open_report(layout);
    report->write_back_pages(exporting);
    report->set_capture([&PREVIEW](const std::string& path) {
      PREVIEW.clear();
      PREVIEW.FILENAME = text::from_utf8(path);  // a text of the run, like every other
      PREVIEW.add();
    });
    reports[name] = std::move(report);
  }
  P1_REPORT = reports.at("").get();
}

const std::string& Run::order_layout() const {
  const kutil::DTOGroup& DTO = w->DTO;
  return bank_layouts.layout_of(DTO.BANCO.view(), DTO.SUCURSAL.view(), DTO.CTA_BCO.view());
}

report::Report* Run::order_report() const {
  auto it = reports.find(order_layout());
  return it != reports.end() ? it->second.get() : reports.at("").get();
}

void Run::print_band() {
  report::Report* report = order_report();
  if (report != P1_REPORT) {
    report::Status ended = P1_REPORT->end_page();
    if (!ended.ok()) throw std::runtime_error(ended.message());
    P1_REPORT = report;
  }
  report::Status printed = P1_REPORT->print_detail();
  if (!printed.ok()) throw std::runtime_error(printed.message());

  // The band's cheque stock: its vouchers make one print job.
  const std::string& layout = reports.count(order_layout()) ? order_layout() : std::string();
  auto stock = std::find_if(stocks.begin(), stocks.end(),
                            [&](const Stock& s) { return s.layout == layout; });
  if (stock == stocks.end()) {
    stocks.push_back({layout, {}, 0, nullptr});
    stock = stocks.end() - 1;
    // A selection that may print on more than one stock lays each stock's
    // pages from its first voucher; when it printed on one only, its job is
    // the page files themselves.
    if (bank_layouts.layouts().size() > 1)
      stock->report = open_report(bank_layouts.layouts().at(layout));
  }
  const kutil::DTOGroup& DTO = w->DTO;
  kutil::ChequeAccount account{std::string(DTO.BANCO.clip()), std::string(DTO.CTA_BCO.clip())};
  if (std::none_of(stock->accounts.begin(), stock->accounts.end(), [&](const auto& a) {
        return a.banco == account.banco && a.cta_bco == account.cta_bco;
      }))
    stock->accounts.push_back(std::move(account));
  stock->cheques += 1;
  if (stock->report) {
    report::Status laid = stock->report->print_detail();
    if (!laid.ok()) throw std::runtime_error(laid.message());
  }
}

bool Run::write_voucher_page(const std::string& path) {
  // The supplier's mail carries this voucher alone, whatever page it falls on.
  report::Status written = order_report()->write_single_band_page(path);
  if (!written.ok()) {
    // Every such page is logged and kept for the host; the loop stops for
    // one message only, the first, however many pages fail after it.
    output_failure(text::from_utf8(path), reason_of(written), kWriteFailedCaption,
                   !voucher_page_failed);
    voucher_page_failed = true;
  }
  return written.ok();
}

void Run::mail_not_queued(int os_error) {
  const auto& db = kdata::session();
  entry_not_kept(fmt::format("ERROR AL GUARDAR EL CORREO DEL CONSECUTIVO {}",
                             text::clip(db.GLO.QGCIG.CNSCIG.view())),
                 fmt::format("No se pudo guardar el correo del comprobante {}",
                             text::clip(w->LOC.N_CBTE.view())),
                 os_error, entry_failure_shown);
}

void Run::settle_cheques(const kutil::RunPaper& paper) {
  settle_cheques(std::vector<JobPaper>{{paper, {}}});
}

void Run::settle_cheques(const std::vector<JobPaper>& papers) {
  cheques_settled = true;
  RunReport& report = mutable_last_run_report();
  std::string error;
  bool kept = true;
  // Another clerk's run may hold the database for a moment: the paper is
  // out and the register must say so, so the settling is tried again for
  // some seconds (each try waits its second for the locks).
  bool settled = false;
  // Each job's cheques take their own paper; the last settling lists every
  // cheque of the run. A job settled stays so while a later one is tried again.
  for (std::size_t n = 0; n < papers.size(); ++n) {
    const bool last = n + 1 == papers.size();
    settled = false;
    for (int attempt = 0; attempt < kSettleAttempts && !settled; ++attempt) {
      report.cheques.clear();
      kept = true;
      error.clear();
      std::function<void(const kutil::ChequeState&)> each;
      if (last)
        each = [&](const kutil::ChequeState& c) {
          if (kept && report.cheques.push_back(c) != 0) kept = false;
        };
      settled = kutil::settle_run(kdata::session(), corrida, papers[n].paper, each, error,
                                  papers[n].accounts);
    }
    if (!settled) break;
  }
  if (!settled) {
    report.register_failure = error;
    log_error("ERROR AL REGISTRAR EL ESTADO DE LOS CHEQUES DE LA CORRIDA: " + error);
    window::message("No se pudo registrar el estado de los cheques: " + error,
                    "Registro de cheques", window::Icon::kStop);
  } else if (!kept) {
    report.output_failures.push_back("No se pudo guardar la lista de cheques de la corrida.");
  }
}

void Run::output_step() {
  auto& CFG = kdata::session().CFG;
  const std::string_view destino = CFG.DESTINO.view();
  end_last_page(*P1_REPORT);

  EXP.COPIADOS = 0;
  const bool exporting = is_destination(destino, "MetaFile") || is_destination(destino, "Email");
  const std::size_t failures_before = mutable_last_run_report().output_failures.size();
  if (exporting) {
    // The pages in place and on disk first, then the job list that names them.
    export_pages(w->PREVIEW, reports, CFG.TMPFILE.view(), EXP);
    if (EXP.COPIADOS > 0 && sync_export(CFG.TMPFILE.view()))
      write_job_list(CFG.TMPFILE.view(), EXP.COPIADOS);
  }
  // Exported whole and on disk: every page is in another program's hands.
  const bool exported =
      exporting && mutable_last_run_report().output_failures.size() == failures_before;
  std::string export_failure;
  if (exporting && !exported) export_failure = mutable_last_run_report().output_failures.back();

  const report::PageFiles page_files = preview_files(w->PREVIEW);
  keep_for_host(page_files.size(), *w, destino, CFG.TMPFILE.view(), entry_failure_shown);

  previewer->init(page_files);
  previewer->set_option(window::PreviewOption::kFitPage, true);
  previewer->set_option(window::PreviewOption::kPageNumbers, true);
  PRV.IMPRIMIR = previewer->display(0, 1, 1, 1) ? 1 : 0;
  previewer->shut_down();

  if (is_destination(destino, "Archivo")) {
    kdata::AsciiFile& ASC4 = asc4_instance()->ASC4;
    if (ASC4.is_open() && ASC4.close() != kdata::AsciiFile::kOk)
      output_failure(ASC4.name().view(), reason_of(ASC4));
  }
  if (is_destination(destino, "Email")) {
    MailDispatchResult mailed = payment_mail_dispatch(*w);
    RunReport& run_report = mutable_last_run_report();
    run_report.mail_folder = mailed.folder;
    run_report.mail_left = mailed.left;
    run_report.mail_folder_error = mailed.folder_error;
  }

  // Closing the report prints what was previewed when the user chose so.
  for (auto& [name, report] : reports) report->close();
  std::vector<JobPaper> papers = print_jobs(page_files);
  // Paper the run could not put out is still in the exported pages.
  for (JobPaper& job : papers) {
    kutil::RunPaper& paper = job.paper;
    if (paper.estado == kutil::kChequeUnprinted && exported)
      paper = {std::string(kutil::kChequeExported), "", ""};
    else if (paper.estado == kutil::kChequeUnprinted && !export_failure.empty())
      paper.reason += "; " + export_failure;
  }
  RunReport& summary = mutable_last_run_report();
  // One paper over the whole run is every job's.
  for (std::size_t n = 0; n < summary.jobs.size(); ++n) {
    const kutil::RunPaper& paper = papers.size() == 1 ? papers.front().paper : papers.at(n).paper;
    summary.jobs[n].estado = paper.estado;
    summary.jobs[n].reason = paper.reason;
  }
  if (cheques_touched) {
    settle_cheques(papers);
    write_bank_files(corrida, mutable_last_run_report().register_failure.empty());
  }
  w->PREVIEW.free();
}

std::vector<Run::JobPaper> Run::print_jobs(const report::PageFiles& page_files) {
  RunReport& summary = mutable_last_run_report();
  const kutil::RunPaper not_asked{std::string(kutil::kChequeUnprinted),
                                  std::string(kutil::kReasonPreviewClosed), ""};
  // The jobs: one per stock, on its own pages; a run on one stock prints
  // its page files as they are.
  std::vector<report::PageFiles> pages;
  for (Stock& stock : stocks) {
    if (stocks.size() == 1) {
      pages.push_back(page_files);
    } else {
      end_last_page(*stock.report);
      pages.push_back(stock.report->pages());
    }
    RunReport::Job job;
    job.stock = text::from_utf8(stock.layout);
    job.pages = static_cast<int>(pages.back().size());
    job.cheques = stock.cheques;
    for (const auto& a : stock.accounts) job.accounts.push_back(a.banco + ":" + a.cta_bco);
    summary.jobs.push_back(std::move(job));
  }
  if (PRV.IMPRIMIR == 0) {
    summary.printed = false;
    return {{not_asked, {}}};
  }
  // One print file holds every job, stock after stock: it is one file.
  if (stocks.size() <= 1 || report::printer_settings().print_to_file()) {
    report::PageFiles all = stocks.empty() ? page_files : report::PageFiles();
    for (const report::PageFiles& p : pages) all.append(p);
    use_form_of(bank_layouts.layouts().at(stocks.empty() ? std::string() : stocks.front().layout));
    kutil::RunPaper paper = print(all, "VOQ73 cheques");
    summary.printed = paper.estado == kutil::kChequePrinted;
    for (RunReport::Job& job : summary.jobs) job.job = paper.job;
    return {{paper, {}}};
  }
  std::vector<JobPaper> papers;
  bool all_printed = true;
  for (std::size_t n = 0; n < stocks.size(); ++n) {
    const Stock& stock = stocks[n];
    kutil::RunPaper paper;
    if (n > 0 && !stock_loaded(stock, n + 1, stocks.size(), static_cast<int>(pages[n].size()))) {
      paper = {std::string(kutil::kChequeUnprinted),
               "no se carg\xF3 el papel de cheques del " + stock_name(stock.layout), ""};
    } else {
      use_form_of(bank_layouts.layouts().at(stock.layout));
      paper = print(pages[n], "VOQ73 cheques, " + stock_name(stock.layout));
    }
    summary.jobs[n].job = paper.job;
    all_printed = all_printed && paper.estado == kutil::kChequePrinted;
    papers.push_back({std::move(paper), stock.accounts});
  }
  summary.printed = all_printed;
  return papers;
}

}  // namespace voq73
