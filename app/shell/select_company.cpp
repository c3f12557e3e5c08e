// The Select Company window: picks any company of the list and opens it.
//
// Relies on the company list (ini file), the company hooks for opening and
// login, and the company database window for the sample company.
#include "app/shell/select_company.h"

#include "app/shell/app_helpers.h"
#include "app/shell/company_database.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/main_window.h"

namespace kt7 {

TfrmSelectCompany::TfrmSelectCompany(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetUpDialog(this, "frmSelectCompany", "Select Company", 306, 236);

  AddCompanyPicker(this, editCompany, lboCompanies, {});

  btnOK = NewButton(this, "btnOK", "OK", 222, 8, 75, 25);
  btnOK->SetDefault(true);

  btnCancel = NewButton(this, "btnCancel", "Cancel", 222, 40, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  lboCompanies->OnDblClick = [this](TObject* s) { btnOKClick(s); };
}

void TfrmSelectCompany::FormCreate(TObject*) {
  UseDesktopFont();
  lboCompanies->SetItems(CompanyNames());
  if (lboCompanies->Count() > 0) {
    lboCompanies->SetItemIndex(0);
    editCompany->SetText(lboCompanies->Item(0));
    editCompany->SelectAll();
  }
  SetActiveControl(editCompany);
}

void TfrmSelectCompany::btnOKClick(TObject*) {
  if (lboCompanies->ItemIndex() < 0) throw Exception("No company selected");
  const std::string name = lboCompanies->Selected();
  const std::string folder = CompanyFolder(name);
  // The sample company's table is looked for as a file, also in a remote
  // session.
  if (name == kSampleCompany && !CompanyTableExists(folder)) {
    Hide();
    ShowCompanyDatabase(main_window_, kCreateSampleData);
  } else {
    OpenChosenCompany(main_window_, name, folder, [this] { Hide(); });
  }
  SetModalResult(mrOk);
}

}  // namespace kt7
