// The bank list and editor on the set-up list pattern, with one ledger
// account entry and a currency choice. Relies on the list's own cheque and
// payment tables for the delete checks and on the lookups module's currency
// and account tables.
#include "app/payables/banks.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/vendor_rules.h"
#include "app/payables/bank_rules.h"
#include "app/payables/payables_reports.h"
#include "app/shell/lookups.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Supplies the bank list and its editor on top of the shared set-up forms. The list adds a
// currency name looked up from CurrencyID, checks cheques and payments through its own read-only
// tables before a delete, and opens the bank book or reconciliation on its current row. The editor
// binds name, account and currency to one Bank record: changing the currency is validated at once,
// while RequiredChecks looks for empty entries and MemberBeforePost for a currency or account that
// has disappeared. Both forms rely on the currency table of the lookups module being open.
TMOVARITable* CheckTable(TComponent* owner, const char* name, const char* table_name) {
  TMOVARITable* table = NewPayablesTable(owner, name, table_name);
  table->SetReadOnly(true);
  return table;
}

// Called by both forms, since either may be the first to need the table; one that is already open
// keeps its position.
void OpenLookupCurrencies() {
  if (!dmLookUps->tblCurrency->Active()) dmLookUps->tblCurrency->Open();
}

}  // namespace

TfrmBanks::TfrmBanks(TComponent* owner)
    : TSetupListForm(
          owner, {kBanksWindow, "Banks", 420, "Banks &Help", "Bank.DAT", "BankName1", "BankID"}) {
  // The same table the base form made, under a name of its own; the list does not create a second
  // one.
  tblBank = Table();
  tblBank->SetName("tblBank");
  dsBank = Source();
  dsBank->SetName("dsBank");
  // The lookup field added below reads from this table, so it is opened first.
  OpenLookupCurrencies();
  AddSchemaFields(tblBank, "Bank");
  AddLookupField(tblBank, "CurrencyName", ftString, 40, dmLookUps->tblCurrency, "CurrencyID",
                 "CurrencyName");
  tblAPCheq = CheckTable(this, "tblAPCheq", "APCheq.DAT");
  tblARPmt = CheckTable(this, "tblARPmt", "ARPmt.DAT");
  AddColumn("BankName", "Name", 174);
  AddColumn("CurrencyName", "Currency", 132);

  mnuBankBook = NewItem(this, mnuView, "mnuBankBook", "&Bank Book");
  mnuBankRec = NewItem(this, mnuView, "mnuBankRec", "Bank Re&conciliation");
  // Refresh stays last in the View menu.
  mnuView->Remove(mnuRefresh);
  mnuView->Add(mnuRefresh);
  popBankBook = AddPopupItem("popBankBook", "Bank Book");
  popBankRec = AddPopupItem("popBankRec", "Bank Reconciliation");
  // The main menu and the popup item share one handler, so the two cannot drift apart.
  for (TMenuItem* item : {mnuBankBook, popBankBook})
    item->OnClick = [this](TObject* s) { mnuBankBookClick(s); };
  for (TMenuItem* item : {mnuBankRec, popBankRec})
    item->OnClick = [this](TObject* s) { mnuBankRecClick(s); };
  // Keeps the handler the base form installed and runs it first; assigning OnShow alone would drop
  // the base form's own show step.
  const TNotifyEvent show = OnShow;
  OnShow = [this, show](TObject* s) {
    show(s);
    UpdateBankCommands();
  };
  // Sets the state once at creation; the OnShow handler repeats it, so a window registered later
  // is noticed the next time the list is shown.
  UpdateBankCommands();
}

void TfrmBanks::UpdateBankCommands() {
  const bool book = WindowClassRegistered(kBankBookWindow);
  const bool rec = WindowClassRegistered(kBankRecWindow);
  mnuBankBook->SetEnabled(book);
  popBankBook->SetEnabled(book);
  mnuBankRec->SetEnabled(rec);
  popBankRec->SetEnabled(rec);
}

