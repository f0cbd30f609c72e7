// Status: the outcome of an engine operation that a caller is expected to
// handle. ok() or a message in Spanish that says what failed.
#pragma once

#include <string>
#include <utility>

namespace report {

class Status {
 public:
  Status() = default;
  static Status error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

}  // namespace report
