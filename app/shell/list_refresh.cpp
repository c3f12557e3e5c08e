// Lists that follow what runs and editors change (see list_refresh.h).
#include "app/shell/list_refresh.h"

#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/lookups.h"
#include "engine/components/movari_table.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"

namespace kt7 {
namespace {

// "ARInv.DAT" and "arinv" name one table.
std::string TableKey(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string key;
  for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

bool Changed(const TComponent* component, const std::vector<std::string>& keys) {
  const auto* table = dynamic_cast<const TMOVARITable*>(component);
  if (table == nullptr || !table->Active()) return false;
  const std::string key = TableKey(table->TableName());
  for (const std::string& changed : keys)
    if (changed == key) return true;
  return false;
}

bool Browsing(const TComponent* component) {
  return dynamic_cast<const TMOVARITable*>(component)->State() == dsBrowse;
}

// Runs the form's Refresh command once when one of its open tables is
// `over` the change, unless such a table is being edited.
template <typename Over>
void RefreshForm(TForm* form, Over over) {
  auto* refresh = dynamic_cast<TMenuItem*>(form->FindComponent("mnuRefresh"));
  if (refresh == nullptr) return;
  bool any = false;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    TComponent* component = form->Components(i);
    auto* table = dynamic_cast<TMOVARITable*>(component);
    if (table == nullptr || !table->Active() || !over(table)) continue;
    if (!Browsing(component)) return;
    any = true;
  }
  if (!any) return;
  try {
    refresh->Click();
  } catch (const std::exception&) {
    // the list shows what it had; F5 tries again
  }
}

void RefreshList(const std::string& form_name, const std::vector<std::string>& keys) {
  TForm* form = Application->FindForm(form_name);
  if (form == nullptr) return;  // closed by an earlier list's refresh
  RefreshForm(form, [&](const TMOVARITable* table) { return Changed(table, keys); });
}

}  // namespace

void NotifyTablesChanged(const std::vector<std::string>& tables) {
  std::vector<std::string> keys;
  for (const std::string& table : tables) keys.push_back(TableKey(table));
  if (dmLookUps != nullptr) {
    for (int i = 0; i < dmLookUps->ComponentCount(); ++i) {
      TComponent* component = dmLookUps->Components(i);
      if (!Changed(component, keys) || !Browsing(component)) continue;
      try {
        dynamic_cast<TMOVARITable*>(component)->Refresh();
      } catch (const std::exception&) {
        // the boxes keep the rows they had
      }
    }
  }
  if (Application == nullptr) return;
  // By name: a refresh may open or close windows.
  std::vector<std::string> names;
  for (int i = 0; i < Application->FormCount(); ++i)
    if (!Application->Forms(i)->Name().empty()) names.push_back(Application->Forms(i)->Name());
  for (const std::string& name : names) RefreshList(name, keys);
}

void RefreshWhenChangedElsewhere(TForm* form) {
  if (form == nullptr) return;
  RefreshForm(form, [](TMOVARITable* table) { return table->ChangedSinceRead(); });
}

void FollowOtherPrograms() {
  if (Application == nullptr) return;
  Application->OnFormActivate = [](TObject* sender) {
    RefreshWhenChangedElsewhere(dynamic_cast<TForm*>(sender));
  };
}

}  // namespace kt7
