// The company database window: checks a company shortcut, writes it into
// the ini file and creates or opens the company it points to.
//
// Relies on the ini file for the list, the dialogs service for questions
// and the folder picker, the session and database components of the main
// window, and the company hooks for closing, creating and opening a
// company. It never opens a table itself.
#include "app/shell/company_database.h"

#include <memory>
#include <tuple>

#include "app/shell/app_helpers.h"
#include "app/shell/company_create.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_list.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/durable_files.h"
#include "app/shell/main_window.h"
#include "app/shell/organize_companies.h"
#include "engine/components/movari_table.h"
#include "platform/core/app_paths.h"
#include "platform/core/cp1252.h"
#include "platform/core/ini_file.h"
#include "platform/core/string_list.h"
#include "platform/ui/application.h"

namespace kt7 {

namespace {

constexpr char kNotOnServer[] =
    "The specified database does not exist on the server.\r\r"
    "The database name must previously have been added via the Server Administration Utility.";
constexpr char kShortcutQuestion[] =
    "The specified directory already contains a database. Create a company shortcut to it?\r\r"
    "This would be expected if setting up multiple workstations to access a shared database on "
    "a network.";
constexpr char kEditHint[] =
    "\r\rThis option will not move or create a database, but it can be used to update a company "
    "shortcut after a database has been moved.";
constexpr char kNoDirectory[] =
    "The specified directory does not exist. The directory must exist and contain an existing "
    "database.";
constexpr char kNoDatabase[] = "The specified directory does not contain an existing database.";

// Keeps OK and Cancel disabled once a company is being created.
void DisableButtons(TfrmCompanyDatabase* form) {
  form->btnOK->SetEnabled(false);
  form->btnCancel->SetEnabled(false);
}

}  // namespace

TfrmCompanyDatabase::TfrmCompanyDatabase(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetName("frmCompanyDatabase");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(392, 132);
  SetCaption(kAddNewCompany);

  lblCompanyName = NewLabel(this, "lblCompanyName", "Company Name:", 12, 16, 110, 16);

  editCompanyName = NewEdit(this, "editCompanyName", 128, 12, 252, 22);
  lblCompanyName->SetFocusControl(editCompanyName);

  std::tie(lblDatabase, editDatabase, btnBrowse, btnOK, btnCancel) =
      NewFolderRow(this, {.label_name = "lblDatabase",
                          .label_caption = "Database Directory:",
                          .label = {12, 50, 110, 16},
                          .edit_name = "editDatabase",
                          .edit = {128, 46, 252, 22},
                          .browse = {128, 92, 80, 25},
                          .ok = {224, 92, 75, 25},
                          .cancel = {305, 92, 75, 25}});

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  btnBrowse->OnClick = [this](TObject* s) { btnBrowseClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
}

void TfrmCompanyDatabase::FormCreate(TObject*) {
  UseDesktopFont();
  FitCaptions(this);
}

void TfrmCompanyDatabase::FixCompanyName() {
  editCompanyName->SetReadOnly(true);
  editCompanyName->SetTabStop(false);
  editCompanyName->SetColor(clInactiveBorder);
}

void TfrmCompanyDatabase::SetSampleMode() {
  SetCaption(kCreateSampleData);
  editCompanyName->SetText(kSampleCompany);
  FixCompanyName();
  editDatabase->SetText(DataFolder());
}

bool TfrmCompanyDatabase::Remote() const {
  return main_window_ != nullptr && main_window_->mySession->SessionType() == stRemote;
}

void TfrmCompanyDatabase::FormShow(TObject*) {
  if (Remote()) {
    btnBrowse->SetVisible(false);
    btnBrowse->SetEnabled(false);
    lblDatabase->SetCaption("Database Name:");
    return;
  }
  btnBrowse->SetVisible(true);
  btnBrowse->SetEnabled(true);
  lblDatabase->SetCaption("Database Directory:");
  if (Caption() == kAddNewCompany) {
    // The first numbered "Data" folder that is not there yet.
    editDatabase->Clear();
    const std::string base = DataFolder();
    for (int n = 1; n <= 999; ++n) {
      const std::string folder = base + std::to_string(n);
      if (!DirectoryExists(folder)) {
        editDatabase->SetText(folder);
        break;
      }
    }
  }
}

void TfrmCompanyDatabase::btnBrowseClick(TObject*) {
  BrowseFolderInto(editDatabase, "Select a directory");
}

void TfrmCompanyDatabase::Refuse(TEdit* field, const std::string& message) {
  if (field->CanFocus()) FocusControl(field);
  throw Exception(message);
}

void TfrmCompanyDatabase::CloseCompanyIfActive() {
  if (main_window_ != nullptr && main_window_->mySession->Active()) {
    RequireHook(ShellCompanyHooks().CloseCompany, "CloseCompany")();
  }
}

bool TfrmCompanyDatabase::RemoteDatabaseExists(const std::string& name) {
  CloseCompanyIfActive();
  main_window_->EnableModules(false);
  TMOVARISession* session = main_window_->mySession;
  const std::string user = session->RemoteUser();
  const std::string password = session->RemotePassword();
  const bool encrypted = session->RemoteEncryption();
  // Set up to log in as the administrator (the default), the program asks
  // the administration port (which also starts a stopped server); set up
  // for another user, it asks the main port for the databases that user
  // may read, logged in as itself.
  const bool administrator = SameCp1252NoCase(
      IniFile(IniFileName()).ReadString("General", "RemoteUser", "Admin"), "Admin");
  // Back from the administration port, the session takes the client's
  // port of KT7.ini.
  const int32_t port = administrator
                           ? IniFile(IniFileName()).ReadInteger("General", "RemotePort", 12005)
                           : session->RemotePort();
  if (administrator) {
    session->SetRemoteUser("Admin");
    session->SetRemotePassword(ServerAdminPassword());
    session->SetRemotePort(admin_port_ != 0 ? admin_port_ : ServerAdminPort());
    session->SetRemoteEncryption(true);
  }
  auto restore = [&] {
    session->Close();
    session->SetRemotePort(port);
    session->SetRemoteUser(user);
    session->SetRemotePassword(password);
    session->SetRemoteEncryption(encrypted);
  };
  bool found = false;
  try {
    session->Open();
    if (administrator) session->StartServer();
    TStringList names;
    session->GetRemoteDatabaseNames(names);
    for (int i = 0; i < names.Count() && !found; ++i) found = SameCp1252NoCase(names[i], name);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return found;
}

bool TfrmCompanyDatabase::RemoteCompanyTableExists() {
  TMOVARITable company(nullptr);
  company.SetSessionName(main_window_->mySession->SessionName());
  company.SetDatabaseName(main_window_->myDatabase->DatabaseName());
  company.SetTableName("Company.DAT");
  return company.Exists();
}

void TfrmCompanyDatabase::CreateCompany(const std::string& name, const std::string& database) {
  const CompanyHooks& hooks = ShellCompanyHooks();
  DisableButtons(this);
  {
    HourglassCursor wait;
    if (Remote()) {
      CloseCompanyIfActive();
      main_window_->myDatabase->SetRemoteDatabase(database);
      if (!RemoteCompanyTableExists()) hooks.CreateAllTables();
    } else if (!CompanyTableExists(database) || CompanyUnfinished(database)) {
      CloseCompanyIfActive();
      if (main_window_ != nullptr) main_window_->myDatabase->SetDirectory(database);
      hooks.CreateAllTables();
    }
  }
  OpenChosenCompany(main_window_, name, database, [this] { Hide(); });
}

void TfrmCompanyDatabase::CreateSampleCompany(const std::string& database) {
  const CompanyHooks& hooks = ShellCompanyHooks();
  auto open = [&] {
    const bool opened = hooks.OpenCompany(kSampleCompany, database);
    if (main_window_ != nullptr) main_window_->EnableModules(opened);
    return opened;
  };
  HourglassCursor wait;
  if (Remote()) {
    CloseCompanyIfActive();
    main_window_->myDatabase->SetRemoteDatabase(database);
    if (RemoteCompanyTableExists()) {
      open();
      return;
    }
    DisableButtons(this);
    hooks.CreateAllTables();
    if (open()) hooks.CreateSampleData();
    return;
  }
  if (CompanyTableExists(database) && !CompanyUnfinished(database)) return;
  DisableButtons(this);
  CloseCompanyIfActive();
  if (main_window_ != nullptr) main_window_->myDatabase->SetDirectory(database);
  hooks.CreateAllTables();
  if (open()) hooks.CreateSampleData();
}

void TfrmCompanyDatabase::btnOKClick(TObject*) {
  const std::string mode = Caption();
  const std::string name = editCompanyName->Text();
  const std::string database = editDatabase->Text();
  if (name.empty() && database.empty()) {
    SetModalResult(mrCancel);
    return;
  }

  if (name.empty()) Refuse(editCompanyName, "Company Name must be entered");
  if (name.find('&') != std::string::npos) {
    Refuse(editCompanyName, "Company Name must not contain character '&'.");
  }
  // The ini file cannot keep such a key; the shortcut would silently be
  // lost.
  if (name.find('=') != std::string::npos) {
    Refuse(editCompanyName, "Company Name must not contain character '='.");
  }
  if (name.front() == '[' || name.front() == ';') {
    Refuse(editCompanyName,
           std::string("Company Name must not begin with character '") + name.front() + "'.");
  }
  if (!editCompanyName->ReadOnly() && SameCp1252NoCase(name, "SAMPLE DATA")) {
    Refuse(editCompanyName,
           "Company Name 'Sample Data' is reserved for system generated sample data");
  }
  if (database.empty()) {
    Refuse(editDatabase,
           Remote() ? "Database Name must be entered" : "Database Directory must be entered");
  }
  if (!Remote() && database.size() < 4) Refuse(editDatabase, "Database Directory invalid");

  // What creating needs must be there before anything is written.
  const CompanyHooks& hooks = ShellCompanyHooks();
  const bool sample = mode != kEditCompany && mode != kAddNewCompany && name == kSampleCompany;
  if (mode == kAddNewCompany || sample) {
    RequireHook(hooks.OpenCompany, "OpenCompany");
    RequireHook(hooks.CreateAllTables, "CreateAllTables");
  }
  if (sample) RequireHook(hooks.CreateSampleData, "CreateSampleData");

  if (mode == kAddNewCompany || mode == kCreateSampleData) {
    if (Remote()) {
      if (!RemoteDatabaseExists(database)) Refuse(editDatabase, kNotOnServer);
    } else if (DirectoryExists(database)) {
      if (CompanyTableExists(database) && !CompanyUnfinished(database) &&
          MessageDlg(kShortcutQuestion, TMsgDlgType::mtConfirmation, mbYesNo) != mrYes) {
        return;
      }
    } else {
      MakeFolderDurably(database);
    }
  } else if (mode == kEditCompany) {
    if (Remote()) {
      if (!RemoteDatabaseExists(database)) Refuse(editDatabase, kNotOnServer);
    } else if (!DirectoryExists(database)) {
      Refuse(editDatabase, std::string(kNoDirectory) + kEditHint);
    } else if (!CompanyTableExists(database) || CompanyUnfinished(database)) {
      Refuse(editDatabase, std::string(kNoDatabase) + kEditHint);
    }
  }

  IniFile ini(IniFileName());
  // A name whose local company was never finished (its creation failed
  // after the shortcut was written) may be added again: that finishes it.
  const std::string listed = ini.ReadString(kCompaniesSection, name, "");
  const bool never_made = mode == kAddNewCompany && !Remote() && !listed.empty() &&
                          (!CompanyTableExists(listed) || CompanyUnfinished(listed));
  if (name != kSampleCompany && mode != kEditCompany && !listed.empty() && !never_made) {
    Refuse(editCompanyName, "Company Name '" + name + "' already exists");
  }

  auto* organize = dynamic_cast<TfrmOrganizeCompanies*>(
      Application != nullptr ? Application->FindForm("frmOrganizeCompanies") : nullptr);
  auto save = [&] {
    if (mode == kEditCompany && organize != nullptr) {
      ini.DeleteKey(kCompaniesSection, organize->lboCompanies->Selected());
    }
    ini.WriteString(kCompaniesSection, name, database);
    if (organize != nullptr) organize->ShowSavedCompany(name, mode != kAddNewCompany);
  };
  // The shortcut is written first, a new company's too: a creation that
  // fails leaves it, and adding the company again under it finishes it.
  save();

  // From here on the result is OK, also when creating the company fails
  // (the error then reaches the handler).
  try {
    if (mode == kAddNewCompany) {
      CreateCompany(name, database);
    } else if (name == kSampleCompany) {
      CreateSampleCompany(database);
    }
  } catch (...) {
    SetModalResult(mrOk);
    throw;
  }
  SetModalResult(mrOk);
}

int ShowCompanyDatabase(TfrmKT7* main_window, const std::string& mode) {
  std::unique_ptr<TfrmCompanyDatabase> form;
  {
    HourglassCursor wait;
    form.reset(CreateForm<TfrmCompanyDatabase>(nullptr, main_window));
  }
  if (mode == kCreateSampleData) {
    form->SetSampleMode();
  } else {
    form->SetCaption(mode);
  }
  return form->ShowModal();
}

}  // namespace kt7
