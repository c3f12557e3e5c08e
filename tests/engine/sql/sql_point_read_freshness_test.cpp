// A prepared point lookup (WHERE id = ?) run again and again while the
// looked-up rows change: updated here outside a transaction, updated by
// another process, and changed inside a transaction of this session that is
// then committed or rolled back. Every lookup must give the row as it now
// stands, never an image of it kept from before: the record read alone may
// come from the cache, from the images of the file kept in memory, or from
// the file, and each must be the newest.
// KT7_POINT_READ_SEED sets one seed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7::test {
namespace {

constexpr int kRows = 20'000;

class SqlPointReadFreshnessTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateTable("P",
                {test::Field("id", kFieldInteger), test::Field("v", kFieldInteger),
                 test::Field("pad", kFieldString, 40)},
                {test::Index("", {1}, true)});
    // Held open throughout, as a program holds its tables: what this
    // process writes then stays in memory as the file's images.
    keeper_ = TDataCursor::Create(directory_);
    keeper_->SetTableName("P");
    keeper_->Open();
  }
  void TearDown() override {
    TDataCursor::Free(keeper_);
    SqlRunTest::TearDown();
  }

  // Another process sets the row's value through SQL, committed at once;
  // its exit status (0: done).
  int OtherProcessSets(int32_t id, int32_t v) {
    const std::string folder = EngineForm(folder_);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      int status = 2;
      try {
        TDataEngine engine;
        engine.TableWriteLockRetryCount = 3;
        engine.TableWriteLockWaitTime = 1;
        TDataSession session(&engine);
        TFileRegistry registry;
        TDataDirectory directory(&session, folder, "child", &registry);
        {
          TQueryStatement st(&directory);
          st.Prepare("UPDATE P SET v = " + std::to_string(v) + " WHERE id = " + std::to_string(id));
          TDataCursor* result = nullptr;
          std::string plan;
          st.Execute({}, result, plan);
        }
        status = 0;
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  }

  TDataCursor* keeper_ = nullptr;

  static std::string RowText(int32_t id, int32_t v) {
    return std::to_string(id) + " " + std::to_string(v);
  }
};

TEST_F(SqlPointReadFreshnessTest, EachLookupGivesTheRowAsItNowStands) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_POINT_READ_SEED", {20261218, 3});
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_POINT_READ_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Exec("DELETE FROM P");
    std::map<int32_t, int32_t> model;
    // Enough rows that the cache cannot hold them all: lookups then read
    // records alone, from the file or from its images kept in memory.
    const std::string pad(40, 'p');
    std::vector<std::vector<Value>> rows;
    for (int32_t id = 1; id <= kRows; ++id) {
      model[id] = id * 10;
      rows.push_back({{id}, {id * 10}, {0, pad.c_str()}});
    }
    directory_->StartTransaction(false);
    Append("P", rows);
    directory_->CommitTransaction(true, true, false);

    std::unique_ptr<TQueryStatement> st = Prepared("SELECT id, v FROM P WHERE id = ?");
    auto lookup = [&](int32_t id) {
      BoundParams params;
      params.Add(kFieldInteger, false, &id, 4);
      return RunBound(*st, params);
    };
    auto expect_rows = [&](const std::map<int32_t, int32_t>& rows, int32_t id,
                           const std::string& after) {
      const std::vector<std::string> got = lookup(id);
      const std::vector<std::string> want{RowText(id, rows.at(id))};
      EXPECT_EQ(got, want) << "id " << id << " after " << after;
      return got == want;
    };
    // Warm: rows read once, so that later reads find them kept.
    for (int k = 0; k < 2'000; ++k) expect_rows(model, 1 + pick(kRows), "the warm-up");

    bool good = true;
    for (int step = 0; step < 90 && good; ++step) {
      const int32_t id = 1 + pick(kRows);
      const int32_t v = pick(1'000'000);
      std::string what;
      switch (pick(4)) {
        case 0:
          Exec("UPDATE P SET v = " + std::to_string(v) + " WHERE id = " + std::to_string(id));
          model[id] = v;
          what = "an update here";
          break;
        case 1:
          ASSERT_EQ(OtherProcessSets(id, v), 0) << "step " << step;
          model[id] = v;
          what = "another process's update";
          break;
        default: {
          directory_->StartTransaction(false);
          Exec("UPDATE P SET v = " + std::to_string(v) + " WHERE id = " + std::to_string(id));
          std::map<int32_t, int32_t> inside = model;
          inside[id] = v;
          good = expect_rows(inside, id, "an update inside a transaction") && good;
          for (int k = 0; k < 3; ++k) {
            good = expect_rows(inside, 1 + pick(kRows), "an update inside a transaction") && good;
          }
          if (pick(2) == 0) {
            directory_->CommitTransaction(true, true, false);
            model = inside;
            what = "a committed transaction";
          } else {
            directory_->RollbackTransaction(false);
            what = "a rolled-back transaction";
          }
          break;
        }
      }
      good = expect_rows(model, id, what) && good;
      // Its neighbours, which a read may have brought along with it.
      for (const int32_t near : {id - 1, id + 1}) {
        if (near >= 1 && near <= kRows) good = expect_rows(model, near, what) && good;
      }
      for (int k = 0; k < 4; ++k) good = expect_rows(model, 1 + pick(kRows), what) && good;
    }
    st.reset();
  }
}

}  // namespace
}  // namespace kt7::test
