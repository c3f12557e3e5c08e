// The New Company Wizard: its pages and checks, and the Finish routine that
// writes a new company's first rows.
//
// Relies on the company tables existing (company_create.h) and on the table
// components bound to "mySession" / "myDatabase". The window itself never
// posts: its rows stay in insert state only to carry what is typed, and
// WriteNewCompany writes through table components of its own, so a failed
// Finish leaves the window exactly as it was and can be tried again.
#include "app/shell/new_company_wizard.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "app/common/company_names.h"
#include "app/shell/company_open.h"
#include "app/shell/main_window.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"

namespace kt7 {

namespace {

// One row of the chart that WriteNewCompany writes for a new company. The rows are fixed at
// compile time except for the name of the bank's account, which is only known once the user has
// entered it.
struct TDefaultAccount {
  // Stored as GLAccountID, the value that currency, company, bank and tax rows use to name an
  // account. It is separate from Number, the account number the user sees: id 4 is account "4000".
  int Id;
  const char* Number;
  const char* Name;  // nullptr: the bank's name
  int Type;          // 1 asset, 2 liability, 3 revenue, 4 expense, 5 equity
  // True for one row of the chart, id 14 ("3110").
  bool RetainedEarnings;
};

// The default chart, in the order it is written. Types are as listed, also
// where an account number's range suggests another.
constexpr TDefaultAccount kDefaultChart[] = {
    {1, "1006", nullptr, 1, false},
    {2, "1112", "Accounts Receivable", 1, false},
    {3, "2032", "Accounts Payable", 2, false},
    {4, "4000", "Sales", 3, false},
    {5, "4999", "Cash Discounts", 3, false},
    {6, "9030", "Purchase Discounts", 4, false},
    {7, "1113", "Exchange on Foreign Receivables", 1, false},
    {8, "1200", "Inventory", 1, false},
    {9, "1721", "Equipment", 1, false},
    {10, "1821", "Accumulated Depreciation Equipment", 2, false},
    {11, "2034", "Exchange on Foreign Payables", 2, false},
    {12, "2040", "Sales Tax Payable", 2, false},
    {13, "2050", "Accrued Income Tax Payable", 2, false},
    {14, "3110", "Retained Earnings", 5, true},
    {15, "3111", "Salary", 4, false},
    {16, "5000", "Cost of Goods Sold", 4, false},
    {17, "5110", "Auto Supplies", 4, false},
    {18, "5111", "Office Supplies", 4, false},
    {19, "5112", "Courier", 4, false},
    {20, "5113", "Telephone", 4, false},
    {21, "5114", "Postage", 4, false},
    {22, "5115", "Banking Charges", 4, false},
    {23, "5116", "Meals and Entertainment", 4, false},
    {24, "5117", "Travelling", 4, false},
    {25, "5118", "Professional Fees", 4, false},
    {26, "5119", "Business Taxes and Licenses", 4, false},
    {27, "5120", "Charitable Donations", 4, false},
    {28, "5121", "Courses and Training", 4, false},
    {29, "5122", "Dues and Memberships", 4, false},
    {30, "5123", "Magazines and Books", 4, false},
    {31, "5124", "Promo and Gifts", 4, false},
    {32, "6000", "Rent on Building", 4, false},
    {33, "6001", "Business Use of Home", 4, false},
    {34, "6002", "Electricity", 4, false},
    {35, "6003", "Insurance", 4, false},
    {36, "6004", "Water", 4, false},
    {37, "6005", "Property Taxes", 4, false},
    {38, "7121", "Depreciation Equipment", 4, false},
    {39, "7130", "Gain/Loss Disposal of Assets", 4, false},
    {40, "7820", "Misc Income and Expense", 4, false},
    {41, "9020", "Gain/Loss Foreign Exchange", 4, false},
    {42, "9025", "Bad Debts", 4, false},
    {43, "9075", "Income Tax", 4, false},
};

// The accounts the other defaults name, by GLAccountID.
constexpr int kBankAccount = 1;
// This and the constants around it must equal the Id of the matching row in kDefaultChart, and no
// check enforces that. Renumbering the chart without changing them would link defaults to the
// wrong accounts: kCOGSAccount is 16 because row 16 is "5000", Cost of Goods Sold.
constexpr int kReceivablesAccount = 2;
constexpr int kPayablesAccount = 3;
constexpr int kSalesAccount = 4;
constexpr int kCashDiscountsAccount = 5;
constexpr int kPurchaseDiscountsAccount = 6;
constexpr int kInventoryAccount = 8;
constexpr int kSalesTaxAccount = 12;
constexpr int kCOGSAccount = 16;

// Ids of the single row written to each of these tables. The same value goes into the row, into
// the rows that refer to it and into TWrittenRows, so a failed Finish can find the row again.
constexpr int kCurrencyID = 1;
constexpr int kBankID = 1;
constexpr int kTaxID = 1;
constexpr int kWarehouseID = 1;
constexpr char kWarehouseName[] = "Our Warehouse";

// Carries the refused entry along with the message, so that btnNextClick can turn to the page of
// that entry and put the focus on it. Being noreturn, it lets the checks carry on without an else.
[[noreturn]] void Refuse(TNewCompanyEntry entry, const std::string& message) {
  throw ENewCompanyEntry(entry, message);
}

// Appends and posts one account. An exception from Post leaves the row pending in `table`;
// TWrittenRows::Remove cancels it there if an earlier account was already noted.
void AddGLAccount(TMOVARITable* table, const std::string& number, const std::string& name, int type,
                  int id, bool retained_earnings) {
  table->Append();
  table->FieldByName("GLAccountID")->SetAsInteger(id);
  table->FieldByName("GLAccount")->SetAsString(number);
  table->FieldByName("AccountName")->SetAsString(name);
  table->FieldByName("AccountType")->SetAsInteger(type);
  table->FieldByName("RetainedEarnings")->SetAsBoolean(retained_earnings);
  table->FieldByName("Suspended")->SetAsBoolean(false);
  table->Post();
}

// The rows one Finish has posted, so that a failure can take them back.
class TWrittenRows {
 public:
  // Call only after the row's Post has succeeded. A row that was refused, say because its id is
  // already taken, is then not listed, and Remove will not delete the row that held that id
  // before.
  void Add(TMOVARITable* table, int id) { rows_.push_back({table, id}); }

