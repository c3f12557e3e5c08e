// TfrmKT7: the program's main window, "frmKT7". A small fixed-size window at
// the top left of the screen with the menus, a toolbar whose buttons follow
// the system chosen in its selector, and the open company's name.
//
// It reads and writes "KT7.ini" (section "General": the View options, the
// chosen system, the remembered company and the remote host; section
// "Companies": it adds "Sample Data" when missing), takes the command-line
// arguments (company folder, private folder), configures the one session
// ("mySession") and database ("myDatabase") component that every window's
// tables name, and on close remembers the company and the system.
//
// The Companies submenu lists the company list of the ini file (at most five
// names and "&More..."). The company functions it reaches (open, login,
// create, wizard, backup on exit) come through the company hooks
// (company_hooks.h); their menu items stay disabled while they are missing.
// The window commands run the rows of main_commands.h; each stays visible
// and disabled until its window class is registered. The company and
// users tables are handed in at start-up (SetCompanyTable, SetUsersTable);
// until then the company name shows nothing and Security stays disabled.
//
// Made once at start-up as the application's main window (frmKT7); closing
// it ends the program. Threads: the main thread only.
#pragma once

#include <QIcon>
#include <string>
#include <vector>

#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7 : public TForm {
 public:
  explicit TfrmKT7(TComponent* owner);
  ~TfrmKT7() override;
  std::string ClassName() const override { return "TfrmKT7"; }

  // ---- Components
  TBevel* Bevel1;
  TPanel* panelToolbar;
  TComboBox* cboSystem;
  TSpeedButton* btnVendors;
  TSpeedButton* btnAPInvoices;
  TSpeedButton* btnCheques;
  TSpeedButton* btnCustomers;
  TSpeedButton* btnARInvoices;
  TSpeedButton* btnPayments;
  TSpeedButton* btnAccounts;
  TSpeedButton* btnJVs;
  TSpeedButton* btnBudget;
  TSpeedButton* btnItems;
  TSpeedButton* btnReceipts;
  TSpeedButton* btnAdjustments;
  TSpeedButton* btnJobs;
  TSpeedButton* btnTimeSheets;
  TSpeedButton* btnSalesHistory;
  TSpeedButton* btnReports;
  TPanel* panelCompanyName;
  TBevel* Bevel2;
  TDBText* txtCompanyName;
  TDataSource* dsCompany;

  TMainMenu* MainMenu1;
  TMenuItem* mnuFile;
  TMenuItem* mnuAP;
  TMenuItem* mnuVendors;
  TMenuItem* mnuAPInvoices;
  TMenuItem* mnuCheques;
  TMenuItem* mnuAPOther;
  TMenuItem* mnuVendorTypes;
  TMenuItem* mnuAPReports;
  TMenuItem* mnuAR;
  TMenuItem* mnuCustomers;
  TMenuItem* mnuARInvoices;
  TMenuItem* mnuPayments;
  TMenuItem* mnuAROther;
  TMenuItem* mnuSalesmen;
  TMenuItem* mnuCustomerTypes;
  TMenuItem* mnuARItems;
  TMenuItem* mnuTaxes;
  TMenuItem* mnuARReports;
  TMenuItem* mnuGL;
  TMenuItem* mnuAccounts;
  TMenuItem* mnuJVs;
  TMenuItem* mnuBudget;
  TMenuItem* mnuGLTotals;
  TMenuItem* mnuGLHistory;
  TMenuItem* mnuGLReports;
  TMenuItem* mnuInventory;
  TMenuItem* mnuItems;
  TMenuItem* mnuReceipts;
  TMenuItem* mnuAdjustments;
  TMenuItem* mnuInvTotals;
  TMenuItem* mnuInvHistory;
  TMenuItem* mnuInvOther;
  TMenuItem* mnuItemTypes;
  TMenuItem* mnuWarehouses;
  TMenuItem* mnuInvReports;
  TMenuItem* mnuTimeBilling;
  TMenuItem* mnuTBCustomers;
  TMenuItem* mnuJobs;
  TMenuItem* mnuTimeSheets;
  TMenuItem* mnuTBOther;
  TMenuItem* mnuEmployees;
  TMenuItem* mnuTaskTypes;
  TMenuItem* mnuTBReports;
  TMenuItem* mnuSalesAnalysis;
  TMenuItem* mnuSalesHistory;
  TMenuItem* mnuSalesReports;
  TMenuItem* mnuGeneral;
  TMenuItem* mnuYourCompany;
  TMenuItem* mnuBanks;
  TMenuItem* mnuBankBook;
  TMenuItem* mnuBankRec;
  TMenuItem* mnuCurrencies;
  TMenuItem* mnuSecurity;
  TMenuItem* mnuPackRepair;
  TMenuItem* mnuImport;
  TMenuItem* mnuBackup;
  TMenuItem* mnuBackupOptions;
  TMenuItem* mnuBackupBackup;
  TMenuItem* mnuCompanies;
  TMenuItem* mnuNewCompany;
  TMenuItem* mnuOrganizeCompanies;
  TMenuItem* mnuExit;
  TMenuItem* mnuView;
  TMenuItem* mnuCompanyName;
  TMenuItem* mnuToolbarText;
  TMenuItem* mnuConfirmExit;
  TMenuItem* mnuHelp;
  TMenuItem* mnuHelpTopics;
  TMenuItem* mnuTechnicalSupport;
  TMenuItem* mnuSourceCode;
  TMenuItem* mnuWeb;
  TMenuItem* mnuAbout;

  TMOVARISession* mySession;
  TMOVARIDatabase* myDatabase;
  // The company table (one row of company settings) and the users table,
  // owned by the unit that opens companies; nullptr until it hands them in.
  TDataSet* tblCompany = nullptr;
  TDataSet* tblUsers = nullptr;
  // Shows the table's CompanyName in the company-name panel; enables Pack,
  // Import and the Backup items.
  void SetCompanyTable(TDataSet* table);
  // The users table of the login and the Security window; enables Security.
  void SetUsersTable(TDataSet* table);

  // ---- State the other windows read
  std::string CurrentDatabase;  // folder (local) or database name (remote)
  double ScreenScale = 1.0;     // pixels per inch / 96
  bool UseA4Paper = false;      // the default printer's paper was A4 at start-up
  bool SecurityActive = false;  // the open company has users
  std::string CurrentUserName;  // of the last successful login
  std::string SelectedSystem;   // the selector's text, at most 14 characters
  // The company items of the Companies submenu (at most six).
  std::vector<TMenuItem*> CompanyMenuItems;

  // ---- Handlers
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void cboSystemClick(TObject* Sender);
  void mnuExitClick(TObject* Sender);
  void mnuCompanyNameClick(TObject* Sender);
  void mnuToolbarTextClick(TObject* Sender);
  void mnuConfirmExitClick(TObject* Sender);
  void mnuHelpTopicsClick(TObject* Sender);
  void mnuTechnicalSupportClick(TObject* Sender);
  void mnuSourceCodeClick(TObject* Sender);
  void mnuAboutClick(TObject* Sender);
  void mnuNewCompanyClick(TObject* Sender);
  void mnuOrganizeCompaniesClick(TObject* Sender);
  // The window commands (main_commands.h): other windows call these to
  // bring a list up in its default view.
  void mnuVendorsClick(TObject* Sender);
  void mnuChequesClick(TObject* Sender);
  void mnuCustomersClick(TObject* Sender);
  void mnuPaymentsClick(TObject* Sender);
  void mnuAccountsClick(TObject* Sender);
  void mnuJVsClick(TObject* Sender);
  void mnuBudgetClick(TObject* Sender);
  void mnuGLHistoryClick(TObject* Sender);
  void mnuJobsClick(TObject* Sender);
  void mnuTimeSheetsClick(TObject* Sender);
  void mnuYourCompanyClick(TObject* Sender);
  void mnuBankBookClick(TObject* Sender);
  void mnuBankRecClick(TObject* Sender);
  // The report windows, and the filter-first lists.
  void mnuGLReportsClick(TObject* Sender);
  void mnuInvTotalsClick(TObject* Sender);
  // An item of the web submenu (Sender: the item): opens its address.
  void mnuWebPageClick(TObject* Sender);
  // Access check "PackRepair", then the pack window, modal.
  void mnuPackRepairClick(TObject* Sender);
  // Access check "Import", then the import window, modal.
  void mnuImportClick(TObject* Sender);
  // The backup windows, modal; no access check.
  void mnuBackupOptionsClick(TObject* Sender);
  void mnuBackupBackupClick(TObject* Sender);
  // A company item or "&More..." of the Companies submenu (Sender: the item).
  void mnuSelectCompany(TObject* Sender);

  // Lays the toolbar out for the Toolbar Text option and the screen scale,
  // and sets the client width.
  void ArrangeToolbar();
  // Shows the buttons of the system the selector names.
  void ShowSystemButtons();
  // Switches the module submenus of the File menu and the toolbar buttons,
  // and enables each window command whose window class is registered.
  void EnableModules(bool enabled);
  // After a failed open or a refused login: no company is open. What stayed
  // open (the company before, or the one refused) is closed, so the window
  // neither names a company nor offers its modules.
  void ShowNoCompany();
  // Enables each window command whose window class is registered now.
  void UpdateCommandStates();
  // Rebuilds the company items of the Companies submenu from the ini file:
  // the first five names sorted ignoring case, "&More..." as the sixth.
  void BuildCompanyMenu();

 private:
  void BuildMenus();
  void BuildWebMenu();
  void RunCommand(const char* item);
  void BuildToolbar();
  TSpeedButton* AddButton(const char* name, const char* hint, int icon);
  int CompanyNameHeight() const;
  // The menu item whose command a toolbar button runs now.
  TMenuItem* CommandOfButton(const TSpeedButton* button) const;
  const QIcon& GlyphOf(const TSpeedButton* button) const;
  void UpdateButtonStates();

  std::vector<TSpeedButton*> buttons_;  // the sixteen, in form order
  std::vector<QIcon> glyphs_;           // their glyphs, in the same order
  bool modules_enabled_ = true;
};

// The main window while it exists.
extern TfrmKT7* frmKT7;

// The company row for a window of the open company to read: the one the
// main window holds open, or, where there is none (a window made on its
// own), a read-only company table of `owner`'s, closed. A window never
// holds the company table open itself while the main window does: pack,
// import and the backups test that they have the company table alone, and
// would take the window for another user rather than ask for it to be
// closed. The caller neither closes nor writes the main window's row.
TDataSet* CompanyRowFor(TComponent* owner);

// The password of the server's administrator: "RemotePassword" in section
// "General", by default the server's built-in one.
std::string ServerAdminPassword();
// The server's administration port: "RemoteAdminPort" in section "General"
// (by default 12006).
int32_t ServerAdminPort();
// The server and login a remote session uses, from section "General":
// "RemotePort" (by default 12005), "RemoteUser" (by default "Admin"), "RemotePassword", "RemoteEncrypted" (by default
// off) and "RemoteEncryptionPassword" (by default the engine's). Requires:
// the session is inactive.
void ReadRemoteLogin(TMOVARISession* session);

}  // namespace kt7
