// TfrmOrganizeCompanies, "frmOrganizeCompanies": edits, deletes and adds
// company shortcuts. Deleting removes the shortcut only; the database folder
// is never touched. "Sample Data" can never be deleted.
//
// Returns Yes when the list was changed and No otherwise, however it is
// closed; the main window then rebuilds its Companies submenu.
//
// A modal dialog, freed by its caller. Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/company_list.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

class TfrmOrganizeCompanies : public TForm {
 public:
  TfrmOrganizeCompanies(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmOrganizeCompanies"; }

  TEdit* editCompany;
  TCompanyListBox* lboCompanies;
  TButton* btnEdit;
  TButton* btnDelete;
  TButton* btnNew;
  TButton* btnClose;

  bool Changed() const { return changed_; }

  // The company database window saved `name`: the selected item is
  // replaced by it (`replace_selected`) or it is added; it is then selected
  // and shown in the edit with all its text selected.
  void ShowSavedCompany(const std::string& name, bool replace_selected);

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnEditClick(TObject* Sender);
  void btnDeleteClick(TObject* Sender);
  void btnNewClick(TObject* Sender);

 private:
  // Delete follows the selection: never for "Sample Data".
  void SelectionChanged();
  // Selects the item and puts its name into the edit (-1: empties both).
  void SelectItem(int index);

  TfrmKT7* main_window_;
  bool changed_ = false;
};

}  // namespace kt7
