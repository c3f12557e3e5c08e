// The warehouse list TfrmWarehouses ("frmWarehouses", "Warehouses") and
// editor TfrmWarehouse ("Warehouse") over the Warehse table, ordered by
// WarehouseName. A warehouse that stock history, a receipt or an adjustment
// names cannot be deleted; one that only has stock balances is deleted with
// them, all or nothing.
//
// Other windows (the receipt and adjustment editors) bring the list up
// through its public FormShow and position its table tblWarehse on a
// WarehouseID.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kWarehousesWindow[] = "frmWarehouses";

class TfrmWarehouses : public TSetupListForm {
 public:
  explicit TfrmWarehouses(TComponent* owner);
  std::string ClassName() const override { return "TfrmWarehouses"; }

  TMOVARITable* tblWarehse;
  TDataSource* dsWarehse;
  // The tables a delete looks in (read-only, index "WarehouseID") and the
  // balances it deletes.
  TMOVARITable* tblIHist;
  TMOVARITable* tblIReceipt;
  TMOVARITable* tblIAdjust;
  TMOVARITable* tblIBalance;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
  // The warehouse row and its balance rows in one transaction.
  void DeleteCurrent() override;

 private:
  // After the question and the checks: the balance rows go first.
  void tblWarehseBeforeDelete(TDataSet* DataSet);
};

class TfrmWarehouse : public TSetupEditorForm {
 public:
  explicit TfrmWarehouse(TComponent* owner);
  std::string ClassName() const override { return "TfrmWarehouse"; }

  TMOVARITable* tblWarehse;
  TDataSource* dsWarehse;
  TDBEdit* editWarehouseName;

 protected:
  TWinControl* FirstControl() const override { return editWarehouseName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
};

}  // namespace kt7
