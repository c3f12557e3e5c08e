// The base exception family every layer shares: the platform's own exception
// with a message, the conversion error, the database error raised on misuse of
// data-access components, and the silent abort that default handlers swallow.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>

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

// A floating-point computation failed: a result outside the domain (the
// square root of a negative number) or beyond the range of a double.
class EMathError : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};

class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
};

// A cancelled operation: default exception handlers swallow it without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

// The platform's exception handling for an exception that cannot be raised
// where it was caught (a callback inside the engine, a destructor). The
// application installs its default handler, which shows the message; until
// one is installed the message goes to standard error, never nowhere. The
// silent abort is swallowed. Threads: the main thread.
using TExceptionHandler = std::function<void(const std::exception&)>;

inline TExceptionHandler& ExceptionHandlerSlot() {
  static TExceptionHandler handler;
  return handler;
}

// Installs `handler` (empty: none) and answers the one it replaces.
inline TExceptionHandler InstallExceptionHandler(TExceptionHandler handler) {
  return std::exchange(ExceptionHandlerSlot(), std::move(handler));
}

inline void PlatformHandleException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e) != nullptr) return;
  if (const TExceptionHandler& handler = ExceptionHandlerSlot(); handler) {
    handler(e);
    return;
  }
  std::fprintf(stderr, "%s\n", e.what());
}

// For a catch (...): hands the exception in flight to the handling above.
inline void PlatformHandleCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    PlatformHandleException(e);
  } catch (...) {
    PlatformHandleException(Exception("Unknown exception"));
  }
}

// Raises the silent abort.
[[noreturn]] inline void Abort() {
  throw EAbort();
}

}  // namespace kt7