  // Deletes the rows, last written first. Best effort: the failure that got
  // us here is the one to report, so a further failure is not raised.
  void Remove() noexcept {
    // Backwards, so that rows naming others go first: the bank row is deleted before the currency
    // and the account it refers to.
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
      // A try for each row: one that cannot be deleted does not keep the rest from being removed.
      try {
        // A Post that failed leaves its table in insert state. That pending row has to be dropped
        // before the table is searched for the posted ones.
        if (it->table->State() == TDataSetState::dsInsert ||
            it->table->State() == TDataSetState::dsEdit)
          it->table->Cancel();
        // Looks the id up in the table's current index. MakeTable chooses no index, so this relies
        // on the table's default order being by its id field.
        if (it->table->FindKey({Variant(it->id)})) it->table->Delete();
      } catch (...) {
      }
    }
    // Leaves nothing listed, so a second call would delete nothing.
    rows_.clear();
  }

 private:
  // `table` is borrowed and must outlive the list; `id` is the key value the row was posted with.
  struct Row {
    TMOVARITable* table;
    int id;
  };
  std::vector<Row> rows_;
};

// Returns a closed, unnamed table that `owner` frees. WriteNewCompany passes an owner of its own,
// while the wizard passes itself and adds a component name.
TMOVARITable* MakeTable(TComponent* owner, const std::string& session_name,
                        const std::string& database_name, const char* table_name) {
  auto* table = new TMOVARITable(owner);
  table->SetSessionName(session_name);
  table->SetDatabaseName(database_name);
  table->SetTableName(table_name);
  return table;
}

}  // namespace

// Throws ENewCompanyEntry for the first entry that fails, so the user is told of one problem at a
// time.
void CheckNewCompanyPage(const TNewCompanyEntries& entries) {
  if (entries.CompanyName.empty())
    Refuse(TNewCompanyEntry::CompanyName, "Field 'Company Name' must have a value");
  // Both limits are allowed: 1990 and 2050 pass, 1989 and 2051 do not. An empty year arrives as 0
  // from Entries and is refused here too.
  if (entries.FiscalYear < 1990 || entries.FiscalYear > 2050)
    Refuse(TNewCompanyEntry::FiscalYear, "Fiscal Year must be between 1990 and 2050");
}

