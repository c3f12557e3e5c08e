// The database-error raise routine and the names of field types. Message
// arguments are inserted verbatim: a "%" inside a field name is never read as
// a placeholder.
#include "platform/data/db_errors.h"

#include "platform/core/component.h"
#include "platform/data/db_types.h"

namespace kt7 {

// Turns message patterns into thrown EDatabaseError exceptions and answers questions about field
// types from their ordinals. A formatted error is expanded in one left-to-right pass, then handed
// to the plain raise routine, which adds any component prefix and throws, so control does not come
// back to the caller.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // "%%" is no escape: "%%s" with argument "x" gives "%x". A "%" at the end is copied as it is.
    if (pattern[i] == '%' && i + 1 < pattern.size() &&
        (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      // A placeholder with no argument left vanishes from the text; surplus arguments are ignored.
      if (it != args.end()) out.append(*it++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + message);
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                      const TComponent* component) {
  DatabaseError(FormatMessage(pattern, args), component);
}

const char* FieldTypeName(TFieldType type) {
  // Indexed by ordinal, so entries must keep the order of TFieldType; a missing one would leave a
  // null pointer at the end.
  static const char* const kNames[kFieldTypeCount] = {
      "Unknown",     "String",    "SmallInt",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",       "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",      "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor",    "FixedChar", "WideString", "Largeint", "ADT",        "Array",
      "Reference",   "DataSet",   "OraBlob",   "OraClob",    "Variant",  "Interface",  "IDispatch",
      "Guid",        "TimeStamp", "FMTBcd"};
  unsigned t = type;
  return t < kFieldTypeCount ? kNames[t] : "Unknown";
}

bool IsBlobFieldType(TFieldType type) {
  // The range test relies on ordinals 15 to 21 staying contiguous.
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

}  // namespace kt7
