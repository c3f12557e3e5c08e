// Backing a company up by copying every file of its folder: the backup on
// exit (the company's BackupOnExit: 1 always, 2 never, 3 ask), the Backup
// Options window that sets the choice, and the Backup window that copies
// into a folder the user picks.
//
// "Always" copies into "<folder>/backup/<weekday>": first into
// "<weekday>.tmp", synced, then swapped into place, so that a failed copy
// leaves last week's whole; the company table stays open exclusively for
// the whole copy, so no other station writes meanwhile. The Backup window
// copies into the user's folder under the same exclusive open.
//
// Local sessions only. Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

// "<company folder>/backup/<today's weekday, long name>" (no trailing "/").
std::string WeekdayBackupFolder(const std::string& company_folder);

// Copies every file of `company_folder` into its weekday folder through
// "<weekday>.tmp", synced before it replaces last week's copy. The caller
// holds the company table open exclusively. False (nothing replaced, no
// ".tmp" left) when any step failed.
bool CopyToWeekdayFolder(const std::string& company_folder);

// The last step of the main window's close in a local session; never
// raises and shows no message of its own.
void BackupOnExit(TfrmKT7* main_window);

class TfrmBackupOptions : public TForm {
 public:
  TfrmBackupOptions(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmBackupOptions"; }

  TDataSource* dsCompany;
  TDBRadioGroup* rgBackupOnExit;
  TButton* btnOK;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Posts a pending choice and writes the table's buffers; closes with OK.
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

 private:
  TDataSet* Company() const;
  TfrmKT7* main_window_;
};

class TfrmBackup : public TForm {
 public:
  TfrmBackup(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmBackup"; }

  TLabel* Label1;
  TEdit* editBackupTo;
  TButton* btnBrowse;
  TButton* btnOK;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void btnBrowseClick(TObject* Sender);
  // The checks, then the copy; closes with OK when it succeeded.
  void btnOKClick(TObject* Sender);

 private:
  TfrmKT7* main_window_;
};

// The two windows, modal, freed when closed.
TModalResult ShowBackupOptions(TfrmKT7* main_window);
TModalResult ShowBackup(TfrmKT7* main_window);

}  // namespace kt7
