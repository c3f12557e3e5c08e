// The vendor type list and editor on the lookup type pattern. Relies on the
// lookups module's vendor table for the delete check.
#include "app/payables/vendor_types.h"

#include "app/common/vendor_rules.h"
#include "app/payables/payables_reports.h"
#include "app/shell/lookups.h"
#include "platform/ui/application.h"

namespace kt7 {

TfrmVendorTypes::TfrmVendorTypes(TComponent* owner)
    : TLookupTypeListForm(owner,
                          {kVendorTypesWindow, "Vendor Types", 140, "Vendor Types &Help",
                           "VendType.DAT", "TypeName1", "VendorTypeID"},
                          "VendType"),
      tblVendType(Table()),
      dsVendType(Source()) {}

TSetupEditorForm* TfrmVendorTypes::CreateEditor() {
  return CreateForm<TfrmVendorType>(Application);
}

std::string TfrmVendorTypes::DeleteRefusal() {
  return VendorTypeDeleteRefusal(*dmLookUps->tblVendor, TypeID());
}

void TfrmVendorTypes::PreviewReport() {
  PreviewSetupReport<TrptVendorTypes>();
}

TfrmVendorType::TfrmVendorType(TComponent* owner)
    : TLookupTypeEditorForm(owner,
                            {"Vendor Type", 140, "VendType", "VendorTypeID", "New Vendor Type",
                             "Type Name must be unique"},
                            "VendType", {130, 70, 230}),
      tblVendType(Table()),
      dsVendType(Source()) {}

}  // namespace kt7