// Checks the two entries of the bank page. It runs when the user leaves that page and again in
// WriteNewCompany.
void CheckNewCompanyBankPage(const TNewCompanyEntries& entries) {
  if (entries.BankName.empty())
    Refuse(TNewCompanyEntry::BankName, "Field 'Bank Name' must have a value");
  if (entries.CurrencyName.empty())
    Refuse(TNewCompanyEntry::CurrencyName, "Field 'Currency Name' must have a value");
  // The bank's own account takes the bank's name, and account names are
  // unique ignoring case: caught here, it would otherwise stop Finish.
  for (const TDefaultAccount& account : kDefaultChart) {
    // The row without a name is the bank's own account, so it is skipped. For example, a bank
    // called "inventory" is refused because of account 8, "Inventory".
    if (account.Name != nullptr && SameText(account.Name, entries.BankName))
      Refuse(TNewCompanyEntry::BankName,
             "Bank Name must differ from the GL account '" + std::string(account.Name) + "'");
  }
}

// Name and rate go together or are both left out. A rate of 7 without a name is refused at the
// name, "GST" with a rate of 0 is refused at the rate, and with neither the page passes and no tax
// row is written.
void CheckNewCompanyTaxPage(const TNewCompanyEntries& entries) {
  if (entries.Rate != 0 && entries.TaxName.empty())
    Refuse(TNewCompanyEntry::TaxName, "Field 'Tax Name' must have a value (if rate entered)");
  if (!entries.TaxName.empty() && entries.Rate == 0)
    Refuse(TNewCompanyEntry::Rate, "Field 'Rate' must have a value (if tax name entered)");
}

// Sets fields without posting, so `company` must already be in insert or edit state. It is shared
// by the wizard's OnNewRecord handler and WriteNewCompany, whose own company table has no such
// handler.
void SetNewCompanyDefaults(TDataSet* company) {
  company->FieldByName("ARInvoiceStyle")->SetAsInteger(0);
  company->FieldByName("ARInvoiceCopies")->SetAsInteger(1);
  company->FieldByName("ApplicationVersion")->SetAsString(kApplicationVersion);
}

