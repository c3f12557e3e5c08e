// The tax list and editor on the set-up list pattern, with one ledger
// account entry. Relies on the list's own customer and receivable invoice
// tables for the delete checks.
#include "app/shell/taxes.h"

#include "app/common/company_names.h"
#include "app/shell/setup_reports.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// Lists the taxes, guards their deletion and edits one tax at a time. The base classes supply the
// main table and data source through Table() and Source(); the constructors here name them and add
// the columns, the edits and the ledger account entry. CheckTable only prepares the customer and
// invoice tables, which Refers opens when DeleteRefusal first needs them. In the editor
// RequiredChecks refuses missing values, and MemberBeforePost refuses an account that has gone in
// the meantime.
TMOVARITable* CheckTable(TComponent* owner, const char* name, const char* table_name) {
  auto* table = new TMOVARITable(owner);
  table->SetName(name);
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName(table_name);
  return table;
}

// Opens the table on first use and leaves it open for later checks. Locate moves the table's
// position, which disturbs no display because these tables serve the checks only.
bool Refers(TMOVARITable* table, const char* field, const Variant& id) {
  if (!table->Active()) table->Open();
  return table->Locate(field, id, {});
}

}  // namespace

TfrmTaxes::TfrmTaxes(TComponent* owner)
    : TSetupListForm(owner,
                     {"frmTaxes", "Taxes", 270, "Taxes &Help", "Tax.DAT", "TaxName1", "TaxID"}) {
  tblTax = Table();
  tblTax->SetName("tblTax");
  dsTax = Source();
  dsTax->SetName("dsTax");
  tblCustomer = CheckTable(this, "tblCustomer", "Customer.DAT");
  tblARInv = CheckTable(this, "tblARInv", "ARInv.DAT");
  AddColumn("TaxName", "Name", 120);
  AddColumn("Rate", "Rate", 40, TAlignment::taCenter);
  AddColumn("TaxCode", "Code", 40, TAlignment::taCenter);
  AddColumn("TaxDescription", "Description", 120);
}

TSetupEditorForm* TfrmTaxes::CreateEditor() {
  return CreateForm<TfrmTax>(Application);
}

std::string TfrmTaxes::RecordName() {
  return tblTax->FieldByName("TaxName")->AsString();
}

// An empty result means that nothing stands against the deletion. A tax can sit in either of two
// fields, so both are searched: a tax that a customer has only as Tax2ID is missed by the first
// search and found by the second. The invoices are searched only when no customer refers to the
// tax.
std::string TfrmTaxes::DeleteRefusal() {
  const Variant id = tblTax->FieldByName("TaxID")->Value();
  if (Refers(tblCustomer, "Tax1ID", id) || Refers(tblCustomer, "Tax2ID", id))
    return "Customer(s) exist for this tax";
  if (Refers(tblARInv, "Tax1ID", id) || Refers(tblARInv, "Tax2ID", id))
    return "Invoice(s) exist for this tax";
  return {};
}

void TfrmTaxes::PreviewReport() {
  PreviewSetupReport<TrptTaxes>();
}

TfrmTax::TfrmTax(TComponent* owner)
    : TSetupEditorForm(owner, {"Tax", 270, "Tax", "TaxID", "New Tax", "Tax Name must be unique"}) {
  tblTax = Table();
  tblTax->SetName("tblTax");
  dsTax = Source();
  dsTax->SetName("dsTax");
  AddSchemaFields(tblTax, "Tax");
  SetClientSize(430, 200);
  editTaxName = AddEdit(TabSheet1, "editTaxName", "Name:", "TaxName", 10, 80, 160);
  editTaxName->SetHint("Tax Name  (example: PST - Ontario)");
  editRate = AddEdit(TabSheet1, "editRate", "Rate %:", "Rate", 36, 80, 60);
  editRate->SetHint("Tax Rate %  (example: 7)");
  editTaxCode = AddEdit(TabSheet1, "editTaxCode", "Code:", "TaxCode", 62, 80, 24);
  editTaxCode->SetCharCase(TEditCharCase::ecUpperCase);
  editTaxCode->SetHint("Tax Code prints on invoice detail lines");
  editTaxDescription =
      AddEdit(TabSheet1, "editTaxDescription", "Description:", "TaxDescription", 88, 80, 160);
  editTaxDescription->SetHint("Tax Description prints on invoice footer  (example: PST)");
  for (TControl* c :
       {static_cast<TControl*>(editTaxName), static_cast<TControl*>(editRate),
        static_cast<TControl*>(editTaxCode), static_cast<TControl*>(editTaxDescription)})
    c->SetShowHint(true);
  // The mask takes a single letter, which the edit's character case turns into a capital. A code
  // left empty is refused in RequiredChecks.
  tblTax->FieldByName("TaxCode")->EditMask = "l;0;_";
  TaxGLAccount = std::make_unique<TGLAccountEntry>(
      this, TabSheet1, dsTax, btnCancel,
      TGLAccountEntry::Settings{"TaxGLAccount", "GL Account:", "TaxGLAccountID", "TaxGLAccount"},
      114, 80);
  // Plain copies of the entry's pointers, so TaxGLAccount has to be made first.
  editTaxGLAccount = TaxGLAccount->Edit;
  cboTaxGLAccount = TaxGLAccount->Combo;
  btnTaxGLAccount = TaxGLAccount->Button;
}

// TaxGLAccount is destroyed as soon as this body ends, before the base class is. A data change
// raised during the rest of the teardown could otherwise still reach MemberDataChange and use the
// entry.
TfrmTax::~TfrmTax() {
  Source()->OnDataChange = nullptr;
}

void TfrmTax::MemberCreate() {
  LookupAccounts();
  // The account's number and name show whole at the desktop's font, however
  // long; the window then widens to them.
  UseDesktopFont();
  FitAccountEntries({TaxGLAccount.get()});
}

void TfrmTax::MemberRefresh() {
  LookupAccounts()->Refresh();
}

std::string TfrmTax::RecordCaption() {
  return tblTax->FieldByName("TaxName")->AsString();
}

void TfrmTax::RequiredChecks() {
  if (tblTax->FieldByName("TaxName")->AsString().empty()) RefuseEmpty(editTaxName, "Tax Name");
  if (tblTax->FieldByName("TaxCode")->AsString().empty()) RefuseEmpty(editTaxCode, "Code");
  if (tblTax->FieldByName("TaxDescription")->AsString().empty())
    RefuseEmpty(editTaxDescription, "Description");
  // A rate of 0 counts as not filled in, so a tax of 0 % cannot be saved; a negative rate passes
  // this test.
  if (tblTax->FieldByName("Rate")->AsFloat() == 0) RefuseEmpty(editRate, "Rate");
  if (TaxGLAccount->Empty()) RefuseEmpty(editTaxGLAccount, "GL Account");
}

// RequiredChecks only shows that an account was entered. This asks whether it still exists, since
// it may have been deleted after it was chosen.
void TfrmTax::MemberBeforePost() {
  if (!TaxGLAccount->AccountExists()) Refuse(editTaxGLAccount, "GL Account no longer exists");
}

// The field is ignored: whichever one changed, the account number is shown anew, so it follows the
// current record.
void TfrmTax::MemberDataChange(TField*) {
  TaxGLAccount->ShowNumber();
}

}  // namespace kt7
