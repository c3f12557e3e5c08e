// The fixture of the inventory tests: the set-up list fixture (a company
// with every table, the lookups module, the scripted dialogs) plus helpers
// for the stock tables.
#pragma once

#include <functional>
#include <string>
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
