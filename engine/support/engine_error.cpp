// Raising engine errors. Every engine failure ends here: the code and the
// names involved become the error context, the message is filled from the
// shared error table, and the one exception class carries both to the caller.
//
// Relies on: the error table of the support library (error_codes.h).
// Must never: take a lock (an error may be raised while any lock is held), or
// read a context text as a format string.
#include "engine/support/engine_error.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kt7 {
namespace {

constexpr std::string_view kUnknownErrorText = "An unknown error occurred";
constexpr std::string_view kMessageFrame = "MOVARI Engine Error # ";

// Per-thread error state: what the next raise picks up, and the last raise.
struct ThreadErrorState {
  int32_t os_error = 0;
  int32_t socket_error = 0;
  EngineErrorState last;
};

ThreadErrorState& State() {
  thread_local ThreadErrorState state;
  return state;
}

void AssignCut(std::string& to, const std::string& from) {
  to.assign(from, 0, std::min(from.size(), kMaxErrorContextText));
}

// Context texts are counted texts: at most 255 characters of each take part.
void AppendText(std::string& out, const std::string& text) {
  out.append(text, 0, std::min(text.size(), kMaxErrorContextText));
}

void AppendNumber(std::string& out, uint32_t value) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// "%s" takes a text, "%u" a number (negative numbers print as their unsigned
// 32-bit form). A placeholder without an argument stays empty.
void AppendArg(std::string& out, ErrorArg arg, const ErrorContext& c, int32_t os_error) {
  switch (arg) {
    case ErrorArg::kRemote:
      AppendText(out, c.remote_name);
      break;
    case ErrorArg::kUser:
      AppendText(out, c.user_name);
      break;
    case ErrorArg::kDatabase:
      AppendText(out, c.database_name);
      break;
    case ErrorArg::kTable:
      AppendText(out, c.table_name);
      break;
    case ErrorArg::kField:
      AppendText(out, c.field_name);
      break;
    case ErrorArg::kIndex:
      AppendText(out, c.index_name);
      break;
    case ErrorArg::kMessage:
      AppendText(out, c.message);
      break;
    case ErrorArg::kProcedure:
      AppendText(out, c.procedure_name);
      break;
    case ErrorArg::kEvent:
      AppendText(out, c.event_name);
      break;
    case ErrorArg::kLine:
      AppendNumber(out, static_cast<uint32_t>(c.line));
      break;
    case ErrorArg::kColumn:
      AppendNumber(out, static_cast<uint32_t>(c.column));
      break;
    case ErrorArg::kOSError:
      AppendNumber(out, static_cast<uint32_t>(os_error));
      break;
  }
}

}  // namespace

std::string ErrorMessageText(uint16_t code, const ErrorContext& context, int32_t os_error) {
  const EngineErrorInfo* info = FindEngineError(code);
  if (info == nullptr || info->text.empty()) return std::string(kUnknownErrorText);
  std::string out;
  out.reserve(info->text.size() + 64);
  const std::string_view text = info->text;
  uint8_t next_arg = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'u')) {
      if (next_arg < info->arg_count) AppendArg(out, info->args[next_arg++], context, os_error);
      ++i;
    } else {
      out += text[i];
    }
  }
  if (out.size() > kMaxErrorMessageText) out.resize(kMaxErrorMessageText);
  return out;
}

std::string_view ErrorName(uint16_t code) {
  const EngineErrorInfo* info = FindEngineError(code);
  return info != nullptr ? info->name : std::string_view();
}

EMOVARIEngineError::EMOVARIEngineError(uint16_t code, const ErrorContext& context, int32_t os_error,
                                       int32_t socket_error)
    : EDatabaseError(std::string()),
      ErrorCode(code),
      OSErrorCode(os_error),
      SocketErrorCode(socket_error),
      ErrorLine(context.line),
      ErrorColumn(context.column) {
  AssignCut(ErrorRemoteName, context.remote_name);
  AssignCut(ErrorUserName, context.user_name);
  AssignCut(ErrorDatabaseName, context.database_name);
  AssignCut(ErrorTableName, context.table_name);
  AssignCut(ErrorFieldName, context.field_name);
  AssignCut(ErrorIndexName, context.index_name);
  AssignCut(ErrorMessage, context.message);
  AssignCut(ErrorProcedureName, context.procedure_name);
  AssignCut(ErrorEventName, context.event_name);

  std::string message(kMessageFrame);
  AppendNumber(message, code);
  message += ' ';
  message += ErrorMessageText(code, context, os_error);
  SetMessage(std::move(message));
}

void RaiseError(uint16_t code, const ErrorContext& context) {
  ThreadErrorState& state = State();
  EngineErrorState& last = state.last;
  last.code = code;
  last.os_error = state.os_error;
  last.socket_error = state.socket_error;
  state.os_error = 0;
  state.socket_error = 0;
  ErrorContext& stored = last.context;
  AssignCut(stored.remote_name, context.remote_name);
  AssignCut(stored.user_name, context.user_name);
  AssignCut(stored.database_name, context.database_name);
  AssignCut(stored.table_name, context.table_name);
  AssignCut(stored.field_name, context.field_name);
  AssignCut(stored.index_name, context.index_name);
  AssignCut(stored.message, context.message);
  AssignCut(stored.procedure_name, context.procedure_name);
  AssignCut(stored.event_name, context.event_name);
  stored.line = context.line;
  stored.column = context.column;
  throw EMOVARIEngineError(code, stored, last.os_error, last.socket_error);
}

void RaiseTableError(uint16_t code, std::string table_name) {
  ErrorContext context;
  context.table_name = std::move(table_name);
  RaiseError(code, context);
}

uint16_t GetErrorCode(const std::exception& e) {
  if (auto* engine_error = dynamic_cast<const EMOVARIEngineError*>(&e))
    return static_cast<uint16_t>(engine_error->ErrorCode);
  return MOVARI_OSUNKNOWN;
}

uint16_t GetErrorCode(const std::exception_ptr& e) {
  if (!e) return MOVARI_OSUNKNOWN;
  try {
    std::rethrow_exception(e);
  } catch (const EMOVARIEngineError& engine_error) {
    return static_cast<uint16_t>(engine_error.ErrorCode);
  } catch (...) {
    return MOVARI_OSUNKNOWN;
  }
}

int32_t CaptureOSError() {
  const int32_t os_error = errno;
  State().os_error = os_error;
  return os_error;
}

void SetCapturedOSError(int32_t os_error) {
  State().os_error = os_error;
}

void SetCapturedSocketError(int32_t socket_error) {
  State().socket_error = socket_error;
}

const EngineErrorState& LastRaisedError() {
  return State().last;
}

}  // namespace kt7
