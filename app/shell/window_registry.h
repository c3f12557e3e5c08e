// The registry of window classes by component name: a module registers how
// to make each of its windows ("frmGLAccounts", "frmYearEnd", ...), and the
// windows of other modules find or make them by that name without knowing
// their classes. A name that is not registered means the module is not part
// of the program; callers disable the command that would open it.
//
// Also the contracts that some registered windows fulfil for their callers
// (the chart of accounts, a filter window's reset, the year-end window), and
// the browsing steps the account buttons and the year-end button run.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/variant.h"
#include "platform/ui/form.h"

namespace kt7 {

// Makes a window of the registered class, owned by `owner`, its OnCreate run.
using TWindowFactory = std::function<TForm*(TComponent* owner)>;

void RegisterWindowClass(const std::string& name, TWindowFactory factory);
void UnregisterWindowClass(const std::string& name);
bool WindowClassRegistered(const std::string& name);
// The registered names, in name order.
std::vector<std::string> RegisteredWindowClasses();

// Whether `name` names a window of the editor `base` ("frmARPayment",
// "frmARPayment_2"; any case, as component names compare). Editors that
// may be open several times take a "_N" suffix after the first.
bool IsWindowInstanceName(std::string_view name, std::string_view base);

// The name for a new editor window: `base` when no window has it, else
// `base` + "_" + the first free number ("frmAPCheque_1"), as every opening
// makes an editor of its own.
std::string UniqueWindowName(const std::string& base);

// The window named `name` when one exists, else a new one owned by the
// application; nullptr when the name is neither open nor registered.
TForm* FindOrCreateWindow(const std::string& name);

// A list window that others open for browsing, positioned on a record.
class TBrowseWindow {
 public:
  virtual ~TBrowseWindow() = default;
  // Goes to the record whose key field holds `key`, or to the first record
  // when there is none.
  virtual void LocateKey(const Variant& key) = 0;
};

// The chart of accounts window "frmGLAccounts", as the account buttons use it.
class TGLAccountsBrowseWindow : public virtual TBrowseWindow {
 public:
  // Switches a subaccount list back to "Main", running its change handler.
  virtual void ShowMainAccounts() = 0;
  // Unchecks "&Filter..." and switches the table's filter off.
  virtual void ClearFilter() = 0;
};

// A filter window ("frmGLAccountsFilter", ...) whose reset a command runs.
class TFilterWindow {
 public:
  virtual ~TFilterWindow() = default;
  virtual void btnResetClick(TObject* Sender) = 0;
};

// The year-end window "frmYearEnd": shown modally; OK means the ledger's
// balances were carried forward out of `fiscal_year`.
class TYearEndWindow {
 public:
  virtual ~TYearEndWindow() = default;
  virtual void SetFiscalYear(int fiscal_year) = 0;
};

inline constexpr char kGLAccountsWindow[] = "frmGLAccounts";
inline constexpr char kGLAccountsFilterWindow[] = "frmGLAccountsFilter";
inline constexpr char kYearEndWindow[] = "frmYearEnd";

// The command that opens a window: asks CheckUserAccess(right, title) and
// stops when refused; under the hourglass finds the window `name` or makes
// it (through `factory`, else the registry); restores it when minimised,
// runs its FormShow when already visible, shows it and brings it to the
// front. nullptr when refused or when it cannot be made.
TForm* FindOrCreateForm(const std::string& name, const std::string& right, const std::string& title,
                        const TWindowFactory& factory = {});

// The steps after a window is found or made: restored when minimised, its
// FormShow run again when already visible (a hidden one gets it from Show),
// shown and brought to the front.
void ShowFound(TForm* form);

// A list window for browsing: FindOrCreateForm, then positioned on `key`.
// Nothing comes back from it. False when refused or not registered.
bool BrowseWindow(const std::string& name, const std::string& right, const std::string& title,
                  const Variant& key);

// A filtered list for browsing (the vendor or customer list from an
// editor's button): as BrowseWindow, but first the filter dialog
// `filter_window` is reset when it exists (errors ignored) and the list's
// Filter item unchecked with its table unfiltered, so the key is found.
bool BrowseUnfilteredList(const std::string& name, const std::string& right,
                          const std::string& title, const std::string& filter_window,
                          const Variant& key);

// The chart of accounts for browsing (right "GLAccounts", "GL Accounts"):
// back to "Main", the filter window reset (errors ignored), unfiltered, then
// as BrowseWindow on `account_id`.
bool BrowseGLAccounts(const Variant& account_id);

// Shows the year-end window for `fiscal_year` modally; its result, or
// mrCancel when no year-end window is registered.
TModalResult RunYearEnd(int fiscal_year);

}  // namespace kt7
