// PageFiles: the page files of a run, in order, kept without a name per page.
//
// The report engine names the pages of its folder "<folder>/pagina-NNNN.wmf",
// NNNN the page's number from 1 (at least four digits, see page_name()). A
// list keeps each stretch of such names, one folder numbered on without a
// gap, as its folder, first number and count, so that a run of any number of
// pages costs the memory of its folder. Any other name (the files a user
// gives, a test's own) is kept as it is, one to an entry. The names come back
// by position, built on the way out, byte for byte as they were added.
//
// A value type, cheap to copy for a run's pages. Not thread-safe.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace text {

class PageFiles {
 public:
  PageFiles() = default;
  // An arbitrary list of names, in this order.
  PageFiles(const std::vector<std::string>& names);  // NOLINT: a list of names is a page list
  PageFiles(std::initializer_list<std::string_view> names);

  // The name the report engine gives page `number` (from 1) of `folder`.
  static std::string page_name(std::string_view folder, std::size_t number);
  // Pages 1 .. count of `folder`.
  static PageFiles numbered(std::string_view folder, std::size_t count);

  // Appends `name`; a name that continues the numbering of the last stretch
  // joins it and costs nothing.
  void push_back(std::string_view name);
  // Appends every name of `other`, in its order.
  void append(const PageFiles& other);
  void clear();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The name at `position` (from 0); at() throws std::out_of_range past the end.
  std::string operator[](std::size_t position) const;
  std::string at(std::size_t position) const;
  std::string front() const { return at(0); }
  std::string back() const { return at(size_ - 1); }

  // The same list with every folder and every name kept as it is mapped
  // through `convert`, which must map a text byte by byte (as converting
  // Windows-1252 to UTF-8 does), so that a numbered name's ASCII tail stays.
  template <typename Convert>
  PageFiles converted(Convert convert) const {
    PageFiles out = *this;
    for (Stretch& s : out.stretches_) s.text = convert(s.text);
    return out;
  }

  // How many stretches hold the names: what the list costs, for tests.
  std::size_t stretches() const { return stretches_.size(); }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;

    const_iterator() = default;
    std::string operator*() const { return (*list_)[position_]; }
    const_iterator& operator++() {
      ++position_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++position_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.position_ == b.position_;
    }

   private:
    friend class PageFiles;
    const_iterator(const PageFiles* list, std::size_t position)
        : list_(list), position_(position) {}
    const PageFiles* list_ = nullptr;
    std::size_t position_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // The same names in the same order, however they are kept.
  friend bool operator==(const PageFiles& a, const PageFiles& b);

 private:
  // `count` names from position `start`: numbered pages `first` on of the
  // folder `text`, or, when `first` is 0, the one name `text`.
  struct Stretch {
    std::string text;
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t start = 0;
  };
  const Stretch& stretch_at(std::size_t position) const;

  std::vector<Stretch> stretches_;
  std::size_t size_ = 0;
};

}  // namespace text
