#include "app/shell/pack.h"

#include <cctype>
#include <set>

#include "../held_instance.h"
#include "app/common/company_schema.h"
#include "app/shell/durable_files.h"
#include "engine/support/error_codes.h"
#include "engine/support/os_layer.h"
#include "open_company_support.h"

namespace kt7 {
namespace {

class PackTest : public shelltest::OpenCompanyTest {
 protected:
  void SetUp() override {
    OpenCompanyTest::SetUp();
    form_.reset(CreateForm<TfrmPack>(nullptr, main_.get()));
  }
  void TearDown() override {
    SetSyncObserver({});
    form_.reset();
    OpenCompanyTest::TearDown();
  }
  TModalResult RunOK() {
    dialogs_.ClearLog();
    return uitest::RunModal(form_.get(), [this] { uitest::Click(form_->btnOK); });
  }
  bool Packed(const std::string& table) const {
    return std::filesystem::exists(company_ + "/" + table + ".dbk");
  }
  // Files of the company folder that are neither a table's (live or backup)
  // nor the engine's lock file: replace markers and scratch tables.
  std::vector<std::string> FolderLeftovers() const {
    std::set<std::string> stems;
    for (const char* table : kPackTables) {
      std::string stem(table, std::string(table).size() - 4);
      for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      stems.insert(stem);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(company_)) {
      std::string stem = entry.path().stem().string();
      for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string extension = entry.path().extension().string();
      if ((stems.count(stem) == 0 || extension == ".rpl") && extension != ".lck")
        left.push_back(entry.path().filename().string());
    }
    return left;
  }
  std::unique_ptr<TfrmPack> form_;
};

TEST_F(PackTest, EveryTableIsRebuiltAndSyncedWithItsRowsKept) {
  // Many deleted rows: the table shrinks, the rows left are unchanged.
  TMOVARITable* history = Table("GLHist");
  history->Open();
  for (int i = 1; i <= 600; ++i) {
    history->Append();
    history->FieldByName("GLAccountID")->SetAsInteger(i);
    history->FieldByName("GLYear")->SetAsInteger(2008);
    history->FieldByName("GLPeriod")->SetAsInteger(1);
    history->FieldByName("Source")->SetAsString("GL");
    history->FieldByName("JVNumber")->SetAsInteger(i);
    history->FieldByName("TransDate")->SetAsDateTime(EncodeDate(2008, 1, 1));
    history->FieldByName("Amount")->SetAsFloat(i);
    history->FieldByName("TransDescription")->SetAsString("row " + std::to_string(i));
    history->Post();
  }
  history->First();
  while (!history->Eof()) {
    if (history->FieldByName("GLAccountID")->AsInteger() % 10 != 0)
      history->Delete();
    else
      history->Next();
  }
  history->Close();
  const auto size_before = std::filesystem::file_size(company_ + "/GLHist.dat");

  // The calendar, dialer and preview stay, hidden; another hidden window goes.
  for (const char* kept : {"frmCalendar", "frmDialer", "frmPreview"}) ShowForm(kept, false);
  ShowForm("frmHidden", false);

  // Sound tables: the repairs mend nothing, so the window itself syncs
  // nothing; the engine makes the rebuilt tables durable.
  std::vector<std::pair<std::string, bool>> syncs;
  SetSyncObserver([&](const std::string& path, bool folder) { syncs.emplace_back(path, folder); });
  EXPECT_EQ(RunOK(), mrOk);
  SetSyncObserver({});
  EXPECT_TRUE(syncs.empty());
  // The program's own setting, which the pack leaves as it found it.
  EXPECT_TRUE(main_->mySession->ForceBufferFlush());
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(form_->ProgressBar1->Position(), 61);
  EXPECT_EQ(form_->ProgressBar1->Max(), 61);
  Application->ProcessMessages();
  for (const char* kept : {"frmCalendar", "frmDialer", "frmPreview"})
    EXPECT_NE(Application->FindForm(kept), nullptr) << kept;
  EXPECT_EQ(Application->FindForm("frmHidden"), nullptr);
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_EQ(CompanyTable()->FieldByName("CompanyName")->AsString(), "Acme");

  for (const char* table : kPackTables) {
    const std::string name(table, std::string(table).size() - 4);
    EXPECT_TRUE(Packed(name)) << name;
  }
  // Every swap is finished: no marker, no scratch table left.
  EXPECT_EQ(FolderLeftovers(), std::vector<std::string>{});

  EXPECT_LT(std::filesystem::file_size(company_ + "/GLHist.dat"), size_before);
  history->Open();
  EXPECT_EQ(history->RecordCount(), 60);
  for (history->First(); !history->Eof(); history->Next()) {
    const int account = history->FieldByName("GLAccountID")->AsInteger();
    EXPECT_EQ(account % 10, 0);
    EXPECT_EQ(history->FieldByName("TransDescription")->AsString(),
              "row " + std::to_string(account));
  }
}

// A sync that fails while the rebuilt tables are made durable stops the run
// with an error shown; whichever sync it is, the company opens again with
// every row, and no scratch table or marker is left once the tables opened.
TEST_F(PackTest, AFailingSyncStopsTheRunAndLeavesEveryTableWhole) {
  TMOVARITable* history = Table("GLHist");
  history->Open();
  for (int i = 1; i <= 30; ++i) {
    history->Append();
    history->FieldByName("GLAccountID")->SetAsInteger(i);
    history->FieldByName("GLYear")->SetAsInteger(2008);
    history->FieldByName("GLPeriod")->SetAsInteger(1);
    history->FieldByName("Source")->SetAsString("GL");
    history->FieldByName("JVNumber")->SetAsInteger(i);
    history->FieldByName("TransDate")->SetAsDateTime(EncodeDate(2008, 1, 1));
    history->FieldByName("Amount")->SetAsFloat(i);
    history->FieldByName("TransDescription")->SetAsString("row " + std::to_string(i));
    history->Post();
  }
  history->Close();
  // One run whose nth sync fails: an error is shown once, the company
  // opens again with every row, and no scratch table or marker is left.
  // Returns whether GLHist was swapped.
  const auto run_failing_at = [&](int fail) {
    form_.reset(CreateForm<TfrmPack>(nullptr, main_.get()));
    FailSyncAt(fail);
    EXPECT_EQ(RunOK(), mrOk);
    FailSyncAt(0);
    const bool failed = dialogs_.Messages().size() == 1;
    EXPECT_TRUE(CompanyTable()->Active());
    for (const char* name : kPackTables) {
      TMOVARITable* table = Table(std::string(name, std::string(name).size() - 4));
      table->Open();
      if (std::string(name) == "GLHist.DAT") {
        EXPECT_EQ(table->RecordCount(), 30);
      }
      table->Close();
    }
    EXPECT_EQ(FolderLeftovers(), std::vector<std::string>{});
    const bool packed = Packed("GLHist");
    for (const char* ext : {".dbk", ".ibk", ".bbk"}) {
      for (const char* name : kPackTables) {
        const std::string stem(name, std::string(name).size() - 4);
        std::filesystem::remove(company_ + "/" + stem + ext);
      }
    }
    return std::pair{failed, packed};
  };
  // The rebuilds' journals sync before the swap, so the swap's four syncs
  // (new files, markers, moves, markers' removal) are the run's last four:
  // the first failing count that no longer stops the run is one past them.
  int whole = 1;
  while (run_failing_at(whole).first) {
    ASSERT_LT(whole, 4096) << "every sync of a run failed it";
    whole *= 2;
  }
  int low = whole / 2;  // a failure there stopped the run (or it is 0)
  while (whole - low > 1) {
    const int mid = (low + whole) / 2;
    (run_failing_at(mid).first ? low : whole) = mid;
  }
  ASSERT_GE(low, 4);
  for (int fail = low - 3; fail <= low; ++fail) {
    SCOPED_TRACE("sync " + std::to_string(fail) + " of " + std::to_string(low) + " failing");
    const auto [failed, packed] = run_failing_at(fail);
    EXPECT_TRUE(failed);
    // Before every marker is written nothing is swapped (and the rewrites
    // are gone); after, every table is, by the run or by its next open.
    EXPECT_EQ(packed, fail > low - 3);
  }
}

// A program stopped in a new or copied document leaves its lines stored
// with no header. Once the run has rebuilt every table it removes them, for
// every kind of document, and keeps every line whose document exists, and
// the lines that name none.
TEST_F(PackTest, LinesWithoutTheirDocumentAreRemovedAndEveryOtherLineKept) {
  // One row of `def` whose `key` is `id` (null when 0); its other numbers,
  // texts and dates take values made of `n`, unique as its indexes ask.
  const auto append = [](TMOVARITable* table, const TTableDef& def, const std::string& key,
                         int32_t id, int n) {
    table->Append();
    for (const TSchemaField& f : def.Fields) {
      TField* field = table->FieldByName(f.Name);
      if (f.Name == key) {
        if (id != 0) field->SetAsInteger(id);
      } else if (f.DataType == ftString) {
        field->SetAsString(std::to_string(n));
      } else if (f.DataType == ftDate) {
        field->SetAsDateTime(EncodeDate(2026, 12, 1));
      } else if (f.DataType == ftInteger || f.DataType == ftSmallint || f.DataType == ftCurrency ||
                 f.DataType == ftFloat) {
        field->SetAsInteger(n);
      }
    }
    table->Post();
  };
  const auto def_of = [](const char* name) {
    for (const TTableDef& def : CompanyTables())
      if (std::string(def.Name) == name) return def;
    ADD_FAILURE() << name;
    return TTableDef{};
  };
  int headerless = 0;
  for (const THeaderLines& pair : kHeaderLineTables) {
    const TTableDef header_def = def_of(pair.header);
    const TTableDef lines_def = def_of(pair.lines);
    TMOVARITable* header = Table(pair.header);
    header->Open();
    if (header->IsEmpty()) {  // the statements' header serves three line tables
      append(header, header_def, pair.key, 1, 1);
      append(header, header_def, pair.key, 3, 3);  // a document without lines
    }
    header->Close();
    TMOVARITable* lines = Table(pair.lines);
    lines->Open();
    int n = 10;
    for (int32_t id : {1, 2, 1, 2, 2, 0}) {
      if (id == 0 && lines_def.FindField(pair.key)->Required) continue;
      append(lines, lines_def, pair.key, id, ++n);
      headerless += id == 2;
    }
    lines->Close();
  }

  EXPECT_EQ(RunOK(), mrOk);
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_EQ(form_->HeaderlessLinesRemoved(), headerless);
  EXPECT_TRUE(CompanyTable()->Active());
  for (const THeaderLines& pair : kHeaderLineTables) {
    SCOPED_TRACE(pair.lines);
    TMOVARITable* lines = Table(pair.lines);
    lines->Open();
    std::multiset<int32_t> left;
    for (lines->First(); !lines->Eof(); lines->Next())
      left.insert(lines->FieldByName(pair.key)->AsInteger());
    const std::multiset<int32_t> kept = def_of(pair.lines).FindField(pair.key)->Required
                                            ? std::multiset<int32_t>{1, 1}
                                            : std::multiset<int32_t>{0, 1, 1};
    EXPECT_EQ(left, kept);
    lines->Close();
    TMOVARITable* header = Table(pair.header);
    header->Open();
    EXPECT_EQ(header->RecordCount(), 2);
    header->Close();
  }

  // A second run finds nothing left to remove.
  form_.reset(CreateForm<TfrmPack>(nullptr, main_.get()));
  EXPECT_EQ(RunOK(), mrOk);
  EXPECT_EQ(form_->HeaderlessLinesRemoved(), 0);
}

TEST_F(PackTest, RefusalsLeaveTheCompanyOpenAndNothingPacked) {
  TForm* list = ShowForm("frmCustomers");
  EXPECT_EQ(RunOK(), mrOk);  // the window closes whatever the run did
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"All forms must be closed before running this option"});
  EXPECT_TRUE(CompanyTable()->Active());
  list->Release();
  Application->ProcessMessages();

