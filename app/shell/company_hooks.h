// The company functions that the main window and the company windows call
// but that other units of the shell provide: opening and closing a company,
// login and rights, creating the tables and the sample data, the new company
// wizard and the backup on exit.
//
// Each is a hook that its unit fills at start-up. An empty hook means the
// function is not there: the main window leaves its menu items disabled, the
// Welcome window does not offer what would need it, and a window that still
// reaches one raises EHookMissing.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/core/exceptions.h"

namespace kt7 {

class TfrmKT7;

struct CompanyHooks {
  // Opens a company: name (may be empty; it only words the messages) and
  // folder or remote database name. False after the failure was shown.
  std::function<bool(const std::string& name, const std::string& folder)> OpenCompany;
  // Asks for a login when the open company has users; false when refused.
  // Missing: there are no users, and every login is accepted.
  std::function<bool()> LoginUser;
  // Closes the open company and the session; raises when a window that
  // must be closed first stays open.
  std::function<void()> CloseCompany;
  // Creates the new company wizard for the company of that name (may be
  // empty) and shows it modally.
  std::function<void(const std::string& company_name)> NewCompanyWizard;
  // Creates every table of a company in the database component's Directory
  // (local) or RemoteDatabase (remote session).
  std::function<void()> CreateAllTables;
  // Fills the open (new, empty) company with the sample data.
  std::function<void()> CreateSampleData;
  // True when closing may go on; shows its own message when false.
  std::function<bool()> SecurityAdminExists;
  // The backup on exit of a local session.
  std::function<void()> BackupOnExit;
};

// The hooks in use (all empty until their units fill them).
CompanyHooks& ShellCompanyHooks();

// A company function that is not there yet was reached.
class EHookMissing : public Exception {
 public:
  explicit EHookMissing(const std::string& function)
      : Exception("The function '" + function + "' is not available.") {}
};

// The hook, or EHookMissing naming `function`.
template <class Hook>
const Hook& RequireHook(const Hook& hook, const char* function) {
  if (!hook) throw EHookMissing(function);
  return hook;
}

}  // namespace kt7
