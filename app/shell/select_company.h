// TfrmSelectCompany, "frmSelectCompany": the whole company list, for the
// companies the Companies submenu has no room for ("&More..."). OK (or a
// double click) opens the chosen company and asks for the login; the sample
// company without a database is created instead.
//
// A modal dialog, freed by its caller. Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/company_list.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

class TfrmSelectCompany : public TForm {
 public:
  TfrmSelectCompany(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmSelectCompany"; }

  TEdit* editCompany;
  TCompanyListBox* lboCompanies;
  TButton* btnOK;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  void btnOKClick(TObject* Sender);

 private:
  TfrmKT7* main_window_;
};

}  // namespace kt7
