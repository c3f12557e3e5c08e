// The currency list and editor on the set-up list pattern, with six ledger
// account entries. Relies on the lookups module's bank, vendor and customer
// tables for the delete checks.
#include "app/shell/currencies.h"

#include <vector>

#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_reports.h"
#include "platform/ui/application.h"

namespace kt7 {

// Lists the currencies and edits one at a time, refusing to delete a currency that is still
// referred to and to save one whose accounts are incomplete or gone. The list form opens the
// editor through CreateEditor and asks DeleteRefusal about a delete. The editor builds one account
// entry for each value of its Account enum, and the checks, the fitting and the number display all
// work through that array. RequiredChecks looks for blank entries, MemberBeforePost for accounts
// that have vanished from the ledger.
TfrmCurrencies::TfrmCurrencies(TComponent* owner)
    : TSetupListForm(owner, {"frmCurrencies", "Currencies", 430, "Currencies &Help", "Currency.DAT",
                             "CurrencyName1", "CurrencyID"}) {
  tblCurrency = Table();
  tblCurrency->SetName("tblCurrency");
  dsCurrency = Source();
  dsCurrency->SetName("dsCurrency");
  AddColumn("CurrencyName", "Name", 146);
  AddColumn("ExchangeRate", "Exchange Rate", 86);
}

TSetupEditorForm* TfrmCurrencies::CreateEditor() {
  return CreateForm<TfrmCurrency>(Application);
}

std::string TfrmCurrencies::RecordName() {
  return tblCurrency->FieldByName("CurrencyName")->AsString();
}

// Returns the first reason found, in the order bank, vendor, customer, or empty text when no table
// refers to the currency.
std::string TfrmCurrencies::DeleteRefusal() {
  const Variant id = tblCurrency->FieldByName("CurrencyID")->Value();
  const std::pair<TMOVARITable*, const char*> checks[] = {
      {dmLookUps->tblBank, "Bank(s) exist for this currency"},
      {dmLookUps->tblVendor, "Vendor(s) exist for this currency"},
      {dmLookUps->tblCustomer, "Customer(s) exist for this currency"}};
  for (const auto& [table, reason] : checks) {
    // A lookup table may not have been opened yet; it is opened here and left open.
    if (!table->Active()) table->Open();
    // A hit moves the cursor of the lookups module's own table, so code that shares it must not
    // count on its position after this check.
    if (table->Locate("CurrencyID", id, {})) return reason;
  }
  return {};
}

void TfrmCurrencies::PreviewReport() {
  PreviewSetupReport<TrptCurrencies>();
}

TfrmCurrency::TfrmCurrency(TComponent* owner)
    : TSetupEditorForm(owner, {"Currency", 430, "Currency", "CurrencyID", "New Currency",
                               "Currency Name must be unique"}) {
  tblCurrency = Table();
  tblCurrency->SetName("tblCurrency");
  dsCurrency = Source();
  dsCurrency->SetName("dsCurrency");
  AddSchemaFields(tblCurrency, "Currency");
  SetClientSize(470, 250);
  editCurrencyName = AddEdit(TabSheet1, "editCurrencyName", "Name:", "CurrencyName", 10, 100, 160);
  editExchangeRate =
      AddEdit(TabSheet1, "editExchangeRate", "Exchange Rate:", "ExchangeRate", 36, 100, 80);
  editExchangeRate->SetHint("Factor by which to multiply foreign amount");
  editExchangeRate->SetShowHint(true);

  TabSheet2 = new TTabSheet(this);
  TabSheet2->SetName("TabSheet2");
  TabSheet2->SetCaption("GL Accounts");
  TabSheet2->SetPageControl(PageControl1);
  // The rows must stay in the order of the Account enum: the loop below fills Accounts by
  // position, while the checks pick entries by enum name. Swapping two rows would test and report
  // the wrong account.
  const TGLAccountEntry::Settings accounts[kAccountCount] = {
      {"APGLAccount", "Accounts Payable:", "APGLAccountID", "APGLAccount"},
      {"APDiscGLAccount", "AP Discounts:", "APDiscGLAccountID", "APDiscGLAccount"},
      {"ARGLAccount", "Accounts Receivable:", "ARGLAccountID", "ARGLAccount"},
      {"ARDiscGLAccount", "AR Discounts:", "ARDiscGLAccountID", "ARDiscGLAccount"},
      {"DfltWriteOffGLAccount", "Default AR Write-offs:", "DfltWriteOffGLAccountID",
       "DfltWriteOffGLAccount"},
      {"GainLossExchangeGLAccount", "Gain/Loss on Exchange:", "GainLossExchangeGLAccntID",
       "GainLossExchangeGLAccount"}};
  // Entries stand 28 pixels apart, the first at 10 and the last, kGainLoss with index 5, at 10 +
  // 28 * 5 = 150.
  for (int a = 0; a < kAccountCount; ++a)
    Accounts[a] = std::make_unique<TGLAccountEntry>(this, TabSheet2, dsCurrency, btnCancel,
                                                    accounts[a], 10 + 28 * a, 130);
  Accounts[kGainLoss]->Edit->SetHint("Gain/Loss on Foreign Exchange");
  Accounts[kGainLoss]->Edit->SetShowHint(true);
}

// The handler is detached before the account entries are destroyed, so a data change raised during
// the rest of the teardown cannot reach them.
TfrmCurrency::~TfrmCurrency() {
  Source()->OnDataChange = nullptr;
}

void TfrmCurrency::MemberCreate() {
  LookupAccounts();
  // The account lists and the name show the longest name their fields hold
  // at the desktop's font; the window then widens to them.
  UseDesktopFont();
  std::vector<TGLAccountEntry*> entries;
  // The vector only borrows the entries for the fitting; Accounts keeps ownership.
  for (const auto& entry : Accounts) entries.push_back(entry.get());
  FitAccountEntries(entries);
  FitBoxToField(editCurrencyName);
}

void TfrmCurrency::MemberRefresh() {
  LookupAccounts()->Refresh();
}

std::string TfrmCurrency::RecordCaption() {
  return tblCurrency->FieldByName("CurrencyName")->AsString();
}

void TfrmCurrency::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editCurrencyName, "Currency Name");
  if (Accounts[kAP]->Empty()) RefuseEmpty(Accounts[kAP]->Edit, "AP Account");
  // Only a rate of exactly 0 excuses a blank gain/loss account. A rate of 1 still demands one,
  // although ConvertToDomestic converts nothing at 1.
  if (tblCurrency->FieldByName("ExchangeRate")->AsFloat() != 0 && Accounts[kGainLoss]->Empty())
    Refuse(Accounts[kGainLoss]->Edit,
           "Field 'Gain/Loss Exchange Account' must have a value if rate is entered");
  if (Accounts[kAR]->Empty()) RefuseEmpty(Accounts[kAR]->Edit, "AR Account");
  if (Accounts[kAPDisc]->Empty()) RefuseEmpty(Accounts[kAPDisc]->Edit, "AP Discounts GL Account");
  if (Accounts[kARDisc]->Empty()) RefuseEmpty(Accounts[kARDisc]->Edit, "AR Discounts GL Account");
}

// An account chosen earlier may have been deleted since, so being filled in is not enough: each
// entry is looked up again before the record is posted.
void TfrmCurrency::MemberBeforePost() {
  for (const Account a : {kAP, kAPDisc, kAR, kARDisc, kWriteOff, kGainLoss}) {
    const TGLAccountEntry& entry = *Accounts[a];
    const bool optional = a == kWriteOff || a == kGainLoss;
    // A blank optional entry has nothing to look up. Whether the gain/loss account may be blank
    // depends on the rate, which RequiredChecks tests.
    if (optional && entry.Empty()) continue;
    if (!entry.AccountExists()) Refuse(entry.Edit, "GL Account no longer exists");
  }
}

// The changed field is ignored: all six numbers are shown anew, whichever field or record changed.
void TfrmCurrency::MemberDataChange(TField*) {
  for (auto& entry : Accounts) entry->ShowNumber();
}

}  // namespace kt7
