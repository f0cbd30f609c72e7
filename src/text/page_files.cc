#include "text/page_files.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace text {

namespace {

constexpr std::string_view kPrefix = "/pagina-";
constexpr std::string_view kSuffix = ".wmf";
// More digits than a run reaches; keeps the number clear of overflow.
constexpr std::size_t kMaxDigits = 12;

// The folder and number of a name page_name() gives, as that name spells
// them; false for any other name (another spelling of the number included,
// so that the name built again is the name given).
bool parse_page_name(std::string_view name, std::string_view* folder, std::size_t* number) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view tail = name.substr(slash);
  if (!tail.starts_with(kPrefix) || !tail.ends_with(kSuffix)) return false;
  std::string_view digits =
      tail.substr(kPrefix.size(), tail.size() - kPrefix.size() - kSuffix.size());
  if (digits.size() < 4 || digits.size() > kMaxDigits) return false;
  if (digits.size() > 4 && digits.front() == '0') return false;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n == 0) return false;
  *folder = name.substr(0, slash);
  *number = n;
  return true;
}

}  // namespace

PageFiles::PageFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) push_back(name);
}

PageFiles::PageFiles(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) push_back(name);
}

std::string PageFiles::page_name(std::string_view folder, std::size_t number) {
  return fmt::format("{}{}{:04}{}", folder, kPrefix, number, kSuffix);
}

PageFiles PageFiles::numbered(std::string_view folder, std::size_t count) {
  PageFiles list;
  if (count == 0) return list;
  list.stretches_.push_back({std::string(folder), 1, count, 0});
  list.size_ = count;
  return list;
}

void PageFiles::push_back(std::string_view name) {
  std::string_view folder;
  std::size_t number = 0;
  if (parse_page_name(name, &folder, &number)) {
    if (!stretches_.empty()) {
      Stretch& last = stretches_.back();
      if (last.first != 0 && last.first + last.count == number && last.text == folder) {
        ++last.count;
        ++size_;
        return;
      }
    }
    stretches_.push_back({std::string(folder), number, 1, size_});
  } else {
    stretches_.push_back({std::string(name), 0, 1, size_});
  }
  ++size_;
}

void PageFiles::append(const PageFiles& other) {
  // A stretch of `other` may continue the last one here; push_back joins the
  // first of its names, and the rest of that stretch follows it.
  for (const Stretch& s : other.stretches_) {
    if (s.first == 0) {
      push_back(s.text);
      continue;
    }
    push_back(page_name(s.text, s.first));
    stretches_.back().count += s.count - 1;
    size_ += s.count - 1;
  }
}

void PageFiles::clear() {
  stretches_.clear();
  stretches_.shrink_to_fit();
  size_ = 0;
}

const PageFiles::Stretch& PageFiles::stretch_at(std::size_t position) const {
  // The last stretch that starts at or before `position`.
  auto after = std::upper_bound(stretches_.begin(), stretches_.end(), position,
                                [](std::size_t p, const Stretch& s) { return p < s.start; });
  return *(after - 1);
}

std::string PageFiles::operator[](std::size_t position) const {
  const Stretch& s = stretch_at(position);
  if (s.first == 0) return s.text;
  return page_name(s.text, s.first + (position - s.start));
}

std::string PageFiles::at(std::size_t position) const {
  if (position >= size_)
    throw std::out_of_range(fmt::format("page {} of a list of {}", position, size_));
  return (*this)[position];
}

bool operator==(const PageFiles& a, const PageFiles& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace text
