#include "app/shell/company_create.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/shell/app_helpers.h"
#include "app/shell/company_list.h"
#include "app/shell/durable_files.h"
#include "company_db_support.h"
#include "platform/core/format.h"
#include "platform/ui/application.h"
#include "test_seed.h"

namespace kt7 {
namespace {

class CompanyCreateTest : public shelltest::CompanyDbTest {
 protected:
  // The files of the company folder, lower-cased.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(company_))
      names.insert(AnsiLowerCase(entry.path().filename().string()));
    return names;
  }
  // The tables that have a data file, lower-cased bare names.
  std::set<std::string> Tables() const {
    std::set<std::string> names;
    for (const std::string& file : Files())
      if (file.size() > 4 && file.ends_with(".dat")) names.insert(file.substr(0, file.size() - 4));
    return names;
  }
  static std::string Lower(const char* name) { return AnsiLowerCase(name); }

  // Runs CreateAllTables; the engine error it ends with.
  EMOVARIEngineError CreateAllExpectingError() {
    try {
      CreateAllTables();
    } catch (const EMOVARIEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "CreateAllTables raised nothing";
    return EMOVARIEngineError(0, {}, 0, 0);
  }
};

TEST_F(CompanyCreateTest, CreatesTheSixtyTablesAsDefinedAndEmpty) {
  CreateAllTables();

  std::map<std::string, int> by_extension;
  for (const std::string& file : Files()) ++by_extension[file.substr(file.rfind('.'))];
  const auto blob_tables = std::count_if(CompanyTables().begin(), CompanyTables().end(),
                                         [](const TTableDef& t) { return t.HasBlobFields(); });
  EXPECT_EQ(by_extension[".dat"], 60);
  EXPECT_EQ(by_extension[".idx"], 60);
  EXPECT_EQ(blob_tables, 13);
  EXPECT_EQ(by_extension[".blb"], blob_tables);

  for (const TTableDef& def : CompanyTables()) {
    SCOPED_TRACE(def.Name);
    TMOVARITable* table = Table(def.Name);
    table->Open();
    EXPECT_TRUE(table->IsEmpty());
    table->Close();
    table->UpdateFieldDefs();
    table->UpdateIndexDefs();

    const TMOVARIFieldDefs& fields = table->FieldDefs();
    ASSERT_EQ(fields.Count(), static_cast<int>(def.Fields.size()));
    for (int i = 0; i < fields.Count(); ++i) {
      const TSchemaField& want = def.Fields[static_cast<size_t>(i)];
      const TMOVARIFieldDef* got = fields.Items(i);
      EXPECT_EQ(got->Name(), want.Name);
      EXPECT_EQ(got->DataType(), want.DataType) << want.Name;
      EXPECT_EQ(got->Size(), want.Size) << want.Name;
      EXPECT_EQ(got->Required(), want.Required) << want.Name;
    }
    const TMOVARIIndexDefs& indexes = table->IndexDefs();
    if (def.Indexes.empty()) {
      // No index defined: the engine's own record-number index only.
      ASSERT_EQ(indexes.Count(), 1);
      EXPECT_EQ(indexes.Items(0)->Name(), "");
      EXPECT_EQ(indexes.Items(0)->Fields(), "RecordID");
      EXPECT_TRUE(indexes.Items(0)->Options().Contains(TIndexOption::ixPrimary));
      continue;
    }
    ASSERT_EQ(indexes.Count(), static_cast<int>(def.Indexes.size()));
    for (int i = 0; i < indexes.Count(); ++i) {
      const TSchemaIndex& want = def.Indexes[static_cast<size_t>(i)];
      const TMOVARIIndexDef* got = indexes.Items(i);
      EXPECT_EQ(got->Name(), want.Name);
      EXPECT_EQ(got->Fields(), want.Fields) << want.Name;
      EXPECT_EQ(got->Options(), want.Options) << want.Name;
      EXPECT_EQ(got->DescFields(), want.DescFields()) << want.Name;
    }
  }
}

TEST_F(CompanyCreateTest, ASecondRunStopsAtTheFirstTableAndCreatesNothing) {
  CreateAllTables();
  const std::set<std::string> before = Files();
  const auto stamp = std::filesystem::last_write_time(company_ + "/Warehse.dat");

  const EMOVARIEngineError e = CreateAllExpectingError();
  EXPECT_EQ(e.ErrorCode, 13060u);
  EXPECT_EQ(e.Message(), "MOVARI Engine Error # 13060 The table 'APCheq' already exists");
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(HourglassShown());
  EXPECT_EQ(std::filesystem::last_write_time(company_ + "/Warehse.dat"), stamp);
}

TEST_F(CompanyCreateTest, AnExistingTableStopsTheRunThereAndKeepsWhatCameBefore) {
  for (const char* existing : {"APCheq", "Currency"}) {
    SCOPED_TRACE(existing);
    for (const auto& entry : std::filesystem::directory_iterator(company_))
      std::filesystem::remove(entry.path());
    CreateCompanyTable(*FindCompanyTable(existing));

    const EMOVARIEngineError e = CreateAllExpectingError();
    EXPECT_EQ(e.ErrorCode, 13060u);
    EXPECT_EQ(e.Message(), std::string("MOVARI Engine Error # 13060 The table '") + existing +
                               "' already exists");

    // Exactly the tables before it in the creation order, and it.
    std::set<std::string> expected;
    for (const TTableDef& def : CompanyTables()) {
      expected.insert(Lower(def.Name));
      if (SameText(def.Name, existing)) break;
    }
    EXPECT_EQ(Tables(), expected);
    if (std::string(existing) == "Currency") {
      EXPECT_EQ(expected.size(), 17u);  // 16 created before it
    }
  }
}

TEST_F(CompanyCreateTest, UniqueKeysFollowTheirCaseRules) {
  CreateAllTables();

  TMOVARITable* tax = Table("Tax");
  tax->Open();
  AppendRow(tax, {{"TaxID", 1}, {"TaxName", "GST"}});
  EXPECT_EQ(EngineCode([&] { AppendRow(tax, {{"TaxID", 2}, {"TaxName", "gst"}}); }), 9729u);
  tax->Cancel();

  TMOVARITable* customer = Table("Customer");
  customer->Open();
  AppendRow(customer, {{"CustomerID", 1}, {"CustomerNo", "a1"}});
  EXPECT_EQ(EngineCode([&] {
              AppendRow(customer, {{"CustomerID", 2}, {"CustomerNo", "A1"}});
            }),
            0u);
  EXPECT_EQ(customer->RecordCount(), 2);

  TMOVARITable* cheque = Table("APCheq");
  cheque->Open();
  AppendRow(cheque, {{"ChequeID", 1}, {"ChequeNo", 100}});
  EXPECT_EQ(EngineCode([&] { AppendRow(cheque, {{"ChequeID", 2}, {"ChequeNo", 100}}); }), 0u);

  // The subaccounts are NULL in both rows: NULLs are equal in a key.
  TMOVARITable* actual = Table("GLActual");
  actual->Open();
  AppendRow(actual, {{"GLAccountID", 7}, {"GLYear", 2008}});
  EXPECT_EQ(EngineCode([&] { AppendRow(actual, {{"GLAccountID", 7}, {"GLYear", 2008}}); }), 9729u);
  actual->Cancel();
  AppendRow(actual, {{"GLAccountID", 7}, {"GLYear", 2009}});
  EXPECT_EQ(actual->RecordCount(), 2);
}

// Creation killed at seeded moments: at a sync of the end pass (the mark,
// the folder, the whole folder) or after a seeded delay, anywhere in the
// creation of a table. Afterwards the folder is a complete company, or one
// marked unfinished that the company list leaves out; creating again over
// it gives a complete, listed company. KT7_CREATE_KILLS sets the number of
// rounds, KT7_CREATE_KILL_SEED replays a seed.
TEST_F(CompanyCreateTest, AKilledCreationLeavesACompanyOrOneNotListedThatIsMadeAgain) {
  const int rounds = static_cast<int>(testsupport::NumberFromEnvironment("KT7_CREATE_KILLS", 4));
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_CREATE_KILL_SEED", std::random_device()());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_CREATE_KILL_SEED", seed));
  std::mt19937 random(seed);

