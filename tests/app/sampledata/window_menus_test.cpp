// The menus, tool buttons and grid pop-up menus of the program's windows as
// a user meets them on the sample company, each compared with the commands
// its window is meant to offer: every menu of the bar with its items (and
// the items of its submenus) and their short-cut keys, the tool bar's buttons
// left to right, and each pop-up menu. Hidden items and buttons are not
// offered and are left out. Every registered window with a menu bar or a
// pop-up menu is walked, and the editors the lists' New commands open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_engine.h"
#include "every_window.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/keys.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"
#include "sample_start_support.h"

namespace kt7 {
namespace {

using Lines = std::vector<std::string>;

// A list of the set-up kind: print, the three record commands, refresh, its
// help item; its pop-up adds `more` to New, Edit and Delete.
Lines SetupList(const std::string& help, const std::string& more) {
  // The order of the six lines counts, because the test compares whole vectors: menus in bar
  // order, then the buttons, then the pop-up. `more` is glued straight on to "Delete", so a caller
  // has to bring the separator along: " | Phone | E-Mail" gives "popup: New | Edit | Delete |
  // Phone | E-Mail", and "" leaves the three plain commands.
  return {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete",
          "menu &View: &Refresh",          "menu &Help: " + help,
          "buttons: New | Edit | Delete",  "popup: New | Edit | Delete" + more};
}

// The commands each window offers. A menu line is "menu " and the path of
// the menu ("&View > &Sort by"), a colon and its visible items joined by
// " | "; "buttons: " the tool bar's visible buttons; "popup: " the items of
// a pop-up menu.
const std::map<std::string, Lines>& ExpectedCommands() {
  // The key is the name the test files a window under: its registered class, an editor's name or
  // class without any "_N", or "frmKT7 " and a system of the selector. The lines of an entry must
  // stand in the order DumpCommands writes them: each menu of the bar followed by its submenus,
  // then "buttons: ", then one "popup" line per pop-up menu in component order. Captions are
  // compared letter for letter, "&" included.
  static const std::map<std::string, Lines> expected = {
      {"frmJobs",
       {"menu &File: &Print List... | Print &Selected Job... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Copy",
        "menu &View: &Outstanding | &Filter... | &Sort by | &Customer | &Time Sheet(s) | &Refresh",
        "menu &View > &Sort by: &Priority | &Due Date", "menu &Help: Jobs &Help",
        "buttons: New | Edit | Delete | Filter | Copy",
        "popup: New | Edit | Delete | Copy | Print... | Phone | E-Mail | Customer | Time "
        "Sheet(s)"}},
      {"frmGLHistory",
       {"menu &File: &Print... | &Export... | E&xit",
        "menu &View: &Filter... | &Source | &JV | &Refresh", "menu &Help: GL History &Help",
        "buttons: Filter", "popup: Source | JV"}},
      {"frmCustomers",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete | &Find...",
        "menu &View: &Filter... | &Sort by | &Jobs | &Time Sheets | &Invoices | &Payments | "
        "&Refresh",
        "menu &View > &Sort by: C&ustomer no. | &Name", "menu &Help: Customers &Help",
        "buttons: New | Edit | Delete | Filter | Find",
        "popup: New | Edit | Delete | Phone | E-Mail | Jobs | Time Sheets | Invoices | "
        "Payments"}},
      {"frmARPayments",
       {"menu &File: &Print... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Find... | &Post... | &Reconciled",
        "menu &View: &Outstanding | &Filter... | &Sort by | &Customer | &Refresh",
        "menu &View > &Sort by: &Date | C&heque no.", "menu &Help: AR Payments &Help",
        "buttons: New | Edit | Delete | Filter | Find",
        "popup: New | Edit | Delete | Reconciled | Phone | E-Mail | Customer"}},
      {"frmBanks",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete",
        "menu &View: &Bank Book | Bank Re&conciliation | &Refresh", "menu &Help: Banks &Help",
        "buttons: New | Edit | Delete",
        "popup: New | Edit | Delete | Bank Book | Bank Reconciliation"}},
      {"frmSalesmen",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete",
        "menu &View: &Refresh", "menu &Help: Salesmen &Help", "buttons: New | Edit | Delete",
        "popup: New | Edit | Delete | Phone | E-Mail"}},
      {"frmCusTypes",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete",
        "menu &View: &Refresh", "menu &Help: Customer Types &Help", "buttons: New | Edit | Delete",
        "popup: New | Edit | Delete"}},
      {"frmJVs",
       {"menu &File: &Print List... | Print Selected &JV... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Filter... | &Find... | &Post... | &Unpost "
        "Selected JV | &Copy",
        "menu &View: &Sort by | &Refresh", "menu &View > &Sort by: &Period | &JV no.",
        "menu &View > &Sort by > &Period: &Ascending | &Descending", "menu &Help: JVs &Help",
        "buttons: New | Edit | Delete | Filter | Find | Copy",
        "popup: New | Edit | Delete | Copy | Unpost | Print..."}},
      {"frmARInvoices",
       {"menu &File: &Print List... | Print &Selected Invoice... | Print &All Unprinted "
        "Invoices... | &Invoice Print Setup... | &Export... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Copy | &Find... | &Post...",
        "menu &View: &Outstanding | &Filter... | &Sort by | &Customer | &Payment(s) | &Time "
        "Sheet(s) | &Refresh",
        "menu &View > &Sort by: &Date | &Invoice no.", "menu &Help: AR Invoices &Help",
        "buttons: New | Edit | Delete | Copy | Filter | Find",
        "popup: New | Edit | Delete | Copy | Print... | Phone | E-Mail | Customer | Payment(s) | "
        "Time Sheet(s)"}},
      {"frmAPInvoices",
       {"menu &File: &Print... | &Export... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Copy | &Find... | &Post...",
        "menu &View: &Outstanding | &Filter... | &Sort by | &Vendor | &Cheque(s) | &Refresh",
        "menu &View > &Sort by: Invoice &Date | D&ue Date | &Invoice no.",
        "menu &Help: AP Invoices &Help", "buttons: New | Edit | Delete | Filter | Find | Copy",
        "popup: New | Edit | Delete | Copy | Phone | E-Mail | Vendor | Cheque(s)"}},
      {"frmAPCheques",
       {"menu &File: &Print List... | Print &Cheques... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Find... | &Post... | &Reconciled",
        "menu &View: &Outstanding | &Filter... | &Sort by | &Vendor | &Refresh",
        "menu &View > &Sort by: &Date | &Cheque no.", "menu &Help: AP Cheques &Help",
        "buttons: New | Edit | Delete | Filter | Find",
        "popup: New | Edit | Delete | Reconciled | Phone | E-Mail | Vendor"}},
      {"frmInvTotals",
       {"menu &File: &Print... | E&xit", "menu &Records: &Find...",
        "menu &View: &Filter... | &Sort by | &History | &Refresh",
        "menu &View > &Sort by: &Item no. | &Description", "menu &Help: Inventory Totals &Help",
        "buttons: Filter | Find | History", "popup: History"}},
      {"frmInvHistory",
       {"menu &File: &Print... | &Export... | E&xit", "menu &View: &Filter... | &Source | &Refresh",
        "menu &Help: Inventory History &Help", "buttons: Filter", "popup: Source"}},
      {"frmBankBook", {"menu &File: E&xit", "menu &View: &Refresh", "menu &Help: Bank Book &Help"}},
      // The main window on the sample, its tool bar showing Time Billing.
      {"frmKT7",
       {"menu &File: A&P | A&R | &GL | &Inventory | &Time Billing | &Sales Analysis | Ge&neral | "
        "&Companies | E&xit",
        "menu &File > A&P: &Vendors | &Invoices | &Cheques | &Other | &Reports",
        "menu &File > A&P > &Other: Vendor &Types",
        "menu &File > A&R: &Customers | &Invoices | &Payments | &Other | &Reports",
        "menu &File > A&R > &Other: &Salesmen | Customer &Types | &Items | Ta&xes",
        "menu &File > &GL: &Accounts | &JVs | &Budget | &Totals | &History | &Reports",
        "menu &File > &Inventory: &Items | Re&ceipts | &Adjustments | &Totals | &History | &Other "
        "| &Reports",
        "menu &File > &Inventory > &Other: Item &Types | &Warehouses",
        "menu &File > &Time Billing: &Customers | &Jobs | &Time Sheets | &Other | &Reports",
        "menu &File > &Time Billing > &Other: &Employees | &Task Types",
        "menu &File > &Sales Analysis: &History | &Reports",
        "menu &File > Ge&neral: &Your Company | &Banks | Ban&k Book | Bank &Reconciliation | "
        "&Currencies | &Security | &Pack/Repair | Back&up | &Import",
        "menu &File > Ge&neral > Back&up: &Options... | &Backup...",
        "menu &File > &Companies: &New Company... | &Organize Companies... | Sample Data",
        "menu &View: &Company Name | Confirm E&xit",
        "menu &Help: &Help Topics | &Technical Support | &Source Code | On the &Web | &About KT7",
        "menu &Help > On the &Web: &Home Page | &Product Page | &Download Page | &Contact Page | "
        "C&ustomisation Page | &Support Newsgroup",
        "buttons: Customers | Jobs | Time Sheets | Reports"}},
      {"frmKT7 AP", {"buttons: Vendors | Invoices | Cheques | Reports"}},
      {"frmKT7 AR", {"buttons: Customers | Invoices | Payments | Reports"}},
      {"frmKT7 GL", {"buttons: Accounts | JVs | Budget | Reports"}},
      {"frmKT7 Inventory", {"buttons: Items | Receipts | Adjustments | Reports"}},
      {"frmKT7 Time Billing", {"buttons: Customers | Jobs | Time Sheets | Reports"}},
      {"frmKT7 Sales Analysis", {"buttons: Sales History | Reports"}},
      // Windows without a menu bar: the pop-up menus of their grids and notes.
      {"frmARInvoice", {"popup: New | Delete"}},
      {"frmCompany", {"popup: Word Wrap"}},
      {"frmFinancialStmt",
       {"popup: New | Delete | Move Up | Move Down", "popup: New | Delete", "popup: New | Delete"}},
      {"frmGLReports", {"popup: New | Edit | Delete"}},
      {"frmJob",
       {"popup: Edit... | Font... | Bold | Underline | Find... | Word Wrap",
        "popup: New | Delete | Move Up | Move Down"}},
      // The editors the lists' New commands open (unnamed ones by class).
      {"frmAPInvoice", {"popup: New | Delete"}},
      {"frmARPayment",
       {"popup: Outstanding | New | Delete | Pay + no discount | Pay + take discount | Pay + "
        "discount if eligible | Write-off"}},
      {"frmCustomer", {"popup: New | Edit | Delete | Phone | E-Mail", "popup: Word Wrap"}},
      {"frmVendor", {"popup: New | Edit | Delete | Phone | E-Mail", "popup: Word Wrap"}},
      {"frmInvAdjustment", {"popup: New | Delete"}},
      {"frmInvReceipt", {"popup: New | Delete"}},
      {"frmJV", {"popup: New | Delete"}},
      {"TfrmEmployee", {"popup: Word Wrap"}},
      {"TfrmGLAccount", {"popup: Word Wrap"}},
      {"TfrmItem", {"popup: Word Wrap"}},
      {"TfrmSalesman", {"popup: Word Wrap"}},
      {"frmBankRec",
       {"menu &File: E&xit", "menu &Records: &Unreconcile All Previously Reconciled Transactions",
        "menu &View: &Source | &JV | &Refresh", "menu &Help: Bank Reconciliation &Help",
        "popup: Source | JV"}},
      {"frmUsers",
       {"menu &File: E&xit", "menu &Records: &New | &Edit | &Delete", "menu &View: &Refresh",
        "menu &Help: Security &Help", "buttons: New | Edit | Delete",
        "popup: New | Edit | Delete"}},
      {"frmCurrencies", SetupList("Currencies &Help", "")},
      {"frmTaxes", SetupList("Taxes &Help", "")},
      {"frmEmployees", SetupList("Employees &Help", " | Phone | E-Mail")},
      {"frmTaskTypes", SetupList("Task Types &Help", "")},
      {"frmVendorTypes", SetupList("Vendor Types &Help", "")},
      {"frmItemTypes", SetupList("Item Types &Help", "")},
      {"frmWarehouses", SetupList("Warehouses &Help", "")},
      {"frmVendors",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete",
        "menu &View: &Filter... | F&ind... | Sort by &Vendor no. | Sort by &Name | &Invoices | "
        "&Cheques | &Refresh",
        "menu &Help: Vendors &Help", "buttons: New | Edit | Delete | Find",
        "popup: New | Edit | Delete | Phone | E-Mail"}},
      {"frmTimeSheets",
       {"menu &File: &Print... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Copy | Create &Invoice(s)",
        "menu &View: &Outstanding | &Filter... | &Sort by | &Job | &Customer | &Employee | "
        "&Project Leader | &Refresh",
        "menu &View > &Sort by: &Work Date | &Invoice no.",
        "menu &View > &Sort by > &Work Date: &Ascending | &Descending",
        "menu &Help: Time Sheets &Help",
        "buttons: New | Edit | Delete | Copy | Filter | Create Invoices",
        "popup: New | Edit | Delete | Copy | Job | Customer | Employee | Project Leader | Phone | "
        "E-Mail"}},
      {"frmItems",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete | &Copy | &Find...",
        "menu &View: &Filter... | &Sort by | &Totals | &History | &Refresh",
        "menu &View > &Sort by: &Item no. | &Description", "menu &Help: Items &Help",
        "buttons: New | Edit | Delete | Copy | Find | Filter | Totals | History",
        "popup: New | Edit | Delete | Copy | Totals | History"}},
      {"frmInvReceipts",
       {"menu &File: &Print... | E&xit",
        "menu &Records: &New | &Edit | &Delete | &Find... | &Post...",
        "menu &View: &Filter... | &Refresh", "menu &Help: Inventory Receipts &Help",
        "buttons: New | Edit | Delete | Filter | Find", "popup: New | Edit | Delete"}},
      {"frmInvAdjustments",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete | &Post...",
        "menu &View: &Filter... | &Refresh", "menu &Help: Inventory Adjustments &Help",
        "buttons: New | Edit | Delete | Filter", "popup: New | Edit | Delete"}},
      {"frmSalesHistory",
       {"menu &File: &Print... | &Export... | E&xit",
        "menu &View: &Filter... | &Invoice | &Refresh", "menu &Help: Sales History &Help",
        "buttons: Filter", "popup: Invoice"}},
      {"frmGLAccounts",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete | &Find...",
        "menu &View: &Filter... | &Sort by | &Totals | &History | &Refresh",
        "menu &View > &Sort by: &Account no. | &Name", "menu &Help: GL Accounts &Help",
        "buttons: New | Edit | Delete | Filter | Find | Totals | History",
        "popup: New | Edit | Delete | Totals | History"}},
      {"frmGLBalances",
       {"menu &File: &Print... | &Export... | E&xit", "menu &Records: &Find...",
        "menu &View: &Filter... | &Sort by | &Data | &Budget | &History | &Refresh",
        "menu &View > &Sort by: &Account no. | &Name",
        "menu &View > &Data: Auto (Balance or Net Change) | Balance | Net Change",
        "menu &Help: GL Totals &Help", "buttons: Filter | Find | History",
        "popup: Budget | History"}},
      {"frmGLBudget",
       {"menu &File: &Print... | E&xit", "menu &Records: &New | &Edit | &Delete | &Find...",
        "menu &View: &Filter... | &Sort by | &Totals | &History | &Refresh",
        "menu &View > &Sort by: &Account no. | &Name", "menu &Help: GL Budget &Help",
        "buttons: New | Edit | Delete | Filter | Find",
        "popup: New | Edit | Delete | Totals | History"}},
  };
  return expected;
}

