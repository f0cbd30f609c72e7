// The MIME side of the mail routine, on GMime 3: the module libvoq73-mime
// (mail_modules.h).
#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "kserv/mail_internal.h"
#include "kserv/mail_modules.h"

namespace kserv::mail_detail {
namespace {

// Turns MessageParts into the bytes of a MIME message and turns stored bytes back into an
// Envelope, both reached through the table at the end. Building sets the headers, hangs the body
// and the attachments under one multipart/mixed root, then writes the whole out. Reading parses,
// gathers the addresses and the X-VOQ73- headers, and derives from these whether the mail is held
// or lacks its attachment. The two sides agree on the private headers and on the shape of that
// root, so a change to one must be matched in the other. Both initialise GMime first, once per
// process.
void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <class T>
struct Ref {
  T* p;
  // Takes over the reference the caller holds and adds none. GMime's containers take a reference
  // of their own, so a part added to a parent outlives its Ref.
  explicit Ref(T* object) : p(object) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  // A copy would release the same reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// The text after the last @, or localhost when there is none, so that a mail without a sender
// still gets a domain for its Message-ID.
std::string domain_of(const std::string& address) {
  auto at = address.rfind('@');
  return at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
}

// Appends bare addresses in list order, without display names and with repeats kept. The members
// of a group are taken by recursion; a null list adds nothing.
void collect(InternetAddressList* list, std::vector<std::string>* out) {
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      if (addr && *addr) out->emplace_back(addr);
    } else if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
    }
  }
}

// A text part of `subtype` holding `utf8`. The text goes out as UTF-8
// whatever its letters; set_text would pick the narrowest charset instead.
GMimeTextPart* text_part(const char* subtype, const std::string& utf8) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  // The stream copies the bytes, so utf8 need not outlive the part.
  Ref<GMimeStream> bytes{g_mime_stream_mem_new_with_buffer(utf8.data(), utf8.size())};
  Ref<GMimeDataWrapper> content{
      g_mime_data_wrapper_new_with_stream(bytes.p, GMIME_CONTENT_ENCODING_DEFAULT)};
  g_mime_part_set_content(GMIME_PART(part), content.p);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  // Quoted-printable turns the UTF-8 text into short ASCII lines, so the message needs no 8-bit
  // transport.
  g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return part;
}

// An attachment named `name` of MIME type `type`, in base64.
GMimePart* attachment_part(const std::string& name, const std::string& type,
                           const std::string& data) {
  // "image/x-wmf" gives "image" and "x-wmf". The type must hold a slash: without one, slash + 1
  // wraps to 0 and the whole text serves as both halves.
  auto slash = type.find('/');
  GMimePart* part =
      g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
  Ref<GMimeStream> bytes{g_mime_stream_mem_new_with_buffer(data.data(), data.size())};
  Ref<GMimeDataWrapper> content{
      g_mime_data_wrapper_new_with_stream(bytes.p, GMIME_CONTENT_ENCODING_DEFAULT)};
  g_mime_part_set_content(part, content.p);
  g_mime_part_set_filename(part, name.c_str());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

void make_message(const MessageParts& parts, std::string* built) {
  init_gmime();
  Ref<GMimeMessage> message{g_mime_message_new(TRUE)};
  // GMime writes a display name that is not plain ASCII as RFC 2047 encoded words.
  if (!parts.from.empty())
    g_mime_message_add_mailbox(message.p, GMIME_ADDRESS_TYPE_FROM,
                               parts.from_name.empty() ? nullptr : parts.from_name.c_str(),
                               parts.from.c_str());
  for (const auto& to : parts.to) {
    g_mime_message_add_mailbox(message.p, GMIME_ADDRESS_TYPE_TO, nullptr, to.c_str());
  }
  // GMime writes the subject as RFC 2047 encoded words when it is not plain ASCII.
  g_mime_message_set_subject(message.p, parts.subject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.p, now);
  g_date_time_unref(now);
  // The generated id is a string the caller owns, hence the g_free once the header has its copy.
  char* id = g_mime_utils_generate_message_id(domain_of(parts.from).c_str());
  g_mime_message_set_message_id(message.p, id);
  g_free(id);
  // Non-ASCII values go out as RFC 2047 encoded words, like the subject.
  for (const auto& [name, value] : parts.marks)
    g_mime_object_set_header(GMIME_OBJECT(message.p), name.c_str(), value.c_str(), "utf-8");
  // Written even when has_attachment is false: a name in the header with no part to match is how
  // read_message later tells that the attachment is missing.
  g_mime_object_set_header(GMIME_OBJECT(message.p), kAttachmentHeader,
                           parts.attachment_name.c_str(), "utf-8");

  Ref<GMimeTextPart> body{text_part("plain", parts.body)};
  // The root is multipart/mixed even for a bare text. The body is its first child, alone or
  // wrapped with its HTML, so one attachment makes two children, the count read_message tests.
  Ref<GMimeMultipart> mixed{g_mime_multipart_new_with_subtype("mixed")};
  if (parts.html.empty()) {
    g_mime_multipart_add(mixed.p, GMIME_OBJECT(body.p));
  } else {
    // The plain text first: a reader shows the last alternative it can.
    Ref<GMimeMultipart> alternative{g_mime_multipart_new_with_subtype("alternative")};
    Ref<GMimeTextPart> html{text_part("html", parts.html)};
    g_mime_multipart_add(alternative.p, GMIME_OBJECT(body.p));
    g_mime_multipart_add(alternative.p, GMIME_OBJECT(html.p));
    g_mime_multipart_add(mixed.p, GMIME_OBJECT(alternative.p));
  }
  if (parts.has_attachment) {
    Ref<GMimePart> attachment{
        attachment_part(parts.attachment_name, parts.attachment_type, parts.attachment_bytes)};
    g_mime_multipart_add(mixed.p, GMIME_OBJECT(attachment.p));
  }
  for (const auto& more : parts.more) {
    Ref<GMimePart> attachment{attachment_part(more.name, more.type, more.bytes)};
    g_mime_multipart_add(mixed.p, GMIME_OBJECT(attachment.p));
  }
  g_mime_message_set_mime_part(message.p, GMIME_OBJECT(mixed.p));

  // CRLF is applied here, on writing, and not to the texts beforehand; the options serve this one
  // call.
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  Ref<GMimeStream> out{g_mime_stream_mem_new()};
  g_mime_object_write_to_stream(GMIME_OBJECT(message.p), options, out.p);
  g_mime_format_options_free(options);
  // The array belongs to the stream, so its bytes are copied before out is released. The explicit
  // length keeps any zero byte.
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.p));
  built->assign(reinterpret_cast<const char*>(array->data), array->len);
}

