// The task type list and editor on the set-up list pattern, with one ledger
// account entry. Relies on the lookups module's tax table for the tax codes,
// on the list's own task table for the delete check and on the company row
// for the default sales account.
#include "app/receivables/task_types.h"

#include "app/common/company_names.h"
#include "app/receivables/task_type_rules.h"
#include "app/shell/lookups.h"
#include "engine/components/movari_query.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

std::string Text(TDataSet* table, const char* field) {
  return table->FieldByName(field)->AsString();
}

// The company's default sales account; null when there is none.
Variant DefaultSalesAccount() {
  TMOVARIQuery query(nullptr);
  query.SetSessionName(kCompanySessionName);
  query.SetDatabaseName(kCompanyDatabaseName);
  query.SQL().SetText("SELECT DfltSalesGLAccountID FROM Company");
  query.Open();
  // A missing company row gives the same null as an account that is not set.
  if (query.IsEmpty()) return Variant::Null();
  const Variant id = query.Fields()[0]->Value();
  // An ID of 0 counts as no account, so callers have just the null to test for.
  return id.IsNull() || id.AsInteger() == 0 ? Variant::Null() : id;
}

}  // namespace

// ---- TfrmTaskTypes ----------------------------------------------------------------------------

TfrmTaskTypes::TfrmTaskTypes(TComponent* owner)
    : TSetupListForm(owner, {"frmTaskTypes", "Task Types", 640, "Task Types &Help", "TaskType.DAT",
                             "TypeName1", "TaskTypeID"}) {
  tblTaskType = Table();
  tblTaskType->SetName("tblTaskType");
  dsTaskType = Source();
  dsTaskType->SetName("dsTaskType");
  tblTask = new TMOVARITable(this);
  tblTask->SetName("tblTask");
  tblTask->SetSessionName(kCompanySessionName);
  tblTask->SetDatabaseName(kCompanyDatabaseName);
  tblTask->SetTableName("Task.DAT");
  // The schema fields must exist before FieldByName can find Rate below.
  AddSchemaFields(tblTaskType, "TaskType");
  // The third decimal shows when it is not zero, and negatives stand in parentheses: 1234.5 reads
  // 1,234.50, 12.125 stays 12.125 and -2 reads (2.00).
  if (auto* rate = dynamic_cast<TNumericField*>(tblTaskType->FieldByName("Rate")))
    rate->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
  AddColumn("TypeName", "Name", 160);
  AddColumn("Rate", "Rate", 70, TAlignment::taCenter);
  AddColumn("TaxCodes", "Tax", 40, TAlignment::taCenter);
}

TSetupEditorForm* TfrmTaskTypes::CreateEditor() {
  return CreateForm<TfrmTaskType>(Application);
}

std::string TfrmTaskTypes::RecordName() {
  return Text(tblTaskType, "TypeName");
}

std::string TfrmTaskTypes::DeleteRefusal() {
  // Opened at the first delete check if it is still closed, and left open for the next one.
  if (!tblTask->Active()) tblTask->Open();
  // One matching task line is enough to refuse. The ID comes from the list's current record, so
  // the list must stand on the type to be deleted.
  if (tblTask->Locate("TaskTypeID", tblTaskType->FieldByName("TaskTypeID")->Value(), {}))
    return "Task(s) exist for this task type";
  return {};
}

void TfrmTaskTypes::PreviewReport() {
  PreviewSetupReport<TrptTaskTypes>();
}

// ---- TfrmTaskType -----------------------------------------------------------------------------

