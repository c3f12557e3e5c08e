// The one set of company hooks of the program.
#include "app/shell/company_hooks.h"

namespace kt7 {

CompanyHooks& ShellCompanyHooks() {
  static CompanyHooks hooks;
  return hooks;
}

}  // namespace kt7
