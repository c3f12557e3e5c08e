// Backup on exit and the two backup windows.
//
// Relies on CopyDatabaseFiles for the copying, the durable-files unit for
// the syncs, the maintenance checks for the exclusive open and the window
// walk, and the main window for its company table, session and folder.
// The engine's own backup format is not used: a backup is a plain copy of
// the folder that any later version can open.
#include "app/shell/backup.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <tuple>

#include "app/shell/app_helpers.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/durable_files.h"
#include "app/shell/main_window.h"
#include "app/shell/maintenance_checks.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"
#include "platform/ui/application.h"

namespace kt7 {

namespace {

// Backs up a company by copying its folder's files, at program exit or on request. BackupOnExit
// reads the stored choice, first showing the options window if there is none, and then either
// copies into the weekday folder or opens the Backup window. The weekday copy is built beside its
// target, synced and only then renamed, while the Backup window copies to the folder typed in.
// Both paths first open the company table exclusively, then close the other datasets, then copy,
// and afterwards end the exclusive hold. The options window edits the main window's own company
// record, so its buttons decide between Post and Cancel.
constexpr int kAlways = 1;
// These values are stored in the BackupOnExit field and must match the radio group's Values. The
// stored 2 needs no constant, because whatever is neither 1 nor 3 means no backup.
constexpr int kAsk = 3;

// Gives null for a null window and also when tblCompany is not a TMOVARITable.
TMOVARITable* CompanyTableOf(TfrmKT7* main_window) {
  return main_window != nullptr ? dynamic_cast<TMOVARITable*>(main_window->tblCompany) : nullptr;
}

// Swaps the finished copy into place: atomically where the system can
// exchange two names, else by moving last week's aside first.
bool PutInPlace(const std::filesystem::path& copy, const std::filesystem::path& target) {
  std::error_code ec;
  // The first backup for a weekday has nothing to replace, so a plain rename is enough.
  if (!std::filesystem::exists(target, ec)) {
    std::filesystem::rename(copy, target, ec);
    return !ec;
  }
  // The exchange needs both names to exist, and not every file system supports it; a failure falls
  // through to the two renames below. After it succeeds, the name in `copy` holds the previous
  // backup, which is why that one is deleted.
  if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    std::filesystem::remove_all(copy, ec);  // now last week's
    return true;
  }
  const std::filesystem::path old = target.string() + ".old";
  // A folder cannot be renamed onto one that has files in it, so an old ".old" has to go before
  // the target can take its name.
  std::filesystem::remove_all(old, ec);
  std::filesystem::rename(target, old, ec);
  // The target has not moved yet, so last week's backup still stands under its own name.
  if (ec) return false;
  std::filesystem::rename(copy, target, ec);
  if (ec) {
    std::error_code ignored;
    // Puts last week's backup back under its name. The separate error code is dropped because the
    // result is false either way.
    std::filesystem::rename(old, target, ignored);
    return false;
  }
  std::filesystem::remove_all(old, ec);
  return true;
}

// Every regular file of `folder`, then the folder.
bool SyncFolderFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  bool ok = true;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    // SyncFile stands before `ok`, so the remaining files are still synced after one has failed.
    // Subfolders are skipped.
    if (entry.is_regular_file(type_ec)) ok = SyncFile(entry.path().string()) && ok;
  }
  // If the folder cannot be opened, the loop runs zero times and `ec` turns the result to false.
  // An error while stepping through the entries raises instead, and CopyToWeekdayFolder catches
  // it.
  return !ec && SyncFolder(folder.string()) && ok;
}

}  // namespace

// The name repeats after seven days: for "/data/acme" on a Monday it is
// "/data/acme/backup/Monday", which the next Monday's backup replaces.
std::string WeekdayBackupFolder(const std::string& company_folder) {
  return company_folder + "/backup/" + FormatDateTime("dddd", ClockToday());
}

bool CopyToWeekdayFolder(const std::string& company_folder) {
  const std::filesystem::path target = SystemFolderPath(WeekdayBackupFolder(company_folder));
  // The working copy sits beside the target, so that PutInPlace can rename it instead of copying
  // again.
  const std::filesystem::path copy = target.string() + ".tmp";
  std::error_code ec;
  // Files left here would otherwise mix with the new copy and be swapped in with it.
  std::filesystem::remove_all(copy, ec);  // left by an earlier run that died
  bool copied = false;
  try {
    // The order matters, and the first failure stops the chain. The files are synced before the
    // swap, so that a power cut cannot leave half-written files where last week's good ones were;
    // the parent is synced after it to make the new names durable.
    copied = MakeFolderDurably(target.parent_path().string()) &&
             CopyDatabaseFiles(company_folder + "/*.*", copy.string()) && SyncFolderFiles(copy) &&
             PutInPlace(copy, target) && SyncFolder(target.parent_path().string());
  } catch (...) {
    copied = false;
  }
  if (!copied) {
    std::filesystem::remove_all(copy, ec);
    return false;
  }
  SyncMadeFolders(target.parent_path().string());
  return true;
}

