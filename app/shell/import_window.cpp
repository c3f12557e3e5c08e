// The import window: the checks before an import and the run over the 60
// tables with its progress. The copying itself is TImportCopier's.
#include "app/shell/import_window.h"

#include <memory>

#include "app/common/company_names.h"
#include "app/shell/app_helpers.h"
#include "app/shell/company_import.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/main_window.h"
#include "app/shell/maintenance_checks.h"
#include "engine/components/movari_engine.h"
#include "platform/ui/application.h"

namespace kt7 {

// Replaces the open company's tables with those of an old company folder. btnOKClick runs the
// refusals, asks the user, deals with other users, forms and open datasets, and only then calls
// Run, which empties the tables in kImportEmptyOrder and fills them in kImportCopyOrder. Table1
// stays on the company's session and database, while TableOld gets its session and folder when OK
// is clicked. Both passes share the progress bar, the status text and copier_, which is set only
// while Run works.
TfrmImport::TfrmImport(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetUpDialog(this, "frmImport", "Import Data from a Previous Version", 420, 148);

  Label1 = NewLabel(this, "Label1", "Folder containing old database:", 8, 10, 200, 16);

  editDatabaseFrom = NewEdit(this, "editDatabaseFrom", 8, 30, 310, 22);
  Label1->SetFocusControl(editDatabaseFrom);

  lblExample = new TLabel(this);
  lblExample->SetName("lblExample");
  lblExample->SetParent(this);
  lblExample->SetBounds(8, 56, 310, 16);

  btnBrowseFrom = NewButton(this, "btnBrowseFrom", "Browse...", 328, 28, 84, 25);

  btnOK = NewButton(this, "btnOK", "OK", 244, 84, 80, 25);
  btnOK->SetDefault(true);

  btnCancel = NewButton(this, "btnCancel", "Cancel", 332, 84, 80, 25);
  btnCancel->SetCancel(true);
  // Cancel needs no click handler, since its modal result closes the window. OK has none, so a
  // refused folder leaves the window open.
  btnCancel->SetModalResult(mrCancel);

  StatusBar1 = new TStatusBar(this);
  StatusBar1->SetName("StatusBar1");
  StatusBar1->SetParent(this);
  StatusBar1->SetAlign(TAlign::alBottom);
  StatusBar1->AddPanel()->SetWidth(165);
  StatusBar1->AddPanel()->SetWidth(50);

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetName("ProgressBar1");
  ProgressBar1->SetParent(StatusBar1);
  // The status bar is the parent, so these bounds are relative to it: 2 + 161 = 163 stays inside
  // the 165-wide first panel and leaves the second for the table messages.
  ProgressBar1->SetBounds(2, 3, 161, 14);

  Table1 = new TMOVARITable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName(kCompanySessionName);
  Table1->SetDatabaseName(kCompanyDatabaseName);
  Table1->SetExclusive(true);

  TableOld = new TMOVARITable(this);
  TableOld->SetName("TableOld");
  TableOld->SetExclusive(true);
  TableOld->SetReadOnly(true);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  btnBrowseFrom->OnClick = [this](TObject* s) { btnBrowseFromClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
}

void TfrmImport::FormCreate(TObject*) {
  UseDesktopFont();
  // At another scale the designed width of 161 need not match the panel, so the bar takes the
  // panel's actual width.
  if (main_window_->ScreenScale != 1.0) ProgressBar1->SetWidth(StatusBar1->Panels(0)->Width());
  lblExample->SetCaption("Example: C:\\KT7pr20084\\Data1");
  FitCaptions(this);
}

void TfrmImport::btnBrowseFromClick(TObject*) {
  BrowseFolderInto(editDatabaseFrom, "Select a directory");
  editDatabaseFrom->SetFocus();
}

void TfrmImport::Refuse(const std::string& text) {
  // Leaves by exception, so the checks in btnOKClick need no return after a call. The focus moves
  // first, ready for the folder to be corrected.
  editDatabaseFrom->SetFocus();
  throw Exception(text);
}

void TfrmImport::btnOKClick(TObject*) {
  // The old folder is read on this computer; on a server the current
  // tables are emptied and filled through the company's remote session.
  TMOVARISession* session = main_window_->mySession;
  const std::string folder = editDatabaseFrom->Text();
  if (folder.empty()) Refuse("Database folder name must be entered");
  // Every spelling of the open company's folder (on a server: its database
  // name): the run empties the current tables before it reads the old ones.
  if (folder == main_window_->CurrentDatabase ||
      (session->SessionType() == stLocal && SameDirectory(folder, main_window_->CurrentDatabase)))
    Refuse("Database to import from cannot be current database");
  // Four characters is the least that names a folder below a drive root: "C:\" has three and is
  // refused, "C:\A" has four and passes.
  if (folder.size() < 4) Refuse("Database folder name invalid");
  if (!DirectoryExists(folder)) Refuse("The specified folder does not exist");

  TableOld->Close();
  TableOld->SetSessionName(GetDefaultSession()->SessionName());
  GetDefaultSession()->SetPrivateDir(session->PrivateDir());
  try {
    // Company.DAT comes first as the sign that the folder holds a company. A failure here or in
    // the check of the other tables ends in the same refusal, with the cause appended.
    TableOld->SetTableName(folder + "\\Company.DAT");
    TableOld->Open();
    TableOld->Close();
    // Every old table that is there must be readable before anything is
    // emptied; only an absent one is skipped later.
    CheckOldTablesReadable(TableOld);
  } catch (const std::exception& e) {
    // TableOld opens exclusively, so it is closed before the refusal to let go of the old file.
    TableOld->Close();
    Refuse("Database data could not be read from '" + folder + "'...\r\r" + e.what());
  }

  // Any answer but OK closes the whole window with mrCancel; no table has been emptied yet.
  if (MessageDlg("This will delete current data and import old data...\rDo you want to continue?",
                 TMsgDlgType::mtWarning, mbOKCancel, mbCancel) != mrOk) {
    SetModalResult(mrCancel);
    return;
  }

  auto* company = dynamic_cast<TMOVARITable*>(main_window_->tblCompany);
  TestCompanyAlone(company, this);
  try {
    ReleaseOtherForms(this, {"frmCalendar", "frmDialer", "frmPreview", "dmLookUps"});
  } catch (...) {
    // If the other forms cannot be released the import stops here, and the main window gets its
    // company table back open before the error goes on.
    company->Open();
    throw;
  }
  // Table1 is exclusive, and datasets still open on the same tables would stand in its way, so
  // this comes before Run.
  CloseDatabaseDatasets(session);
  Run();
}

void TfrmImport::EmptyCurrentTable(const std::string& table) {
  StatusBar1->Panels(1)->SetText("Deleting " + table + ".DAT");
  // The run keeps the main thread busy, so the new text is painted at once instead of waiting for
  // the event loop.
  Widget()->repaint();
  copier_->EmptyCurrentTable(table);
  ProgressBar1->StepIt();
}

void TfrmImport::CopyOldTable(const std::string& table) {
  HourglassCursor wait;
  StatusBar1->Panels(1)->SetText("Importing " + table + ".DAT");
  Widget()->repaint();
  // False means the old table is absent: the user is warned, the run goes on, and the bar still
  // steps so that it keeps count.
  if (!copier_->CopyOldTable(table))
    MessageDlg(MissingTableWarning(table), TMsgDlgType::mtWarning, mbOK);
  ProgressBar1->StepIt();
}

void TfrmImport::Run() {
  btnOK->SetEnabled(false);
  btnCancel->SetEnabled(false);
  auto* company = dynamic_cast<TMOVARITable*>(main_window_->tblCompany);
  TImportCopier copier(Table1, TableOld);
  // Points at a local object, so both ways out of this method reset it before the copier goes
  // away.
  copier_ = &copier;
  try {
    HourglassCursor wait;
    // The maximum serves both passes; the copy pass only starts again from 0, so the bar ends full
    // when both orders have the same length.
    ProgressBar1->SetMax(static_cast<int>(kImportEmptyOrder.size()));
    ProgressBar1->SetStep(1);
    for (const char* table : kImportEmptyOrder) EmptyCurrentTable(table);
    ProgressBar1->SetPosition(0);
    for (const char* table : kImportCopyOrder) CopyOldTable(table);
  } catch (...) {
    // What was emptied or copied stays; the import can run again.
    copier_ = nullptr;
    company->Open();
    // The result is mrOk even after a failure, because the current data may already have changed.
    // The caller learns of the failure from the exception, not from the result.
    SetModalResult(mrOk);
    throw;
  }
  copier_ = nullptr;
  company->Open();
  SetModalResult(mrOk);
}

TModalResult ShowImport(TfrmKT7* main_window) {
  std::unique_ptr<TfrmImport> form(CreateForm<TfrmImport>(nullptr, main_window));
  return form->ShowModal();
}

}  // namespace kt7