// The short-cut keys of each window's menus: a line per menu that has any,
// "keys " and the menu's path, a colon and its items with their keys.
const std::map<std::string, Lines>& ExpectedKeys() {
  // For windows where refresh is the one command with a key. This list and the two after it are
  // copied into the map when it is first built.
  const Lines kRefresh = {"keys &View: &Refresh F5"};
  // Two lines, since the items sit in two menus; Records stands before View in the bar, so its
  // line comes first.
  const Lines kFindRefresh = {"keys &Records: &Find... Ctrl+F", "keys &View: &Refresh F5"};
  // Outstanding and Refresh share the View menu and so share one line, in the order of the menu's
  // items.
  const Lines kDocuments = {"keys &Records: &Find... Ctrl+F",
                            "keys &View: &Outstanding Ctrl+O | &Refresh F5"};
  // A window that is absent here is expected to have no short-cut keys at all, the same as an
  // empty entry such as the one for frmKT7. A pop-up menu has no path, which is why its lines
  // begin "keys : " with nothing between the blank and the colon. Its keys are listed here and its
  // captions in ExpectedCommands, so a new item with a key needs a change in both tables.
  static const std::map<std::string, Lines> expected = {
      {"frmKT7", {}},
      {"frmAPCheques", kDocuments},
      {"frmAPInvoice", {"keys : New Ctrl+Ins | Delete Ctrl+Del"}},
      {"frmAPInvoices", kDocuments},
      {"frmARInvoice", {"keys : New Ctrl+Ins | Delete Ctrl+Del"}},
      {"frmARInvoices", kDocuments},
      {"frmARPayment", {"keys : New Ctrl+Ins | Delete Ctrl+Del"}},
      {"frmARPayments", kDocuments},
      {"frmBankBook", kRefresh},
      {"frmBankRec", kRefresh},
      {"frmBanks", kRefresh},
      {"frmCurrencies", kRefresh},
      {"frmCusTypes", kRefresh},
      {"frmCustomers", kFindRefresh},
      {"frmEmployees", kRefresh},
      {"frmFinancialStmt",
       {"keys : New Ctrl+Ins | Delete Ctrl+Del | Move Up Ctrl+U | Move Down Ctrl+D",
        "keys : New Ctrl+Ins | Delete Ctrl+Del", "keys : New Ctrl+Ins | Delete Ctrl+Del"}},
      {"frmGLAccounts", kFindRefresh},
      {"frmGLBalances", kFindRefresh},
      {"frmGLBudget", kFindRefresh},
      {"frmGLHistory", kRefresh},
      {"frmInvAdjustment", {"keys : New Ctrl+Ins | Delete Ctrl+Del"}},
      {"frmInvAdjustments", kRefresh},
      {"frmInvHistory", kRefresh},
      {"frmInvReceipt", {"keys : New Ctrl+Ins | Delete Ctrl+Del"}},
      {"frmInvReceipts", kFindRefresh},
      {"frmInvTotals", kFindRefresh},
      {"frmItemTypes", kRefresh},
      {"frmItems", kFindRefresh},
      {"frmJV", {"keys : New Ctrl+Ins | Delete Ctrl+Del"}},
      {"frmJVs", kFindRefresh},
      {"frmJob", {"keys : New Ctrl+Ins | Delete Ctrl+Del | Move Up Ctrl+U | Move Down Ctrl+D"}},
      {"frmJobs", {"keys &View: &Outstanding Ctrl+O | &Filter... Ctrl+F | &Refresh F5"}},
      {"frmSalesHistory", kRefresh},
      {"frmSalesmen", kRefresh},
      {"frmTaskTypes", kRefresh},
      {"frmTaxes", kRefresh},
      {"frmTimeSheets", {"keys &View: &Outstanding Ctrl+O | &Filter... Ctrl+F | &Refresh F5"}},
      {"frmUsers", kRefresh},
      {"frmVendorTypes", kRefresh},
      {"frmVendors", {"keys &View: F&ind... Ctrl+F | &Refresh F5"}},
      {"frmWarehouses", kRefresh},
  };
  return expected;
}

