// The fixture of the inventory report tests: items, balances and history
// written directly, and the report statements run through the query
// component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/common/company_names.h"
#include "app/inventory/inventory_report_rules.h"
#include "engine/components/movari_query.h"
#include "inventory_fixture.h"
#include "platform/core/datetime.h"

namespace kt7::inventorytest {

class InventoryReportTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    AddItemReferences();  // types 1 "Parts" average, 2 "Std" standard; accounts 1..3
    items_ = Open("Item");
    balances_ = Open("IBalance");
    history_ = Open("IHist");
    TMOVARITable* warehouses = Open("Warehse");
    AppendRow(warehouses, {{"WarehouseID", 1}, {"WarehouseName", "Main"}});
    AppendRow(warehouses, {{"WarehouseID", 2}, {"WarehouseName", "North"}});
  }

  void AddItem(int id, const char* no, const char* description, int type, double standard,
               double average, int account = 0) {
    // A type or account of 0 stays empty.
    items_->Append();
    items_->FieldByName("ItemID")->SetAsInteger(id);
    items_->FieldByName("ItemNo")->SetAsString(no);
    items_->FieldByName("ItemDescription")->SetAsString(description);
    items_->FieldByName("SalesGLAccountID")->SetAsInteger(3);
    if (type != 0) items_->FieldByName("ItemTypeID")->SetAsInteger(type);
    if (account != 0) items_->FieldByName("InventoryGLAccountID")->SetAsInteger(account);
    items_->FieldByName("StandardCost")->SetAsCurrency(Currency::FromDouble(standard));
    items_->FieldByName("WgtAvgCost")->SetAsCurrency(Currency::FromDouble(average));
    items_->Post();
  }
  void AddBalance(int item, int warehouse, double quantity) {
    AppendRow(balances_, {{"ItemID", item}, {"WarehouseID", warehouse}, {"QtyOnHand", quantity}});
  }
  void AddHistory(int item, int warehouse, int year, int period, int type, double quantity,
                  int day = 1, const char* text = "") {
    AppendRow(history_, {{"ItemID", item},
                         {"WarehouseID", warehouse},
                         {"GLYear", year},
                         {"GLPeriod", period},
                         {"TransType", type},
                         {"Quantity", quantity},
                         {"TransDate", EncodeDate(year, period, day)},
                         {"TransDescription", text}});
  }

  // A: standard cost 2.50, 3 in each warehouse, account 4001; B: average
  // 4.00, -2 in Main, account 4002; C: no type, average 3.00, a third of a
  // unit in North, no account.
  void AddValuationStock() {
    AddItem(1, "A", "Alpha", 2, 2.50, 9.00, 1);
    AddItem(2, "B", "Beta", 1, 7.00, 4.00, 2);
    AddItem(3, "C", "Gamma", 0, 7.00, 3.00);
    AddBalance(1, 1, 3);
    AddBalance(1, 2, 3);
    AddBalance(2, 1, -2);
    AddBalance(3, 2, 0.3333333);
  }
  // A: 6 in Main and 4 in North today, moved in 2005 (received 10 in Main
  // and 4 in North, sold 1 in March; sold 4 in April; adjusted +1 in May).
  // B: 3 in Main, no history. C: history but no balance row.
  void AddPerpetualStock() {
    AddItem(1, "A", "Alpha", 1, 0, 1, 1);
    AddItem(2, "B", "Beta", 2, 0, 1, 1);
    AddBalance(1, 1, 6);
    AddBalance(1, 2, 4);
    AddBalance(2, 1, 3);
    AddHistory(1, 1, 2005, 3, 3, 10, 4, "PO 1");
    AddHistory(1, 2, 2005, 3, 3, 4, 9, "PO 2");
    AddHistory(1, 1, 2005, 3, 2, 1, 20, "Inv 1");
    AddHistory(1, 1, 2005, 4, 2, 4, 2, "Inv 2");
    AddHistory(1, 1, 2005, 5, 1, 1, 2, "Count");
    AddHistory(1, 1, 2004, 12, 3, 99, 2, "Old");  // before: never read
    AddItem(3, "C", "Gamma", 1, 0, 1, 1);
    AddHistory(3, 1, 2005, 3, 3, 5, 4, "PO 3");
  }

  // The report's statement with `slot`, opened.
  TMOVARIQuery* Statement(TInvReport report, const std::string& slot = {}) {
    auto* query = new TMOVARIQuery(owner_.get());
    query->SetSessionName(kCompanySessionName);
    query->SetDatabaseName(kCompanyDatabaseName);
    std::string text;
    for (const std::string& line : InvReportSQL(report, slot)) text += line + "\n";
    query->SQL().SetText(text);
    query->Open();
    return query;
  }

  TMOVARITable* items_ = nullptr;
  TMOVARITable* balances_ = nullptr;
  TMOVARITable* history_ = nullptr;
};

}  // namespace kt7::inventorytest
