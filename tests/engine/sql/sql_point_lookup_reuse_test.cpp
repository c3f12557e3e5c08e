// One prepared point lookup (WHERE id = ?) run thousands of times, its
// one-row result emptied and filled again by each run, while the table
// gains, loses and changes rows between runs, here and in another process:
// a key that matched, then one that matches nothing, the table emptied and
// filled again. Each run must give the row as it stands (or none), with
// the result's column types, NULLs and row count of a statement prepared
// afresh.
// KT7_POINT_LOOKUP_SEED sets one seed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_directory.h"
#include "test_seed.h"

namespace kt7::test {
namespace {

constexpr int32_t kKeys = 400;  // ids 1..kKeys, about half of them present

struct Row {
  int32_t v;
  std::optional<std::string> note;  // NULL when empty
};

class SqlPointLookupReuseTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateTable("P",
                {test::Field("id", kFieldInteger), test::Field("v", kFieldInteger),
                 test::Field("note", kFieldString, 12)},
                {test::Index("", {1}, true)});
  }

  static std::string Literal(const std::optional<std::string>& note) {
    return note ? "'" + *note + "'" : "NULL";
  }
  static std::string RowText(int32_t id, const Row& row) {
    return std::to_string(id) + " " + std::to_string(row.v) + " " +
           (row.note ? *row.note : std::string("NULL"));
  }

  // Another process runs the statements through SQL, each committed at
  // once; its exit status (0: done).
  int OtherProcessRuns(const std::vector<std::string>& statements) {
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
        for (const std::string& sql : statements) {
          TQueryStatement st(&directory);
          st.Prepare(sql);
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
};

TEST_F(SqlPointLookupReuseTest, EachRunGivesTheRowAsItStandsOrNone) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_POINT_LOOKUP_SEED", {20261218, 2});
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_POINT_LOOKUP_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    auto any_note = [&]() -> std::optional<std::string> {
      if (pick(4) == 0) return std::nullopt;
      return "n" + std::to_string(pick(100'000));
    };
    Exec("DELETE FROM P");
    std::map<int32_t, Row> model;
    for (int32_t id = 1; id <= kKeys; id += 2) {
      const Row row{id * 3, any_note()};
      Exec("INSERT INTO P VALUES (" + std::to_string(id) + ", " + std::to_string(row.v) + ", " +
           Literal(row.note) + ")");
      model[id] = row;
    }

    std::unique_ptr<TQueryStatement> st = Prepared("SELECT id, v, note FROM P WHERE id = ?");
    int runs = 0;
    auto check = [&](int32_t id, const std::string& after) {
      BoundParams params;
      params.Add(kFieldInteger, false, &id, 4);
      const std::vector<std::string> got = RunBound(*st, params);
      ++runs;
      std::vector<std::string> want;
      if (const auto found = model.find(id); found != model.end()) {
        want.push_back(RowText(id, found->second));
      }
      EXPECT_EQ(got, want) << "id " << id << " after " << after << " (run " << runs << ")";
      // The result's shape stays that of the statement, a row or none.
      const TDataCursor* result = st->DataQuery->FResultCursor;
      if (result != nullptr) {
        EXPECT_EQ(result->GetFieldCount(), 3);
        EXPECT_EQ(result->GetFieldDesc(1).DataType, kFieldInteger);
        EXPECT_EQ(result->GetFieldDesc(2).DataType, kFieldInteger);
        EXPECT_EQ(result->GetFieldDesc(3).DataType, kFieldString);
      }
      EXPECT_EQ(st->DataQuery->FRowsAffected, static_cast<int64_t>(want.size()))
          << "id " << id << " after " << after;
      return got == want;
    };
    auto present = [&]() {
      if (model.empty()) return 1 + pick(kKeys);
      auto at = model.begin();
      std::advance(at, pick(static_cast<int>(model.size())));
      return at->first;
    };
    auto absent = [&]() {
      for (int tries = 0; tries < 1000; ++tries) {
        const int32_t id = 1 + pick(kKeys);
        if (model.count(id) == 0) return id;
      }
      return kKeys + 1;
    };

    bool good = true;
    for (int step = 0; step < 60 && good; ++step) {
      const int32_t id = 1 + pick(kKeys);
      std::string what;
      const Row row{pick(1'000'000), any_note()};
      const std::string set_sql = "UPDATE P SET v = " + std::to_string(row.v) +
                                  ", note = " + Literal(row.note) +
                                  " WHERE id = " + std::to_string(id);
      const std::string insert_sql = "INSERT INTO P VALUES (" + std::to_string(id) + ", " +
                                     std::to_string(row.v) + ", " + Literal(row.note) + ")";
      const std::string delete_sql = "DELETE FROM P WHERE id = " + std::to_string(id);
      const bool here = pick(2) == 0;
      auto run = [&](const std::vector<std::string>& statements) {
        if (here) {
          for (const std::string& sql : statements) Exec(sql);
        } else {
          ASSERT_EQ(OtherProcessRuns(statements), 0) << "step " << step;
        }
      };
      switch (pick(6)) {
        case 0:
        case 1:
          if (model.count(id) != 0) {
            run({set_sql});
            what = "an update";
          } else {
            run({insert_sql});
            what = "an insert";
          }
          model[id] = row;
          break;
        case 2:
        case 3:
          run({delete_sql});
          model.erase(id);
          what = "a delete";
          break;
        case 4:
          run({"DELETE FROM P"});
          model.clear();
          what = "the table emptied";
          break;
        default:
          run({"DELETE FROM P", insert_sql});
          model.clear();
          model[id] = row;
          what = "the table emptied and given one row";
          break;
      }
      what += here ? " here" : " in another process";
      good = check(id, what) && good;
      // A key that matched, then one that matches nothing, then one that
      // matches again, and the same key twice.
      for (int k = 0; k < 6; ++k) {
        const int32_t next = k % 2 == 0 ? present() : absent();
        good = check(next, what) && good;
        good = check(next, what + ", the same key again") && good;
      }
    }
    st.reset();
  }
}

}  // namespace
}  // namespace kt7::test