// Clears *out first, so a message that cannot be parsed leaves an empty envelope and nothing from
// an earlier call.
void read_message(std::string_view message, Envelope* out) {
  init_gmime();
  *out = Envelope();
  Envelope& envelope = *out;
  Ref<GMimeStream> stream{g_mime_stream_mem_new_with_buffer(message.data(), message.size())};
  Ref<GMimeParser> parser{g_mime_parser_new_with_stream(stream.p)};
  Ref<GMimeMessage> parsed{g_mime_parser_construct_message(parser.p, nullptr)};
  if (!parsed.p) return;
  std::vector<std::string> from;
  collect(g_mime_message_get_from(parsed.p), &from);
  // The mail goes to its To and Cc addresses (a reviewer may have added a copy),
  // each once.
  collect(g_mime_message_get_to(parsed.p), &envelope.to);
  collect(g_mime_message_get_cc(parsed.p), &envelope.to);
  // Keeps the first appearance in order: To a, b and Cc b, c give a, b, c. The comparison is
  // exact, letter case included.
  std::vector<std::string> once;
  for (auto& address : envelope.to)
    if (std::find(once.begin(), once.end(), address) == once.end()) once.push_back(address);
  envelope.to = std::move(once);
  // Two or more senders leave from empty, just as none does, and the mail then counts as having no
  // valid sender.
  if (from.size() == 1) envelope.from = from.front();
  if (const char* subject = g_mime_message_get_subject(parsed.p)) envelope.subject = subject;
  if (const char* id = g_mime_message_get_message_id(parsed.p)) envelope.message_id = id;

  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(parsed.p));
  for (int i = 0, n = g_mime_header_list_get_count(headers); i < n; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    std::string name = g_mime_header_get_name(header);
    // The prefix is matched with its exact capitals, unlike the lookup in Envelope::mark, which
    // ignores case.
    if (name.rfind("X-VOQ73-", 0) != 0) continue;
    const char* value = g_mime_header_get_value(header);  // decoded, unfolded
    envelope.marks.emplace_back(name, value ? value : "");
  }
  // Must follow the loop above, since mark() searches the marks it gathered.
  envelope.held = envelope.mark(kHeldHeader);
  // Only a mail that names an attachment can lack one. A body that is not multipart, or a
  // multipart with a single child, has room for the text alone.
  if (!envelope.mark(kAttachmentHeader).empty()) {
    GMimeObject* body = g_mime_message_get_mime_part(parsed.p);
    envelope.attachment_missing =
        !GMIME_IS_MULTIPART(body) || g_mime_multipart_get_count(GMIME_MULTIPART(body)) < 2;
  }
}

}  // namespace
}  // namespace kserv::mail_detail

// C linkage keeps the symbol name unmangled, so it equals kMimeModuleSymbol, by which the loader
// looks it up. The order of the two functions must follow MimeModule.
extern "C" const kserv::mail_detail::MimeModule voq73_mime_module{
    &kserv::mail_detail::make_message, &kserv::mail_detail::read_message};
