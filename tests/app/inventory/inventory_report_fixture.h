// The fixture of the inventory report tests: items, balances and history
// written directly, and the report statements run through the query
// component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/inventory/inventory_report_rules.h"
#include "app/shell/company_create.h"
#include "engine/access/components/movari_query.h"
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