  // A whole creation, timed, bounds the delays.
  const auto started = std::chrono::steady_clock::now();
  CreateAllTables();
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  constexpr int kSyncs = 2 + 1 + 1;  // mark, folder; the folder whole; folder

  auto complete = [&] {
    for (const TTableDef& def : CompanyTables()) {
      TMOVARITable* table = Table(def.Name);
      table->Open();
      const bool empty = table->IsEmpty();
      table->Close();
      if (!empty) return false;
    }
    return Tables().size() == CompanyTables().size();
  };

  int unfinished = 0;
  // A loaded machine can let every planned kill miss the middle of creation:
  // more rounds then, until one lands there.
  for (int round = 0; round < rounds || (unfinished == 0 && round < 4 * rounds); ++round) {
    const std::string name = "Kill" + std::to_string(round);
    const std::string folder = Folder(name);
    std::filesystem::create_directory(folder);
    // The shortcut as an older run saved it, before the tables.
    Ini().WriteString(kCompaniesSection, name, folder);
    const bool at_sync = round % 2 == 0;
    const int kill_at = at_sync ? static_cast<int>(random() % kSyncs) + 1
                                : static_cast<int>(random() % (whole + whole / 4 + 1));
    SCOPED_TRACE(name + (at_sync ? " killed at sync " : " killed after us ") +
                 std::to_string(kill_at));

    owner_.reset();  // nothing of this process is open when it forks
    FreeEngineComponent();
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OpenCompanyEngine();
      database_->SetDirectory(folder);
      int syncs = 0;
      if (at_sync) {
        SetSyncObserver([&](const std::string&, bool) {
          if (++syncs == kill_at) raise(SIGKILL);
        });
      }
      try {
        CreateAllTables();
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    if (!at_sync) {
      std::this_thread::sleep_for(std::chrono::microseconds(kill_at));
      kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

    OpenCompanyEngine();
    database_->SetDirectory(folder);
    const std::vector<std::string> listed = CompanyNames();
    const bool shown = std::find(listed.begin(), listed.end(), name) != listed.end();
    if (CompanyUnfinished(folder)) {
      ++unfinished;
      EXPECT_FALSE(shown);
      // Made again over what the killed run left.
      CreateAllTables();
    } else if (std::filesystem::is_empty(folder)) {
      // Killed before its mark: no company at all, which opening refuses.
      EXPECT_FALSE(CompanyTableExists(folder));
      CreateAllTables();
    } else {
      EXPECT_TRUE(shown);
    }
    company_ = folder;  // Tables() lists this folder
    EXPECT_FALSE(CompanyUnfinished(folder));
    EXPECT_TRUE(complete());
    const std::vector<std::string> after = CompanyNames();
    EXPECT_NE(std::find(after.begin(), after.end(), name), after.end());
    owner_.reset();
  }
  // Most rounds kill a run before its end.
  if (rounds >= 4) {
    EXPECT_GT(unfinished, 0);
  }
}

// A folder that holds company tables no run of ours marked is never
// claimed: the engine refuses the first table, nothing is removed.
TEST_F(CompanyCreateTest, OnlyAFolderMarkedUnfinishedIsStartedOver) {
  CreateCompanyTable(*FindCompanyTable("APCheq"));
  const std::set<std::string> before = Files();
  EXPECT_EQ(CreateAllExpectingError().ErrorCode, 13060u);
  EXPECT_FALSE(CompanyUnfinished(company_));
  EXPECT_EQ(Files(), before);

  // Marked: the tables go and the company is created whole.
  std::ofstream(company_ + "/" + kUnfinishedCompanyFile);
  std::ofstream(company_ + "/notes.txt") << "kept";
  CreateAllTables();
  EXPECT_FALSE(CompanyUnfinished(company_));
  EXPECT_EQ(Tables().size(), CompanyTables().size());
  EXPECT_TRUE(Files().count("notes.txt"));
}

}  // namespace
}  // namespace kt7
