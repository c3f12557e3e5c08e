// The rules of the set-up lists and the company settings that hold without a
// window: the next identifier of a new record, the posting of a new record
// that retries when another workstation took its identifier, the reading of
// a year typed as two digits.
//
// Plain C++ (no Qt). Threads: the caller's; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/variant.h"

namespace kt7 {

class TDataSet;

// "<title>", "<title> (Outstanding)", "<title> (Filtered)" or "<title>
// (Outstanding, Filtered)": the caption of a list after its two marks.
std::string MarkedListCaption(std::string_view title, bool outstanding, bool filtered);

// The identifier after `max_value`, the largest identifier in the table as a
// "max()" query gives it: 1 for a null maximum (empty table), else max + 1.
int NextIdentifier(const Variant& max_value);

// Closes and reopens `last_id` (a query whose first column is the largest
// identifier) so that it reads the table as it is now, and gives the next
// identifier.
int NextIdentifierFrom(TDataSet* last_id);

// How often a new record is posted again after another workstation posted
// the same identifier first.
inline constexpr int kIdentifierRetries = 3;

// Posts `table`. A new record whose post fails with a duplicate key on the
// primary index (the identifier, numbered in BeforePost) is posted again, up
// to kIdentifierRetries times, so that its BeforePost takes max + 1 anew. A
// duplicate key on any other index (the name), or a clash left after the
// retries, raises Exception(`unique_message`). Other errors pass unchanged.
void PostWithNewIdentifier(TDataSet* table, const std::string& unique_message);

// Reads a year typed as two digits: empty gives no year (the field is
// cleared); 0..49 gives 2000 + n and 50..99 1900 + n. Any other number raises
// Exception(`message`); text that is no number raises EConvertError.
std::optional<int> TwoDigitYear(std::string_view text, const std::string& message);

// The year as it is edited: its third and fourth character ("08" for 2008).
std::string TwoDigitYearText(int year);

}  // namespace kt7
