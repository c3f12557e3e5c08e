// The start-up order of the program. The windows it makes are the
// application's (owned by it, found by name); the main window is the first
// made through the application, so closing it ends the message loop.
#include "app/shell/program_start.h"

#include <algorithm>
#include <utility>

#include "app/shell/backup.h"
#include "app/shell/calendar.h"
#include "app/shell/company_create.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_open.h"
#include "app/shell/dialer.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/new_company_wizard.h"
#include "app/shell/program_icon.h"
#include "app/shell/splash.h"
#include "app/shell/users.h"
#include "platform/ui/application.h"

namespace kt7 {

namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

template <class T>
void FreeForm(T*& form) {
  T* f = std::exchange(form, nullptr);
  delete f;
}

// Keeps each hook of `preset` that is filled over the one in `hooks`.
template <class Hook>
void KeepPreset(Hook& hook, const Hook& preset) {
  if (preset) hook = preset;
}

}  // namespace

void ConnectCompanyFunctions(TfrmKT7* main_window) {
  TMOVARITable* company = CreateCompanyTableComponent(main_window);
  company->OnEditError = EditError;
  main_window->SetCompanyTable(company);

  auto* users = new TMOVARITable(main_window);
  users->SetName("tblUsers");
  users->SetSessionName(kCompanySessionName);
  users->SetDatabaseName(kCompanyDatabaseName);
  users->SetTableName("Users.DAT");
  users->OnEditError = EditError;
  users->BeforeDelete = tblUsersBeforeDelete;
  main_window->SetUsersTable(users);

  CompanyHooks& hooks = ShellCompanyHooks();
  const CompanyHooks preset = hooks;
  TCompanyLinks links;
  links.Session = main_window->mySession;
  links.Database = main_window->myDatabase;
  links.CompanyTable = company;
  links.CurrentDatabase = &main_window->CurrentDatabase;
  links.YourCompany = [main_window] { main_window->mnuYourCompanyClick(main_window); };
  hooks.OpenCompany = [links](const std::string& name, const std::string& folder) {
    return OpenCompany(links, name, folder);
  };
  hooks.CloseCompany = [links] { CloseCompany(links); };
  hooks.CreateAllTables = [] { CreateAllTables(); };
  hooks.NewCompanyWizard = ShowNewCompanyWizard;
  hooks.BackupOnExit = [main_window] { BackupOnExit(main_window); };
  // CreateSampleData is the sample module's (installed before this runs); a
  // program without it makes no empty "Sample Data" company.
  InstallUserHooks();

  KeepPreset(hooks.OpenCompany, preset.OpenCompany);
  KeepPreset(hooks.LoginUser, preset.LoginUser);
  KeepPreset(hooks.CloseCompany, preset.CloseCompany);
  KeepPreset(hooks.NewCompanyWizard, preset.NewCompanyWizard);
  KeepPreset(hooks.CreateAllTables, preset.CreateAllTables);
  KeepPreset(hooks.CreateSampleData, preset.CreateSampleData);
  KeepPreset(hooks.SecurityAdminExists, preset.SecurityAdminExists);
  KeepPreset(hooks.BackupOnExit, preset.BackupOnExit);
  // The company menu was built before the hooks were there.
  main_window->BuildCompanyMenu();
}

void SetProgramArguments(std::vector<std::string> arguments) {
  Arguments() = std::move(arguments);
}

std::string ParamStr(int index) {
  if (index < 1 || static_cast<size_t>(index) > Arguments().size()) return std::string();
  return Arguments()[static_cast<size_t>(index) - 1];
}

int ParamCount() {
  return static_cast<int>(Arguments().size());
}

int RunKT7() {
  frmSplash = CreateForm<TfrmSplash>(Application);
  frmSplash->Show();
  frmSplash->Widget()->repaint();
  Application->ProcessMessages();

  QApplication::setWindowIcon(ProgramIcon());
  Application->SetTitle("KT7");
  Application->SetHelpFile("KT7pro.chm");
  Application->CreateForm(frmKT7);
  Application->CreateForm(frmCalendar);
  Application->CreateForm(frmDialer);
  new TdmLookUps(Application);
  // The hooks outlive the run; its own go with its windows at the end.
  const CompanyHooks preset = ShellCompanyHooks();
  ConnectCompanyFunctions(frmKT7);
  std::vector<TComponent*> before;
  for (int i = 0; i < Application->ComponentCount(); ++i)
    before.push_back(Application->Components(i));
  Application->Run();

  CloseSplash();
  // Windows the run left behind (the Security window, function windows) use
  // the main window's tables and session: they go first.
  for (int i = Application->ComponentCount() - 1; i >= 0; --i) {
    TComponent* c = Application->Components(i);
    if (dynamic_cast<TForm*>(c) != nullptr &&
        std::find(before.begin(), before.end(), c) == before.end()) {
      delete c;
    }
  }
  // The lookups' tables name the main window's session: they go first.
  FreeForm(dmLookUps);
  FreeForm(frmDialer);
  FreeForm(frmCalendar);
  FreeForm(frmKT7);
  ShellCompanyHooks() = preset;
  return 0;
}

}  // namespace kt7
