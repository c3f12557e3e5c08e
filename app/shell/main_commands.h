// The commands of the main window's menus and toolbar, as tables: which
// right each asks, which window it finds or makes by component name, and the
// state a window found again is brought back to. The windows come from the
// registry by component name (window_registry.h) and are reached through
// the interfaces of module_windows.h, so a command works as soon as its
// module registers its window and stays disabled until then.
//
// Threads: the main thread only.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/form.h"

namespace kt7 {

// What a list window found again does before the view step.
enum class TFoundStep {
  kNothing,
  kRefresh,       // refresh its table; a failure is ignored
  kMainAccounts,  // a subaccount list goes back to "Main"
  kResetHistory,  // ledger history: range off, default index, unfiltered, refreshed
};

// The view a list window is brought back to each time.
enum class TViewStep {
  kNone,
  kUnfiltered,        // Filter unchecked, table unfiltered
  kChartUnfiltered,   // the chart of accounts' Filter unchecked, unfiltered
  kOutstandingIfOff,  // when filtered or not outstanding: the outstanding view
  kOutstanding,       // Filter unchecked, Outstanding checked, outstanding filter
  kAllRecords,        // Filter and Outstanding unchecked, unfiltered
  kQueryUnfiltered,   // Filter unchecked, the query's WHERE line emptied
  kDefaultBank,       // SetDefaultBankID
};

// One list window command.
struct TWindowCommand {
  std::string_view handler;   // the menu item, "mnuVendors" (its handler adds "Click")
  std::string_view other;     // the same command from a second menu, or ""
  const char* right;          // the Users field asked for
  const char* title;          // refusal text; "" names the right
  const char* window;         // component name searched and created
  const char* filter_window;  // its filter window, or ""
  TFoundStep found;
  TViewStep view;
  const char* outstanding;  // the table filter of the outstanding view
  bool
      refresh_created;  // a new window's table is refreshed unless the session detects changes strictly
};

// A report selection window, or a filter-first list (`filter_window` set).
struct TPlainCommand {
  std::string_view handler;
  const char* right;
  const char* title;
  const char* window;
  const char* filter_window;  // "": a report window
};

std::span<const TWindowCommand> WindowCommands();
std::span<const TPlainCommand> PlainCommands();

// The row of the menu item named `item` (either of its menus), or nullptr.
const TWindowCommand* FindWindowCommand(std::string_view item);
const TPlainCommand* FindPlainCommand(std::string_view item);

// The window a command opens: its filter window for a filter-first list.
const char* CommandWindow(const TPlainCommand& command);

// Asks the right, then under the hourglass finds the window or makes it,
// resets its filter window (errors ignored), brings it to the row's view,
// restores it when minimised, runs its FormShow when already visible, and
// shows it in front. The hourglass goes on every path; a failure other than
// the ones named in the row reaches the caller. nullptr when refused or not
// registered.
TForm* FindOrCreateForm(const TWindowCommand& command);

// A report window: the right, then found or made under the hourglass and
// shown unchanged. A filter-first list: the right; a visible list closed;
// its filter window reset or made, centred on the screen and shown modally;
// then the list focused when it is visible.
void RunPlainCommand(const TPlainCommand& command);

// The left (or top) that centres `size` on `screen`, halves toward zero.
int CentredOrigin(int screen, int size);

// The pages of the Help menu's web submenu. A page is built from its parts;
// a page with no host (or group) is not offered.
struct TWebPage {
  const char* handler;  // the menu item, "mnuHomePage"
  const char* caption;
  std::string scheme;  // "http", "https" or "news"
  std::string host;    // for news: the group
  std::string path;    // from the first "/", pages only
};
std::array<TWebPage, 6>& WebPages();

// The address of `page`, or "" when it has none or its scheme is not one a
// browser or newsreader should be handed.
std::string WebAddress(const TWebPage& page);

}  // namespace kt7
