// The fixture of the receipt tests, company F: fiscal year 2024, default
// period 03/2024, no period limits; types 1 "Parts" (stocked, weighted
// average) and 2 "Std Parts" (stocked, standard); warehouses 1 "Our
// Warehouse" and 2 "North"; items A (ItemID 1, "1001" Widget) and B
// (ItemID 2, "1002" Gadget, standard cost 5.50); vendors V1 (VendorID 1,
// domestic) and V2 (VendorID 2, currency 1 at rate 1.25). Helpers write
// receipts and read balances, costs and history.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../posting_race.h"
#include "inventory_fixture.h"
#include "platform/core/datetime.h"

namespace kt7::inventorytest {

inline Currency Money(double amount) {
  return Currency::FromDouble(amount);
}

struct TLine {
  int ItemID;
  double Qty;
  double UnitCost;
};

class ReceiptTest : public InventoryTest {
 protected:
  static constexpr int kA = 1, kB = 2, kV1 = 1, kV2 = 2;

  void SetUp() override {
    InventoryTest::SetUp();
    AppendRow(Open("Company"), {{"CompanyName", "F"},
                                {"FiscalYear", 2024},
                                {"DefaultPeriodYYYY", 2024},
                                {"DefaultPeriodPP", 3}});
    TMOVARITable* types = Open("ItemType");
    AppendRow(
        types,
        {{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", true}, {"CostingMethod", 1}});
    AppendRow(
        types,
        {{"ItemTypeID", 2}, {"TypeName", "Std Parts"}, {"Inventory", true}, {"CostingMethod", 2}});
    TMOVARITable* warehouses = Open("Warehse");
    AppendRow(warehouses, {{"WarehouseID", 1}, {"WarehouseName", "Our Warehouse"}});
    AppendRow(warehouses, {{"WarehouseID", 2}, {"WarehouseName", "North"}});
    items_ = Open("Item");
    AddItem(kA, "1001", "Widget", 1, 0);
    AddItem(kB, "1002", "Gadget", 2, 5.5);
    AppendRow(Open("Currency"), {{"CurrencyID", 1}, {"ExchangeRate", 1.25}});
    vendors_ = Open("Vendor");
    AppendRow(vendors_, {{"VendorID", kV1},
                         {"VendorNo", "V1"},
                         {"VendorName", "Domestic Supply"},
                         {"Suspended", false}});
    AppendRow(vendors_, {{"VendorID", kV2},
                         {"VendorNo", "V2"},
                         {"VendorName", "Foreign Supply"},
                         {"CurrencyID", 1},
                         {"Suspended", false}});
    receipts_ = Open("IReceipt");
    lines_ = Open("IRecDet");
    balance_ = Open("IBalance");
    history_ = Open("IHist");
  }

  void AddItem(int id, const char* number, const char* description, int type, double standard) {
    AppendRow(items_, {{"ItemID", id},
                       {"ItemNo", number},
                       {"ItemDescription", description},
                       {"ItemTypeID", type},
                       {"UnitPrice", Money(10)},
                       {"StandardCost", Money(standard)},
                       {"SalesGLAccountID", 1},
                       {"Suspended", false}});
  }

  // An unposted receipt of period `period`/2024 with its lines, Seq from 1.
  void AddReceipt(int id, const std::string& number, TDateTime date, int vendor, int warehouse,
                  const std::vector<TLine>& lines, const std::string& po = {}, int period = 3) {
    receipts_->Append();
    receipts_->FieldByName("ReceiptID")->SetAsInteger(id);
    receipts_->FieldByName("ReceiptNo")->SetAsString(number);
    receipts_->FieldByName("GLYear")->SetAsInteger(2024);
    receipts_->FieldByName("GLPeriod")->SetAsInteger(period);
    receipts_->FieldByName("ReceiptDate")->SetAsDateTime(date);
    if (!po.empty()) receipts_->FieldByName("PurchaseOrderNo")->SetAsString(po);
    receipts_->FieldByName("VendorID")->SetAsInteger(vendor);
    receipts_->FieldByName("WarehouseID")->SetAsInteger(warehouse);
    receipts_->FieldByName("Posted")->SetAsBoolean(false);
    receipts_->Post();
    int seq = 0;
    for (const TLine& line : lines) {
      lines_->Append();
      lines_->FieldByName("ReceiptID")->SetAsInteger(id);
      lines_->FieldByName("Seq")->SetAsInteger(++seq);
      lines_->FieldByName("ItemID")->SetAsInteger(line.ItemID);
      lines_->FieldByName("QtyReceived")->SetAsFloat(line.Qty);
      lines_->FieldByName("UnitCost")->SetAsCurrency(Money(line.UnitCost));
      lines_->Post();
    }
  }
  // Step 1 of company F: receipts 1001 and 1002 into warehouse 1.
  void AddStep1() {
    AddReceipt(0, "1001", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 10, 5}, {kB, 10, 5}});
    AddReceipt(1, "1002", EncodeDate(2024, 3, 11), kV1, 1, {{kA, 10, 7}, {kB, 10, 7}}, "P77");
  }

  // An unposted adjustment of period `period`/2024 into `warehouse`; a line
  // quantity of NaN stays empty.
  void AddAdjustment(int id, const std::string& description, TDateTime date, int warehouse,
                     const std::vector<std::pair<int, double>>& lines, int period = 4) {
    TMOVARITable* adjust = Open("IAdjust");
    adjust->Append();
    adjust->FieldByName("AdjustmentID")->SetAsInteger(id);
    adjust->FieldByName("AdjDescription")->SetAsString(description);
    adjust->FieldByName("GLYear")->SetAsInteger(2024);
    adjust->FieldByName("GLPeriod")->SetAsInteger(period);
    adjust->FieldByName("AdjDate")->SetAsDateTime(date);
    adjust->FieldByName("WarehouseID")->SetAsInteger(warehouse);
    adjust->FieldByName("Posted")->SetAsBoolean(false);
    adjust->Post();
    adjust->Close();
    TMOVARITable* det = Open("IAdjDet");
    int seq = 0;
    for (const auto& [item, qty] : lines) {
      det->Append();
      det->FieldByName("AdjustmentID")->SetAsInteger(id);
      det->FieldByName("Seq")->SetAsInteger(++seq);
      det->FieldByName("ItemID")->SetAsInteger(item);
      if (!std::isnan(qty)) det->FieldByName("Quantity")->SetAsFloat(qty);
      det->Post();
    }
    det->Close();
  }
  bool IsAdjustmentPosted(int id) {
    TMOVARITable* adjust = Open("IAdjust");
    EXPECT_TRUE(adjust->FindKey({id}));
    const bool posted = adjust->FieldByName("Posted")->AsBoolean();
    adjust->Close();
    return posted;
  }
  void SetQty(int item, int warehouse, double qty) {
    balance_->Append();
    balance_->FieldByName("ItemID")->SetAsInteger(item);
    balance_->FieldByName("WarehouseID")->SetAsInteger(warehouse);
    balance_->FieldByName("QtyOnHand")->SetAsFloat(qty);
    balance_->Post();
  }

  // Two processes each make a run of `Run` before either posts (the run
  // counts `expected` documents), then both lock, retrying while the other
  // holds the tables, and post. The fixture's tables are closed first so
  // that neither process shares the other's open files and locks; the
  // balance, history and receipt tables are open again afterwards.
  template <class Run>
  void PostInTwoProcesses(int expected) {
    // The engine stays; closing the tables is enough for the processes not
    // to share open files and locks.
    const auto close = [this] {
      for (TMOVARITable* t : {items_, vendors_, receipts_, lines_, balance_, history_}) t->Close();
      database_->Close();
    };
    EXPECT_EQ(test::PostInTwoProcesses<Run>(
                  expected, close, [] {},
                  [](Run& run) {
                    run.LockTables(test::RetryPatiently);
                    run.Post();
                  }),
              0);
    for (TMOVARITable* t : {items_, receipts_, balance_, history_}) t->Open();
  }

  bool IsPosted(int receipt_id) {
    receipts_->Refresh();
    EXPECT_TRUE(receipts_->FindKey({receipt_id}));
    TField* posted = receipts_->FieldByName("Posted");
    return !posted->IsNull() && posted->AsBoolean();
  }
  double Qty(int item, int warehouse) {
    balance_->Refresh();
    if (!balance_->FindKey({item, warehouse})) return -999;
    return balance_->FieldByName("QtyOnHand")->AsFloat();
  }
  Currency Cost(int item, const char* field = "WgtAvgCost") {
    items_->Refresh();
    EXPECT_TRUE(items_->FindKey({item}));
    return items_->FieldByName(field)->AsCurrency();
  }
  void SetCost(int item, double cost) {
    items_->Refresh();
    ASSERT_TRUE(items_->FindKey({item}));
    items_->Edit();
    items_->FieldByName("WgtAvgCost")->SetAsCurrency(Money(cost));
    items_->Post();
  }
  // History rows as (ReceiptID, ItemID, Quantity, UnitCost, description).
  using THistRow = std::tuple<int, int, double, Currency, std::string>;
  std::vector<THistRow> History() {
    history_->Refresh();
    std::vector<THistRow> rows;
    for (history_->First(); !history_->Eof(); history_->Next())
      rows.emplace_back(history_->FieldByName("ReceiptID")->AsInteger(),
                        history_->FieldByName("ItemID")->AsInteger(),
                        history_->FieldByName("Quantity")->AsFloat(),
                        history_->FieldByName("UnitCost")->AsCurrency(),
                        history_->FieldByName("TransDescription")->AsString());
    return rows;
  }

  TMOVARITable* items_ = nullptr;
  TMOVARITable* vendors_ = nullptr;
  TMOVARITable* receipts_ = nullptr;
  TMOVARITable* lines_ = nullptr;
  TMOVARITable* balance_ = nullptr;
  TMOVARITable* history_ = nullptr;
};

}  // namespace kt7::inventorytest
