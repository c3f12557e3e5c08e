// TfrmImport ("frmImport", caption "Import Data from a Previous Version"):
// replaces every table of the open company with the data of an old
// company folder, converting older layouts on the way (company_import.h).
//
// Before anything is emptied it checks the folder, opens every old table
// once read-only and exclusively (one that cannot be read stops the import
// there; only an absent one is skipped later with a warning), asks, and
// makes sure nobody else has the company open and no other window is open.
// Not available in a remote session.
//
// Modal, freed when closed. Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

class TfrmImport : public TForm {
 public:
  TfrmImport(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmImport"; }

  TLabel* Label1;
  TEdit* editDatabaseFrom;
  TLabel* lblExample;
  TButton* btnBrowseFrom;
  TButton* btnOK;
  TButton* btnCancel;
  TStatusBar* StatusBar1;
  TProgressBar* ProgressBar1;
  TMOVARITable* Table1;
  TMOVARITable* TableOld;

  void FormCreate(TObject* Sender);
  void btnBrowseFromClick(TObject* Sender);
  // The checks, the question and the run.
  void btnOKClick(TObject* Sender);
  void EmptyCurrentTable(const std::string& table);
  void CopyOldTable(const std::string& table);

 private:
  void Refuse(const std::string& text);
  void Run();
  TfrmKT7* main_window_;
  class TImportCopier* copier_ = nullptr;  // during the run
};

// Creates the window and shows it modally.
TModalResult ShowImport(TfrmKT7* main_window);

}  // namespace kt7
