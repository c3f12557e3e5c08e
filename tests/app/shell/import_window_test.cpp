/*
 * Drives the import window through its real controls, with a current company and a folder of older
 * data on disk. The fixture puts one Company row in the old folder, and the tests then spoil or
 * extend that folder, run the window modally and compare the logged messages, the modal result and
 * the company table. The name tells the two sources apart: "Acme" means the current data survived,
 * "Old Books" means the import replaced it. The message log is shared by the runs of a test, so it
 * is emptied at the start of each run.
 */
#include "app/shell/import_window.h"

#include "app/shell/company_import.h"
#include "import_support.h"
#include "open_company_support.h"

namespace kt7 {
namespace {

using shelltest::MakeCurrentCompany;
using shelltest::OldTable;

class ImportWindowTest : public shelltest::OpenCompanyTest {
 protected:
  void SetUp() override {
    OpenCompanyTest::SetUp();
    old_ = Folder("old");
    MakeCurrentCompany(old_);
    auto company = OldTable(old_, "Company");
    company->Open();
    // This row is what an import brings over. Its name shows that the row arrived, and its version
    // is what the later reopening of the company has to accept.
    company->Append();
    company->FieldByName("CompanyNo")->SetAsInteger(1);
    company->FieldByName("CompanyName")->SetAsString("Old Books");
    company->FieldByName("ApplicationVersion")->SetAsString("2.30");
    company->Post();
    company->Close();
    form_.reset(CreateForm<TfrmImport>(nullptr, main_.get()));
  }
  void TearDown() override {
    // The form was built with main_, which belongs to the base fixture, so it must be gone before
    // the base tears down.
    form_.reset();
    OpenCompanyTest::TearDown();
  }
  // Types the folder and clicks OK as two steps inside the modal loop, then returns the modal
  // result. Clearing the log first means Messages() afterwards holds just this run's messages.
  TModalResult Run(const std::string& folder) {
    dialogs_.ClearLog();
    return uitest::RunModal(form_.get(), {[&] { form_->editDatabaseFrom->SetText(folder); },
                                          [&] { uitest::Click(form_->btnOK); }});
  }
  // Reads the row the shared company table stands on, so that table must be open when this is
  // called.
  std::string CompanyName() const { return CompanyTable()->FieldByName("CompanyName")->AsString(); }

