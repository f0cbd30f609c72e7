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

}  // namespace voq73
