// The main window: start-up settings, the toolbar and its system selector,
// the View options and the close sequence.
//
// Relies on the ini file (read and written at once, never cached), the
// data-access components for the one session and database, the printer
// seam for the paper check and the company hooks for every company
// function. Nothing here opens a table.
#include "app/shell/main_window.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/shell/about.h"
#include "app/shell/app_helpers.h"
#include "app/shell/backup.h"
#include "app/shell/company_create.h"
#include "app/shell/company_database.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_list.h"
#include "app/shell/company_settings.h"
#include "app/shell/import_window.h"
#include "app/shell/link_opener.h"
#include "app/shell/list_refresh.h"
#include "app/shell/main_commands.h"
#include "app/shell/organize_companies.h"
#include "app/shell/pack.h"
#include "app/shell/program_icon.h"
#include "app/shell/program_start.h"
#include "app/shell/select_company.h"
#include "app/shell/setup_commands.h"
#include "app/shell/splash.h"
#include "app/shell/user_windows.h"
#include "app/shell/users.h"
#include "app/shell/welcome.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_engine.h"
#include "platform/core/app_paths.h"
#include "platform/core/ini_file.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7 {

// Points at the main window. The constructor sets it while it is still null, and the destructor
// clears it if it still names the window being destroyed, so a second window neither takes the
// pointer over nor wipes it.
TfrmKT7* frmKT7 = nullptr;

// Gives a window the company row to read. While the main window has an active company table, that
// shared table is the result; otherwise a read-only table is made for the given owner. A caller
// must not close or free the result as if it were its own, because it may be the main window's
// table.
TDataSet* CompanyRowFor(TComponent* owner) {
  // The cast yields null when no form has this name or the form is of another class, and both
  // cases fall through to the separate table below.
  auto* main =
      Application != nullptr ? dynamic_cast<TfrmKT7*>(Application->FindForm("frmKT7")) : nullptr;
  if (main != nullptr && main->tblCompany != nullptr && main->tblCompany->Active())
    return main->tblCompany;
  TMOVARITable* own = NewCompanyTable(owner, "Company", kCompanySessionName, kCompanyDatabaseName);
  own->SetReadOnly(true);
  return own;
}

// ReadRemoteLogin uses this same entry as the session's remote password, so changing the key here
// changes both logins.
std::string ServerAdminPassword() {
  return IniFile(IniFileName()).ReadString("General", "RemotePassword", "QxRuvel");
}

// The administration port has its own key and default, apart from the RemotePort that
// ReadRemoteLogin gives to the session for data.
int32_t ServerAdminPort() {
  return IniFile(IniFileName()).ReadInteger("General", "RemoteAdminPort", 12006);
}

// Replaces the remote defaults set in the constructor with the ini values. It sets neither the
// host nor the session type, so it can run for a local session too; FormCreate calls it before it
// decides between local and remote.
void ReadRemoteLogin(TMOVARISession* session) {
  const IniFile ini(IniFileName());
  session->SetRemotePort(ini.ReadInteger("General", "RemotePort", 12005));
  session->SetRemoteUser(ini.ReadString("General", "RemoteUser", "Admin"));
  session->SetRemotePassword(ServerAdminPassword());
  session->SetRemoteEncryption(ini.ReadBool("General", "RemoteEncrypted", false));
  // The session's present value is the default here, so an ini file without this key leaves the
  // encryption password as it was.
  session->SetRemoteEncryptionPassword(
      ini.ReadString("General", "RemoteEncryptionPassword", session->RemoteEncryptionPassword()));
}

namespace {

constexpr char kGeneral[] = "General";
// "Sales Analysis", the longest entry of the selector, is exactly 14 characters, so every entry
// passes uncut. A longer entry would be cut before it is saved and would no longer match its own
// name at the next start.
constexpr size_t kMaxSystemLength = 14;
// Company items of the Companies submenu: five names, then "&More...".
constexpr size_t kCompanyMenuSlots = 6;

// Designed sizes (at 96 pixels per inch).
constexpr int kToolbarHeight = 26;
// Serves twice in BuildToolbar: as the height of the line above the toolbar and as the toolbar's
// top, so that the toolbar begins where the line ends.
constexpr int kBevelHeight = 2;
constexpr int kSelectorLeft = 4;
constexpr int kSelectorWidth = 120;
constexpr int kButtonWidth = 26;
constexpr int kGap = 4;
constexpr int kClientWidth = 236;
constexpr int kCompanyNameHeight = 22;

// Keeps the window from painting while the toolbar is laid out.
class PaintLock {
 public:
  // The earlier state is kept and put back instead of simply switching painting on, so a lock
  // taken while updates are already off leaves them off when it ends.
  explicit PaintLock(QWidget* widget) : widget_(widget), was_(widget->updatesEnabled()) {
    widget_->setUpdatesEnabled(false);
  }
  ~PaintLock() { widget_->setUpdatesEnabled(was_); }
  PaintLock(const PaintLock&) = delete;
  PaintLock& operator=(const PaintLock&) = delete;

 private:
  QWidget* widget_;
  bool was_;
};

// The parent decides where the item appears and the owner decides who can find it: BuildMenus and
// UpdateCommandStates reach items through FindComponent on the form. Add puts the item into the
// parent in call order, so the order of calls is the order on screen. A null name leaves the item
// unnamed, as separators are.
TMenuItem* NewItem(TComponent* owner, TMenuItem* parent, const char* name, const char* caption,
                   int help_context = 0) {
  auto* item = new TMenuItem(owner);
  if (name != nullptr) item->SetName(name);
  item->SetCaption(caption);
  item->SetHelpContext(help_context);
  parent->Add(item);
  return item;
}

// A command whose window is not built yet: present, disabled.
TMenuItem* NewPending(TComponent* owner, TMenuItem* parent, const char* name, const char* caption,
                      int help_context = 0) {
  TMenuItem* item = NewItem(owner, parent, name, caption, help_context);
  // This is a starting state. UpdateCommandStates, SetCompanyTable and BuildCompanyMenu switch
  // such items on once what they need is there.
  item->SetEnabled(false);
  return item;
}

void NewSeparator(TComponent* owner, TMenuItem* parent) {
  NewItem(owner, parent, nullptr, "-");
}

// The shell's own windows that the commands find or make by name.
void RegisterShellWindows() {
  RegisterSetupWindows();
  // The function makes the form when a command first needs it. Registering also matters for the
  // menus, since UpdateCommandStates enables a command according to whether its window class is
  // registered.
  RegisterWindowClass("frmCompany",
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmCompany>(owner); });
  RegisterWindowClass("frmUsers",
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmUsers>(owner); });
}

}  // namespace

