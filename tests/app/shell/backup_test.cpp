/*
 * Runs the backup made when the program ends, and the two windows that go with it, against a
 * company folder on disk and compares files afterwards. The tests store a choice in the
 * BackupOnExit field, call BackupOnExit or run a form modally, then look at the weekday folder,
 * the logged dialogs and the state of the company table. Answers to modal windows are handed over
 * before the call that opens them, because that call returns after the window has closed. A fixed
 * Tuesday makes the default target backup/Tuesday inside the company folder.
 */
#include "app/shell/backup.h"

#include <QAbstractButton>
#include <fstream>
#include <iterator>
#include <set>

#include "app/shell/durable_files.h"
#include "engine/support/os_layer.h"
#include "open_company_support.h"
#include "platform/core/clock.h"

namespace kt7 {
namespace {

using shelltest::WhenModal;

// A Tuesday.
const TDateTime kTuesday = EncodeDate(2026, 12, 15);

class BackupTest : public shelltest::OpenCompanyTest {
 protected:
  // Writes the choice through the company table itself, which must be open for Edit. An empty
  // Variant clears the field, the state in which the program asks at exit.
  void SetChoice(const Variant& choice) {
    TMOVARITable* company = CompanyTable();
    company->Edit();
    company->FieldByName("BackupOnExit")->SetValue(choice);
    company->Post();
  }

  // Names and contents of the files (not folders) of a folder.
  static std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    // A missing folder gives the same empty map as an empty one, so tests that care about the
    // difference check for existence themselves.
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      // The backup folder lies inside the company folder. Skipping folders lets Files(company_) be
      // compared directly with a copy that has no such subfolder.
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Last week's copy: one file of its own.
  std::string MakeLastWeek() {
    const std::string tuesday = company_ + "/backup/Tuesday";
    std::filesystem::create_directories(tuesday);
    WriteFile(tuesday + "/lastweek.txt", "old");
    return tuesday;
  }

