// The customer type list and editor on the set-up list pattern. Relies on
// the lookups module's customer table for the delete check.
#include "app/shell/customer_types.h"

#include "app/shell/lookups.h"
#include "app/shell/setup_reports.h"
#include "platform/ui/application.h"

namespace kt7 {

TfrmCusTypes::TfrmCusTypes(TComponent* owner)
    : TSetupListForm(owner, {"frmCusTypes", "Customer Types", 250, "Customer Types &Help",
                             "CusType.DAT", "TypeName1", "CustomerTypeID"}) {
  tblCusType = Table();
  tblCusType->SetName("tblCusType");
  dsCusType = Source();
  dsCusType->SetName("dsCusType");
  AddColumn("TypeName", "Name", 234);
}

TSetupEditorForm* TfrmCusTypes::CreateEditor() {
  return CreateForm<TfrmCusType>(Application);
}

std::string TfrmCusTypes::RecordName() {
  return tblCusType->FieldByName("TypeName")->AsString();
}

std::string TfrmCusTypes::DeleteRefusal() {
  TDataSet* customers = dmLookUps->tblCustomer;
  if (!customers->Active()) customers->Open();
  if (customers->Locate("CustomerTypeID", tblCusType->FieldByName("CustomerTypeID")->Value(), {}))
    return "Customer(s) exist for this customer type";
  return {};
}

void TfrmCusTypes::PreviewReport() {
  PreviewSetupReport<TrptCusTypes>();
}

TfrmCusType::TfrmCusType(TComponent* owner)
    : TSetupEditorForm(owner, {"Customer Type", 250, "CusType", "CustomerTypeID",
                               "New Customer Type", "Type Name must be unique"}) {
  tblCusType = Table();
  tblCusType->SetName("tblCusType");
  dsCusType = Source();
  dsCusType->SetName("dsCusType");
  SetClientSize(330, 110);
  editTypeName = AddEdit(TabSheet1, "editTypeName", "Name:", "TypeName", 12, 50, 240);
}

std::string TfrmCusType::RecordCaption() {
  return tblCusType->FieldByName("TypeName")->AsString();
}

void TfrmCusType::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editTypeName, "Type Name");
}

}  // namespace kt7
