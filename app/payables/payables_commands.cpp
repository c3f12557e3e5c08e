// The payables lists in the window registry.
#include "app/payables/payables_commands.h"

#include "app/shell/window_registry.h"

namespace kt7 {

void RegisterPayablesWindows() {}

}  // namespace kt7
