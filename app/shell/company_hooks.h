// The company functions that the main window and the Welcome window call but
// that other units of the shell provide: the company list and the Companies
// submenu, opening a company, login and rights, the new company wizard, the
// company database window and the backup on exit.
//
// Each is a hook that its unit fills at start-up. An empty hook means the
// function is not there: the main window leaves its menu items disabled and
// the Welcome window does not offer what would need it.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/core/dialogs.h"

namespace kt7 {

class TfrmKT7;

struct CompanyHooks {
  // Rebuilds the company items of the Companies submenu (the main window's
  // CompanyMenuItems).
  std::function<void(TfrmKT7& main_window)> BuildCompanyMenu;
  // Opens a company: name (may be empty; it only words the messages) and
  // folder or remote database name. False after the failure was shown.
  std::function<bool(const std::string& name, const std::string& folder)> OpenCompany;
  // Asks for a login when the open company has users; false when refused.
  std::function<bool()> LoginUser;
  // Creates the new company wizard and shows it modally.
  std::function<void()> NewCompanyWizard;
  // Shows the company database window modally in a mode ("Add New Company",
  // "Create Sample Data") and returns its modal result.
  std::function<TModalResult(const std::string& mode)> CompanyDatabase;
  // True when closing may go on; shows its own message when false.
  std::function<bool()> SecurityAdminExists;
  // The backup on exit of a local session.
  std::function<void()> BackupOnExit;
};

// The hooks in use (all empty until their units fill them).
CompanyHooks& ShellCompanyHooks();

}  // namespace kt7
