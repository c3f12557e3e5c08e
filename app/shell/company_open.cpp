// Opening and closing a company: the folder checks, the version check, the
// repair of a damaged company table, and the walk over the windows that a
// change of company closes.
//
// Relies on the data-access components, the form registry of the
// application (walked from the last window made to the first) and the
// company settings window for the row a repair writes. Messages go through
// the dialogs service, captioned with the application title.
#include "app/shell/company_open.h"

#include <algorithm>
#include <vector>

#include "app/shell/app_helpers.h"
#include "app/shell/company_create.h"
#include "app/shell/company_settings.h"
#include "app/shell/maintenance_checks.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/ui/application.h"

namespace kt7 {

namespace {

constexpr char CR = '\r';

// The windows a change of company neither closes nor releases.
constexpr const char* kCompanyDialogs[] = {"frmKT7", "frmCompanyDatabase", "frmOrganizeCompanies",
                                           "frmSelectCompany", "frmWelcome"};
// The windows it closes but keeps.
constexpr const char* kKeptTools[] = {"frmCalendar", "frmDialer", "frmPreview"};

template <size_t N>
bool NamedIn(const TForm* form, const char* const (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names),
                     [form](const char* n) { return SameText(form->Name(), n); });
}

std::string OpeningOf(const std::string& name, const std::string& folder) {
  if (name.empty()) return "Error opening database '" + folder + "'...";
  return "Error opening company '" + name + "', database '" + folder + "'...";
}

void ShowError(const std::string& text) {
  MessageDlg(text, TMsgDlgType::mtError, mbOK);
}

// The row a repair leaves when the company table came back empty: written
// through the company settings window, as the user would.
void WriteDataLostRow(const TCompanyLinks& links) {
  if (links.YourCompany)
    links.YourCompany();
  else
    ShowCompanySettings();
  // A refused access check leaves no window: the table stays empty and the
  // caller's new company wizard fills it instead.
  auto* settings = dynamic_cast<TfrmCompany*>(Application->FindForm("frmCompany"));
  if (settings == nullptr) return;
  TMOVARITable* table = settings->tblCompany;
  if (table->State() != TDataSetState::dsInsert && table->State() != TDataSetState::dsEdit)
    table->Edit();
  table->FieldByName("CompanyName")->SetAsString("Data lost: please re-enter");
  table->FieldByName("FiscalYear")->SetAsInteger(1990);
  table->Post();
  links.CompanyTable->Refresh();
}

}  // namespace

TMOVARITable* CreateCompanyTableComponent(TComponent* owner) {
  auto* table = new TMOVARITable(owner);
  table->SetName("tblCompany");
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName("Company.DAT");
  return table;
}

bool OpenCompany(const TCompanyLinks& links, const std::string& name, const std::string& folder) {
  const bool local = links.Session->SessionType() == stLocal;
  if (local && !DirectoryExists(folder)) {
    ShowError(OpeningOf(name, folder) + CR + "The specified directory does not exist.");
    return false;
  }
  if (local && (!CompanyTableExists(folder) || CompanyUnfinished(folder))) {
    ShowError(OpeningOf(name, folder) + CR +
              "The specified directory does not contain a database.");
    return false;
  }
  if (links.Session->Active()) CloseCompany(links);

  TMOVARITable* table = links.CompanyTable;
  try {
    *links.CurrentDatabase = folder;
    if (local)
      links.Database->SetDirectory(folder);
    else
      links.Database->SetRemoteDatabase(folder);
    table->Open();
    if (!table->IsEmpty() &&
        table->FieldByName("ApplicationVersion")->AsString() != kApplicationVersion) {
      ShowError("Database '" + folder + "' was created by a previous version..." + CR + CR +
                "Data entered to a previous version must be imported so as to be compatible "
                "with the new version." +
                CR + "Please see readme.txt for instructions.");
      return false;
    }
    return true;
  } catch (const EMOVARIEngineError& e) {
    if (e.ErrorCode != MOVARI_HEADERCORRUPT) {
      ShowError(OpeningOf(name, folder) + CR + CR + e.Message());
      return false;
    }
    MessageDlg(OpeningOf(name, folder) + CR + CR + e.Message() + CR + CR +
                   "The program will now attempt to repair it.",
               TMsgDlgType::mtWarning, mbOK);
  } catch (const std::exception& e) {
    ShowError(OpeningOf(name, folder) + CR + CR + e.what());
    return false;
  }

  // The repair runs outside the handler above, so that its own failure is
  // reported like any other instead of escaping to the caller.
  try {
    if (table->Active()) table->Close();
    table->RepairTable(false);
    table->Open();
    if (table->IsEmpty()) WriteDataLostRow(links);
    return true;
  } catch (const std::exception& e) {
    ShowError(OpeningOf(name, folder) + CR + CR + e.what());
    return false;
  }
}

void CloseCompany(const TCompanyLinks& links) {
  if (Application != nullptr) {
    // A snapshot: closing a window may release it, and the registry shrinks
    // once pending events run.
    std::vector<TForm*> forms;
    for (int i = Application->FormCount() - 1; i >= 0; --i) forms.push_back(Application->Forms(i));
    for (TForm* form : forms) {
      if (!Application->HasForm(form) || NamedIn(form, kCompanyDialogs)) continue;
      if (form->Visible()) form->Close();
    }
    Application->ProcessMessages();

    forms.clear();
    for (int i = Application->FormCount() - 1; i >= 0; --i) forms.push_back(Application->Forms(i));
    for (TForm* form : forms) {
      if (!Application->HasForm(form) || NamedIn(form, kCompanyDialogs)) continue;
      if (form->Visible())
        throw Exception("All forms must be closed before changing to another company");
      if (!NamedIn(form, kKeptTools)) form->Release();
    }
  }

  CloseDatabaseDatasets(links.Session);
  links.Session->Close();
}

}  // namespace kt7