  std::string old_;
  std::unique_ptr<TfrmImport> form_;
};

TEST_F(ImportWindowTest, TheChecksRefuseInOrderAndCancelChangesNothing) {
  const std::string link = Folder("link");
  // The link has a different path but leads to the current company, so comparing the two folder
  // names as text would not catch it.
  std::filesystem::create_directory_symlink(company_, link);
  const std::string empty = Folder("empty");
  std::filesystem::create_directory(empty);
  // The current company appears in three spellings: plain, with a trailing slash and through the
  // link. The empty folder does exist, so it passes the earlier checks and fails only when its
  // data is read.
  const struct {
    std::string folder;
    std::string message;  // the start of it
  } cases[] = {
      {"", "Database folder name must be entered"},
      {company_, "Database to import from cannot be current database"},
      {company_ + "/", "Database to import from cannot be current database"},
      {link, "Database to import from cannot be current database"},
      {"/", "Database folder name invalid"},
      {Folder("missing"), "The specified folder does not exist"},
      {empty, "Database data could not be read from '" + empty + "'...\r\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(Run(c.folder), mrAbort);  // the window stayed open
    // Exactly one message shows that the first failed check ends the run. It has to be an ASSERT
    // because the next lines index the log.
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    // Just the start is compared, since a message may go on with details, as the read error does.
    EXPECT_EQ(dialogs_.Messages()[0].text.substr(0, c.message.size()), c.message);
    EXPECT_GT(dialogs_.Messages()[0].text.size(), c.message.size() - 1);
    // The focus is back on the folder box, ready for another entry.
    EXPECT_EQ(form_->ActiveControl(), form_->editDatabaseFrom);
  }
  // The question, Cancel by default: nothing changes.
  EXPECT_EQ(Run(old_), mrCancel);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  const auto question = dialogs_.Messages()[0];
  EXPECT_EQ(question.text,
            "This will delete current data and import old data...\rDo you want to continue?");
  EXPECT_EQ(question.type, TMsgDlgType::mtWarning);
  EXPECT_EQ(question.buttons, mbOKCancel);
  EXPECT_EQ(question.default_button, mbCancel);
  EXPECT_EQ(question.caption, "KT7");
  // The company must still be open and hold its own row after the question is declined.
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_EQ(CompanyName(), "Acme");
}

TEST_F(ImportWindowTest, ASiblingEditionImportsWithSixWarningsAndTheCompanyOpens) {
  // Six tables go missing from the old folder, one for each warning expected below.
  for (const char* table : {"Employee", "Job", "JobCtl", "TaskType", "Task", "TimeSht"})
    OldTable(old_, table)->DeleteTable();
  // This row is in the current company. The old folder has no Employee table to replace it, so
  // finding the table empty later proves that current data is deleted even where nothing can be
  // imported.
  TMOVARITable* employees = Table("Employee");
  employees->Open();
  employees->Append();
  employees->FieldByName("EmployeeID")->SetAsInteger(1);
  employees->Post();
  employees->Close();

  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Run(old_), mrOk);
  // The question comes first, then the warnings in the order the tables are imported, which is not
  // the order of deletion above: Job Control is reported before Job.
  const std::vector<std::string> expected = {
      "This will delete current data and import old data...\rDo you want to continue?",
      "Employee data could not be imported...\rIgnore this message if importing from Pelmo.",
      "Job Control data could not be imported...\rIgnore this message if importing from Pelmo.",
      "Job data could not be imported...\rIgnore this message if importing from Pelmo.",
      "Task Type data could not be imported...\rIgnore this message if importing from Pelmo.",
      "Task data could not be imported...\rIgnore this message if importing from Pelmo.",
      "Time Sheet data could not be imported...\rIgnore this message if importing from Pelmo.",
  };
  EXPECT_EQ(MessageTexts(), expected);
  // Bar and status panel keep their last values once the window has closed, so they show that the
  // run went on past the missing tables to the end.
  EXPECT_EQ(form_->ProgressBar1->Position(), 60);
  EXPECT_EQ(form_->StatusBar1->Panels(1)->Text(), "Importing VendType.DAT");
  EXPECT_FALSE(form_->btnOK->Enabled());
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_EQ(CompanyName(), "Old Books");
  employees->Open();
  EXPECT_TRUE(employees->IsEmpty());
  employees->Close();

  // The imported company passes the version check when opened again.
  dialogs_.ClearLog();
  EXPECT_TRUE(ShellCompanyHooks().OpenCompany("Acme", company_));
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(ImportWindowTest, DuplicateOldDataStopsTheRunWithTheCompanyOpenAgain) {
  // Without indexes the old table accepts two rows with the same ItemNo, which the import then
  // cannot store in the current company.
  shelltest::MakeOldTable(old_, "Item", {.no_indexes = true});
  auto items = OldTable(old_, "Item");
  items->Open();
  // The IDs 1 and 2 differ and both rows carry ItemNo "A1", so the number is what collides.
  for (int id : {1, 2}) {
    items->Append();
    items->FieldByName("ItemID")->SetAsInteger(id);
    items->FieldByName("ItemNo")->SetAsString("A1");
    items->FieldByName("ItemDescription")->SetAsString("Item " + std::to_string(id));
    items->FieldByName("SalesGLAccountID")->SetAsInteger(1);
    items->Post();
  }
  items->Close();

  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Run(old_), mrOk);  // the run began: the window closes
  const auto texts = MessageTexts();
  // The question and one error: the run stops at Item and reports nothing for later tables.
  ASSERT_EQ(texts.size(), 2u);
  // rfind with position 0 tests for a prefix, so whatever follows the table name is left open.
  EXPECT_EQ(texts[1].rfind("An error occurred while trying to import data from Item.DAT\r", 0), 0u)
      << texts[1];
  // Company comes after Item: the partly imported company is open, without
  // its row until the import runs again.
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_TRUE(CompanyTable()->IsEmpty());
}

}  // namespace
}  // namespace kt7