// Writes all first rows of the company or, on failure, takes back those already posted and
// rethrows. The company's tables must exist in the named database. The session and database are
// passed in, so it does not depend on the wizard window.
void WriteNewCompany(const TNewCompanyEntries& entries, const std::string& session_name,
                     const std::string& database_name) {
  // The checks run again here, before a table is opened, so a caller that did not go through the
  // wizard's pages is held to the same rules.
  CheckNewCompanyPage(entries);
  CheckNewCompanyBankPage(entries);
  CheckNewCompanyTaxPage(entries);

  // Owns the six tables and frees them however the function is left. They are separate from the
  // wizard's tables, whose pending rows stay untouched.
  TComponent owner;
  TMOVARITable* company = MakeTable(&owner, session_name, database_name, "Company.DAT");
  TMOVARITable* currency = MakeTable(&owner, session_name, database_name, "Currency.DAT");
  TMOVARITable* bank = MakeTable(&owner, session_name, database_name, "Bank.DAT");
  TMOVARITable* accounts = MakeTable(&owner, session_name, database_name, "GLAccnt.DAT");
  TMOVARITable* tax = MakeTable(&owner, session_name, database_name, "Tax.DAT");
  TMOVARITable* warehouse = MakeTable(&owner, session_name, database_name, "Warehse.DAT");
  // Outside the try block, since nothing has been posted yet: a table that fails to open needs no
  // rows taken back.
  for (TMOVARITable* table : {company, currency, bank, accounts, tax, warehouse}) table->Open();

  TWrittenRows written;
  try {
    // Accounts come first because the currency, company, bank and tax rows name them by id. The
    // currency follows, as both the company and the bank refer to it.
    for (const TDefaultAccount& account : kDefaultChart) {
      // Row 1 has no name of its own and takes the bank's: with the bank name "Main Chequing",
      // account "1006" is called "Main Chequing".
      AddGLAccount(accounts, account.Number,
                   account.Name != nullptr ? account.Name : entries.BankName, account.Type,
                   account.Id, account.RetainedEarnings);
      written.Add(accounts, account.Id);
    }

    currency->Append();
    currency->FieldByName("CurrencyID")->SetAsInteger(kCurrencyID);
    currency->FieldByName("CurrencyName")->SetAsString(entries.CurrencyName);
    currency->FieldByName("ARGLAccountID")->SetAsInteger(kReceivablesAccount);
    currency->FieldByName("APGLAccountID")->SetAsInteger(kPayablesAccount);
    currency->FieldByName("ARDiscGLAccountID")->SetAsInteger(kCashDiscountsAccount);
    currency->FieldByName("APDiscGLAccountID")->SetAsInteger(kPurchaseDiscountsAccount);
    // Write-offs start out on the same account as customer discounts, id 5, "Cash Discounts".
    currency->FieldByName("DfltWriteOffGLAccountID")->SetAsInteger(kCashDiscountsAccount);
    currency->Post();
    written.Add(currency, kCurrencyID);

    company->Append();
    // Called directly because this table has no OnNewRecord handler. It comes before the other
    // fields, so a value set below would win over a default.
    SetNewCompanyDefaults(company);
    company->FieldByName("CompanyNo")->SetAsInteger(1);
    company->FieldByName("CompanyName")->SetAsString(entries.CompanyName);
    company->FieldByName("AddressLine1")->SetAsString(entries.AddressLine1);
    company->FieldByName("AddressLine2")->SetAsString(entries.AddressLine2);
    company->FieldByName("AddressLine3")->SetAsString(entries.AddressLine3);
    company->FieldByName("FiscalYear")->SetAsInteger(entries.FiscalYear);
    company->FieldByName("APInvPONumbers")->SetAsBoolean(false);
    company->FieldByName("APInvDescriptions")->SetAsBoolean(false);
    company->FieldByName("DfltSalesGLAccountID")->SetAsInteger(kSalesAccount);
    company->FieldByName("DfltCOGSGLAccountID")->SetAsInteger(kCOGSAccount);
    company->FieldByName("DfltInventoryGLAccountID")->SetAsInteger(kInventoryAccount);
    company->FieldByName("DefaultCurrencyID")->SetAsInteger(kCurrencyID);
    company->Post();
    // The 1 is the CompanyNo set above, the key by which Remove looks for the row.
    written.Add(company, 1);

    bank->Append();
    bank->FieldByName("BankID")->SetAsInteger(kBankID);
    bank->FieldByName("BankName")->SetAsString(entries.BankName);
    bank->FieldByName("BankGLAccountID")->SetAsInteger(kBankAccount);
    bank->FieldByName("CurrencyID")->SetAsInteger(kCurrencyID);
    bank->Post();
    written.Add(bank, kBankID);

    // Testing the name is enough: CheckNewCompanyTaxPage has already made sure that a name comes
    // with a rate other than 0.
    if (!entries.TaxName.empty()) {
      tax->Append();
      tax->FieldByName("TaxID")->SetAsInteger(kTaxID);
      tax->FieldByName("TaxName")->SetAsString(entries.TaxName);
      // Stored as the percentage typed: 7 is written as 7, not as 0.07.
      tax->FieldByName("Rate")->SetAsFloat(entries.Rate);
      tax->FieldByName("TaxCode")->SetAsString("T");
      tax->FieldByName("TaxDescription")->SetAsString(entries.TaxName);
      tax->FieldByName("TaxGLAccountID")->SetAsInteger(kSalesTaxAccount);
      tax->Post();
      written.Add(tax, kTaxID);
    }

    warehouse->Append();
    warehouse->FieldByName("WarehouseID")->SetAsInteger(kWarehouseID);
    warehouse->FieldByName("WarehouseName")->SetAsString(kWarehouseName);
    warehouse->Post();
    written.Add(warehouse, kWarehouseID);
  } catch (...) {
    // Remove does not throw, so the exception being handled stays the one that is rethrown below.
    written.Remove();
    // Flushes the deletions as well. Each table has its own try, so a failure in one neither skips
    // the others nor replaces the original error.
    for (TMOVARITable* table : {company, currency, bank, accounts, tax, warehouse}) {
      try {
        table->FlushBuffers();
      } catch (...) {
      }
    }
    throw;
  }

  for (TMOVARITable* table : {company, currency, bank, accounts, tax, warehouse})
    table->FlushBuffers();
}

// ---- the window ----

namespace {

// Values of page_. Next and Back step through them in this order, and ShowPage uses them to decide
// which panel is visible.
constexpr int kPageCompany = 0;
constexpr int kPageBank = 1;
constexpr int kPageTax = 2;
constexpr int kPageFinish = 3;

// `owner` frees the label and `parent` displays it. The height is fixed at one line of 16 pixels,
// so a caption that wraps needs its bounds set again afterwards.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* name,
                  const std::string& caption, int left, int top, int width) {
  auto* label = new TLabel(owner);
  label->SetName(name);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(left, top, width, 16);
  return label;
}

