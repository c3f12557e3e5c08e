// Task type checks over the lookups module's tables.
#include "app/receivables/task_type_rules.h"

#include "platform/data/dataset.h"

namespace kt7 {

std::string TaxCodesRefusal(std::string_view codes, TDataSet* taxes) {
  for (size_t i = 0; i < codes.size() && i < 3; ++i) {
    const std::string code(1, codes[i]);
    if (code == " ") continue;
    if (!taxes->Locate("TaxCode", Variant(code), {}))
      return "Tax Code '" + code + "'" + " does not exist on any taxes";
  }
  return {};
}

}  // namespace kt7
