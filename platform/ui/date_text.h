// The reading of a date typed into a data-aware box or grid cell. The
// program installs its one routine for typed dates (what a box shows, the
// short date and the masked form all read back); until it does, a date
// field reads its text itself.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"
#include "platform/data/field.h"

namespace kt7 {

using TDateTextReader = std::function<TDateTime(std::string_view text)>;

// Installs the routine (an empty one uninstalls it).
void SetDateTextReader(TDateTextReader reader);

// Writes what was typed into `field`: a date field without its own text
// handler through the installed routine (a text of only blanks, "_" and
// separators clears it), any other field through its SetText.
void SetTypedFieldText(TField* field, const std::string& text);

}  // namespace kt7
