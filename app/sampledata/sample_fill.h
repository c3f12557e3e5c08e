// The fill pattern of the sample company: each table's rows are data in the
// source, built by a rows function from the sample periods and variant, and
// written by one routine that appends them through a table component in the
// table's field order.
//
// A fill opens its table exclusively (the company table shared, since the
// main window holds it open), appends, flushes to disk and closes; the
// component goes on every path. Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/common/company_names.h"
#include "app/sampledata/sample_periods.h"
#include "app/sampledata/sample_variant.h"
#include "platform/core/currency.h"
#include "platform/core/variant.h"

namespace kt7 {

// What every rows function reads: the periods and the variant of this run.
struct TSampleContext {
  TSamplePeriods Periods;
  std::string Variant = kGenericVariant;

  bool Canadian() const { return Variant == kCanadianVariant; }
  // The text of the variant: `canadian` in the Canadian sample, else
  // `generic`.
  const char* Pick(const char* canadian, const char* generic) const {
    return Canadian() ? canadian : generic;
  }
};

// One row: a value for every field of the table, in field order.
using TSampleRow = std::vector<Variant>;

// A field without a value.
inline const Variant kNull = Variant::Null();

// An amount in currency units, given in cents so that no decimal passes
// through binary floating point: Cents(5745030) is 57,450.30.
constexpr Currency Cents(int64_t cents) {
  return Currency::FromRaw(cents * (Currency::kScale / 100));
}

// A text field's value; a null pointer leaves the field empty.
inline Variant TextOrNull(const char* text) {
  return text == nullptr ? kNull : Variant(text);
}

// A date value of a row.
inline Variant DateValue(TDateTime date) {
  return Variant::FromDateTime(date);
}

// Appends `rows` to the company table `table_name` in their order and
// flushes it. Raises std::logic_error before opening when a row does not
// hold one value per field of the table; raises whatever the component or
// the engine raises (the table held by another user, a duplicate key).
void FillSampleTable(const std::string& table_name, const std::vector<TSampleRow>& rows,
                     const std::string& session_name = kCompanySessionName,
                     const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