// Builds the window from fixed values alone: no ini entry is read and no company is opened here.
// FormCreate later applies the settings and the screen scale, and FormShow opens the company. The
// members made here are therefore ready before either handler uses them.
TfrmKT7::TfrmKT7(TComponent* owner) : TForm(owner) {
  // CompanyRowFor finds the main window by this name, so the two must stay the same.
  SetName("frmKT7");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  // The order of these four calls matters. UpdateCommandStates asks which window classes are
  // registered, looks up the menu items by name and finishes with the toolbar buttons, so all
  // three must exist before it runs.
  RegisterShellWindows();
  BuildMenus();
  BuildToolbar();
  UpdateCommandStates();

  panelCompanyName = new TPanel(this);
  panelCompanyName->SetName("panelCompanyName");
  panelCompanyName->SetParent(this);
  panelCompanyName->SetBevelOuter(TPanelBevel::bvNone);
  panelCompanyName->SetAlign(TAlign::alClient);

  Bevel2 = new TBevel(this);
  Bevel2->SetName("Bevel2");
  Bevel2->SetParent(panelCompanyName);
  Bevel2->SetShape(TBevelShape::bsTopLine);
  Bevel2->SetHeight(kBevelHeight);
  Bevel2->SetAlign(TAlign::alTop);

  auto* indent = new TBevel(this);  // keeps the name off the window's edge
  indent->SetName("bvlNameIndent");
  indent->SetParent(panelCompanyName);
  indent->SetShape(TBevelShape::bsSpacer);
  indent->SetWidth(4);
  indent->SetAlign(TAlign::alLeft);

  // Starts without a table. SetCompanyTable connects the company table here, and the name shown in
  // txtCompanyName follows from that.
  dsCompany = new TDataSource(this);
  dsCompany->SetName("dsCompany");

  txtCompanyName = new TDBText(this);
  txtCompanyName->SetName("txtCompanyName");
  txtCompanyName->SetParent(panelCompanyName);
  // The text must fill the panel, not shrink to its own size, for the vertical centring to have
  // any room to work in.
  txtCompanyName->SetAutoSize(false);
  txtCompanyName->SetLayout(TTextLayout::tlCenter);
  txtCompanyName->SetAlign(TAlign::alClient);
  txtCompanyName->SetDataSource(dsCompany);
  txtCompanyName->SetDataField("CompanyName");

  // The one session and database every window's tables name.
  mySession = new TMOVARISession(this);
  mySession->SetName("mySession");
  mySession->SetSessionName("mySession");
  // Local is the starting state. FormCreate changes it to remote when the ini file names a
  // RemoteHost, and FormClose checks it again before the exit backup.
  mySession->SetSessionType(stLocal);
  mySession->SetLockProtocol(lpPessimistic);
  mySession->SetLockRetryCount(15);
  mySession->SetLockWaitTime(100);
  mySession->SetProgressSteps(20);
  // Every write the program makes reaches the disk before it returns, so
  // that a power cut leaves each table as before or after that write.
  mySession->SetForceBufferFlush(true);
  mySession->SetRemoteAddress("127.0.0.1");
  mySession->SetRemotePort(12005);
  mySession->SetRemoteUser("Admin");
  mySession->SetRemoteEncryption(false);
  mySession->SetRemoteCompression(0);
  mySession->SetRemoteTrace(false);
  mySession->SetRemoteTimeout(300);
  mySession->SetRemotePing(false);
  mySession->SetRemotePingInterval(60);

  myDatabase = new TMOVARIDatabase(this);
  myDatabase->SetName("myDatabase");
  // Ties the database to the session above by name, so this must equal the name given to
  // SetSessionName.
  myDatabase->SetSessionName("mySession");
  myDatabase->SetDatabaseName("myDatabase");
  myDatabase->SetDirectory(".\\data");
  myDatabase->SetKeepTablesOpen(false);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& c) { FormCloseQuery(s, c); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  if (frmKT7 == nullptr) frmKT7 = this;
}

TfrmKT7::~TfrmKT7() {
  if (frmKT7 == this) frmKT7 = nullptr;
}

