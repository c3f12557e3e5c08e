// The customer type list and editor on the lookup type pattern. Relies on
// the lookups module's customer table for the delete check.
#include "app/shell/customer_types.h"

#include "app/shell/lookups.h"
#include "app/shell/setup_reports.h"
#include "platform/ui/application.h"

namespace kt7 {

// Lists and edits customer types, leaving the shared behaviour to the lookup type base forms and
// adding the table's names, the report and the delete check. The table and source members only
// point at what the base class supplies.
TfrmCusTypes::TfrmCusTypes(TComponent* owner)
    : TLookupTypeListForm(owner,
                          {"frmCusTypes", "Customer Types", 250, "Customer Types &Help",
                           "CusType.DAT", "TypeName1", "CustomerTypeID"},
                          "CusType"),
      tblCusType(Table()),
      dsCusType(Source()) {}

TSetupEditorForm* TfrmCusTypes::CreateEditor() {
  return CreateForm<TfrmCusType>(Application);
}

std::string TfrmCusTypes::DeleteRefusal() {
  TDataSet* customers = dmLookUps->tblCustomer;
  // The customer table may still be closed; once opened for this check it stays open.
  if (!customers->Active()) customers->Open();
  // One matching customer is enough to refuse, and the search leaves the customer table's cursor
  // on it.
  if (customers->Locate("CustomerTypeID", TypeID(), {}))
    return "Customer(s) exist for this customer type";
  return {};
}

void TfrmCusTypes::PreviewReport() {
  PreviewSetupReport<TrptCusTypes>();
}

TfrmCusType::TfrmCusType(TComponent* owner)
    : TLookupTypeEditorForm(owner,
                            {"Customer Type", 250, "CusType", "CustomerTypeID", "New Customer Type",
                             "Type Name must be unique"},
                            "CusType", {110, 50, 240}),
      tblCusType(Table()),
      dsCusType(Source()) {}

}  // namespace kt7
