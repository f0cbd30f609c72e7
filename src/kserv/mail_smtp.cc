// The SMTP transport of the mail routine, on libcurl: the module
// libvoq73-smtp (mail_modules.h).
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "kserv/mail_internal.h"
#include "kserv/mail_modules.h"

namespace kserv::mail_detail {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTransferTimeoutSeconds = 300;

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// SMTP wants CRLF line ends; a stored file edited by hand may have bare LF.
std::string with_crlf(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32);
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The message as libcurl reads it; once offset reaches the end, the whole
// message has been handed over and libcurl goes on to the final dot.
struct Upload {
  std::string_view data;
  std::size_t offset = 0;
  bool handed_over() const { return offset == data.size(); }
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// "host:port" of the URL, for messages: the URL itself may carry credentials.
std::string server_name(const std::string& url) {
  std::string name = "(desconocido)";
  CURLU* parsed = curl_url();
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      name = host;
      if (curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        name += ":";
        name += port;
      }
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return name;
}

// The first line of the password file, without its line end.
bool read_password(const std::string& path, std::string* password) {
  int error_number = 0;
  std::string content;
  if (!read_file(path, &content, &error_number)) return false;
  auto end = content.find_first_of("\r\n");
  *password = content.substr(0, end);
  std::fill(content.begin(), content.end(), '\0');
  return true;
}

void scrub(std::string* text, const std::string& secret) {
  if (secret.empty()) return;
  for (auto at = text->find(secret); at != std::string::npos; at = text->find(secret, at)) {
    text->replace(at, secret.size(), "***");
  }
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* recipients = nullptr;
  ~Easy() {
    curl_slist_free_all(recipients);
    if (handle) curl_easy_cleanup(handle);
  }
};

// Whether a failed transfer may all the same have delivered the message.
// libcurl sends the final dot only after the whole message went out, and
// then waits for the server's answer; the message was handed over when the
// read callback gave its last byte and libcurl counts at least that many
// bytes sent (dot-stuffing only adds). From there on, a failure without a
// refusal from the server (a reply of 400 or above to the final dot) is a
// missing answer: the connection closed, was reset, or timed out, and the
// server may have delivered it. Before that, the server cannot have taken it.
bool may_have_been_delivered(CURL* h, const Upload& upload) {
  if (!upload.handed_over()) return false;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK ||
      sent < static_cast<curl_off_t>(upload.data.size()))
    return false;
  long response = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response);
  return response < 400;
}

SmtpResult send_message(const Settings& settings, const std::string& from,
                        const std::vector<std::string>& to, std::string_view message) {
  const std::string& url = settings.smtp_url;
  if (url.empty()) return {"no hay servidor de correo configurado (VOQ73_SMTP_URL)"};
  bool implicit_tls = url.rfind("smtps://", 0) == 0;
  if (!implicit_tls && url.rfind("smtp://", 0) != 0) {
    return {"la dirección del servidor de correo debe empezar por smtp:// o smtps://"};
  }
  std::string password;
  if (!settings.password_file.empty() && !read_password(settings.password_file, &password)) {
    return {"no se pudo leer el archivo de la clave del correo " + settings.password_file};
  }

  init_curl();
  Easy easy;
  if (!easy.handle) return {"no se pudo preparar el envío del correo"};
  CURL* h = easy.handle;
  char error[CURL_ERROR_SIZE] = {};
  std::string body = with_crlf(message);
  Upload upload{body};
  std::string mail_from = "<" + from + ">";
  for (const auto& address : to) {
    easy.recipients = curl_slist_append(easy.recipients, ("<" + address + ">").c_str());
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // smtps:// is TLS from the first byte. smtp:// upgrades with STARTTLS; a
  // login goes only over TLS, so with credentials STARTTLS is required unless
  // the server is on this machine (loopback), where nothing crosses a network.
  // Certificates are verified either way.
  const bool credentials = !settings.user.empty() || !password.empty();
  const bool tls_required = implicit_tls || (credentials && !is_loopback_url(url));
  curl_easy_setopt(h, CURLOPT_USE_SSL, tls_required ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (!settings.user.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
  if (!password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, easy.recipients);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    std::fill(password.begin(), password.end(), '\0');
    return {};
  }

  long response = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response);
  SmtpResult result;
  result.unsure = may_have_been_delivered(h, upload);
  std::string& reason = result.reason;
  if (result.unsure) {
    reason = "el servidor de correo " + server_name(url) +
             " recibió el correo completo pero no respondió si lo aceptaba; no se sabe si lo "
             "entregó";
  } else {
    reason = "el servidor de correo " + server_name(url) + " no recibió el correo";
  }
  // The library's own words are English: they follow, in parentheses, for
  // whoever looks into the server.
  reason += " (";
  reason += error[0] ? error : curl_easy_strerror(code);
  if (response != 0) reason += "; respuesta " + std::to_string(response);
  reason += ")";
  // The server's words come back in the reason; make sure no echo of the
  // password can ride along.
  scrub(&reason, password);
  std::fill(password.begin(), password.end(), '\0');
  return result;
}

}  // namespace
}  // namespace kserv::mail_detail

extern "C" const kserv::mail_detail::SmtpModule voq73_smtp_module{
    &kserv::mail_detail::send_message};