TfrmTaskType::TfrmTaskType(TComponent* owner)
    : TSetupEditorForm(owner, {"Task Type", 640, "TaskType", "TaskTypeID", "New Task Type",
                               "Type Name must be unique"}) {
  tblTaskType = Table();
  tblTaskType->SetName("tblTaskType");
  dsTaskType = Source();
  dsTaskType->SetName("dsTaskType");
  AddSchemaFields(tblTaskType, "TaskType");
  SetClientSize(430, 170);
  editTypeName = AddEdit(TabSheet1, "editTypeName", "Name:", "TypeName", 10, 80, 220);
  editRate = AddEdit(TabSheet1, "editRate", "Rate:", "Rate", 36, 80, 90);
  auto* rate = dynamic_cast<TNumericField*>(tblTaskType->FieldByName("Rate"));
  if (rate != nullptr) {
    rate->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
    // While being edited the rate has no thousands separators or parentheses: 1234.5 appears as
    // 1234.50, a plain number.
    rate->EditFormat = "0.00#";
  }
  editTaxCodes = AddEdit(TabSheet1, "editTaxCodes", "Tax Codes:", "TaxCodes", 62, 80, 40);
  // TaxCodesRefusal looks the letters up without a case-insensitive option, so they are brought to
  // one case as they are typed.
  editTaxCodes->SetCharCase(TEditCharCase::ecUpperCase);
  editTaxCodes->SetHint("Applicable taxes.  example: PG  (PST and GST)");
  editTaxCodes->SetShowHint(true);
  // Three letters fit and none is required; TaxCodesRefusal skips blank positions.
  tblTaskType->FieldByName("TaxCodes")->EditMask = "!lll;0;_";
  SalesGLAccount = std::make_unique<TGLAccountEntry>(
      this, TabSheet1, dsTaskType, btnCancel,
      TGLAccountEntry::Settings{"SalesGLAccount", "GL Account:", "SalesGLAccountID",
                                "SalesGLAccount"},
      88, 80);
  // These three pointers alias the entry's own controls, so the entry has to be made first.
  editSalesGLAccount = SalesGLAccount->Edit;
  cboSalesGLAccount = SalesGLAccount->Combo;
  btnSalesGLAccount = SalesGLAccount->Button;
  tblTaskType->OnNewRecord = [this](TDataSet* d) { tblTaskTypeNewRecord(d); };
}

TfrmTaskType::~TfrmTaskType() {
  // SalesGLAccount is destroyed when this body ends, before the base class is torn down. A data
  // change notified after that would reach MemberDataChange's work on an entry that is gone, so
  // the handler is cut off first.
  Source()->OnDataChange = nullptr;
}

void TfrmTaskType::tblTaskTypeNewRecord(TDataSet* DataSet) {
  const Variant account = DefaultSalesAccount();
  // Without a default the field is left as it is, and RequiredChecks then asks for an account.
  if (!account.IsNull()) DataSet->FieldByName("SalesGLAccountID")->SetValue(account);
}

void TfrmTaskType::MemberCreate() {
  LookupAccounts();
  // MemberBeforePost looks tax codes up in this table, which must be open for Locate. It belongs
  // to the shared lookups module, so it may be open already.
  if (!dmLookUps->tblTax->Active()) dmLookUps->tblTax->Open();
  // The account's number and name show whole at the desktop's font, however
  // long; the window then widens to them.
  UseDesktopFont();
  FitAccountEntries({SalesGLAccount.get()});
}

void TfrmTaskType::MemberRefresh() {
  LookupAccounts()->Refresh();
}

std::string TfrmTaskType::RecordCaption() {
  return Text(tblTaskType, "TypeName");
}

void TfrmTaskType::RequiredChecks() {
  // RecordCaption returns the TypeName field's text, so it serves as the test for a missing name
  // too.
  if (RecordCaption().empty()) RefuseEmpty(editTypeName, "Type Name");
  if (SalesGLAccount->Empty()) RefuseEmpty(editSalesGLAccount, "Sales GL Account");
}

void TfrmTaskType::MemberBeforePost() {
  // An account can be filled in and yet be gone from the ledger, which the emptiness test in
  // RequiredChecks cannot tell.
  if (!SalesGLAccount->AccountExists()) Refuse(editSalesGLAccount, "GL Account no longer exists");
  // With codes PXG and taxes P and G but no X, the refusal names X and G is not looked up.
  const std::string refusal = TaxCodesRefusal(Text(tblTaskType, "TaxCodes"), dmLookUps->tblTax);
  if (!refusal.empty()) Refuse(editTaxCodes, refusal);
}

void TfrmTaskType::MemberDataChange(TField*) {
  // The account number box is a plain TEdit rather than a data-bound one, so it has to be brought
  // into line when the data changes.
  SalesGLAccount->ShowNumber();
}

// ---- TrptTaskTypes ----------------------------------------------------------------------------

TrptTaskTypes::TrptTaskTypes(TComponent* owner)
    : TrptSetupList(
          owner, "Task Types",
          {"SELECT T.*, UPPER(TypeName) UpperTypeName FROM TaskType T", "ORDER BY UpperTypeName"},
          {{"Name", "TypeName", 250}, {"Rate", "Rate", 90}, {"Tax", "TaxCodes", 50}}) {
  // Rates print as the list shows them.
  if (auto* rate = dynamic_cast<TNumericField*>(Query()->FieldByName("Rate")))
    rate->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
}

}  // namespace kt7