  // Holds the company table open as another program would, until reset.
  struct OtherUser {
    explicit OtherUser(const std::string& folder)
        : handle(OpenExistingFile(folder + "/Company.dat", true, false, false, false)) {}
    // Leaving the scope ends the hold on the table, so checks placed after the block run with the
    // company free again.
    ~OtherUser() {
      if (handle != kNoFileHandle) CloseFileHandle(handle);
    }
    FileHandle handle;
  };
};

TEST_F(BackupTest, AlwaysReplacesTheWeekdayCopyWithEveryFileOfTheFolder) {
  FixedClock clock(kTuesday);
  SetChoice(1);
  const std::string tuesday = MakeLastWeek();
  std::vector<std::pair<std::string, bool>> syncs;
  // The observer records syncs in the order they happen and holds a reference to a local, so it is
  // cleared right after the backup.
  SetSyncObserver([&](const std::string& path, bool folder) { syncs.emplace_back(path, folder); });
  BackupOnExit(main_.get());
  SetSyncObserver({});

  CompanyTable()->Open();
  auto expected = Files(company_);
  EXPECT_EQ(expected.size(), 134u);  // 133 table files and the engine's lock file
  // Equal maps also prove that lastweek.txt is gone: the weekday folder is replaced as a whole,
  // not merged with the old copy.
  EXPECT_EQ(Files(tuesday), expected);
  EXPECT_FALSE(std::filesystem::exists(tuesday + ".tmp"));
  EXPECT_TRUE(dialogs_.Messages().empty());
  // Every copied file was synced before the folder that names it.
  ASSERT_GE(syncs.size(), expected.size() + 1);
  size_t files = 0;
  // Counts the file syncs that come before the first folder sync. With 134 files the count must be
  // 134, which makes entry 134 the sync of the temporary folder.
  for (size_t i = 0; i < syncs.size() && !syncs[i].second; ++i) ++files;
  EXPECT_EQ(files, expected.size());
  EXPECT_EQ(syncs[files].first, tuesday + ".tmp");
  // The last sync is of the parent folder, where the weekday copy appears under its final name.
  EXPECT_EQ(syncs.back().first, company_ + "/backup");
}

TEST_F(BackupTest, AFailedCopyOrACompanyInUseLeavesLastWeeksCopyWhole) {
  FixedClock clock(kTuesday);
  SetChoice(1);
  const std::string tuesday = MakeLastWeek();
  const auto last_week = Files(tuesday);

  // The copy fails half way (the first sync).
  SetSyncObserver([](const std::string&, bool) { throw std::runtime_error("disk gone"); });
  // The error thrown by the observer has to end inside BackupOnExit, since one that escaped would
  // fail the test. Nor may it raise a message.
  BackupOnExit(main_.get());
  SetSyncObserver({});
  EXPECT_EQ(Files(tuesday), last_week);
  EXPECT_FALSE(std::filesystem::exists(tuesday + ".tmp"));
  EXPECT_TRUE(dialogs_.Messages().empty());

  // Another program has the company open: no copy, silently.
  CompanyTable()->Open();
  {
    OtherUser other(company_);
    // Without a handle the company would not be in use, and the checks below would say nothing
    // about that case.
    ASSERT_NE(other.handle, kNoFileHandle);
    BackupOnExit(main_.get());
  }
  EXPECT_EQ(Files(tuesday), last_week);
  EXPECT_FALSE(std::filesystem::exists(tuesday + ".tmp"));
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(BackupTest, AnEmptyChoiceAsksForItAtExit) {
  FixedClock clock(kTuesday);
  const struct {
    int button;
    int stored;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}};
  // The stored value is the button's index plus one: the first button stores 1 and copies, the
  // second stores 2 and does not, the third stores 3 and asks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Clears what the round before stored, so that the options window comes up again.
    SetChoice(Variant());
    auto options = std::make_shared<bool>(false);
    WhenModal(
        "frmBackupOptions",
        [&](TForm* f) {
          auto* form = static_cast<TfrmBackupOptions*>(f);
          EXPECT_EQ(form->Caption(), "Backup Options");
          uitest::Click(form->rgBackupOnExit->Button(c.button));
          uitest::Click(form->btnOK);
        },
        options);
    // "Ask" opens the Backup window next; its Cancel still lets the program end.
    auto backup = std::make_shared<bool>(false);
    std::string preset;
    // The Backup window is expected in the third round alone. Its preset folder is read while the
    // window is open and compared once BackupOnExit has returned.
    if (c.stored == 3) {
      WhenModal(
          "frmBackup",
          [&](TForm* f) {
            preset = static_cast<TfrmBackup*>(f)->editBackupTo->Text();
            uitest::Click(static_cast<TfrmBackup*>(f)->btnCancel);
          },
          backup);
    }
    BackupOnExit(main_.get());
    EXPECT_TRUE(*options);
    // The table may be closed after the backup, so it is opened if needed, and refreshed so the
    // check sees the stored value.
    if (!CompanyTable()->Active()) CompanyTable()->Open();
    CompanyTable()->Refresh();
    EXPECT_EQ(CompanyTable()->FieldByName("BackupOnExit")->AsInteger(), c.stored);
    EXPECT_EQ(std::filesystem::exists(company_ + "/backup/Tuesday"), c.stored == 1);
    EXPECT_EQ(*backup, c.stored == 3);
    if (c.stored == 3) {
      EXPECT_EQ(preset, company_ + "/backup/Tuesday");
    }
    // The first round leaves backup/Tuesday behind, and the next two expect no such folder.
    std::filesystem::remove_all(company_ + "/backup");
  }
}

// Clicking the first button would store 1. After Cancel the field must still hold 2, and the table
// must be back in browse state with no edit pending.
TEST_F(BackupTest, OptionsCancelDiscardsTheChoice) {
  SetChoice(2);
  std::unique_ptr<TfrmBackupOptions> form(CreateForm<TfrmBackupOptions>(nullptr, main_.get()));
  EXPECT_EQ(uitest::RunModal(form.get(), {[&] { uitest::Click(form->rgBackupOnExit->Button(0)); },
                                          [&] { uitest::Click(form->btnCancel); }}),
            mrCancel);
  EXPECT_EQ(CompanyTable()->State(), dsBrowse);
  EXPECT_EQ(CompanyTable()->FieldByName("BackupOnExit")->AsInteger(), 2);
}

TEST_F(BackupTest, TheBackupWindowRefusesWhatCannotBeATarget) {
  FixedClock clock(kTuesday);
  const std::string link = Folder("link");
  // A link to the company folder has a different path text but leads to the same place, so
  // comparing the strings alone would not catch it.
  std::filesystem::create_directory_symlink(company_, link);
  const struct {
    std::string folder;
    std::string message;
  } cases[] = {
      {"", "Backup to folder must be entered"},
      {"/ab", "Backup to folder invalid"},
      {company_, "Backup to folder must not be same as database folder"},
      {company_ + "/", "Backup to folder must not be same as database folder"},
      {company_ + "/./", "Backup to folder must not be same as database folder"},
      {link, "Backup to folder must not be same as database folder"},
  };
  std::unique_ptr<TfrmBackup> form(CreateForm<TfrmBackup>(nullptr, main_.get()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // The form is reused for the whole table of cases; clearing the log keeps the messages of one
    // case out of the next.
    dialogs_.ClearLog();
    EXPECT_EQ(uitest::RunModal(form.get(), {[&] { form->editBackupTo->SetText(c.folder); },
                                            [&] { uitest::Click(form->btnOK); }}),
              mrAbort);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
    // After a refusal the focus is back in the field that has to be corrected.
    EXPECT_EQ(form->ActiveControl(), form->editBackupTo);
  }
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_FALSE(std::filesystem::exists(company_ + "/backup"));
}

TEST_F(BackupTest, TheBackupWindowCopiesOnlyWhenAloneAndNoOtherWindowIsOpen) {
  FixedClock clock(kTuesday);
  std::unique_ptr<TfrmBackup> form(CreateForm<TfrmBackup>(nullptr, main_.get()));
  const std::string target = Folder("copy");
  auto run = [&](const std::string& folder) {
    dialogs_.ClearLog();
    return uitest::RunModal(form.get(), {[&] { form->editBackupTo->SetText(folder); },
                                         [&] { uitest::Click(form->btnOK); }});
  };

  // A visible list window refuses; hidden windows made after it are
  // released on the way, the calendar kept.
  TForm* list = ShowForm("frmCustomers");
  TForm* calendar = ShowForm("frmCalendar", false);
  ShowForm("frmHidden", false);
  EXPECT_EQ(run(target + "/"), mrAbort);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"All forms must be closed before running this option"});
  // A released form goes away when messages are processed, so the lookup has to come after this
  // call.
  Application->ProcessMessages();
  EXPECT_EQ(Application->FindForm("frmHidden"), nullptr);
  // The visible list has to go before the next runs, which would otherwise stop at the same
  // refusal.
  list->Release();
  Application->ProcessMessages();

