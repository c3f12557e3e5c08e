// The sample company's fill, not written yet: it leaves the company empty.
#include "app/shell/sample_data_seam.h"

namespace kt7 {

bool CreateSampleData() {
  return false;
}

}  // namespace kt7
