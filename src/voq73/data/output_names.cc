/*
 * Builds output file names from blank-padded texts, clipping trailing blanks first; only the
 * advice name also replaces characters, and only in its type and number.
 */
#include "voq73/data/output_names.h"

#include <fmt/format.h>

#include "text/text.h"

namespace voq73 {

std::string numbered_page_name(std::string_view base, long n) {
  return fmt::format("{}{:03d}.wmf", text::clip(base), n);
}

std::string voucher_page_name(std::string_view base, long n) {
  return fmt::format("{}V{:03d}.wmf", text::clip(base), n);
}

std::string advice_name(std::string_view cbte_cnt, std::string_view number) {
  std::string_view type = text::clip(cbte_cnt);
  // Without " - " find() gives npos and the whole text is kept; " - 18" leaves nothing, so "CE" is
  // used.
  type = type.substr(0, type.find(" - "));
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  if (type.empty()) type = "CE";
  auto safe = [](std::string_view part) {
    std::string out;
    for (char c : part) {
      bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_';
      out += plain ? c : '_';
    }
    return out;
  };
  return fmt::format("Comprobante-{}-{}.pdf", safe(type), safe(text::clip(number)));
}

}  // namespace voq73