// Makes an edit bound to one field, so what is typed goes into the pending row of `source`. All
// edits start at 120, just right of labels that run from 16 to 116. Callers pass a top 4 pixels
// above that of the label beside it, such as 44 for a label at 48.
TDBEdit* MakeEdit(TComponent* owner, TWinControl* parent, const char* name, TDataSource* source,
                  const char* field, const char* hint, int top, int width) {
  auto* edit = new TDBEdit(owner);
  edit->SetName(name);
  edit->SetParent(parent);
  edit->SetDataSource(source);
  edit->SetDataField(field);
  edit->SetHint(hint);
  edit->SetShowHint(true);
  edit->SetBounds(120, top, width, 21);
  return edit;
}

// Each page fills the same client area, so the pages lie on top of one another and ShowPage must
// leave only one visible.
TPanel* MakePage(TComponent* owner, TWinControl* parent, const char* name) {
  auto* panel = new TPanel(owner);
  panel->SetName(name);
  panel->SetParent(parent);
  panel->SetBevelOuter(TPanelBevel::bvNone);
  panel->SetAlign(TAlign::alClient);
  return panel;
}

}  // namespace

// Builds the components and connects the handlers, but opens no table. Opening and filling the
// rows is left to FormCreate, and choosing the first page to FormShow.
TfrmGettingStarted::TfrmGettingStarted(TComponent* owner) : TForm(owner) {
  SetName("frmGettingStarted");
  SetCaption("New Company Wizard");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(440, 250);

  // Makes a table owned by the form and bound to the session and database of the open company. The
  // component name is given here because MakeTable sets none.
  auto table = [this](const char* name, const char* table_name) {
    TMOVARITable* t = MakeTable(this, kCompanySessionName, kCompanyDatabaseName, table_name);
    t->SetName(name);
    return t;
  };
  tblCompany = table("tblCompany", "Company.DAT");
  tblCurrency = table("tblCurrency", "Currency.DAT");
  tblBank = table("tblBank", "Bank.DAT");
  tblGLAccnt = table("tblGLAccnt", "GLAccnt.DAT");
  tblTax = table("tblTax", "Tax.DAT");
  tblWarehse = table("tblWarehse", "Warehse.DAT");
  // Must be connected before FormCreate calls Insert on this table, as that is when the handler
  // supplies the defaults.
  tblCompany->OnNewRecord = [this](TDataSet* d) { tblCompanyNewRecord(d); };

  auto source = [this](const char* name, TDataSet* data_set) {
    auto* s = new TDataSource(this);
    s->SetName(name);
    s->SetDataSet(data_set);
    return s;
  };
  dsCompany = source("dsCompany", tblCompany);
  dsCurrency = source("dsCurrency", tblCurrency);
  dsBank = source("dsBank", tblBank);
  dsTax = source("dsTax", tblTax);

  // The bottom bar first, so that the pages fill what is left above it.
  PanelButtons = new TPanel(this);
  PanelButtons->SetName("PanelButtons");
  PanelButtons->SetParent(this);
  PanelButtons->SetBevelOuter(TPanelBevel::bvNone);
  PanelButtons->SetHeight(40);
  PanelButtons->SetAlign(TAlign::alBottom);

  btnBack = new TButton(this);
  btnBack->SetName("btnBack");
  btnBack->SetParent(PanelButtons);
  btnBack->SetCaption("< &Back");
  btnBack->SetBounds(192, 8, 75, 25);

  btnNext = new TButton(this);
  btnNext->SetName("btnNext");
  btnNext->SetParent(PanelButtons);
  btnNext->SetCaption("&Next >");
  // Enter presses this button, which takes the user forward from any edit. ShowPage changes its
  // caption to "&Finish" on the last page.
  btnNext->SetDefault(true);
  btnNext->SetBounds(270, 8, 75, 25);

  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(PanelButtons);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  // Needs no click handler: the modal result ends ShowModal, and FormClose then drops the pending
  // rows.
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(356, 8, 75, 25);

  PanelCompany = MakePage(this, this, "PanelCompany");
  lblCompanyHeading = MakeLabel(this, PanelCompany, "lblCompanyHeading",
                                "Please enter your company information...", 16, 12, 400);
  MakeLabel(this, PanelCompany, "lblCompanyName", "Company Name:", 16, 48, 100);
  txtCompanyName = MakeEdit(this, PanelCompany, "txtCompanyName", dsCompany, "CompanyName",
                            "The name of your company", 44, 290);
  MakeLabel(this, PanelCompany, "lblAddress", "Address:", 16, 76, 100);
  txtAddressLine1 = MakeEdit(this, PanelCompany, "txtAddressLine1", dsCompany, "AddressLine1",
                             "The address of your company", 72, 250);
  txtAddressLine2 = MakeEdit(this, PanelCompany, "txtAddressLine2", dsCompany, "AddressLine2",
                             "The address of your company", 96, 250);
  txtAddressLine3 = MakeEdit(this, PanelCompany, "txtAddressLine3", dsCompany, "AddressLine3",
                             "The address of your company", 120, 250);
  MakeLabel(this, PanelCompany, "lblFiscalYear", "Fiscal Year:", 16, 152, 100);
  txtFiscalYear =
      MakeEdit(this, PanelCompany, "txtFiscalYear", dsCompany, "FiscalYear",
               "Current Fiscal Year: the calendar year of your last fiscal period", 148, 60);

  PanelCurrency = MakePage(this, this, "PanelCurrency");
  lblBankHeading =
      MakeLabel(this, PanelCurrency, "lblBankHeading", "Your main bank account is...", 16, 12, 400);
  MakeLabel(this, PanelCurrency, "lblBankName", "Bank Name:", 16, 48, 100);
  txtBankName = MakeEdit(this, PanelCurrency, "txtBankName", dsBank, "BankName",
                         "The name of your main bank account", 44, 290);
  MakeLabel(this, PanelCurrency, "lblCurrency", "Currency:", 16, 76, 100);
  txtCurrencyName = MakeEdit(this, PanelCurrency, "txtCurrencyName", dsCurrency, "CurrencyName",
                             "The currency of your main bank account", 72, 160);

  panelTax = MakePage(this, this, "panelTax");
  lblTaxHeading = MakeLabel(this, panelTax, "lblTaxHeading",
                            "Sales tax you collect (if applicable)...", 16, 12, 400);
  MakeLabel(this, panelTax, "lblTaxName", "Tax Name:", 16, 48, 100);
  txtTaxName = MakeEdit(this, panelTax, "txtTaxName", dsTax, "TaxName",
                        "Tax Name  (example: GST or VAT)", 44, 160);
  MakeLabel(this, panelTax, "lblRate", "Rate %:", 16, 76, 100);
  txtRate = MakeEdit(this, panelTax, "txtRate", dsTax, "Rate", "Tax Rate %  (example: 7)", 72, 60);

  PanelFinish = MakePage(this, this, "PanelFinish");
  // The caption ends in a space on purpose: FormCreate appends the application title and a full
  // stop.
  lblFinish =
      MakeLabel(this, PanelFinish, "lblFinish",
                "You have now entered all the basic information to begin using ", 16, 12, 408);
  lblFinish->SetWordWrap(true);
  // Replaces the single-line height from MakeLabel with room for the wrapped text; the two labels
  // below do the same.
  lblFinish->SetBounds(16, 12, 408, 36);
  lblChart = MakeLabel(this, PanelFinish, "lblChart",
                       "A sample chart of accounts will now be added. You can add, modify, or "
                       "delete GL accounts to suit the needs of your company. ",
                       16, 60, 408);
  lblChart->SetWordWrap(true);
  lblChart->SetBounds(16, 60, 408, 48);
  lblMore = MakeLabel(this, PanelFinish, "lblMore",
                      "You can also add more bank accounts, currencies, and taxes.  See on-line "
                      "Help.",
                      16, 120, 408);
  lblMore->SetWordWrap(true);
  lblMore->SetBounds(16, 120, 408, 36);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnNext->OnClick = [this](TObject* s) { btnNextClick(s); };
  btnBack->OnClick = [this](TObject* s) { btnBackClick(s); };
}

