// Reading a row of an inventory report's statement, where an outer join
// without a match leaves fields empty and some members lack a field: a
// missing field or value reads as 0 or "".
//
// Plain C++ (no Qt). Threads: the caller's.
#pragma once

#include <string>

#include "platform/core/currency.h"

namespace kt7 {

class TDataSet;

std::string RowText(const TDataSet& row, const char* name);
int RowInt(const TDataSet& row, const char* name);
double RowFloat(const TDataSet& row, const char* name);
Currency RowMoney(const TDataSet& row, const char* name);

}  // namespace kt7