// The separator goes in front of a part only once there is text before it, so {"New", "Edit"}
// gives "New | Edit" and an empty list gives "". A leading part that is itself empty leaves no
// trace.
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " | ") + part;
  return text;
}

// The visible items of `menu`, with a line for each submenu after it.
void DumpMenu(const std::string& prefix, const std::string& path, const TMenuItem* menu,
              Lines& lines) {
  // Submenus are set aside while the captions are gathered, so that the line of this menu is
  // finished before any line of a menu below it.
  std::vector<std::string> captions;
  std::vector<const TMenuItem*> submenus;
  for (int i = 0; i < menu->Count(); ++i) {
    const TMenuItem* item = menu->Items(i);
    // A hidden item is passed over before its own items are looked at, so its whole submenu goes
    // with it. Only visibility counts here: a disabled item is still listed.
    if (!item->Visible() || item->IsSeparator()) continue;
    captions.push_back(item->Caption());
    // An item with a submenu appears twice: as a caption in this menu's line and as the end of the
    // path of its own line.
    if (item->Count() > 0) submenus.push_back(item);
  }
  // The line is written even when nothing in the menu is visible, and DumpCommands counts on that.
  // With prefix "menu " and path "&View > &Sort by" it begins "menu &View > &Sort by: "; with
  // prefix "popup" and an empty path it begins "popup: ".
  lines.push_back(prefix + path + ": " + Joined(captions));
  // A second pass over the same items, under the same rule of what is visible, gathers only those
  // with a key, such as "&Refresh F5".
  std::vector<std::string> keys;
  for (int i = 0; i < menu->Count(); ++i) {
    const TMenuItem* item = menu->Items(i);
    // A short-cut of 0 means the item has none.
    if (item->Visible() && !item->IsSeparator() && item->ShortCut() != 0)
      keys.push_back(item->Caption() + " " + ShortCutToText(item->ShortCut()));
  }
  // The fixed word "keys " stands here in place of `prefix`, for bars and pop-ups alike, because
  // the test tells key lines from command lines by it. A menu without keys adds no line, so the
  // tables need no empty ones.
  if (!keys.empty()) lines.push_back("keys " + path + ": " + Joined(keys));
  // Each submenu is written out to its full depth before the next one begins: "&View", then "&View
  // > &Sort by", then "&View > &Sort by > &Period". The prefix is handed on unchanged, so a
  // submenu of a pop-up would begin "popup > " and its caption.
  for (const TMenuItem* sub : submenus) DumpMenu(prefix, path + " > " + sub->Caption(), sub, lines);
}

