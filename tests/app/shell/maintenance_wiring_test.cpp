// The main window's Pack/Repair, Import and Backup commands: their access
// checks, the windows they open, and the engine's refusal of a remote
// session.
#include <QAbstractButton>
#include <QLabel>

#include "app/shell/backup.h"
#include "app/shell/import_window.h"
#include "app/shell/pack.h"
#include "open_company_support.h"

namespace kt7 {
namespace {

using shelltest::WhenModal;

class MaintenanceWiringTest : public shelltest::OpenCompanyTest {
 protected:
  // A clerk whose rights to pack and import are as given, logged in.
  void LogInClerk(bool rights) {
    TMOVARITable* users = Table("Users");
    users->Open();
    if (users->IsEmpty()) {
      users->Append();
      users->FieldByName("UserName")->SetAsString("Clerk");
    } else {
      users->Edit();
    }
    users->FieldByName("PackRepair")->SetAsBoolean(rights);
    users->FieldByName("Import")->SetAsBoolean(rights);
    users->Post();
    users->Close();
    main_->SecurityActive = true;
    main_->CurrentUserName = "Clerk";
  }

  // Clicks the command and answers the window it opens with Cancel; the
  // name of the window that came, or "".
  std::string Opened(TMenuItem* command, const std::vector<std::string>& names) {
    std::string came;
    std::vector<std::shared_ptr<bool>> seen;
    for (const std::string& name : names) {
      seen.push_back(std::make_shared<bool>(false));
      WhenModal(
          name,
          [&came, name](TForm* f) {
            came = name;
            f->SetModalResult(mrCancel);
          },
          seen.back());
    }
    command->Click();
    return came;
  }
};

TEST_F(MaintenanceWiringTest, PackAndImportAskForTheirRightsTheBackupsDoNot) {
  for (TMenuItem* item :
       {main_->mnuPackRepair, main_->mnuImport, main_->mnuBackupOptions, main_->mnuBackupBackup})
    EXPECT_TRUE(item->Enabled()) << item->Name();

  LogInClerk(false);
  const struct {
    TMenuItem* command;
    const char* window;
    const char* refusal;  // nullptr: no access check
  } cases[] = {
      {main_->mnuPackRepair, "frmPack", "Clerk is not allowed access to Pack/Repair."},
      {main_->mnuImport, "frmImport", "Clerk is not allowed access to Import."},
      {main_->mnuBackupOptions, "frmBackupOptions", nullptr},
      {main_->mnuBackupBackup, "frmBackup", nullptr},
  };
  const std::vector<std::string> windows = {"frmPack", "frmImport", "frmBackupOptions",
                                            "frmBackup"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    dialogs_.ClearLog();
    LogInClerk(false);
    if (c.refusal != nullptr) {
      // The refusal stops before a window is made; the polls give up on
      // their own.
      c.command->Click();
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.refusal});
      LogInClerk(true);
      dialogs_.ClearLog();
    }
    EXPECT_EQ(Opened(c.command, {c.window}), c.window);
    EXPECT_TRUE(dialogs_.Messages().empty());
  }
}

// Pack and Import run through a remote session (a served company's tests
// are in remote_maintenance_test.cpp); with the server out of reach each
// stops at its first check and nothing changes.
TEST_F(MaintenanceWiringTest, AServerOutOfReachStopsPackAndImportAtTheirChecks) {
  main_->mySession->Close();
  main_->mySession->SetSessionType(stRemote);
  main_->mySession->SetRemoteHost("books.example");
  std::unique_ptr<TfrmPack> pack(CreateForm<TfrmPack>(nullptr, main_.get()));
  std::unique_ptr<TfrmImport> import(CreateForm<TfrmImport>(nullptr, main_.get()));
  EXPECT_EQ(uitest::RunModal(pack.get(), [&] { uitest::Click(pack->btnOK); }), mrOk);
  EXPECT_EQ(
      uitest::RunModal(import.get(), {[&] { import->editDatabaseFrom->SetText(Folder("old")); },
                                      [&] { uitest::Click(import->btnOK); }}),
      mrAbort);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"No one else can be using KT7",
                                                      "The specified folder does not exist"}));
  EXPECT_FALSE(std::filesystem::exists(company_ + "/JVDet.dbk"));
  main_->mySession->SetSessionType(stLocal);
}

TEST_F(MaintenanceWiringTest, NoCaptionIsClipped) {
  std::vector<std::unique_ptr<TForm>> forms;
  forms.emplace_back(CreateForm<TfrmPack>(nullptr, main_.get()));
  forms.emplace_back(CreateForm<TfrmImport>(nullptr, main_.get()));
  forms.emplace_back(CreateForm<TfrmBackup>(nullptr, main_.get()));
  forms.emplace_back(CreateForm<TfrmBackupOptions>(nullptr, main_.get()));
  for (auto& form : forms) {
    form->Show();
    const QRect client = form->Widget()->rect();
    for (QWidget* w : form->Widget()->findChildren<QWidget*>()) {
      if (!w->isVisible() || (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)))
        continue;
      SCOPED_TRACE(form->Name() + ": " + w->objectName().toStdString());
      EXPECT_GE(w->width(), w->sizeHint().width());
      EXPECT_GE(w->height(), w->minimumSizeHint().height());
      EXPECT_TRUE(client.contains(QRect(w->mapTo(form->Widget(), QPoint(0, 0)), w->size())));
    }
    form->Hide();
  }
}

}  // namespace
}  // namespace kt7