void BackupOnExit(TfrmKT7* main_window) {
  TMOVARITable* company = CompanyTableOf(main_window);
  // Without a company row there is nowhere to keep a choice.
  if (company == nullptr || !company->Active() || company->IsEmpty()) return;
  try {
    // A null field means that no choice was stored yet. Cancelling the window leaves it null, so
    // this exit makes no backup and the next one asks again.
    if (company->FieldByName("BackupOnExit")->IsNull()) ShowBackupOptions(main_window);
    // The field is read again because the window may have changed it. Without a value the choice
    // becomes 0, which ends the backup on the next line.
    const int choice = company->Active() && !company->FieldByName("BackupOnExit")->IsNull()
                           ? company->FieldByName("BackupOnExit")->AsInteger()
                           : 0;
    if (choice != kAlways && choice != kAsk) return;
    // The calendar and the dialer belong to the program's end, which frees
    // them itself.
    ReleaseOtherForms(main_window, {"frmCalendar", "frmDialer"}, /*refuse_visible=*/false);
    Application->ProcessMessages();
    if (choice == kAlways) {
      // Held exclusively for the whole copy: no station writes meanwhile.
      OpenCompanyExclusively(company);
      // The company table is passed along because it has to stay open: its exclusive hold protects
      // the copy.
      CloseDatabaseDatasets(main_window->mySession, company);
      CopyToWeekdayFolder(main_window->CurrentDatabase);
      // The table is closed before the exclusive setting is cleared, so a later open is a shared
      // one.
      company->Close();
      company->SetExclusive(false);
    } else {
      // The exclusive open is tried before the user is asked; if it raises, the Backup window
      // never appears. That window makes its own exclusive open when OK is pressed.
      TestCompanyExclusive(company);
      company->Open();
      ShowBackup(main_window);
    }
  } catch (...) {
    // On exit nothing is reported: a company in use elsewhere or a copy
    // that failed simply leaves no new backup.
  }
}

// ---- Backup Options --------------------------------------------------------

