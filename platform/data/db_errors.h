// The dataset framework's fixed messages and the database-error raise
// routine. A message raised on behalf of a named component is prefixed with
// the component's name and ": ", so that the user sees which table failed;
// messages about a field's value are raised without a component.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/core/exceptions.h"

namespace kt7 {

class TComponent;

namespace db_messages {
inline constexpr const char* kFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kFieldNotFound = "Field '%s' not found";
inline constexpr const char* kFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* kFieldIndexError = "Field index out of range";
inline constexpr const char* kFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* kFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* kFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* kInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kFieldNameMissing = "Field name missing";
inline constexpr const char* kDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* kLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* kCircularDataLink = "Circular data links are not allowed";
inline constexpr const char* kRecordNotFound = "Record not found";
inline constexpr const char* kBookmarkNotFound = "Bookmark not found";
inline constexpr const char* kParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* kFieldUnknownType = "Field '%s' is of an unknown type";
inline constexpr const char* kFieldUnsupportedType = "Field '%s' is of an unsupported type";
inline constexpr const char* kInvalidFieldSize = "Invalid field size";
inline constexpr const char* kNotSupported = "Operation not supported";
inline constexpr const char* kDataSourceChange = "DataSource cannot be changed";
inline constexpr const char* kListIndexError = "List index out of bounds (%d)";
inline constexpr const char* kInvalidVarByteArray = "Invalid variant type or value for field '%s'";
}  // namespace db_messages

// Fills each "%s" of the pattern with the next argument, in order.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

// Raises EDatabaseError; a named component prefixes "<Name>: ".
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern,
                                   std::initializer_list<std::string_view> args,
                                   const TComponent* component = nullptr);

}  // namespace kt7
