// A left outer join from an unfiltered driving table to a table whose NULL
// row fails a WHERE condition: the driving table is read only where a
// partner passes, through its index on the join column. With that shortcut
// and without it, each statement must give the same rows in the same order
// (rows tied on ORDER BY in the order a scan of the driving table meets
// them), over driving rows with NULL, missing and repeated keys and deleted
// rows, and partners with a NULL key that the index cannot list.
//
// Environment: KT7_PARTNERDRIVE_SEED runs that one seed instead of the two
// default ones.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"
#include "engine/sql/sql_source_tables.h"
#include "test_seed.h"

namespace kt7 {
namespace {

class SqlPartnerDriveTest : public test::SqlRunTest {
 protected:
  void TearDown() override {
    SetDrivingThroughPartners(true);
    SqlRunTest::TearDown();
  }

  static std::string Or(bool null, int value) { return null ? "NULL" : std::to_string(value); }

  // D(id, k, q) with k and q indexed; P(id, pk, g, flag) with pk and g
  // indexed. D's keys reach past P's ids; pk is NULL on a few rows.
  void MakeTables(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    CreateTable("D",
                {test::Field("id", kFieldInteger), test::Field("k", kFieldInteger),
                 test::Field("q", kFieldInteger)},
                {test::Index("", {1}, true), test::Index("ByK", {2}), test::Index("ByQ", {3})});
    CreateTable("P",
                {test::Field("id", kFieldInteger), test::Field("pk", kFieldInteger),
                 test::Field("g", kFieldInteger), test::Field("flag", kFieldBoolean)},
                {test::Index("", {1}, true), test::Index("ByPk", {2}), test::Index("ByG", {3})});
    for (int id = 1; id <= 60; ++id) {
      Run("INSERT INTO P VALUES (" + std::to_string(id) + ", " + Or(pick(10) == 0, pick(70)) +
          ", " + Or(pick(10) == 0, pick(12)) + ", " + (pick(2) == 0 ? "TRUE" : "FALSE") + ")");
    }
    for (int id = 1; id <= 900; ++id) {
      Run("INSERT INTO D VALUES (" + std::to_string(id) + ", " + Or(pick(12) == 0, pick(80)) +
          ", " + Or(pick(12) == 0, pick(70)) + ")");
    }
    // Deleted rows leave holes that new rows may fill out of id order.
    for (int n = 0; n < 60; ++n) Run("DELETE FROM D WHERE id = " + std::to_string(1 + pick(900)));
    for (int id = 901; id <= 940; ++id)
      Run("INSERT INTO D VALUES (" + std::to_string(id) + ", " + std::to_string(pick(80)) + ", " +
          std::to_string(pick(70)) + ")");
  }

  std::string PlanOf(const std::string& sql) {
    TQueryStatement& st = NewStatement(sql);
    TStatementExecuteOptions options;
    options.WantPlan = true;
    TDataCursor* result = nullptr;
    std::string plan;
    st.Execute(options, result, plan);
    return plan;
  }
};

TEST_F(SqlPartnerDriveTest, DrivingRowsWithAPassingPartnerGiveTheRowsOfTheScan) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_PARTNERDRIVE_SEED", {91'207, 91'208});
  const std::string from = "SELECT d.id, d.k, p.id, p.g FROM D d LEFT OUTER JOIN P p ON d.k = ";
  const struct {
    std::string sql;
    bool shortcut;  // whether the shortcut is expected to be taken
  } statements[] = {
      // Rows tied on ORDER BY keep the order of the driving table's scan.
      {from + "p.id WHERE p.g <= 4 ORDER BY p.g", true},
      {from + "p.id WHERE (p.g = 7) AND (p.flag = TRUE) ORDER BY p.g", true},
      {from + "p.id WHERE p.g > 2 AND (d.q < 30 OR p.id IS NULL)", true},
      // A condition the NULL row passes: every driving row is read.
      {from + "p.id WHERE p.g <> 3", false},
      {from + "p.id WHERE p.g >= 10 OR d.q = 5", false},
      // A partner with a NULL key that passes joins driving rows with a NULL
      // key, which the index does not list.
      {from + "p.pk WHERE p.g >= 0", false},
      {from + "p.pk WHERE p.pk < 40", true},
      // A second join, from the driving table and from the partner.
      {"SELECT d.id, p.id, r.id FROM D d LEFT OUTER JOIN P p ON d.k = p.id LEFT OUTER JOIN P r "
       "ON d.q = r.id WHERE p.flag = FALSE ORDER BY r.id",
       true},
      {"SELECT d.id, p.id, r.id FROM D d LEFT OUTER JOIN P p ON d.k = p.id LEFT OUTER JOIN P r "
       "ON p.g = r.id WHERE p.g >= 8 AND r.g < 9",
       true},
      // Totals over the rows read.
      {"SELECT COUNT(*), SUM(d.q) FROM D d LEFT OUTER JOIN P p ON d.k = p.id WHERE p.g < 3", true},
  };
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_PARTNERDRIVE_SEED", seed));
    std::mt19937 random(seed);
    MakeTables(random);
    size_t rows = 0;
    for (const auto& statement : statements) {
      SCOPED_TRACE(statement.sql);
      SetDrivingThroughPartners(true);
      const std::vector<std::string> partnered = Run(statement.sql);
      const std::string plan = PlanOf(statement.sql);
      SetDrivingThroughPartners(false);
      const std::vector<std::string> scanned = Run(statement.sql);
      EXPECT_EQ(partnered, scanned);
      EXPECT_EQ(plan.find("will be read only where the P table (p) has a row") != std::string::npos,
                statement.shortcut)
          << plan;
      // The WHERE condition is still tested after the join.
      if (statement.shortcut) {
        EXPECT_NE(plan.find("being the target of an OUTER join"), std::string::npos) << plan;
      }
      rows += scanned.size();
    }
    EXPECT_GT(rows, 100u);
    statements_.clear();
    Run("DROP TABLE D");
    Run("DROP TABLE P");
  }
}

}  // namespace
}  // namespace kt7