// The bar is found by its type among the form's components, so its name does not matter.
// DumpCommands also relies on the answer to decide whether speed buttons count as a tool bar.
bool HasMenuBar(const TForm* form) {
  for (int i = 0; i < form->ComponentCount(); ++i)
    if (dynamic_cast<const TMainMenu*>(form->Components(i)) != nullptr) return true;
  return false;
}

// The "&New" item of the "&Records" menu of `form`'s bar, if any.
TMenuItem* RecordsNew(const TForm* form) {
  // Only the top level of the bar is searched for "&Records", and only the direct items of that
  // menu for "&New"; both captions must match with their "&".
  for (int i = 0; i < form->ComponentCount(); ++i) {
    const auto* bar = dynamic_cast<const TMainMenu*>(form->Components(i));
    if (bar == nullptr) continue;
    for (int m = 0; m < bar->Items()->Count(); ++m) {
      TMenuItem* menu = bar->Items()->Items(m);
      if (menu->Caption() != "&Records") continue;
      // A hidden or disabled New is not returned, as a user could not choose it either; the search
      // then goes on.
      for (int j = 0; j < menu->Count(); ++j)
        if (menu->Items(j)->Caption() == "&New" && menu->Items(j)->Visible() &&
            menu->Items(j)->Enabled())
          return menu->Items(j);
    }
  }
  // Null is an ordinary answer: GL History has no Records menu, and the one of Inventory Totals
  // holds only Find. The test then skips the editor step for that window.
  return nullptr;
}

