// Controls that the ledger's browsers and filter dialogs (chart of accounts
// filter, history, totals) build the same way: a menu item, the read-only
// row-selecting grid that fills a browser, a dialog's OK, Cancel and Reset
// buttons in one row, and a year or period box with its up-down and "All"
// tick box (the stock and sales filters use it too). Threads: the main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/updown.h"

namespace kt7 {

TMenuItem* AddMenuItem(TComponent* owner, TMenuItem* parent, const char* name, const char* caption);
// A menu item put at `index` of `parent`.
TMenuItem* InsertMenuItem(TComponent* owner, TMenuItem* parent, int index, const char* name,
                          const char* caption);

// "DBGrid1": read only, whole rows selected, filling `form`, on `source`;
// `grid` when given (a grid of a derived class), else a new one.
TDBGrid* AddBrowseGrid(TForm* form, TDataSource* source, TDBGrid* grid = nullptr);

// The save dialog of a list's Export: `name` ("GLTotals") with the default
// extension "xls" and the export file types. The chosen file, with ".xls"
// added when it has no extension; empty when cancelled.
std::string ChooseExportFile(const char* name);

// The "Find Account" pop-up over `list`: limited to `list_filter` (empty:
// every account), by name from the first row, opened by `key` (0: the
// command). On OK `locate` goes to the chosen account in the list; when it
// cannot, "'<name>' not found in list" is raised.
void FindAccountInList(TForm* list, const std::string& list_filter, char key,
                       const std::function<bool(int32_t)>& locate);

struct TDialogButtons {
  TButton* OK;      // default
  TButton* Cancel;  // cancel
  TButton* Reset;   // "&Reset"
};
// The three buttons at `top`, from the left edge at 12.
TDialogButtons AddDialogButtons(TForm* dialog, int top);

// An up-down `name` of min..max at `position` beside `box`.
TUpDown* AddUpDown(TForm* dialog, TEdit* box, const char* name, int min, int max, int position);

// How a year or period box of a filter dialog works with its up-down and
// its "All" tick box; the box shows "<All>" while "All" is ticked.
// - Ticking "All" while the box has not the focus writes "<All>" into it;
//   clearing it writes Unticked() and counts as a choice.
// - Typing in the box clears "All" and is a choice; leaving the box empty
//   writes "<All>" and ticks "All".
// - Pressing an arrow clears "All", focuses the box and selects its text,
//   and is a choice; the arrow then steps, except that from "<All>" it goes
//   to Start() when that is above 0. The box's text ends selected.
struct TAllBoxRules {
  std::function<std::string()> Unticked;
  std::function<int()> Start;
  std::function<void()> Chosen;  // may be empty
};
void BindAllBox(TForm* dialog, TEdit* box, TUpDown* updown, TCheckBox* all, TAllBoxRules rules);

// The company's FiscalYear, 0 when it has none; and the year box's text
// when its "All" is cleared: that year, or "1997" when it is below 1.
int FilterFiscalYear();
std::string YearWhenNotAll();

}  // namespace kt7
