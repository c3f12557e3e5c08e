// The warehouse list and editor on the set-up list pattern. Relies on
// delete_checks.h for the reference checks and the all-or-nothing delete.
#include "app/inventory/warehouses.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/inventory/delete_checks.h"
#include "app/inventory/inventory_reports.h"
#include "engine/components/movari_database.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {}  // namespace

TfrmWarehouses::TfrmWarehouses(TComponent* owner)
    : TSetupListForm(owner, {kWarehousesWindow, "Warehouses", 770, "Warehouses &Help",
                             "Warehse.DAT", "WarehouseName1", "WarehouseID"}) {
  tblWarehse = Table();
  tblWarehse->SetName("tblWarehse");
  dsWarehse = Source();
  dsWarehse->SetName("dsWarehse");
  AddColumn("WarehouseName", "Name", 234);
  tblIHist = CompanyTable(this, "tblIHist", "IHist.DAT", "WarehouseID", true);
  tblIReceipt = CompanyTable(this, "tblIReceipt", "IReceipt.DAT", "WarehouseID", true);
  tblIAdjust = CompanyTable(this, "tblIAdjust", "IAdjust.DAT", "WarehouseID", true);
  tblIBalance = CompanyTable(this, "tblIBalance", "IBalance.DAT", "WarehouseID", false);
  tblWarehse->BeforeDelete = [this](TDataSet* d) { tblWarehseBeforeDelete(d); };
}

void TfrmWarehouses::tblWarehseBeforeDelete(TDataSet* DataSet) {
  TableBeforeDelete(DataSet);
  DeleteWarehouseBalances(*tblIBalance, tblWarehse->FieldByName("WarehouseID")->Value());
}

TSetupEditorForm* TfrmWarehouses::CreateEditor() {
  return CreateForm<TfrmWarehouse>(Application);
}

std::string TfrmWarehouses::RecordName() {
  return tblWarehse->FieldByName("WarehouseName")->AsString();
}

std::string TfrmWarehouses::DeleteRefusal() {
  struct CloseAfter {
    TfrmWarehouses* form;
    // An open read-only cursor would make the session's later writers of
    // these tables (the posting runs) read-only too.
    ~CloseAfter() {
      form->tblIHist->Close();
      form->tblIReceipt->Close();
      form->tblIAdjust->Close();
    }
  } close_after{this};
  return WarehouseDeleteRefusal(*tblIHist, *tblIReceipt, *tblIAdjust,
                                tblWarehse->FieldByName("WarehouseID")->Value());
}

void TfrmWarehouses::PreviewReport() {
  PreviewSetupReport<TrptWarehouses>();
}

void TfrmWarehouses::DeleteCurrent() {
  try {
    RunWarehouseDelete(*tblWarehse->Database(), [this] { TSetupListForm::DeleteCurrent(); });
  } catch (...) {
    try {
      // The list shows the rows the rollback brought back.
      tblWarehse->Refresh();
      tblIBalance->Refresh();
    } catch (...) {
      // The delete's own error is the one to show.
    }
    throw;
  }
}

TfrmWarehouse::TfrmWarehouse(TComponent* owner)
    : TSetupEditorForm(owner, {"Warehouse", 770, "Warehse", "WarehouseID", "New Warehouse",
                               "Warehouse Name must be unique"}) {
  tblWarehse = Table();
  tblWarehse->SetName("tblWarehse");
  dsWarehse = Source();
  dsWarehse->SetName("dsWarehse");
  SetClientSize(330, 110);
  editWarehouseName =
      AddEdit(TabSheet1, "editWarehouseName", "Name:", "WarehouseName", 12, 50, 240);
}

std::string TfrmWarehouse::RecordCaption() {
  return tblWarehse->FieldByName("WarehouseName")->AsString();
}

void TfrmWarehouse::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editWarehouseName, "Warehouse Name");
}

}  // namespace kt7
