// The fixed texts the data-access components raise on misuse, through the
// platform's database error (platform/data/db_errors.h). Callers fill "%s"
// with FormatMessage; the texts are part of what the user sees and what
// callers match on, so they never change.
#pragma once

#include "platform/data/db_errors.h"

namespace kt7::component_messages {

// Parameters and custom function declarations.
inline constexpr const char* kParameterNotFound = db_messages::kParameterNotFound;
// An alias of the platform's constant instead of a second literal, so a caller that matches on the
// text sees the same words whichever layer raised it.
inline constexpr const char* kFieldUnknownType = db_messages::kFieldUnknownType;
inline constexpr const char* kFieldUnsupportedType = db_messages::kFieldUnsupportedType;
// Each "%s" in these texts takes one argument, so such a text has to be raised through
// DatabaseErrorFmt with exactly one value; texts without "%s" go through plain DatabaseError.
inline constexpr const char* kNoParameterType = "No parameter type for parameter '%s'";
// FunctionByName raises this; FindFunction answers the same miss with nullptr.
inline constexpr const char* kFunctionNotFound = "Function '%s' not found";
// Raised while descriptors are built, when the declared result type maps to engine type 0, for
// example a result left at ftUnknown.
inline constexpr const char* kNoFunctionResultType = "No function result type for function '%s'";
// The "%s" is filled with the function's name, not the parameter's, because parameters here carry
// only a type.
inline constexpr const char* kFunctionParamTypeMissing =
    "Function parameter data type missing for function '%s'";

// Field and index definitions.
inline constexpr const char* kInvalidFieldSize = db_messages::kInvalidFieldSize;
// AddNumbered raises this before it creates an item, so a refused field leaves the definitions
// unchanged.
inline constexpr const char* kFieldNameMissing = db_messages::kFieldNameMissing;
// Raised by a lookup of a field definition and also when an index names a field its table does not
// define; the argument is the missing field's name.
inline constexpr const char* kFieldNotFound = db_messages::kFieldNotFound;
// Raised when an index definition is added, not later when its descriptor is built.
inline constexpr const char* kDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* kIndexNotFound = "Index '%s' not found";
// The argument is the whole field list as the caller gave it, for example 'Name;City', not a
// single field.
inline constexpr const char* kNoIndexForFields = "No index for fields '%s'";
// Index definitions accept a second primary index when it is added; BuildTableDescriptors is where
// this is raised.
inline constexpr const char* kOnlyOnePrimaryIndex = "Only one primary index allowed per table";

// Engine component.
inline constexpr const char* kEngineActive =
    "Cannot perform this operation when the engine is active";
inline constexpr const char* kEngineExists = "An engine component already exists";
inline constexpr const char* kSessionNameInvalid = "Session name '%s' is not valid";

// Session component.
inline constexpr const char* kSessionInactive =
    "Cannot perform this operation on an inactive session";
inline constexpr const char* kSessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* kAutoSessionActive =
    "Cannot perform this operation on the active auto-session";
inline constexpr const char* kAutoSessionOnlyActive =
    "The active auto-session can be the only active session";
inline constexpr const char* kAutoSessionExists = "This auto-session already exists";
inline constexpr const char* kSessionNameExists = "Session name '%s' already exists";
inline constexpr const char* kSessionNameMissing = "Session name is missing";
inline constexpr const char* kRemoteSessionOnServer =
    "Cannot activate a remote session with the server engine";

// Database component.
inline constexpr const char* kDatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* kDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* kDatabaseNameMissing = "Database name is missing";
inline constexpr const char* kDatabaseNameInvalid = "Database name '%s' is not valid";
inline constexpr const char* kDatabaseNameExists = "Database name '%s' already exists";
inline constexpr const char* kTransactionActive = "Database '%s' already has an active transaction";
inline constexpr const char* kNoTransaction = "Database '%s' has no active transaction";

// Datasets over cursors, searches and ranges.
inline constexpr const char* kErrorCreatingHandle = "Error creating table handle";
inline constexpr const char* kNotEditMode = "Table is not in edit or insert mode";
inline constexpr const char* kFieldNotInIndex = "Field '%s' is not in the current index";
// Like the other db_messages aliases, this follows the platform's text; a literal here could drift
// away from it.
inline constexpr const char* kFieldReadOnly = db_messages::kFieldReadOnly;
inline constexpr const char* kRecordChanged = "Record not found or changed by another user";
inline constexpr const char* kNoFieldsForLocate = "No fields specified for locate";
inline constexpr const char* kTooManyLocateFields = "Too many fields for locate";
inline constexpr const char* kBlobNotAllowed = "Blob field '%s' not allowed in locate or lookup";
inline constexpr const char* kNoIndexFields = "No fields defined for the current index";
inline constexpr const char* kFieldIndexError = db_messages::kFieldIndexError;
inline constexpr const char* kIndexFieldAccess = "Cannot access index field '%s'";

// Table component.
inline constexpr const char* kMissingTableName = "Missing table name";
inline constexpr const char* kCircularDataLink = db_messages::kCircularDataLink;

}  // namespace kt7::component_messages