// Opens the tables and puts the four the user fills in into insert state, so that the bound edits
// have a row to write to. The company's tables must already exist.
void TfrmGettingStarted::FormCreate(TObject*) {
  UseDesktopFont();
  lblFinish->SetCaption(lblFinish->Caption() + ApplicationTitle() + ".");
  for (TMOVARITable* table : {tblCompany, tblCurrency, tblBank, tblGLAccnt, tblTax, tblWarehse})
    table->Open();
  // The fields the window asks for, checked by the dataset on any post.
  for (const char* name : {"CompanyNo", "CompanyName", "FiscalYear"})
    tblCompany->FieldByName(name)->Required = true;
  tblBank->FieldByName("BankName")->Required = true;
  tblBank->FieldByName("CurrencyID")->Required = true;

  int year = 0, month = 0, day = 0;
  // Suggests the current calendar year as the fiscal year. The user can change it, and
  // CheckNewCompanyPage tests whatever is left there.
  DecodeDate(ClockToday(), year, month, day);
  // Triggers tblCompanyNewRecord, so the defaults are in the row before the fields below are set.
  // The row stays pending for as long as the window is open.
  tblCompany->Insert();
  tblCompany->FieldByName("CompanyNo")->SetAsInteger(1);
  tblCompany->FieldByName("FiscalYear")->SetAsInteger(year);
  tblCompany->FieldByName("APInvPONumbers")->SetAsBoolean(false);
  tblCompany->FieldByName("APInvDescriptions")->SetAsBoolean(false);
  tblCurrency->Insert();
  tblCurrency->FieldByName("CurrencyID")->SetAsInteger(kCurrencyID);
  tblCurrency->FieldByName("CurrencyName")->SetAsString("US Dollars");
  tblBank->Insert();
  tblBank->FieldByName("BankID")->SetAsInteger(kBankID);
  // Inserted even though the tax is optional: the edits need a row, and one left blank leads to no
  // tax record.
  tblTax->Insert();
  tblTax->FieldByName("TaxID")->SetAsInteger(kTaxID);
}