// Creates the whole menu tree and then attaches the handlers. Positions carry meaning: the first
// seven entries of File, from A&P to Ge&neral, are the modules that EnableModules switches by
// index, and the Companies submenu has exactly three fixed entries that FormShow counts on. Adding
// or moving an entry in either place means changing those methods as well.
void TfrmKT7::BuildMenus() {
  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName("MainMenu1");
  TMenuItem* bar = MainMenu1->Items();

  mnuFile = NewItem(this, bar, "mnuFile", "&File");

  mnuAP = NewItem(this, mnuFile, "mnuAP", "A&P", 100);
  mnuVendors = NewPending(this, mnuAP, "mnuVendors", "&Vendors", 110);
  mnuAPInvoices = NewPending(this, mnuAP, "mnuAPInvoices", "&Invoices", 120);
  mnuCheques = NewPending(this, mnuAP, "mnuCheques", "&Cheques", 130);
  mnuAPOther = NewItem(this, mnuAP, "mnuAPOther", "&Other", 140);
  mnuVendorTypes = NewPending(this, mnuAPOther, "mnuVendorTypes", "Vendor &Types", 140);
  NewSeparator(this, mnuAP);
  mnuAPReports = NewPending(this, mnuAP, "mnuAPReports", "&Reports", 101);

  mnuAR = NewItem(this, mnuFile, "mnuAR", "A&R", 200);
  mnuCustomers = NewPending(this, mnuAR, "mnuCustomers", "&Customers", 210);
  mnuARInvoices = NewPending(this, mnuAR, "mnuARInvoices", "&Invoices", 220);
  mnuPayments = NewPending(this, mnuAR, "mnuPayments", "&Payments", 230);
  mnuAROther = NewItem(this, mnuAR, "mnuAROther", "&Other", 240);
  mnuSalesmen = NewItem(this, mnuAROther, "mnuSalesmen", "&Salesmen", 240);
  mnuCustomerTypes = NewItem(this, mnuAROther, "mnuCustomerTypes", "Customer &Types", 250);
  mnuARItems = NewPending(this, mnuAROther, "mnuARItems", "&Items", 710);
  mnuTaxes = NewItem(this, mnuAROther, "mnuTaxes", "Ta&xes", 270);
  NewSeparator(this, mnuAR);
  mnuARReports = NewPending(this, mnuAR, "mnuARReports", "&Reports", 201);

  mnuGL = NewItem(this, mnuFile, "mnuGL", "&GL", 300);
  mnuAccounts = NewPending(this, mnuGL, "mnuAccounts", "&Accounts", 310);
  mnuJVs = NewPending(this, mnuGL, "mnuJVs", "&JVs", 320);
  mnuBudget = NewPending(this, mnuGL, "mnuBudget", "&Budget", 330);
  mnuGLTotals = NewPending(this, mnuGL, "mnuGLTotals", "&Totals", 340);
  mnuGLHistory = NewPending(this, mnuGL, "mnuGLHistory", "&History", 350);
  NewSeparator(this, mnuGL);
  mnuGLReports = NewPending(this, mnuGL, "mnuGLReports", "&Reports", 301);

  mnuInventory = NewItem(this, mnuFile, "mnuInventory", "&Inventory", 700);
  mnuItems = NewPending(this, mnuInventory, "mnuItems", "&Items", 710);
  mnuReceipts = NewPending(this, mnuInventory, "mnuReceipts", "Re&ceipts", 720);
  mnuAdjustments = NewPending(this, mnuInventory, "mnuAdjustments", "&Adjustments", 730);
  mnuInvTotals = NewPending(this, mnuInventory, "mnuInvTotals", "&Totals", 740);
  mnuInvHistory = NewPending(this, mnuInventory, "mnuInvHistory", "&History", 750);
  mnuInvOther = NewItem(this, mnuInventory, "mnuInvOther", "&Other", 760);
  mnuItemTypes = NewPending(this, mnuInvOther, "mnuItemTypes", "Item &Types", 760);
  mnuWarehouses = NewPending(this, mnuInvOther, "mnuWarehouses", "&Warehouses", 770);
  NewSeparator(this, mnuInventory);
  mnuInvReports = NewPending(this, mnuInventory, "mnuInvReports", "&Reports", 701);

  mnuTimeBilling = NewItem(this, mnuFile, "mnuTimeBilling", "&Time Billing", 600);
  mnuTBCustomers = NewPending(this, mnuTimeBilling, "mnuTBCustomers", "&Customers", 210);
  mnuJobs = NewPending(this, mnuTimeBilling, "mnuJobs", "&Jobs", 610);
  mnuTimeSheets = NewPending(this, mnuTimeBilling, "mnuTimeSheets", "&Time Sheets", 620);
  mnuTBOther = NewItem(this, mnuTimeBilling, "mnuTBOther", "&Other", 630);
  mnuEmployees = NewPending(this, mnuTBOther, "mnuEmployees", "&Employees", 630);
  mnuTaskTypes = NewPending(this, mnuTBOther, "mnuTaskTypes", "&Task Types", 640);
  NewSeparator(this, mnuTimeBilling);
  mnuTBReports = NewPending(this, mnuTimeBilling, "mnuTBReports", "&Reports", 601);

  mnuSalesAnalysis = NewItem(this, mnuFile, "mnuSalesAnalysis", "&Sales Analysis", 450);
  mnuSalesHistory = NewPending(this, mnuSalesAnalysis, "mnuSalesHistory", "&History", 451);
  mnuSalesReports = NewPending(this, mnuSalesAnalysis, "mnuSalesReports", "&Reports", 452);

  mnuGeneral = NewItem(this, mnuFile, "mnuGeneral", "Ge&neral", 400);
  mnuYourCompany = NewItem(this, mnuGeneral, "mnuYourCompany", "&Your Company", 410);
  mnuBanks = NewPending(this, mnuGeneral, "mnuBanks", "&Banks", 420);
  mnuBankBook = NewPending(this, mnuGeneral, "mnuBankBook", "Ban&k Book", 440);
  mnuBankRec = NewPending(this, mnuGeneral, "mnuBankRec", "Bank &Reconciliation", 441);
  mnuCurrencies = NewItem(this, mnuGeneral, "mnuCurrencies", "&Currencies", 430);
  NewSeparator(this, mnuGeneral);
  mnuSecurity = NewPending(this, mnuGeneral, "mnuSecurity", "&Security", 470);
  mnuPackRepair = NewPending(this, mnuGeneral, "mnuPackRepair", "&Pack/Repair");
  mnuBackup = NewItem(this, mnuGeneral, "mnuBackup", "Back&up");
  mnuBackupOptions = NewPending(this, mnuBackup, "mnuBackupOptions", "&Options...");
  mnuBackupBackup = NewPending(this, mnuBackup, "mnuBackupBackup", "&Backup...");
  mnuImport = NewPending(this, mnuGeneral, "mnuImport", "&Import");

  // This separator is entry 7 of File, counted from 0, so it and everything after it lie outside
  // the range of EnableModules. Companies and Exit therefore stay usable when no company is open.
  NewSeparator(this, mnuFile);
  mnuCompanies = NewItem(this, mnuFile, "mnuCompanies", "&Companies");
  mnuNewCompany = NewPending(this, mnuCompanies, "mnuNewCompany", "&New Company...");
  mnuOrganizeCompanies =
      NewPending(this, mnuCompanies, "mnuOrganizeCompanies", "&Organize Companies...");
  // The third fixed entry of this submenu. BuildCompanyMenu adds the company items after it.
  NewSeparator(this, mnuCompanies);
  NewSeparator(this, mnuFile);
  mnuExit = NewItem(this, mnuFile, "mnuExit", "E&xit");

  mnuView = NewItem(this, bar, "mnuView", "&View");
  mnuCompanyName = NewItem(this, mnuView, "mnuCompanyName", "&Company Name");
  mnuToolbarText = NewItem(this, mnuView, "mnuToolbarText", "Toolbar &Text");
  // Hidden from the user, but its check mark still counts: FormCreate loads it from the
  // ToolbarText entry and ArrangeToolbar reads it to choose between captions and bare icons.
  mnuToolbarText->SetVisible(false);
  mnuConfirmExit = NewItem(this, mnuView, "mnuConfirmExit", "Confirm E&xit");

  mnuHelp = NewItem(this, bar, "mnuHelp", "&Help");
  mnuHelpTopics = NewItem(this, mnuHelp, "mnuHelpTopics", "&Help Topics");
  mnuTechnicalSupport = NewItem(this, mnuHelp, "mnuTechnicalSupport", "&Technical Support");
  mnuSourceCode = NewItem(this, mnuHelp, "mnuSourceCode", "&Source Code");
  BuildWebMenu();
  NewSeparator(this, mnuHelp);
  mnuAbout = NewItem(this, mnuHelp, "mnuAbout", "&About");

  SetMenu(MainMenu1);

  mnuExit->OnClick = [this](TObject* s) { mnuExitClick(s); };
  mnuCompanyName->OnClick = [this](TObject* s) { mnuCompanyNameClick(s); };
  mnuToolbarText->OnClick = [this](TObject* s) { mnuToolbarTextClick(s); };
  mnuConfirmExit->OnClick = [this](TObject* s) { mnuConfirmExitClick(s); };
  mnuHelpTopics->OnClick = [this](TObject* s) { mnuHelpTopicsClick(s); };
  mnuTechnicalSupport->OnClick = [this](TObject* s) { mnuTechnicalSupportClick(s); };
  mnuSourceCode->OnClick = [this](TObject* s) { mnuSourceCodeClick(s); };
  mnuAbout->OnClick = [this](TObject* s) { mnuAboutClick(s); };
  mnuNewCompany->OnClick = [this](TObject* s) { mnuNewCompanyClick(s); };
  mnuOrganizeCompanies->OnClick = [this](TObject* s) { mnuOrganizeCompaniesClick(s); };
  // Both menus of a command run the same row, as its named handler does.
  for (const TWindowCommand& c : WindowCommands()) {
    // A name that finds no menu item is skipped, so a row may have a single menu. The handler
    // keeps a reference to the row, not a copy, so the rows that WindowCommands returns must live
    // as long as these menus.
    for (const std::string_view name : {c.handler, c.other}) {
      if (auto* item = dynamic_cast<TMenuItem*>(FindComponent(std::string(name))))
        item->OnClick = [&c](TObject*) { FindOrCreateForm(c); };
    }
  }
  for (const TPlainCommand& c : PlainCommands()) {
    if (auto* item = dynamic_cast<TMenuItem*>(FindComponent(std::string(c.handler))))
      item->OnClick = [&c](TObject*) { RunPlainCommand(c); };
  }
  // These four come after the loops, so their handlers stand even if a command table names the
  // same items. The handlers assigned before the loops would give way to such a row.
  mnuPackRepair->OnClick = [this](TObject* s) { mnuPackRepairClick(s); };
  mnuImport->OnClick = [this](TObject* s) { mnuImportClick(s); };
  mnuBackupOptions->OnClick = [this](TObject* s) { mnuBackupOptionsClick(s); };
  mnuBackupBackup->OnClick = [this](TObject* s) { mnuBackupBackupClick(s); };
}