// Whether `form` offers commands: a menu bar or a pop-up menu.
bool HasCommands(const TForm* form) {
  // Speed buttons alone do not count, so a window that has nothing else is left out of the walk.
  for (int i = 0; i < form->ComponentCount(); ++i)
    if (dynamic_cast<const TPopupMenu*>(form->Components(i)) != nullptr) return true;
  return HasMenuBar(form);
}

// What `form` offers: its bar's menus, its tool bar, its pop-up menus. Only
// a window with a menu bar has a tool bar; an editor's top panel holds the
// buttons of its fields.
Lines DumpCommands(const TForm* form) {
  // Settled before the loop, because the components may come in any order and a button may be met
  // before the bar.
  const bool has_bar = HasMenuBar(form);
  Lines lines;
  // Buttons and pop-ups are only collected in the loop and written after it. That keeps the order
  // menus, buttons, pop-ups, however the components are mixed.
  std::vector<const TSpeedButton*> buttons;
  std::vector<const TPopupMenu*> popups;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    const TComponent* c = form->Components(i);
    if (const auto* bar = dynamic_cast<const TMainMenu*>(c)) {
      for (int m = 0; m < bar->Items()->Count(); ++m) {
        const TMenuItem* menu = bar->Items()->Items(m);
        // A hidden menu of the bar is left out with everything below it; DumpMenu checks the items
        // of a menu, not the menu it is given.
        if (menu->Visible()) DumpMenu("menu ", menu->Caption(), menu, lines);
      }
    } else if (const auto* button = dynamic_cast<const TSpeedButton*>(c)) {
      // The tool bar: the panel along the window's top, whatever its name.
      const auto* bar = dynamic_cast<const TPanel*>(button->Parent());
      // A button whose parent is not a panel has a null `bar` here and is passed over, as is one
      // on a panel aligned to another side.
      if (has_bar && button->Visible() && bar != nullptr && bar->Align() == TAlign::alTop)
        buttons.push_back(button);
    } else if (const auto* popup = dynamic_cast<const TPopupMenu*>(c)) {
      // Every pop-up menu the form holds is taken, without asking which control uses it; a window
      // with three of them gets three "popup: " lines, as frmFinancialStmt does.
      popups.push_back(popup);
    }
  }
  // Components need not be in screen order, so the position decides. Buttons with the same Left
  // keep their component order, which gives the same line on each run.
  std::stable_sort(
      buttons.begin(), buttons.end(),
      [](const TSpeedButton* a, const TSpeedButton* b) { return a->Left() < b->Left(); });
  std::vector<std::string> captions;
  // A button with a picture only is known by its hint.
  for (const TSpeedButton* b : buttons)
    captions.push_back(b->Caption().empty() ? b->Hint() : b->Caption());
  // A window without tool buttons gets no "buttons: " line, not an empty one, and its table entry
  // leaves the line out too, as for frmBankBook.
  if (!captions.empty()) lines.push_back("buttons: " + Joined(captions));
  for (const TPopupMenu* popup : popups) {
    Lines items;
    DumpMenu("popup", "", popup->Items(), items);
    // DumpMenu has always written at least the captions line, so front() exists even for a pop-up
    // whose items are all hidden. Key lines and submenus, if there are any, follow it.
    lines.push_back(items.front());
    for (size_t i = 1; i < items.size(); ++i) lines.push_back(items[i]);
  }
  return lines;
}

