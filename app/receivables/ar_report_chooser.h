// Parts the time and receivables report choosers build alike: the page
// listing the reports and the lookup boxes of their options.
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// "Choose a report." above a one-column list of `names` on `page`.
TStringGrid* NewReportList(TForm* form, TWinControl* page, const std::vector<const char*>& names);
// A lookup box over `list` (opened when closed), emptied by the Delete key.
TDBLookupComboBox* NewChooserLookup(TForm* form, TWinControl* page, const char* name, int left,
                                    int width, TDataSource* list, const char* key,
                                    const char* shown);
// The chosen identifier, 0 for none.
int ChooserLookupId(const TDBLookupComboBox* box);

}  // namespace kt7
