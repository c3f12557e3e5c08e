// A field's null test and value from one read of its native form, for the
// posting runs, which read the same few fields row after row.
//
// Each routine gives what the two calls it names give (IsNull, then the
// typed getter). Only a field of the plain class for its type is read
// directly, since that class's getter is known to read the native value
// as it stands; any other field goes through the two calls.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "platform/core/currency.h"
#include "platform/core/variant.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"

namespace kt7 {

inline bool IsPlainInteger(const TField* field) {
  return field->DataType() == ftInteger && typeid(*field) == typeid(TIntegerField);
}

inline bool IsPlainCurrency(const TField* field) {
  return field->DataType() == ftCurrency && typeid(*field) == typeid(TCurrencyField);
}

// field->IsNull() ? 0 : field->AsInteger()
inline int32_t IntOrZero(const TField* field) {
  if (IsPlainInteger(field)) {
    int32_t v = 0;
    return field->GetData(&v) ? v : 0;
  }
  return field->IsNull() ? 0 : field->AsInteger();
}

// !field->IsNull() && field->AsInteger() == value
inline bool HoldsInteger(const TField* field, int32_t value) {
  if (IsPlainInteger(field)) {
    int32_t v = 0;
    return field->GetData(&v) && v == value;
  }
  return !field->IsNull() && field->AsInteger() == value;
}

// field->Value() of an integer field: its value, or Null.
inline Variant IntOrNull(const TField* field) {
  if (IsPlainInteger(field)) {
    int32_t v = 0;
    return field->GetData(&v) ? Variant(v) : Variant::Null();
  }
  return field->Value();
}

// field->IsNull() ? Currency() : field->AsCurrency(); a currency field's
// AsCurrency is its double through a variant.
inline Currency CurrencyOrZero(const TField* field) {
  if (IsPlainCurrency(field)) {
    double v = 0;
    return field->GetData(&v) ? Variant(v).AsCurrency() : Currency();
  }
  return field->IsNull() ? Currency() : field->AsCurrency();
}

}  // namespace kt7
