// The vendor type list and editor on the set-up list pattern. Relies on the
// lookups module's vendor table for the delete check.
#include "app/payables/vendor_types.h"

#include "app/payables/payables_reports.h"
#include "app/payables/vendor_rules.h"
#include "app/shell/lookups.h"
#include "platform/ui/application.h"

namespace kt7 {

TfrmVendorTypes::TfrmVendorTypes(TComponent* owner)
    : TSetupListForm(owner, {kVendorTypesWindow, "Vendor Types", 140, "Vendor Types &Help",
                             "VendType.DAT", "TypeName1", "VendorTypeID"}) {
  tblVendType = Table();
  tblVendType->SetName("tblVendType");
  dsVendType = Source();
  dsVendType->SetName("dsVendType");
  AddColumn("TypeName", "Name", 234);
}

TSetupEditorForm* TfrmVendorTypes::CreateEditor() {
  return CreateForm<TfrmVendorType>(Application);
}

std::string TfrmVendorTypes::RecordName() {
  return tblVendType->FieldByName("TypeName")->AsString();
}

std::string TfrmVendorTypes::DeleteRefusal() {
  return VendorTypeDeleteRefusal(*dmLookUps->tblVendor,
                                 tblVendType->FieldByName("VendorTypeID")->Value());
}

void TfrmVendorTypes::PreviewReport() {
  PreviewSetupReport<TrptVendorTypes>();
}

TfrmVendorType::TfrmVendorType(TComponent* owner)
    : TSetupEditorForm(owner, {"Vendor Type", 140, "VendType", "VendorTypeID", "New Vendor Type",
                               "Type Name must be unique"}) {
  tblVendType = Table();
  tblVendType->SetName("tblVendType");
  dsVendType = Source();
  dsVendType->SetName("dsVendType");
  SetClientSize(330, 130);
  editTypeName = AddEdit(TabSheet1, "editTypeName", "Name:", "TypeName", 12, 70, 230);
}

std::string TfrmVendorType::RecordCaption() {
  return tblVendType->FieldByName("TypeName")->AsString();
}

void TfrmVendorType::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editTypeName, "Type Name");
}

}  // namespace kt7