// Adds to the shell window fixture only the release of the engine component, which the run of the
// program leaves to the test.
class WindowMenusTest : public shelltest::ShellWindowTest {
 protected:
  void TearDown() override {
    // The component goes before the base fixture takes down what it set up; keep this order.
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }
};

// Works in two stages. While RunKT7 runs, the callback walks the windows and files what each one
// offers in `found`; once it has returned, `found` is compared with the two tables in both
// directions, so a window missing from either side is reported.
TEST_F(WindowMenusTest, EveryWindowOffersTheCommandsItsWindowIsMeantTo) {
  // Half a day added to the date makes it noon. The clock and the country are objects that hold
  // their setting until the test ends, so they must stay alive across RunKT7.
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  InstallSampleDataHook();
  // Has to come before the run, since the callback takes its list of windows from
  // RegisteredWindowClasses.
  testsupport::RegisterEveryWindow();
  testsupport::MakeSampleAtWelcome();
  // Declared outside the callback, which fills it by reference, so that it is still there for the
  // comparison. If the callback never ran it would be empty, and the first expected window would
  // fail as "not opened".
  std::map<std::string, Lines> found;
  testsupport::WhenMainWindowReady([&](TfrmKT7* main) {
    // Taken before the selector is touched, so this entry shows the tool bar the program starts
    // with.
    found["frmKT7"] = DumpCommands(main);
    // The tool bar of each system the selector offers, then back again.
    const int shown = main->cboSystem->ItemIndex();
    const std::vector<std::string> systems = main->cboSystem->Items();
    for (size_t i = 0; i < systems.size(); ++i) {
      main->cboSystem->SetItemIndex(static_cast<int>(i));
      // The handler is called directly after the index is set, so the switch of tool bar does not
      // depend on SetItemIndex raising the click itself.
      main->cboSystemClick(main->cboSystem);
      // Only the buttons line is kept for each system; the menus of the main window are already
      // under "frmKT7". A system that shows no buttons gets no entry.
      for (const std::string& line : DumpCommands(main))
        if (line.starts_with("buttons: ")) found["frmKT7 " + systems[i]] = {line};
    }
    // Put back before the other windows are opened, so they meet the main window as it started.
    main->cboSystem->SetItemIndex(shown);
    main->cboSystemClick(main->cboSystem);
    // A window that asks something while it opens is answered with Cancel.
    QTimer dismiss;
    // This runs from the event loop, also from the inner one of a modal window, where the code
    // that opened the window is still waiting. Without it such a window would hold up the walk for
    // good. With no modal window up, the pointer is null and nothing happens.
    QObject::connect(&dismiss, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    // The timer repeats every 50 ms until it is stopped, so a second question after the first is
    // closed too, as is one raised by a New command.
    dismiss.start(50);
    for (const std::string& name : RegisteredWindowClasses()) {
      TForm* form = nullptr;
      try {
        form = FindOrCreateWindow(name);
      } catch (const Exception& e) {
        // A window that fails to open is reported and the walk goes on with the next, so one run
        // shows every such window.
        ADD_FAILURE() << name << " raised " << e.Message();
        continue;
      }
      // A window without commands is left out of `found`; that fails the test only if
      // ExpectedCommands lists it.
      if (form == nullptr || !HasCommands(form)) continue;
      // Shown, and its events run, before the dump, so that anything the window does to its items
      // or buttons on opening is already done when they are read.
      form->Show();
      QApplication::processEvents();
      found[name] = DumpCommands(form);
      // The editor its New command opens, with the pop-ups of its grids.
      if (TMenuItem* create = RecordsNew(form)) {
        // Click gives back no form, so the editor is recognised as a form that was not in this set
        // before the click.
        std::set<TForm*> before;
        for (int i = 0; i < Application->FormCount(); ++i) before.insert(Application->Forms(i));
        try {
          create->Click();
        } catch (const Exception& e) {
          // No `continue` here, unlike the failed opening above: a form that New created before it
          // raised still has to be dumped and released below.
          ADD_FAILURE() << name << " New raised " << e.Message();
        }
        QApplication::processEvents();
        // Counting down keeps the indexes still to be visited valid if a form leaves the list on
        // the way.
        for (int i = Application->FormCount() - 1; i >= 0; --i) {
          TForm* editor = Application->Forms(i);
          if (before.count(editor) > 0) continue;
          // Editors opened more than once take "_N" after their name; some
          // have no name and are known by their class.
          std::string editor_name = editor->Name().empty() ? editor->ClassName() : editor->Name();
          // "frmVendor_1" becomes "frmVendor". A name without "_" is kept whole, since find then
          // gives npos and substr takes everything.
          editor_name = editor_name.substr(0, editor_name.find('_'));
          // Editors share the map with the registered windows, so a name met again replaces the
          // earlier dump.
          if (HasCommands(editor)) found[editor_name] = DumpCommands(editor);
          // The handler is taken away first, so that it cannot ask about the new, unsaved record
          // or keep the editor open.
          editor->OnCloseQuery = nullptr;
          editor->Release();
        }
        QApplication::processEvents();
      }
      form->Hide();
    }
    // Stopped once the walk is over, so that no modal window that comes up later, as the program
    // ends, is closed by it.
    dismiss.stop();
  });
  // The callback does its work inside this call, so nothing may read `found` before it.
  EXPECT_EQ(RunKT7(), 0);
  for (const auto& [name, lines] : ExpectedCommands()) {
    SCOPED_TRACE(name);
    // An ASSERT, since the lines below need the entry: found[name] would quietly add an empty one
    // for a missing window. It ends the test at the first such window, so the ones after it are
    // not compared in that run.
    ASSERT_EQ(found.count(name), 1u) << "not opened";
    // The dump mixes both kinds of line, menu by menu. Sorting them by the word "keys " keeps
    // their order within each kind, which the comparisons below require.
    Lines commands, keys;
    for (const std::string& line : found[name])
      (line.starts_with("keys ") ? keys : commands).push_back(line);
    EXPECT_EQ(commands, lines);
    const auto expected_keys = ExpectedKeys().find(name);
    // No entry in ExpectedKeys stands for no keys, so a short-cut newly given to such a window
    // shows up as a failure.
    EXPECT_EQ(keys, expected_keys == ExpectedKeys().end() ? Lines{} : expected_keys->second);
  }
  // A window with commands that the table leaves out would go unchecked.
  for (const auto& [name, lines] : found) {
    if (ExpectedCommands().count(name) > 0) continue;
    std::string dump;
    // Each line is written in quotes with a comma after it, in the form of a table entry. Lines
    // that begin "keys " belong in ExpectedKeys, the others in ExpectedCommands.
    for (const std::string& line : lines) dump += "\n        \"" + line + "\",";
    ADD_FAILURE() << name << " has no expected commands; it offers:" << dump;
  }
}

}  // namespace
}  // namespace kt7
