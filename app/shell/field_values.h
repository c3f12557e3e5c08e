// Reads of a row's field that treat a null value as its type's zero: a
// null number reads 0, a null flag false. The module windows read stored
// rows this way wherever a missing value means "none".
//
// Plain C++ (no Qt). Threads: the data set's.
#pragma once

#include "platform/data/dataset.h"

namespace kt7 {

inline int IntOf(const TDataSet* data, const char* field) {
  const TField* f = data->FieldByName(field);
  return f->IsNull() ? 0 : f->AsInteger();
}

inline bool IsTrue(const TDataSet* data, const char* field) {
  const TField* f = data->FieldByName(field);
  return !f->IsNull() && f->AsBoolean();
}

}  // namespace kt7