TSetupEditorForm* TfrmBanks::CreateEditor() {
  return CreateForm<TfrmBank>(Application);
}

std::string TfrmBanks::RecordName() {
  return tblBank->FieldByName("BankName")->AsString();
}

// Cheques are looked at before payments, so a bank with both is refused on account of its cheques.
std::string TfrmBanks::DeleteRefusal() {
  return BankDeleteRefusal(*tblAPCheq, *tblARPmt, tblBank->FieldByName("BankID")->Value());
}

void TfrmBanks::PreviewReport() {
  PreviewSetupReport<TrptBanks>();
}

// With a current row the opened window is moved to that bank through LocateKey, which for the
// reconciliation ends in SetBankID. With an empty list it is asked for its default bank instead. A
// window that lacks the interface in question simply opens as it is.
void TfrmBanks::OpenBankWindow(const char* name, const char* right, const char* title) {
  const bool has_bank = !tblBank->IsEmpty();
  const Variant bank_id = has_bank ? tblBank->FieldByName("BankID")->Value() : Variant();
  TForm* form = FindOrCreateForm(name, right, title);
  // No window was found or made, so there is nothing to position.
  if (form == nullptr) return;
  if (has_bank) {
    if (auto* browse = dynamic_cast<TBrowseWindow*>(form)) browse->LocateKey(bank_id);
  } else if (auto* bank = dynamic_cast<TBankWindow*>(form)) {
    bank->SetDefaultBankID();
  }
}

void TfrmBanks::mnuBankBookClick(TObject*) {
  OpenBankWindow(kBankBookWindow, "BankBook", "Bank Book");
}

void TfrmBanks::mnuBankRecClick(TObject*) {
  OpenBankWindow(kBankRecWindow, "BankRec", "Bank Reconciliation");
}

TfrmBank::TfrmBank(TComponent* owner)
    : TSetupEditorForm(owner,
                       {"Bank", 420, "Bank", "BankID", "New Bank", "Bank Name must be unique"}) {
  tblBank = Table();
  tblBank->SetName("tblBank");
  dsBank = Source();
  dsBank->SetName("dsBank");
  AddSchemaFields(tblBank, "Bank");
  qryAPCheq = new TMOVARIQuery(this);
  qryAPCheq->SetName("qryAPCheq");
  qryAPCheq->SetSessionName(kCompanySessionName);
  qryAPCheq->SetDatabaseName(kCompanyDatabaseName);
  // Used by the currency check; the :BankID parameter stands for the bank being edited.
  qryAPCheq->SQL().SetText("SELECT COUNT(*) FROM APCheq\nWHERE BankID=:BankID");
  SetClientSize(430, 160);
  editBankName = AddEdit(TabSheet1, "editBankName", "Name:", "BankName", 10, 80, 240);
  // The entry object is owned here, while the three pointers copied from it below are plain
  // shortcuts, valid only as long as it lives.
  BankGLAccount = std::make_unique<TGLAccountEntry>(
      this, TabSheet1, dsBank, btnCancel,
      TGLAccountEntry::Settings{"BankGLAccount", "GL Account:", "BankGLAccountID", "BankGLAccount"},
      38, 80);
  editBankGLAccount = BankGLAccount->Edit;
  cboBankGLAccount = BankGLAccount->Combo;
  btnBankGLAccount = BankGLAccount->Button;

  auto* label = new TLabel(this);
  label->SetParent(TabSheet1);
  label->SetCaption("Currency:");
  label->SetBounds(8, 70, 80, 16);
  cboCurrency = new TDBLookupComboBox(this);
  cboCurrency->SetName("cboCurrency");
  cboCurrency->SetParent(TabSheet1);
  cboCurrency->SetBounds(92, 66, 200, 22);
  // Two sources are at work: the choice is written to CurrencyID of the bank record, while the
  // names offered come from the lookups module.
  cboCurrency->SetDataSource(dsBank);
  cboCurrency->SetDataField("CurrencyID");
  cboCurrency->SetListSource(dmLookUps->dsCurrency);
  cboCurrency->SetKeyField("CurrencyID");
  cboCurrency->SetListField("CurrencyName");
  label->SetFocusControl(cboCurrency);
  btnCurrency = new TButton(this);
  btnCurrency->SetName("btnCurrency");
  btnCurrency->SetParent(TabSheet1);
  btnCurrency->SetCaption("...");
  btnCurrency->SetBounds(296, 66, 22, 22);
  // Decided once, when the editor is built; a currency window registered afterwards does not
  // enable the button of this editor.
  btnCurrency->SetEnabled(WindowClassRegistered("frmCurrencies"));

  // Checked when the field changes rather than at saving, so a refused currency is reported while
  // the user is still on it.
  tblBank->FieldByName("CurrencyID")->OnValidate = [this](TField* f) {
    tblBankCurrencyIDValidate(f);
  };
  cboCurrency->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    cboCurrencyKeyDown(s, k, sh);
  };
  btnCurrency->OnClick = [this](TObject* s) { btnCurrencyClick(s); };
}