void TfrmGettingStarted::tblCompanyNewRecord(TDataSet* DataSet) {
  SetNewCompanyDefaults(DataSet);
}

void TfrmGettingStarted::FormShow(TObject*) {
  ShowPage(kPageCompany, txtCompanyName);
}

// Runs after a successful Finish as well as after Cancel. Either way the window's own rows are
// only carriers and are dropped; the real ones were posted through other tables.
void TfrmGettingStarted::FormClose(TObject*, TCloseAction& Action) {
  // Rows still in insert state are dropped: Cancel writes nothing.
  for (TMOVARITable* table : {tblCompany, tblCurrency, tblBank, tblTax}) {
    // Only a table that is open and has a pending row is cancelled, so closing also works if
    // FormCreate stopped halfway.
    if (table->Active() &&
        (table->State() == TDataSetState::dsInsert || table->State() == TDataSetState::dsEdit))
      table->Cancel();
  }
  // The form is freed once it has closed, so no code may use the pointer after ShowModal returns.
  Action = TCloseAction::caFree;
}

// The one place that changes page_, which keeps it in step with the visible panel and the buttons.
// `focus` may be nullptr when the caller sets the focus itself, as btnNextClick does after a
// refusal at Finish.
void TfrmGettingStarted::ShowPage(int page, TWinControl* focus) {
  page_ = page;
  PanelCompany->SetVisible(page == kPageCompany);
  PanelCurrency->SetVisible(page == kPageBank);
  panelTax->SetVisible(page == kPageTax);
  PanelFinish->SetVisible(page == kPageFinish);
  btnBack->SetEnabled(page != kPageCompany);
  btnNext->SetCaption(page == kPageFinish ? "&Finish" : "&Next >");
  // Comes after the panels have been switched, because a control on a hidden page cannot take the
  // focus.
  if (focus != nullptr && focus->CanFocus()) focus->SetFocus();
}

// Moves the focus to the edit of `entry`. Its page must already be showing; otherwise CanFocus is
// false and nothing happens.
void TfrmGettingStarted::FocusEntry(TNewCompanyEntry entry) {
  TWinControl* control = nullptr;
  switch (entry) {
    case TNewCompanyEntry::CompanyName:
      control = txtCompanyName;
      break;
    case TNewCompanyEntry::FiscalYear:
      control = txtFiscalYear;
      break;
    case TNewCompanyEntry::BankName:
      control = txtBankName;
      break;
    case TNewCompanyEntry::CurrencyName:
      control = txtCurrencyName;
      break;
    case TNewCompanyEntry::TaxName:
      control = txtTaxName;
      break;
    case TNewCompanyEntry::Rate:
      control = txtRate;
      break;
  }
  if (control != nullptr && control->CanFocus()) control->SetFocus();
}

