// Lists that follow what runs and editors change (see list_refresh.h).
#include "app/shell/list_refresh.h"

#include <exception>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"

namespace kt7 {

void RefreshOpenLists(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    TForm* form = Application->FindForm(std::string(name));
    if (form == nullptr) continue;
    auto* refresh = dynamic_cast<TMenuItem*>(form->FindComponent("mnuRefresh"));
    if (refresh == nullptr) continue;
    try {
      refresh->Click();
    } catch (const std::exception&) {
      // the list shows what it had; F5 tries again
    }
  }
}

}  // namespace kt7
