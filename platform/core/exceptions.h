// The base exception family every layer shares: the platform's own exception
// with a message, the conversion error, the database error raised on misuse of
// data-access components, and the silent abort that default handlers swallow.
#pragma once

#include <exception>
#include <string>

namespace kt7 {

// Base of every exception KT7 raises itself. Message is CP1252 text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// A text could not be converted to a value (dates, numbers, booleans).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Misuse of a dataset or data-access component, with the system's fixed texts.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A cancelled operation: default exception handlers swallow it without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

// Raises the silent abort.
[[noreturn]] inline void Abort() {
  throw EAbort();
}

}  // namespace kt7