// Collects the entries from the pending rows, not from the edits. Text still being typed is missed
// unless its edit has lost the focus first, which btnNextClick sees to.
TNewCompanyEntries TfrmGettingStarted::Entries() const {
  auto text = [](TDataSet* table, const char* name) {
    return table->FieldByName(name)->AsString();
  };
  TNewCompanyEntries entries;
  entries.CompanyName = text(tblCompany, "CompanyName");
  entries.AddressLine1 = text(tblCompany, "AddressLine1");
  entries.AddressLine2 = text(tblCompany, "AddressLine2");
  entries.AddressLine3 = text(tblCompany, "AddressLine3");
  TField* year = tblCompany->FieldByName("FiscalYear");
  // An empty year becomes 0, which lies outside the allowed range, so CheckNewCompanyPage refuses
  // it.
  entries.FiscalYear = year->IsNull() ? 0 : year->AsInteger();
  entries.BankName = text(tblBank, "BankName");
  entries.CurrencyName = text(tblCurrency, "CurrencyName");
  entries.TaxName = text(tblTax, "TaxName");
  TField* rate = tblTax->FieldByName("Rate");
  // An empty rate becomes 0, which the tax check treats as no rate entered.
  entries.Rate = rate->IsNull() ? 0 : rate->AsFloat();
  return entries;
}

void TfrmGettingStarted::btnNextClick(TObject*) {
  // Leaving the edit hands a value still being typed to its field.
  if (btnNext->CanFocus()) btnNext->SetFocus();
  // A check that fails throws before ShowPage is reached, so the user stays on the page with the
  // refused entry.
  try {
    switch (page_) {
      case kPageCompany:
        CheckNewCompanyPage(Entries());
        ShowPage(kPageBank, txtBankName);
        break;
      case kPageBank:
        CheckNewCompanyBankPage(Entries());
        ShowPage(kPageTax, txtTaxName);
        break;
      case kPageTax:
        CheckNewCompanyTaxPage(Entries());
        // The last page has no edits, so the focus goes to the button and Enter finishes.
        ShowPage(kPageFinish, btnNext);
        break;
      // The finish page: the real writing starts here.
      default:
        Finish();
        break;
    }
  } catch (const ENewCompanyEntry& e) {
    // A refused entry is shown on its own page, where it can be mended.
    if (page_ == kPageFinish) {
      // Picks the page from the entry: company name and fiscal year belong to the first, tax name
      // and rate to the third, and what remains, bank and currency name, to the second. This is
      // needed only at Finish, since each earlier page checks nothing but its own entries.
      const bool company =
          e.Entry == TNewCompanyEntry::CompanyName || e.Entry == TNewCompanyEntry::FiscalYear;
      const bool tax = e.Entry == TNewCompanyEntry::TaxName || e.Entry == TNewCompanyEntry::Rate;
      ShowPage(company ? kPageCompany : tax ? kPageTax : kPageBank, nullptr);
    }
    // After ShowPage, so that the edit is visible and can take the focus.
    FocusEntry(e.Entry);
    // Passed on because nothing here shows the message to the user.
    throw;
  }
}

// Closes the window only as its last step: if writing throws, the modal result stays unset and the
// wizard remains open with its entries.
void TfrmGettingStarted::Finish() {
  WriteNewCompany(Entries(), kCompanySessionName, kCompanyDatabaseName);
  // The row was posted through another table component, so the main window's table is refreshed to
  // show the new name. That table is nullptr until it has been handed to the main window, and it
  // may be closed.
  if (frmKT7 != nullptr && frmKT7->tblCompany != nullptr && frmKT7->tblCompany->Active())
    frmKT7->tblCompany->Refresh();
  SetModalResult(mrOk);
}

// Goes back without checking anything. What was typed stays in the pending rows and is checked
// when Next leaves the page again.
void TfrmGettingStarted::btnBackClick(TObject*) {
  switch (page_) {
    case kPageFinish:
      ShowPage(kPageTax, txtTaxName);
      break;
    case kPageTax:
      ShowPage(kPageBank, txtBankName);
      break;
    case kPageBank:
      ShowPage(kPageCompany, txtCompanyName);
      break;
    // The first page has nothing before it; ShowPage also disables the button there.
    default:
      break;
  }
}

// Shows the wizard with `company_name` already filled in and returns when it is closed. The caller
// is not told whether the user finished or cancelled.
void ShowNewCompanyWizard(const std::string& company_name) {
  TfrmGettingStarted* wizard = nullptr;
  {
    // Lives only in this block, so the wait cursor is gone before the user starts typing.
    HourglassCursor wait;
    wizard = CreateForm<TfrmGettingStarted>(Application);
    // Relies on FormCreate having put the company row into insert state, so it can only follow
    // CreateForm.
    wizard->tblCompany->FieldByName("CompanyName")->SetAsString(company_name);
  }
  wizard->ShowModal();
}

}  // namespace kt7
