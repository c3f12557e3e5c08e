// Window classes by component name, and the browsing steps run on the
// windows found through it. Relies on the application's list of forms for
// the windows that exist and on the access check of the users unit.
#include "app/shell/window_registry.h"

#include <cctype>
#include <map>

#include "app/shell/module_windows.h"
#include "app/shell/users.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// Maps component names to factories and uses them to open windows, for editing, browsing or the
// year-end run. The map is a static inside a function, built at its first use, so a registration
// made during static initialisation finds it ready. The opening functions share one order: access
// check, find or make the window under the hourglass, ShowFound, then Locate. RunYearEnd stands
// apart, making a fresh modal window at each call.
std::map<std::string, TWindowFactory>& Registry() {
  static std::map<std::string, TWindowFactory> registry;
  return registry;
}

}  // namespace

void RegisterWindowClass(const std::string& name, TWindowFactory factory) {
  // A second registration under the same name replaces the first.
  Registry()[name] = std::move(factory);
}

void UnregisterWindowClass(const std::string& name) {
  Registry().erase(name);
}

bool WindowClassRegistered(const std::string& name) {
  return Registry().count(name) != 0;
}

std::vector<std::string> RegisteredWindowClasses() {
  std::vector<std::string> names;
  for (const auto& entry : Registry()) names.push_back(entry.first);
  return names;
}

bool IsWindowInstanceName(std::string_view name, std::string_view base) {
  if (name.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(base[i])))
      return false;
  if (name.size() == base.size()) return true;
  // After the base must come an underscore and at least one digit. For the base "frmARPayment" (12
  // characters), "frmARPayment_2" passes with '_' at index 12 and '2' at 13, while "frmARPayment_"
  // and "frmARPaymentList" fail.
  if (name[base.size()] != '_' || name.size() == base.size() + 1) return false;
  for (size_t i = base.size() + 1; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string UniqueWindowName(const std::string& base) {
  if (Application->FindForm(base) == nullptr) return base;
  // Numbers freed by closed windows are used again: with "frmAPCheque" and "frmAPCheque_2" open,
  // the result is "frmAPCheque_1". The name is not reserved, so the caller must give it to its
  // window before asking for another.
  for (int n = 1;; ++n) {
    std::string name = base + "_" + std::to_string(n);
    if (Application->FindForm(name) == nullptr) return name;
  }
}

TForm* FindOrCreateWindow(const std::string& name) {
  // An open window is returned even when its class is no longer registered.
  if (TForm* form = Application->FindForm(name)) return form;
  const auto it = Registry().find(name);
  if (it == Registry().end()) return nullptr;
  return it->second(Application);
}

namespace {

void Locate(TForm* form, const Variant& key) {
  // A window that does not implement TBrowseWindow is left where it is; the callers still report
  // success.
  if (auto* browse = dynamic_cast<TBrowseWindow*>(form)) browse->LocateKey(key);
}

}  // namespace

void ShowFound(TForm* form) {
  if (form->WindowState() == TWindowState::wsMinimized)
    form->SetWindowState(TWindowState::wsNormal);
  // Must come before Show: afterwards a window that had been hidden would count as visible too,
  // and its handler would run twice.
  if (form->Visible() && form->OnShow) form->OnShow(form);
  form->Show();
  form->BringToFront();
}

TForm* FindOrCreateForm(const std::string& name, const std::string& right, const std::string& title,
                        const TWindowFactory& factory) {
  // Checked before the lookup, so a refused user causes no window to be made.
  if (!CheckUserAccess(right, title)) return nullptr;
  TForm* form;
  {
    // The block ends the hourglass before the window is shown.
    HourglassCursor wait;
    form = Application->FindForm(name);
    if (form == nullptr) form = factory ? factory(Application) : FindOrCreateWindow(name);
  }
  if (form != nullptr) ShowFound(form);
  return form;
}

bool BrowseWindow(const std::string& name, const std::string& right, const std::string& title,
                  const Variant& key) {
  TForm* form = FindOrCreateForm(name, right, title);
  if (form == nullptr) return false;
  Locate(form, key);
  return true;
}

bool BrowseUnfilteredList(const std::string& name, const std::string& right,
                          const std::string& title, const std::string& filter_window,
                          const Variant& key) {
  if (!CheckUserAccess(right, title)) return false;
  TForm* form;
  {
    HourglassCursor wait;
    // Does not go through FindOrCreateForm, because that would show the window before its filter
    // is removed.
    form = FindOrCreateWindow(name);
    if (form == nullptr) return false;
    // Only an existing filter dialog is reset; none is made for the purpose.
    if (auto* dialog = dynamic_cast<TFilterWindow*>(Application->FindForm(filter_window))) {
      try {
        dialog->btnResetClick(nullptr);
      } catch (...) {
        // A reset that fails leaves the dialog's old choices; the list is unfiltered anyway.
      }
    }
    if (auto* list = dynamic_cast<TTableListWindow*>(form)) {
      if (TMenuItem* filter = list->FilterItem()) filter->SetChecked(false);
      if (TDataSet* table = list->ListTable()) table->SetFiltered(false);
    }
  }
  ShowFound(form);
  Locate(form, key);
  return true;
}

bool BrowseGLAccounts(const Variant& account_id) {
  if (!CheckUserAccess("GLAccounts", "GL Accounts")) return false;
  TForm* form;
  {
    HourglassCursor wait;
    form = FindOrCreateWindow(kGLAccountsWindow);
    if (form == nullptr) return false;
    auto* chart = dynamic_cast<TGLAccountsBrowseWindow*>(form);
    if (chart != nullptr) chart->ShowMainAccounts();
    if (auto* filter =
            dynamic_cast<TFilterWindow*>(Application->FindForm(kGLAccountsFilterWindow))) {
      try {
        filter->btnResetClick(nullptr);
      } catch (...) {
        // A reset that fails leaves the filter as it was; browsing goes on.
      }
    }
    // Comes after the reset, so the chart ends unfiltered whatever the reset did or if it failed.
    if (chart != nullptr) chart->ClearFilter();
  }
  ShowFound(form);
  Locate(form, account_id);
  return true;
}

TModalResult RunYearEnd(int fiscal_year) {
  const auto it = Registry().find(kYearEndWindow);
  if (it == Registry().end()) return mrCancel;
  std::unique_ptr<TForm> form;
  {
    HourglassCursor wait;
    // Made without an owner, since the unique_ptr deletes the window once ShowModal has returned.
    // The factory is called directly, so an open window of that name is not reused.
    form.reset(it->second(nullptr));
  }
  // The year is set before the window is shown; a window without this interface is shown without
  // it.
  if (auto* year_end = dynamic_cast<TYearEndWindow*>(form.get()))
    year_end->SetFiscalYear(fiscal_year);
  return form->ShowModal();
}

}  // namespace kt7