void TfrmKT7::BuildWebMenu() {
  mnuWeb = NewItem(this, mnuHelp, "mnuWeb", "On the &Web");
  for (const TWebPage& page : WebPages()) {
    // The item takes the page's handler string as its name. All the items share one click handler,
    // and mnuWebPageClick uses this name to find the page again.
    TMenuItem* item = NewItem(this, mnuWeb, page.handler, page.caption);
    // A page without an address is not offered.
    item->SetEnabled(!WebAddress(page).empty());
    item->OnClick = [this](TObject* s) { mnuWebPageClick(s); };
  }
}

// Adds one flat button to the toolbar and records it in two lists. buttons_ and glyphs_ must grow
// together, one entry each per call, because GlyphOf finds a button's icon by its position in
// buttons_.
TSpeedButton* TfrmKT7::AddButton(const char* name, const char* hint, int icon) {
  auto* button = new TSpeedButton(this);
  button->SetName(name);
  button->SetParent(panelToolbar);
  button->SetFlat(true);
  button->SetHint(hint);
  glyphs_.push_back(QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
  button->SetGlyph(glyphs_.back());
  button->OnClick = [this, button](TObject* s) {
    // The command is looked up at the click and not when the button is made, since the one Reports
    // button stands for a different menu item under each system. Testing the item's state here
    // keeps a button from running a command that its menu would refuse.
    TMenuItem* command = CommandOfButton(button);
    if (command != nullptr && command->Enabled() && command->OnClick) command->OnClick(s);
  };
  buttons_.push_back(button);
  return button;
}

// Makes the line, the toolbar panel, the system selector and one button for each toolbar command.
// Positions here are provisional: ArrangeToolbar places the buttons once FormCreate knows the
// screen scale and the caption setting.
void TfrmKT7::BuildToolbar() {
  Bevel1 = new TBevel(this);
  Bevel1->SetName("Bevel1");
  Bevel1->SetParent(this);
  Bevel1->SetShape(TBevelShape::bsTopLine);
  Bevel1->SetHeight(kBevelHeight);
  Bevel1->SetAlign(TAlign::alTop);

  panelToolbar = new TPanel(this);
  panelToolbar->SetName("panelToolbar");
  panelToolbar->SetParent(this);
  panelToolbar->SetBevelOuter(TPanelBevel::bvNone);
  panelToolbar->SetHeight(kToolbarHeight);
  panelToolbar->SetAlign(TAlign::alTop);
  panelToolbar->SetTop(kBevelHeight);

  cboSystem = new TComboBox(this);
  cboSystem->SetName("cboSystem");
  cboSystem->SetParent(panelToolbar);
  cboSystem->SetStyle(TComboBoxStyle::csDropDownList);
  // These texts are also keys. ShowSystemButtons and CommandOfButton compare them letter by
  // letter, and the chosen one is kept in the ini file, so a renamed entry has to change in all
  // those places and old ini files would no longer match it.
  cboSystem->SetItems({"AP", "AR", "GL", "Inventory", "Time Billing", "Sales Analysis"});
  cboSystem->SetHint("Select toolbar");
  cboSystem->SetShowHint(true);
  cboSystem->SetBounds(kSelectorLeft, 2, kSelectorWidth, 22);
  cboSystem->OnClick = [this](TObject* s) { cboSystemClick(s); };

  btnVendors = AddButton("btnVendors", "Vendors", QStyle::SP_DirHomeIcon);
  btnAPInvoices = AddButton("btnAPInvoices", "Invoices", QStyle::SP_FileIcon);
  btnCheques = AddButton("btnCheques", "Cheques", QStyle::SP_DialogSaveButton);
  btnCustomers = AddButton("btnCustomers", "Customers", QStyle::SP_DirHomeIcon);
  btnARInvoices = AddButton("btnARInvoices", "Invoices", QStyle::SP_FileIcon);
  btnPayments = AddButton("btnPayments", "Payments", QStyle::SP_DialogApplyButton);
  btnAccounts = AddButton("btnAccounts", "Accounts", QStyle::SP_FileDialogListView);
  btnJVs = AddButton("btnJVs", "JVs", QStyle::SP_FileDialogDetailedView);
  btnBudget = AddButton("btnBudget", "Budget", QStyle::SP_FileDialogInfoView);
  btnItems = AddButton("btnItems", "Items", QStyle::SP_DriveHDIcon);
  btnReceipts = AddButton("btnReceipts", "Receipts", QStyle::SP_ArrowDown);
  btnAdjustments = AddButton("btnAdjustments", "Adjustments", QStyle::SP_BrowserReload);
  btnJobs = AddButton("btnJobs", "Jobs", QStyle::SP_DirIcon);
  btnTimeSheets = AddButton("btnTimeSheets", "Time Sheets", QStyle::SP_FileDialogContentsView);
  btnSalesHistory =
      AddButton("btnSalesHistory", "Sales History", QStyle::SP_FileDialogDetailedView);
  btnReports = AddButton("btnReports", "Reports", QStyle::SP_FileDialogContentsView);

  // As the form defines it: the buttons of the default system, "Time
  // Billing", and Reports.
  for (TSpeedButton* b : buttons_) {
    // Reports gets its visibility here and keeps it, because ShowSystemButtons skips that button.
    // The other buttons change with the selected system.
    b->SetVisible(b == btnCustomers || b == btnJobs || b == btnTimeSheets || b == btnReports);
  }
}

// Returns the original icon of a button, which ArrangeToolbar needs after it has blanked the icons
// on the buttons themselves. A button that is not in buttons_ gives a position one past the end,
// and at() then throws std::out_of_range. The reference holds until AddButton extends the list.
const QIcon& TfrmKT7::GlyphOf(const TSpeedButton* button) const {
  const auto it = std::find(buttons_.begin(), buttons_.end(), button);
  return glyphs_.at(static_cast<size_t>(it - buttons_.begin()));
}

// Maps a button to the menu item it stands for. Reports depends on the text in the selector, for
// example "GL" gives mnuGLReports, while the other buttons have a fixed partner. The result is
// null for an unknown button, or for Reports while no known system is selected, so callers must
// test it.
TMenuItem* TfrmKT7::CommandOfButton(const TSpeedButton* button) const {
  if (button == btnReports) {
    const std::string system = cboSystem->Text();
    if (system == "AP") return mnuAPReports;
    if (system == "AR") return mnuARReports;
    if (system == "GL") return mnuGLReports;
    if (system == "Inventory") return mnuInvReports;
    if (system == "Time Billing") return mnuTBReports;
    if (system == "Sales Analysis") return mnuSalesReports;
    return nullptr;
  }
  const std::pair<const TSpeedButton*, TMenuItem*> commands[] = {
      {btnVendors, mnuVendors},
      {btnAPInvoices, mnuAPInvoices},
      {btnCheques, mnuCheques},
      {btnCustomers, mnuCustomers},
      {btnARInvoices, mnuARInvoices},
      {btnPayments, mnuPayments},
      {btnAccounts, mnuAccounts},
      {btnJVs, mnuJVs},
      {btnBudget, mnuBudget},
      {btnItems, mnuItems},
      {btnReceipts, mnuReceipts},
      {btnAdjustments, mnuAdjustments},
      {btnJobs, mnuJobs},
      {btnTimeSheets, mnuTimeSheets},
      {btnSalesHistory, mnuSalesHistory},
  };
  for (const auto& [b, item] : commands) {
    if (b == button) return item;
  }
  return nullptr;
}

void TfrmKT7::UpdateButtonStates() {
  // A button whose command is not there stays disabled, as its menu item.
  for (TSpeedButton* b : buttons_) {
    TMenuItem* command = CommandOfButton(b);
    // modules_enabled_ is tested by itself because EnableModules switches the module menus at the
    // top and not the commands below them, so a command may still count as enabled while its
    // module is off. The last test leaves a button disabled whose menu item has no handler.
    b->SetEnabled(modules_enabled_ && command != nullptr && command->Enabled() &&
                  static_cast<bool>(command->OnClick));
  }
}

// Connects the open company to the window, or disconnects it when given null. The displayed name
// and the four items below follow the table, so the table should be changed through this method
// and not by assigning tblCompany directly.
void TfrmKT7::SetCompanyTable(TDataSet* table) {
  tblCompany = table;
  dsCompany->SetDataSet(table);
  // Pack, import and the backups work on the company table.
  for (TMenuItem* item : {mnuPackRepair, mnuImport, mnuBackupOptions, mnuBackupBackup})
    item->SetEnabled(table != nullptr);
}

// Security depends on this table, so the command states are worked out again at once.
void TfrmKT7::SetUsersTable(TDataSet* table) {
  tblUsers = table;
  UpdateCommandStates();
}

// Works out the enabled state of the table-driven commands afresh, so it can be called at any time
// and in any number. A command is on when its window class is registered; the loops skip names
// that have no menu item.
void TfrmKT7::UpdateCommandStates() {
  for (const TWindowCommand& c : WindowCommands()) {
    bool enabled = WindowClassRegistered(c.window);
    // Security edits the users table, which comes with the company.
    if (c.handler == "mnuSecurity") enabled = enabled && tblUsers != nullptr;
    for (const std::string_view name : {c.handler, c.other}) {
      if (auto* item = dynamic_cast<TMenuItem*>(FindComponent(std::string(name))))
        item->SetEnabled(enabled);
    }
  }
  for (const TPlainCommand& c : PlainCommands()) {
    if (auto* item = dynamic_cast<TMenuItem*>(FindComponent(std::string(c.handler))))
      item->SetEnabled(WindowClassRegistered(CommandWindow(c)));
  }
  // Must come last, since the buttons copy the states that the loops above have just given to the
  // menu items.
  UpdateButtonStates();
}

// Gives the height that the company name adds to the window, or 0 when it is switched off. The
// result is rounded down: at a scale of 1.25, 22 becomes 27.5 and then 27. It reads the check
// mark, so the mark must be set before the window is sized.
int TfrmKT7::CompanyNameHeight() const {
  return mnuCompanyName->Checked() ? static_cast<int>(std::floor(ScreenScale * kCompanyNameHeight))
                                   : 0;
}

// Applies the settings in an order that later steps rely on. The check marks come first, because
// the sizes depend on them; then the session is prepared and the company list built; the screen
// scale is set just before the sizes that use it. No company is opened here, which is left to
// FormShow.
void TfrmKT7::FormCreate(TObject*) {
  UseDesktopFont();
  FollowOtherPrograms();
  Widget()->setWindowIcon(ProgramIcon());
  txtCompanyName->SetFontName(FontName());
  const std::string title = ApplicationTitle();
  SetCaption(title);
  mnuAbout->SetCaption("&About " + title);

  IniFile ini(IniFileName());
  // Fills in the sample company's folder only if the entry is missing or empty, so a folder
  // already entered there is kept. It comes before BuildCompanyMenu lists the companies.
  if (ini.ReadString("Companies", "Sample Data", "").empty()) {
    ini.WriteString("Companies", "Sample Data", DataFolder());
  }
  mnuCompanyName->SetChecked(ini.ReadBool(kGeneral, "ViewCompanyName", true));
  panelCompanyName->SetVisible(mnuCompanyName->Checked());
  mnuToolbarText->SetChecked(ini.ReadBool(kGeneral, "ToolbarText", true));
  mnuConfirmExit->SetChecked(ini.ReadBool(kGeneral, "ViewConfirmExit", false));

  SelectedSystem = ini.ReadString(kGeneral, "System", "Time Billing").substr(0, kMaxSystemLength);
  cboSystem->SetItemIndex(cboSystem->IndexOfItem(SelectedSystem));
  ShowSystemButtons();

  // The first command-line argument wins over the remembered company. FormClose writes
  // CurrentDatabase back, so a company named on the command line becomes the remembered one for
  // the next start.
  CurrentDatabase = ParamStr(1);
  if (CurrentDatabase.empty()) CurrentDatabase = ini.ReadString(kGeneral, "Database", "");
  const std::string remote_host = ini.ReadString(kGeneral, "RemoteHost", "");
  ReadRemoteLogin(mySession);
  ReadPrinterSettings(ini);

  BuildCompanyMenu();

  // The second command-line argument replaces the usual private folder.
  std::string private_folder = ParamStr(2);
  if (private_folder.empty()) private_folder = PrivFolder();
  {
    std::error_code ignored;  // a folder that cannot be made is not reported
    // Makes the last folder of the path but not its parents. A folder that already exists is not
    // an error, and with the error code passed in, a failure does not throw.
    std::filesystem::create_directory(private_folder, ignored);
  }
  mySession->SetPrivateDir(private_folder);

  // A host name in the ini file is what makes the session remote. The Backup menu is then off, and
  // FormClose skips the exit backup for the same kind of session.
  if (!remote_host.empty()) {
    mySession->SetSessionType(stRemote);
    mySession->SetRemoteHost(remote_host);
    mnuBackup->SetEnabled(false);
  }

  TMOVARIEngine* engine = GetEngineComponent();
  engine->SetFilterRecordCounts(false);
  engine->SetMaxTableIndexBufferSize(196608);

  // Needed before anything below: the toolbar sizes, CompanyNameHeight and ArrangeToolbar all
  // multiply by it.
  ScreenScale = Screen()->Scale();
  panelToolbar->SetHeight(ScaleRound(kToolbarHeight, ScreenScale));
  Bevel1->SetHeight(ScaleRound(kBevelHeight, ScreenScale));
  cboSystem->SetBounds(ScaleRound(kSelectorLeft, ScreenScale), ScaleRound(2, ScreenScale),
                       ScaleRound(kSelectorWidth, ScreenScale), ScaleRound(22, ScreenScale));
  SetBounds(0, 0, Width(), Height());
  // At a scale of 1 this is 26 + 2 + 22 = 50 with the company name shown, and 28 without it.
  SetClientHeight(panelToolbar->Height() + Bevel1->Height() + CompanyNameHeight());
  SetClientWidth(static_cast<int>(std::floor(ScreenScale * kClientWidth)));
  ArrangeToolbar();
  UpdateButtonStates();

  try {
    UseA4Paper = Printers().DefaultPaperIsA4();
  } catch (...) {
    UseA4Paper = false;  // the paper check never stops the start
  }
}

void TfrmKT7::FormShow(TObject*) {
  // There are two ways to start. With a remembered company and a submenu of other than four
  // entries, that company is opened directly; two listed companies, for instance, make 3 + 2 = 5
  // entries. With no remembered company, or with one company listed, the welcome window comes up
  // instead.
  const CompanyHooks& hooks = ShellCompanyHooks();
  // Three fixed items and one company item: only the sample company is
  // listed, and a newcomer is greeted instead.
  if (mnuCompanies->Count() != 4 && !CurrentDatabase.empty()) {
    // Without an OpenCompany hook this is false, and the window comes up with no company and its
    // modules off.
    const bool opened = hooks.OpenCompany && hooks.OpenCompany("", CurrentDatabase);
    // The splash goes after the opening, which it covers, and before the login, so that it does
    // not stand in front of a question to the user.
    CloseSplash();
    // A missing LoginUser hook counts as a login that succeeded. A refused login closes the
    // company that was just opened, through ShowNoCompany.
    if (!opened || (hooks.LoginUser && !hooks.LoginUser())) {
      ShowNoCompany();
      return;
    }
    EnableModules(true);
    // An open company table without a row belongs to a company whose details have not been
    // entered, so the wizard asks for them.
    if (tblCompany != nullptr && tblCompany->Active() && tblCompany->IsEmpty() &&
        hooks.NewCompanyWizard) {
      hooks.NewCompanyWizard("");
    }
    return;
  }
  std::unique_ptr<TfrmWelcome> welcome;
  {
    // The block ends the wait cursor as soon as the window is made, before ShowModal waits for the
    // user.
    HourglassCursor wait;
    welcome.reset(CreateForm<TfrmWelcome>(Application, this));
  }
  CloseSplash();
  if (welcome->ShowModal() == mrCancel) {
    welcome.reset();
    // The program ends here without remembering anything.
    OnClose = nullptr;
    // With OnClose removed, this close also skips the exit question and the exit backup.
    // FormCloseQuery remains attached.
    Close();
  }
}

// Keeps the program open while the users window is visible and no security administrator exists.
// It can only refuse: in other cases CanClose stays as it came, and without the hook there is no
// check.
void TfrmKT7::FormCloseQuery(TObject*, bool& CanClose) {
  TForm* users = Application != nullptr ? Application->FindForm("frmUsers") : nullptr;
  const CompanyHooks& hooks = ShellCompanyHooks();
  if (users != nullptr && users->Visible() && hooks.SecurityAdminExists &&
      !hooks.SecurityAdminExists()) {
    CanClose = false;
  }
}

void TfrmKT7::FormClose(TObject*, TCloseAction& Action) {
  // The question comes before any writing, so an answer other than Yes leaves the ini file
  // untouched and makes no backup.
  if (mnuConfirmExit->Checked() &&
      MessageDlg("Close application?", TMsgDlgType::mtConfirmation, mbYesNo) != mrYes) {
    Action = TCloseAction::caNone;
    return;
  }
  IniFile ini(IniFileName());
  // An empty name is not written, so a run in which no company was chosen keeps the one remembered
  // earlier.
  if (!CurrentDatabase.empty()) ini.WriteString(kGeneral, "Database", CurrentDatabase);
  ini.WriteString(kGeneral, "System", SelectedSystem);
  const CompanyHooks& hooks = ShellCompanyHooks();
  // The backup on exit is for a local session alone, which matches the Backup menu being off for a
  // remote one.
  if (mySession->SessionType() == stLocal && hooks.BackupOnExit) {
    try {
      hooks.BackupOnExit();
    } catch (...) {
      // A backup that cannot be made leaves no copy; the program still ends.
    }
  }
}

void TfrmKT7::cboSystemClick(TObject*) {
  // The button states are refreshed after the visible group changes, because Reports now stands
  // for another system's menu item. The choice is held in SelectedSystem and reaches the ini file
  // in FormClose.
  ShowSystemButtons();
  SelectedSystem = cboSystem->Text().substr(0, kMaxSystemLength);
  UpdateButtonStates();
}

void TfrmKT7::mnuExitClick(TObject*) {
  Close();
}

void TfrmKT7::mnuCompanyNameClick(TObject*) {
  // The mark is turned first, since the lines below take the panel's visibility, the saved value
  // and the window height from it.
  mnuCompanyName->SetChecked(!mnuCompanyName->Checked());
  panelCompanyName->SetVisible(mnuCompanyName->Checked());
  IniFile(IniFileName()).WriteBool(kGeneral, "ViewCompanyName", mnuCompanyName->Checked());
  SetClientHeight(panelToolbar->Height() + Bevel1->Height() + CompanyNameHeight());
}

void TfrmKT7::mnuToolbarTextClick(TObject*) {
  mnuToolbarText->SetChecked(!mnuToolbarText->Checked());
  // Captions change the button widths, so the whole toolbar is laid out again and the window gets
  // a new width.
  ArrangeToolbar();
  IniFile(IniFileName()).WriteBool(kGeneral, "ToolbarText", mnuToolbarText->Checked());
}

void TfrmKT7::mnuConfirmExitClick(TObject*) {
  mnuConfirmExit->SetChecked(!mnuConfirmExit->Checked());
  IniFile(IniFileName()).WriteBool(kGeneral, "ViewConfirmExit", mnuConfirmExit->Checked());
}

void TfrmKT7::mnuHelpTopicsClick(TObject*) {
  if (Application != nullptr) Application->HelpContext(0);
}

void TfrmKT7::mnuTechnicalSupportClick(TObject*) {
  if (Application != nullptr) Application->HelpContext(510);
}

void TfrmKT7::mnuSourceCodeClick(TObject*) {
  if (Application != nullptr) Application->HelpContext(520);
}

void TfrmKT7::mnuAboutClick(TObject*) {
  TfrmAbout* about = CreateForm<TfrmAbout>(nullptr);
  about->ShowModal();
}

// Shows the buttons of the selected system and hides the rest. Customers belongs to both AR and
// Time Billing, which is why visibility is decided from a list per system and not from one owner
// per button.
void TfrmKT7::ShowSystemButtons() {
  const std::string system = cboSystem->Text();
  std::vector<TSpeedButton*> shown;
  if (system == "AP") {
    shown = {btnVendors, btnAPInvoices, btnCheques};
  } else if (system == "AR") {
    shown = {btnCustomers, btnARInvoices, btnPayments};
  } else if (system == "GL") {
    shown = {btnAccounts, btnJVs, btnBudget};
  } else if (system == "Inventory") {
    shown = {btnItems, btnReceipts, btnAdjustments};
  } else if (system == "Time Billing") {
    shown = {btnCustomers, btnJobs, btnTimeSheets};
  } else if (system == "Sales Analysis") {
    shown = {btnSalesHistory};
  } else {
    // With no known system selected, the buttons stay as they are; at the start that is the Time
    // Billing group set in BuildToolbar.
    return;
  }
  for (TSpeedButton* b : buttons_) {
    // Reports serves every system, so it is left visible.
    if (b == btnReports) continue;
    b->SetVisible(std::find(shown.begin(), shown.end(), b) != shown.end());
  }
}

// Lays out the toolbar in two passes: first the caption, icon and width of every button, then the
// positions, which depend on those widths. It reads the Toolbar Text mark and ScreenScale, so both
// must be set before the call, and it ends by fitting the window's width to the buttons.
void TfrmKT7::ArrangeToolbar() {
  PaintLock lock(Widget());
  const double scale = ScreenScale;
  const bool with_text = mnuToolbarText->Checked();
  // Widths with text; each system's three add up to 240, so Reports lines
  // up behind every group.
  const std::pair<TSpeedButton*, int> widths[] = {
      {btnAccounts, 93},    {btnJVs, 64},           {btnBudget, 83},   {btnReports, 80},
      {btnCustomers, 84},   {btnARInvoices, 76},    {btnPayments, 80}, {btnVendors, 80},
      {btnAPInvoices, 80},  {btnCheques, 80},       {btnItems, 65},    {btnReceipts, 79},
      {btnAdjustments, 96}, {btnSalesHistory, 115}, {btnJobs, 63},     {btnTimeSheets, 93},
  };
  bool glyphs_fit = true;
  for (const auto& [button, width] : widths) {
    // The hint doubles as the caption text. The pop-up hint is shown only when there is no
    // caption, as it would repeat the same word.
    button->SetCaption(with_text ? button->Hint() : std::string());
    button->SetShowHint(!with_text);
    button->SetWidth(ScaleRound(with_text ? width : kButtonWidth, scale));
    // An earlier pass may have blanked the icon, so it is put back before measuring; the size hint
    // on the next line must include it.
    button->SetGlyph(GlyphOf(button));
    // One button that is too narrow is enough to take the icons off all of them, so that the
    // toolbar does not mix both styles.
    if (button->Widget()->sizeHint().width() > button->Width()) glyphs_fit = false;
  }
  // The widths are made for a narrow font; where the desktop font is wider,
  // captions keep their text whole and leave the glyphs out.
  if (with_text && !glyphs_fit) {
    for (TSpeedButton* b : buttons_) b->SetGlyph(QIcon());
  }
  const int top = ScaleRound(1, scale);
  const int height = panelToolbar->Height() - 2 * top;
  // At a scale of 1 the selector ends at 4 + 120 = 124, so the groups start at 128. With captions,
  // Reports begins at 128 + 240 = 368 and ends at 448. Without them, three buttons of 26 put it at
  // 206 to 232.
  const int start = cboSystem->BoundsRight() + ScaleRound(kGap, scale);
  // The groups overlap on purpose, since one system is shown at a time. Customers is in two groups
  // and is placed twice, which works because it is first in both and so gets the same place.
  // Reports is placed once, behind the GL group, and fits the others because their widths add up
  // alike.
  const std::vector<TSpeedButton*> groups[] = {
      {btnAccounts, btnJVs, btnBudget, btnReports}, {btnCustomers, btnARInvoices, btnPayments},
      {btnVendors, btnAPInvoices, btnCheques},      {btnItems, btnReceipts, btnAdjustments},
      {btnCustomers, btnJobs, btnTimeSheets},
  };
  for (const auto& group : groups) {
    int left = start;
    for (TSpeedButton* b : group) {
      b->SetBounds(left, top, b->Width(), height);
      left = b->BoundsRight();
    }
  }
  // Sales Analysis has a single button, so it is set against the left edge of Reports instead of
  // starting at the selector. At a scale of 1 with captions that is 368 - 115 = 253.
  btnSalesHistory->SetBounds(btnReports->Left() - btnSalesHistory->Width(), top,
                             btnSalesHistory->Width(), height);
  // The caption case gives 4 + 448 = 452 at a scale of 1. Without captions the designed 236 is
  // used, which is the same sum, 4 + 232.
  SetClientWidth(with_text ? ScaleRound(kGap, scale) + btnReports->BoundsRight()
                           : ScaleRound(kClientWidth, scale));
}

void TfrmKT7::EnableModules(bool enabled) {
  modules_enabled_ = enabled;
  // The seven modules are the first entries of File, from A&P to Ge&neral. The second test guards
  // against a shorter menu.
  for (int i = 0; i < 7 && i < mnuFile->Count(); ++i) mnuFile->Items(i)->SetEnabled(enabled);
  UpdateCommandStates();
}

void TfrmKT7::ShowNoCompany() {
  // The modules go off first, so that this holds even if closing the company fails below.
  EnableModules(false);
  // A session that is not active has no company to close.
  if (!mySession->Active()) return;
  const CompanyHooks& hooks = ShellCompanyHooks();
  try {
    // The hook takes over the whole closing when it is there. Otherwise the table is closed before
    // the session it works through.
    if (hooks.CloseCompany) {
      hooks.CloseCompany();
    } else {
      if (tblCompany != nullptr) tblCompany->Close();
      mySession->Close();
    }
  } catch (...) {
    // A window that refuses to close keeps the company open under it; the
    // modules stay off all the same.
  }
}

// Rebuilds the company part of the Companies submenu and may be called again whenever the list
// changes. CompanyMenuItems remembers which items were added, so the three fixed entries are left
// alone.
void TfrmKT7::BuildCompanyMenu() {
  for (TMenuItem* item : CompanyMenuItems) {
    // The item is taken out of the menu before it is deleted, so that the menu does not keep a
    // pointer to it.
    if (mnuCompanies->IndexOf(item) >= 0) mnuCompanies->Remove(item);
    delete item;
  }
  CompanyMenuItems.clear();
  const CompanyHooks& hooks = ShellCompanyHooks();
  // Opening needs OpenCompany; without it the items are listed, disabled.
  const bool can_open = static_cast<bool>(hooks.OpenCompany);
  // Making a company needs two hooks: one to create its tables and one to open it afterwards.
  mnuNewCompany->SetEnabled(can_open && static_cast<bool>(hooks.CreateAllTables));
  mnuOrganizeCompanies->SetEnabled(true);
  const std::vector<std::string> names = CompanyNames();
  for (size_t i = 0; i < names.size() && i < kCompanyMenuSlots; ++i) {
    auto* item = new TMenuItem(this);
    // The sixth slot is for More whatever the sixth name is. Five companies fill slots 0 to 4 and
    // there is no More; with six or more, the first five are shown and slot 5 opens the full list.
    item->SetCaption(i + 1 < kCompanyMenuSlots ? names[i] : std::string("&More..."));
    item->SetEnabled(can_open);
    item->OnClick = [this](TObject* s) { mnuSelectCompany(s); };
    mnuCompanies->Add(item);
    CompanyMenuItems.push_back(item);
  }
}

void TfrmKT7::mnuSelectCompany(TObject* Sender) {
  const auto* item = dynamic_cast<const TMenuItem*>(Sender);
  if (item == nullptr) return;
  std::string name = item->Caption();
  // Takes the access-key mark out, so that "&More..." compares as "More..." and a company's
  // caption becomes its name again.
  if (const size_t amp = name.find('&'); amp != std::string::npos) name.erase(amp, 1);
  if (name == "More...") {
    std::unique_ptr<TfrmSelectCompany> select;
    {
      HourglassCursor wait;
      select.reset(CreateForm<TfrmSelectCompany>(nullptr, this));
    }
    select->ShowModal();
    return;
  }
  const std::string folder = CompanyFolder(name);
  // Only the sample company in a local session is checked on disk. A remote company, or one with
  // another name, goes straight to opening. A sample company whose table is missing or whose
  // creation was not finished leads to the window that creates it.
  const bool present = mySession->SessionType() == stRemote || name != kSampleCompany ||
                       (CompanyTableExists(folder) && !CompanyUnfinished(folder));
  if (present) {
    OpenChosenCompany(this, name, folder);
  } else {
    ShowCompanyDatabase(this, kCreateSampleData);
  }
}

void TfrmKT7::mnuNewCompanyClick(TObject*) {
  // The list is read again only after mrOk, as another result means that no company was added.
  if (ShowCompanyDatabase(this, kAddNewCompany) == mrOk) BuildCompanyMenu();
}

// Runs a command by its menu item's name, looking among the window commands first and then among
// the plain ones. A name found in neither does nothing. It does not look at whether the menu item
// is enabled.
void TfrmKT7::RunCommand(const char* item) {
  if (const TWindowCommand* command = FindWindowCommand(item)) {
    FindOrCreateForm(*command);
  } else if (const TPlainCommand* plain = FindPlainCommand(item)) {
    RunPlainCommand(*plain);
  }
}

// This and the handlers after it, down to mnuInvTotalsClick, find their row by name at each call,
// so they do what the menu item's own click does.
void TfrmKT7::mnuVendorsClick(TObject*) {
  RunCommand("mnuVendors");
}
void TfrmKT7::mnuChequesClick(TObject*) {
  RunCommand("mnuCheques");
}
void TfrmKT7::mnuCustomersClick(TObject*) {
  RunCommand("mnuCustomers");
}
void TfrmKT7::mnuPaymentsClick(TObject*) {
  RunCommand("mnuPayments");
}
void TfrmKT7::mnuAccountsClick(TObject*) {
  RunCommand("mnuAccounts");
}
void TfrmKT7::mnuJVsClick(TObject*) {
  RunCommand("mnuJVs");
}
void TfrmKT7::mnuBudgetClick(TObject*) {
  RunCommand("mnuBudget");
}
void TfrmKT7::mnuGLHistoryClick(TObject*) {
  RunCommand("mnuGLHistory");
}
void TfrmKT7::mnuJobsClick(TObject*) {
  RunCommand("mnuJobs");
}
void TfrmKT7::mnuTimeSheetsClick(TObject*) {
  RunCommand("mnuTimeSheets");
}
void TfrmKT7::mnuYourCompanyClick(TObject*) {
  RunCommand("mnuYourCompany");
}
void TfrmKT7::mnuBankBookClick(TObject*) {
  RunCommand("mnuBankBook");
}
void TfrmKT7::mnuBankRecClick(TObject*) {
  RunCommand("mnuBankRec");
}
void TfrmKT7::mnuGLReportsClick(TObject*) {
  RunCommand("mnuGLReports");
}
void TfrmKT7::mnuInvTotalsClick(TObject*) {
  RunCommand("mnuInvTotals");
}

void TfrmKT7::mnuWebPageClick(TObject* Sender) {
  const auto* item = dynamic_cast<const TMenuItem*>(Sender);
  if (item == nullptr) return;
  for (const TWebPage& page : WebPages()) {
    // BuildWebMenu named the item after the page's handler, so equal names identify the page. An
    // item that matches no page opens nothing.
    if (item->Name() == page.handler) OpenLink(WebAddress(page));
  }
}

void TfrmKT7::mnuPackRepairClick(TObject*) {
  // The access check comes first, so a user who is refused does not get the window at all.
  if (!CheckUserAccess("PackRepair", "Pack/Repair")) return;
  ShowPack(this);
}

void TfrmKT7::mnuImportClick(TObject*) {
  if (!CheckUserAccess("Import")) return;
  ShowImport(this);
}

void TfrmKT7::mnuBackupOptionsClick(TObject*) {
  ShowBackupOptions(this);
}

void TfrmKT7::mnuBackupBackupClick(TObject*) {
  ShowBackup(this);
}

void TfrmKT7::mnuOrganizeCompaniesClick(TObject*) {
  std::unique_ptr<TfrmOrganizeCompanies> organize;
  {
    HourglassCursor wait;
    organize.reset(CreateForm<TfrmOrganizeCompanies>(nullptr, this));
  }
  // mrYes is the window's sign that the list must be read again; another result leaves the submenu
  // as it is.
  if (organize->ShowModal() == mrYes) BuildCompanyMenu();
}

}  // namespace kt7