TfrmBackupOptions::TfrmBackupOptions(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetUpDialog(this, "frmBackupOptions", "Backup Options", 290, 104);

  dsCompany = new TDataSource(this);
  dsCompany->SetName("dsCompany");
  dsCompany->SetDataSet(Company());

  rgBackupOnExit = new TDBRadioGroup(this);
  rgBackupOnExit->SetName("rgBackupOnExit");
  rgBackupOnExit->SetParent(this);
  rgBackupOnExit->SetCaption("Backup on Exit");
  rgBackupOnExit->SetColumns(3);
  rgBackupOnExit->SetItems({"Always", "Never", "Ask"});
  // Values pair with the items by position: "Ask" stores "3", which is kAsk. Reordering one list
  // alone would store the wrong choice.
  rgBackupOnExit->Values = {"1", "2", "3"};
  rgBackupOnExit->SetBounds(8, 8, 274, 52);
  rgBackupOnExit->SetDataSource(dsCompany);
  rgBackupOnExit->SetDataField("BackupOnExit");

  btnOK = NewButton(this, "btnOK", "OK", 126, 70, 75, 25);
  btnOK->SetDefault(true);

  btnCancel = NewButton(this, "btnCancel", "Cancel", 207, 70, 75, 25);
  btnCancel->SetCancel(true);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

TDataSet* TfrmBackupOptions::Company() const {
  return main_window_ != nullptr ? main_window_->tblCompany : nullptr;
}

void TfrmBackupOptions::FormCreate(TObject*) {
  UseDesktopFont();
  FitCaptions(this);
}

// Drops a pending choice when the window is closed without a button. After OK the record is
// already posted, so there is nothing left to cancel.
void TfrmBackupOptions::FormClose(TObject*, TCloseAction&) {
  TDataSet* company = Company();
  if (company != nullptr &&
      (company->State() == TDataSetState::dsEdit || company->State() == TDataSetState::dsInsert))
    company->Cancel();
}

void TfrmBackupOptions::btnOKClick(TObject*) {
  TDataSet* company = Company();
  if (company != nullptr &&
      (company->State() == TDataSetState::dsEdit || company->State() == TDataSetState::dsInsert)) {
    // If Post raises, the modal result is not set and the window stays open with the choice still
    // pending.
    company->Post();
    if (auto* table = dynamic_cast<TMOVARITable*>(company)) table->FlushBuffers();
  }
  SetModalResult(mrOk);
}

void TfrmBackupOptions::btnCancelClick(TObject*) {
  TDataSet* company = Company();
  if (company != nullptr &&
      (company->State() == TDataSetState::dsEdit || company->State() == TDataSetState::dsInsert))
    company->Cancel();
  SetModalResult(mrCancel);
}

// ---- Backup ----------------------------------------------------------------

TfrmBackup::TfrmBackup(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetUpDialog(this, "frmBackup", "Backup", 392, 96);

  // The variables must stand in the order in which NewFolderRow returns its controls.
  std::tie(Label1, editBackupTo, btnBrowse, btnOK, btnCancel) =
      NewFolderRow(this, {.label_name = "Label1",
                          .label_caption = "Backup to folder:",
                          .label = {8, 8, 120, 16},
                          .edit_name = "editBackupTo",
                          .edit = {8, 28, 290, 22},
                          .browse = {306, 26, 78, 25},
                          .ok = {222, 62, 78, 25},
                          .cancel = {306, 62, 78, 25}});

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  btnBrowse->OnClick = [this](TObject* s) { btnBrowseClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
}

void TfrmBackup::FormCreate(TObject*) {
  UseDesktopFont();
  FitCaptions(this);
}

// Needs a main window, which is used here without a null test. The weekday folder is only a
// proposal that the user can overwrite.
void TfrmBackup::FormShow(TObject*) {
  editBackupTo->SetText(WeekdayBackupFolder(main_window_->CurrentDatabase));
}

void TfrmBackup::btnBrowseClick(TObject*) {
  BrowseFolderInto(editBackupTo, "Select folder to backup to");
  editBackupTo->SetFocus();
}

void TfrmBackup::btnOKClick(TObject*) {
  // Always throws, so the code after a failed check does not run; the focus moves first, so the
  // user lands in the box.
  auto refuse = [this](const char* text) {
    editBackupTo->SetFocus();
    throw Exception(text);
  };
  std::string folder = editBackupTo->Text();
  if (folder.empty()) refuse("Backup to folder must be entered");
  // Four characters is the minimum: "C:\" has three and is refused, "C:\A" passes.
  if (folder.size() < 4) refuse("Backup to folder invalid");
  // Removes one closing delimiter, so "C:\Save\" becomes "C:\Save" in the box too.
  if (folder.back() == '\\' || folder.back() == '/') {
    folder.pop_back();
    editBackupTo->SetText(folder);
  }
  if (SameDirectory(folder, main_window_->CurrentDatabase))
    refuse("Backup to folder must not be same as database folder");

  ReleaseOtherForms(this, {"frmCalendar", "frmDialer"});
  TMOVARITable* company = CompanyTableOf(main_window_);
  // Held exclusively for the whole copy: no station writes meanwhile.
  OpenCompanyExclusively(company);
  bool copied = false;
  std::string error;
  try {
    CloseDatabaseDatasets(main_window_->mySession, company);
    HourglassCursor wait;
    // Copies straight into the chosen folder, without the ".tmp" step and swap of
    // CopyToWeekdayFolder.
    copied = CopyDatabaseFiles(main_window_->CurrentDatabase + "/*.*", folder, {}, &error);
  } catch (...) {
    // The shared open is restored before the error goes on, just as it is after a normal return.
    ReopenCompanyShared(company);
    throw;
  }
  ReopenCompanyShared(company);
  if (!copied) {
    // The window stays open after this message, so another folder can be tried.
    MessageDlg(error.empty() ? std::string("The backup could not be made.") : error,
               TMsgDlgType::mtError, mbOK);
    return;
  }
  SetModalResult(mrOk);
}

TModalResult ShowBackupOptions(TfrmKT7* main_window) {
  // The form has no owner, so this pointer alone frees it, also when ShowModal raises.
  std::unique_ptr<TfrmBackupOptions> form(CreateForm<TfrmBackupOptions>(nullptr, main_window));
  return form->ShowModal();
}

TModalResult ShowBackup(TfrmKT7* main_window) {
  std::unique_ptr<TfrmBackup> form(CreateForm<TfrmBackup>(nullptr, main_window));
  return form->ShowModal();
}

}  // namespace kt7
