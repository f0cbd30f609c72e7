// Status: the outcome of an engine operation that a caller is expected to
// handle. ok() or a message in Spanish that says what failed; a failure of
// the operating system also keeps its errno, for callers that name the
// reason apart from the message.
#pragma once

#include <string>
#include <utility>

namespace report {

class Status {
 public:
  Status() = default;
  static Status error(std::string message, int os_error = 0) {
    return Status(std::move(message), os_error);
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  // The errno behind the failure; 0 when it was not the system's.
  int os_error() const { return os_error_; }

 private:
  Status(std::string message, int os_error)
      : failed_(true), message_(std::move(message)), os_error_(os_error) {}
  bool failed_ = false;
  std::string message_;
  int os_error_ = 0;
};

}  // namespace report