  {
    const FileHandle other = OpenExistingFile(company_ + "/Company.dat", true, false, false, false);
    ASSERT_NE(other, kNoFileHandle);
    EXPECT_EQ(RunOK(), mrOk);
    CloseFileHandle(other);
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No one else can be using KT7"});
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_FALSE(CompanyTable()->Exclusive());
  EXPECT_FALSE(Packed("JVDet"));
}

TEST_F(PackTest, AMissingTableStopsTheRunThereAndTheCompanyOpensAgain) {
  main_->mySession->Close();
  for (const char* ext : {".dat", ".idx", ".blb"})
    std::filesystem::remove(company_ + "/Logo" + ext);
  CompanyTable()->Open();
  EXPECT_EQ(RunOK(), mrOk);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_NE(dialogs_.Messages()[0].text.find("Logo"), std::string::npos)
      << dialogs_.Messages()[0].text;
  EXPECT_EQ(form_->ProgressBar1->Position(), 60);  // the start and the 59 before Logo
  EXPECT_TRUE(Packed("IAdjDet"));
  EXPECT_TRUE(CompanyTable()->Active());
}

// Another instance of the program has the company open, the company row
// locked for editing, when it is killed: it stops Pack while it lives and
// leaves nothing behind that stops Pack once it is gone.
TEST_F(PackTest, AKilledInstanceLeavesNothingThatStopsPack) {
  main_->mySession->Close();  // nothing of this process is open when it forks
  test::HeldInstance other([this] {
    if (!ShellCompanyHooks().OpenCompany("Acme", company_)) return false;
    CompanyTable()->Edit();
    TMOVARITable* users = Table("Users");
    users->Open();
    main_->myDatabase->StartTransaction();
    return true;
  });
  ASSERT_TRUE(other.Held());
  ASSERT_TRUE(ShellCompanyHooks().OpenCompany("Acme", company_));

  form_.reset(CreateForm<TfrmPack>(nullptr, main_.get()));
  EXPECT_EQ(RunOK(), mrOk);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No one else can be using KT7"});

  ASSERT_TRUE(other.Kill());

  form_.reset(CreateForm<TfrmPack>(nullptr, main_.get()));
  EXPECT_EQ(RunOK(), mrOk);
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_TRUE(Packed("Company"));
  EXPECT_TRUE(CompanyTable()->Active());
}

}  // namespace
}  // namespace kt7
