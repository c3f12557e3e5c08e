// The application object for the report tests: the windows layer's test
// driver makes it, so the preview tests and the layout tests share one.
#include "platform/ui/ui_driver.h"
#include "report_test_support.h"

namespace kt7::reporttest {

void EnsureApplication() {
  uitest::EnsureApplication();
}

}  // namespace kt7::reporttest
