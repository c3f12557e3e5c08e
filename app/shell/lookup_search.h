// The search pop-up of a lookup cell or box in the document editors. A
// printable key typed in the cell opens the search with that key, and the
// keys typed after it at any speed reach the search in their order (the
// platform's type-ahead of modal windows). A Tab or Enter typed ahead of the
// search ends the typed key: the row whose number (or name) is exactly the
// typed key is chosen, and none is refused with the cell's own message, so
// a key dropped by the incremental search never picks a neighbouring row.
//
// Relies on platform/ui forms (TForm::OnTypeAheadKey, TypedAhead). Threads:
// the main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/data/dataset.h"
#include "platform/ui/form.h"

namespace kt7 {

struct TLookupSearch {
  TForm* search;
  TDataSet* rows;     // the search's rows; its current row is the choice
  std::string field;  // what the typed key names: the number or the name
  bool ignore_case = false;
  char opening_key = 0;              // the key that opened the search, 0: none
  std::string refusal;               // raised when a typed key names no row
  std::function<void()> found = {};  // after a typed key found its row (may be empty)
};

// Shows the search modally. True when a row was chosen; `end_key` is then
// VK_TAB when a Tab typed ahead chose it (the caller moves on as Tab does,
// see MoveOnAfterTab), else 0. A typed key naming no row raises `refusal`
// once the search has closed.
bool ShowLookupSearch(const TLookupSearch& lookup, TKey* end_key = nullptr);

// Tab again for the grid or box the search was opened from: it goes on to
// the next cell or box as Tab does there.
void MoveOnAfterTab(TWinControl* from);

// The search of a lookup box (a customer or vendor number box): placed just
// below `box` and kept on the screen, then shown as ShowLookupSearch shows
// it; when a Tab typed ahead chose, the focus then moves on from `box` as Tab
// does, after the caller has stored the choice.
bool ShowBoxSearch(const TLookupSearch& lookup, TWinControl* box);

}  // namespace kt7