  // Another program has the company open.
  {
    OtherUser other(company_);
    EXPECT_EQ(run(target), mrAbort);
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No one else can be using KT7"});
  EXPECT_TRUE(CompanyTable()->Active());
  // A refused or failed run must leave the table open and shared, as it was before, or the program
  // could not go on with it.
  EXPECT_FALSE(CompanyTable()->Exclusive());
  EXPECT_FALSE(std::filesystem::exists(target));

  // A copy that fails says why, and the window stays open.
  WriteFile(Folder("afile"), "x");
  // A plain file stands at the target path, so no folder can be made there. The message must name
  // that path.
  EXPECT_EQ(run(Folder("afile")), mrAbort);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtError);
  EXPECT_NE(dialogs_.Messages()[0].text.find(Folder("afile")), std::string::npos);
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_FALSE(CompanyTable()->Exclusive());

  // Alone: the trailing separator is dropped and every file copied; the
  // folder may hold other files, which stay.
  std::filesystem::create_directory(target);
  WriteFile(target + "/mine.txt", "keep");
  EXPECT_EQ(run(target + "/"), mrOk);
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(form->editBackupTo->Text(), target);
  auto copied = Files(target);
  // Erasing the entry proves that mine.txt survived and takes it out of the map, so the rest must
  // match the company folder exactly.
  EXPECT_EQ(copied.erase("mine.txt"), 1u);
  EXPECT_EQ(copied, Files(company_));
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_FALSE(CompanyTable()->Exclusive());
  // The same pointer as at the start: the calendar outlived the refused, failed and successful
  // runs.
  EXPECT_EQ(Application->FindForm("frmCalendar"), calendar);
}

TEST_F(BackupTest, BrowsePutsTheChosenFolderInTheField) {
  FixedClock clock(kTuesday);
  std::unique_ptr<TfrmBackup> form(CreateForm<TfrmBackup>(nullptr, main_.get()));
  // The answer is set up before the click, because the folder dialog is answered from this script
  // instead of by a user.
  dialogs_.AnswerFolder(true, "/srv/copies");
  std::string shown;
  uitest::RunModal(form.get(), {[&] { uitest::Click(form->btnBrowse); },
                                [&] { shown = form->editBackupTo->Text(); },
                                [&] { uitest::Click(form->btnCancel); }});
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  EXPECT_EQ(dialogs_.Log()[0].caption, "Select folder to backup to");
  // The logged text is the folder the dialog was opened with: the field's preset, not the answer.
  EXPECT_EQ(dialogs_.Log()[0].text, company_ + "/backup/Tuesday");
  EXPECT_EQ(shown, "/srv/copies");
}

}  // namespace
}  // namespace kt7
