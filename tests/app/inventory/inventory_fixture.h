// The fixture of the inventory tests: the set-up list fixture (a company
// with every table, the lookups module, the scripted dialogs) plus helpers
// for the stock tables.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/setup_support.h"
#include "platform/core/exceptions.h"

namespace kt7::inventorytest {

class InventoryTest : public shelltest::SetupListTest {
 protected:
  TMOVARITable* Open(const std::string& name) {
    TMOVARITable* t = Table(name);
    t->Open();
    return t;
  }
  // Item types 1 "Parts" (stocked, average cost), 2 "Std" (stocked,
  // standard cost), 3 "Service" (not stocked, standard cost) and accounts
  // 1 to 3 numbered "4001" to "4003": what a valid item refers to.
  void AddItemReferences() {
    TMOVARITable* types = Open("ItemType");
    const std::tuple<int, const char*, bool, int> rows[] = {
        {1, "Parts", true, 1}, {2, "Std", true, 2}, {3, "Service", false, 2}};
    for (const auto& [id, name, stocked, method] : rows)
      AppendRow(types, {{"ItemTypeID", id},
                        {"TypeName", name},
                        {"Inventory", stocked},
                        {"CostingMethod", method}});
    TMOVARITable* accounts = Open("GLAccnt");
    for (int id : {1, 2, 3})
      AppendRow(accounts, {{"GLAccountID", id},
                           {"GLAccount", std::to_string(4000 + id)},
                           {"AccountName", "A" + std::to_string(id)},
                           {"AccountType", 1}});
  }
  // The message of the exception `action` raises; empty when none.
  static std::string Raised(const std::function<void()>& action) {
    try {
      action();
    } catch (const Exception& e) {
      return e.Message();
    }
    return {};
  }
};

}  // namespace kt7::inventorytest
