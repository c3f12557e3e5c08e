// The item type list and editor on the set-up list pattern. Relies on the
// lookups module's item table for the delete check.
#include "app/inventory/item_types.h"

#include "app/inventory/delete_checks.h"
#include "app/inventory/inventory_reports.h"
#include "app/shell/lookups.h"
#include "platform/ui/application.h"

namespace kt7 {

// Sets up the item type list window and the editor opened from it, both on shared set-up forms.
// Each constructor passes its base the captions, table and key names, then keeps the base's table
// and source under local names. The base is served through overridden hooks that supply the
// editor, the record's name, the delete check and the report. In the editor the Inventory value
// decides whether a costing method can be picked.
TfrmItemTypes::TfrmItemTypes(TComponent* owner)
    : TSetupListForm(owner, {kItemTypesWindow, "Item Types", 760, "Item Types &Help",
                             "ItemType.DAT", "TypeName1", "ItemTypeID"}) {
  tblItemType = Table();
  tblItemType->SetName("tblItemType");
  dsItemType = Source();
  dsItemType->SetName("dsItemType");
  AddColumn("TypeName", "Name", 234);
}

TSetupEditorForm* TfrmItemTypes::CreateEditor() {
  return CreateForm<TfrmItemType>(Application);
}

std::string TfrmItemTypes::RecordName() {
  return tblItemType->FieldByName("TypeName")->AsString();
}

std::string TfrmItemTypes::DeleteRefusal() {
  // The type's id is looked for in the shared item table, so dmLookUps must have been created
  // first.
  return ItemTypeDeleteRefusal(*dmLookUps->tblItem,
                               tblItemType->FieldByName("ItemTypeID")->Value());
}

void TfrmItemTypes::PreviewReport() {
  PreviewSetupReport<TrptItemTypes>();
}

TfrmItemType::TfrmItemType(TComponent* owner)
    : TSetupEditorForm(owner, {"Item Type", 760, "ItemType", "ItemTypeID", "New Item Type",
                               "Type Name must be unique"}) {
  tblItemType = Table();
  tblItemType->SetName("tblItemType");
  dsItemType = Source();
  dsItemType->SetName("dsItemType");
  SetClientSize(330, 190);
  editTypeName = AddEdit(TabSheet1, "editTypeName", "Name:", "TypeName", 12, 70, 230);

  chkInventory = new TDBCheckBox(this);
  chkInventory->SetName("chkInventory");
  chkInventory->SetParent(TabSheet1);
  chkInventory->SetCaption("Inventory:");
  chkInventory->SetAlignment(TAlignment::taLeftJustify);
  chkInventory->SetBounds(8, 42, 96, 20);
  chkInventory->SetDataSource(dsItemType);
  chkInventory->SetDataField("Inventory");

  rgCostingMethod = new TDBRadioGroup(this);
  rgCostingMethod->SetName("rgCostingMethod");
  rgCostingMethod->SetParent(TabSheet1);
  rgCostingMethod->SetCaption("Costing Method");
  rgCostingMethod->SetItems({"Weighted Average", "Standard"});
  // Paired with the items by position: picking Standard stores 2 in CostingMethod.
  rgCostingMethod->Values = {"1", "2"};
  rgCostingMethod->SetBounds(8, 70, 300, 66);
  rgCostingMethod->SetDataSource(dsItemType);
  rgCostingMethod->SetDataField("CostingMethod");

  tblItemType->OnNewRecord = [this](TDataSet* d) { tblItemTypeNewRecord(d); };
  chkInventory->OnClick = [this](TObject* s) { chkInventoryClick(s); };
}

void TfrmItemType::tblItemTypeNewRecord(TDataSet* DataSet) {
  DataSet->FieldByName("Inventory")->SetAsBoolean(true);
  // Must stay one of rgCostingMethod's Values, or a new type would open with no method picked.
  DataSet->FieldByName("CostingMethod")->SetAsInteger(1);
}

void TfrmItemType::chkInventoryClick(TObject*) {
  // Takes the box's own state at the click; MemberDataChange covers record changes by reading the
  // field instead.
  rgCostingMethod->SetEnabled(chkInventory->Checked());
}

std::string TfrmItemType::RecordCaption() {
  return tblItemType->FieldByName("TypeName")->AsString();
}

void TfrmItemType::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editTypeName, "Type Name");
}

void TfrmItemType::MemberDataChange(TField*) {
  rgCostingMethod->SetEnabled(tblItemType->FieldByName("Inventory")->AsBoolean());
}

}  // namespace kt7
