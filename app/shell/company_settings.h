// TfrmCompany ("frmCompany", caption "Your Company"): the company settings
// window, for now only what opening a company needs of it: its own table
// component on "Company.DAT", the row it inserts when the table is empty,
// and OK / Cancel. The pages of fields, the checks before posting and the
// year-end come with the full window.
//
// Modeless; frees itself whenever it closes. Threads: the main thread only.
#pragma once

#include "engine/access/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmCompany : public TForm {
 public:
  explicit TfrmCompany(TComponent* owner);
  std::string ClassName() const override { return "TfrmCompany"; }

  TMOVARITable* tblCompany;
  TDataSource* dsCompany;
  TPanel* Panel2;
  TButton* btnOK;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  // With an empty table and no row being inserted, inserts the company row.
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Posts a row in edit or insert state, flushes the table, refreshes the
  // main window's company table; then closes.
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void tblCompanyNewRecord(TDataSet* DataSet);
};

// Finds the window "frmCompany" or makes it, restores it when minimised,
// runs its FormShow again when it is already visible, and shows it. The
// caller checks the user's right first.
TfrmCompany* ShowCompanySettings();

}  // namespace kt7
