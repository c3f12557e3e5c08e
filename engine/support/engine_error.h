// The one exception class of the engine and its raise routine. Every engine
// failure is raised here with its 16-bit code and the names involved; the
// message is built from the shared error table (error_codes.h).
//
// Threads: any thread may raise. The captured operating-system and socket
// errors and the context of the last raise are kept per thread, so a raise on
// one thread never picks up what another thread captured or named.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/support/error_codes.h"
#include "platform/core/exceptions.h"

namespace kt7 {

// What a raise names. Fields left empty or zero do not apply. Texts are kept
// as counted texts: a raise cuts each to 255 characters. Every member has a
// default initializer so that RaiseError(code, ErrorContext{.table_name = t})
// names only what applies.
struct ErrorContext {
  std::string remote_name{};  // database server host name or address
  std::string user_name{};
  std::string database_name{};  // database name or directory
  std::string table_name{};
  std::string field_name{};  // field name, or field number as text
  std::string index_name{};
  std::string message{};         // inner message (filter, SQL, import, stream, trigger)
  std::string procedure_name{};  // server procedure
  std::string event_name{};      // server scheduled event
  int32_t line = 0;              // line of a filter or SQL error
  int32_t column = 0;            // column of a filter or SQL error
};

// The longest text of an error context (a counted text).
inline constexpr size_t kMaxErrorContextText = 255;
// The longest filled message text, before the "MOVARI Engine Error #" frame.
inline constexpr size_t kMaxErrorMessageText = 254;

class EMOVARIEngineError : public EDatabaseError {
 public:
  // Builds the message "MOVARI Engine Error # <code> <text>" from the table.
  EMOVARIEngineError(uint16_t code, const ErrorContext& context, int32_t os_error,
                     int32_t socket_error);

  uint32_t ErrorCode;       // holds a 16-bit code
  int32_t OSErrorCode;      // operating-system error captured before the raise, else 0
  int32_t SocketErrorCode;  // socket error recorded before the raise, else 0
  std::string ErrorRemoteName;
  std::string ErrorUserName;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ErrorFieldName;
  std::string ErrorIndexName;
  std::string ErrorMessage;
  std::string ErrorProcedureName;
  std::string ErrorEventName;
  int32_t ErrorLine;
  int32_t ErrorColumn;
};

// Raises EMOVARIEngineError with the code and context; the operating-system
// and socket errors captured on this thread go into it and are then reset.
[[noreturn]] void RaiseError(uint16_t code, const ErrorContext& context = {});

// Shorthand for the most common raise: a code about one table.
[[noreturn]] void RaiseTableError(uint16_t code, std::string table_name);

// The text of a code filled from the context, cut to 254 characters; codes
// without a text give "An unknown error occurred". Each context text fills in
// at most its first 255 characters, verbatim: a "%" inside a name is never
// read as a placeholder.
std::string ErrorMessageText(uint16_t code, const ErrorContext& context, int32_t os_error = 0);

// The constant name of a code; empty when the code has none.
std::string_view ErrorName(uint16_t code);

// The code of an engine error; 11047 for any other exception.
uint16_t GetErrorCode(const std::exception& e);
// As above for whatever was caught by catch (...); 11047 for a null pointer
// or anything that is not an engine error.
uint16_t GetErrorCode(const std::exception_ptr& e);

// The operating-system and socket errors that the next raise on this thread
// carries. CaptureOSError stores errno (and returns it).
int32_t CaptureOSError();
void SetCapturedOSError(int32_t os_error);
void SetCapturedSocketError(int32_t socket_error);

// The error context of the last raise on the calling thread.
struct EngineErrorState {
  uint16_t code = 0;
  int32_t os_error = 0;
  int32_t socket_error = 0;
  ErrorContext context;
};
const EngineErrorState& LastRaisedError();

}  // namespace kt7