// MemberDataChange uses BankGLAccount, which is destroyed right after this body, so the data
// source must stop notifying first.
TfrmBank::~TfrmBank() {
  Source()->OnDataChange = nullptr;
}

void TfrmBank::MemberCreate() {
  OpenLookupCurrencies();
  LookupAccounts();
  // The account's number and name show whole at the desktop's font, however
  // long; the window then widens to them.
  UseDesktopFont();
  FitAccountEntries({BankGLAccount.get()});
}

// Relies on MemberCreate having opened the currency table, as Refresh needs it open.
void TfrmBank::MemberRefresh() {
  dmLookUps->tblCurrency->Refresh();
  LookupAccounts()->Refresh();
}

void TfrmBank::tblBankCurrencyIDValidate(TField*) {
  // A bank still being inserted has no cheques yet, so its currency may change freely until it is
  // first saved.
  if (tblBank->State() == dsInsert) return;
  if (CountsAny(*qryAPCheq, "BankID", tblBank->FieldByName("BankID")->Value()))
    throw Exception("Currency cannot be changed... \rAP cheque(s) already exist");
}

// Lets the Delete key blank the choice. The record must be in edit or insert state before a field
// can be cleared, hence the Edit call. A currency left blank is caught by RequiredChecks.
void TfrmBank::cboCurrencyKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  if (tblBank->State() != dsInsert) tblBank->Edit();
  tblBank->FieldByName("CurrencyID")->Clear();
}

void TfrmBank::btnCurrencyClick(TObject*) {
  BrowseWindow("frmCurrencies", "Currencies", {}, tblBank->FieldByName("CurrencyID")->Value());
}

std::string TfrmBank::RecordCaption() {
  return tblBank->FieldByName("BankName")->AsString();
}

void TfrmBank::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editBankName, "Bank Name");
  const TField* currency = tblBank->FieldByName("CurrencyID");
  // A currency of 0 counts as empty, just like null.
  if (currency->IsNull() || currency->AsInteger() == 0) RefuseEmpty(cboCurrency, "Currency");
  if (BankGLAccount->Empty()) RefuseEmpty(editBankGLAccount, "Bank GL Account");
}

// A filled-in currency or account may have been deleted since it was chosen, so both are looked up
// again just before the record is written.
void TfrmBank::MemberBeforePost() {
  if (!dmLookUps->tblCurrency->Locate("CurrencyID", tblBank->FieldByName("CurrencyID")->Value(),
                                      {}))
    Refuse(cboCurrency, "Currency no longer exists");
  if (!BankGLAccount->AccountExists()) Refuse(editBankGLAccount, "GL Account no longer exists");
}

// Redraws the account number whichever field changed, because the number shown is not simply the
// stored BankGLAccountID.
void TfrmBank::MemberDataChange(TField*) {
  BankGLAccount->ShowNumber();
}

}  // namespace kt7
