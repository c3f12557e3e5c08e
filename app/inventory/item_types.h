// The item type list TfrmItemTypes ("frmItemTypes", "Item Types") and
// editor TfrmItemType ("Item Type") over the ItemType table, ordered by
// TypeName. A type says whether its items are stocked and which cost stands
// for them; a type any item has cannot be deleted.
//
// Other windows (the item editor) bring the list up through its public
// FormShow and position its table tblItemType on an ItemTypeID.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kItemTypesWindow[] = "frmItemTypes";

class TfrmItemTypes : public TSetupListForm {
 public:
  explicit TfrmItemTypes(TComponent* owner);
  std::string ClassName() const override { return "TfrmItemTypes"; }

  TMOVARITable* tblItemType;
  TDataSource* dsItemType;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmItemType : public TSetupEditorForm {
 public:
  explicit TfrmItemType(TComponent* owner);
  std::string ClassName() const override { return "TfrmItemType"; }

  TMOVARITable* tblItemType;
  TDataSource* dsItemType;
  TDBEdit* editTypeName;
  TDBCheckBox* chkInventory;
  TDBRadioGroup* rgCostingMethod;

  // A new type is stocked and costed at the weighted average.
  void tblItemTypeNewRecord(TDataSet* DataSet);
  void chkInventoryClick(TObject* Sender);

 protected:
  TWinControl* FirstControl() const override { return editTypeName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  // The costing method applies only to stocked types; its value is kept.
  void MemberDataChange(TField* Field) override;
};

}  // namespace kt7
