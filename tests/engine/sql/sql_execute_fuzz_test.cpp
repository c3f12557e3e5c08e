// Mutants of working statements are prepared and run against a small
// fixture: each gives rows or an engine error, never a crash, a hang or a
// leak (the sql label also runs under ASan). Afterwards no result table is
// left in the session's folder and the fixture's tables still verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"

namespace kt7 {
namespace {

// Runs randomly damaged SQL from a fixed seed, so a failure can be repeated from the seed and
// mutant number in its trace. Mutate edits a working statement; each test prepares and executes
// the result, rolls back any transaction left open and frees its statements before the next one.
// The first test works on the fixture's own tables and looks for leftover files, while the second
// changes scratch copies and verifies them after every run.
constexpr uint32_t kSeed = 4242;
constexpr int kMutants = 400;

const char* const kStatements[] = {
    "SELECT c.name, o.id FROM Cust c INNER JOIN Ord o ON c.id = o.cust ORDER BY o.id",
    "SELECT c.name, o.id FROM Cust c LEFT OUTER JOIN Ord o ON c.id = o.cust WHERE o.qty > 1",
    "SELECT c.name, o.id FROM Cust c RIGHT OUTER JOIN Ord o ON c.id = o.cust",
    "SELECT name FROM Cust WHERE region = 'ON' AND active ORDER BY name DESC TOP 2",
    "SELECT DISTINCT region FROM Cust WHERE id BETWEEN 1 AND 3 OR name IN ('Dunn', 'Baker')",
    "SELECT UPPER(name) + '!' AS shout, id * 2 FROM Cust WHERE NOT (id = 2)",
    "SELECT * FROM Cust c, Ord o WHERE c.id = o.cust AND o.qty < 5 NOJOINOPTIMIZE",
    "SELECT o.id FROM Ord o INNER JOIN Cust c ON o.cust = c.id WHERE c.name > 'B' ORDER BY o.id",
    "START TRANSACTION WITH Cust",
    "COMMIT",
};

// Replacement words that keep a mutant close to SQL, so that more of them get past the first words
// of the parser. The lone quote can leave a string unclosed, and 1e308 lies near the upper limit
// of a double.
const char* const kWords[] = {"SELECT", "FROM",  "WHERE", "AND", "OR",    "NOT", "JOIN",
                              "LEFT",   "OUTER", "ON",    "(",   ")",     ",",   "*",
                              "'",      "NULL",  "IS",    "TOP", "ORDER", "BY",  "DISTINCT",
                              "c.id",   "o.x",   "0",     "-1",  "1e308", "=",   "<>"};

// Edits on the blank-separated words of the text, or on its bytes.
std::string Mutate(const std::string& text, std::mt19937& random) {
  // n must not be 0, as the remainder would be undefined. The loop condition below guarantees a
  // word to pick, and the byte edit checks for an empty word first.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    // Without a further blank, find returns npos and min cuts it to the text's size. For "COMMIT"
    // the end is 6 and start becomes 7, which ends the loop.
    const size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const int edits = 1 + static_cast<int>(pick(3));
  // One to three edits are made, but a deletion can remove the last word. The loop then stops and
  // the mutant is an empty text, which is run like any other.
  for (int e = 0; e < edits && !words.empty(); ++e) {
    const size_t at = pick(words.size());
    switch (pick(5)) {
      case 0:
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 1:
        // The inserted value is an element of the same vector; insert has to cope with that even
        // when it reallocates.
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[at]);
        break;
      case 2:
        std::swap(words[at], words[pick(words.size())]);
        break;
      case 3:
        words[at] = kWords[pick(std::size(kWords))];
        break;
      default:
        // Any byte from 0 to 255 may be put in, including a zero, which std::string keeps as an
        // ordinary character.
        if (!words[at].empty()) words[at][pick(words[at].size())] = static_cast<char>(pick(256));
        break;
    }
  }
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// SetUp runs once per test and not once per mutant, so all mutants of a test share one database
// and each must leave it fit for the next.
class SqlExecuteFuzzTest : public test::SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateCustomersAndOrders();
  }

  // Table files only: the folder's lock file stays with the session.
  size_t FilesIn(const std::filesystem::path& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() != ".lck") ++count;
    }
    return count;
  }
};

TEST_F(SqlExecuteFuzzTest, MutantsGiveRowsOrEngineErrors) {
  // Taken before the first mutant, so the comparison at the end shows only files that the mutants
  // left behind.
  const size_t private_files = FilesIn(private_);
  std::mt19937 random(kSeed);
  int ran = 0;
  for (int i = 0; i < kMutants; ++i) {
    const std::string sql = Mutate(kStatements[random() % std::size(kStatements)], random);
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", mutant " + std::to_string(i) + ": " + sql);
    try {
      TQueryStatement& st = NewStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      TStatementExecuteOptions options;
      // Odd mutants also ask for the plan, so execution is tried both with and without it.
      options.WantPlan = (i & 1) != 0;
      st.Execute(options, result, plan);
      // The rows are read inside the try block, so an engine error raised only while fetching is
      // accepted as well.
      if (result != nullptr) Rows(*result);
      ++ran;
    } catch (const EMOVARIEngineError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine error: " << e.what();
    }
    // A mutant of START TRANSACTION can succeed and leave its transaction open, which would carry
    // over into the next mutant.
    if (directory_->TransactionActive()) directory_->RollbackTransaction(false);
    FreeStatements();
  }
  // Guards against a test that passes only because every mutant was refused.
  EXPECT_GT(ran, 0);
  // The statements have been freed by now, so any extra file is a result table that outlived its
  // statement.
  EXPECT_EQ(FilesIn(private_), private_files);
  for (const char* table : {"Cust", "Ord"}) {
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName(table);
    EXPECT_TRUE(cursor->VerifyTable()) << table;
    TDataCursor::Free(cursor);
  }
}

// Data-changing and table statements on scratch copies of the fixture's
// tables, copied afresh before each mutant.
const char* const kChangeStatements[] = {
    "INSERT INTO SOrd (id, cust, qty) VALUES (10, 2, 7)",
    "INSERT INTO SOrd SELECT id + 100, cust, qty FROM SOrd WHERE qty < 3",
    "UPDATE SOrd SET qty = qty + 1 WHERE cust IN (SELECT id FROM SCust WHERE region = 'ON')",
    "UPDATE SCust SET name = name + 'x', active = NOT active WHERE id > 1 COMMIT INTERVAL 2",
    "DELETE FROM SCust c, SOrd o WHERE c.id = o.cust AND o.qty > 2",
    "DELETE FROM SOrd WHERE id NOT IN (SELECT id FROM SCust)",
    "ALTER TABLE SCust ADD note VARCHAR(10) AT 2, DROP region, REDEFINE name VARCHAR(8)",
    "ALTER TABLE SOrd DROP PRIMARY KEY, ADD PRIMARY KEY (cust, id)",
    "CREATE UNIQUE INDEX ByQty ON SOrd (qty DESC, id)",
    "DROP INDEX SOrd.ByCust",
    "EMPTY TABLE SOrd",
    "OPTIMIZE TABLE SCust NOBACKUP",
    "REPAIR TABLE SOrd FORCEINDEXREBUILD",
    "CREATE TABLE SNew (a INTEGER, b VARCHAR(5), PRIMARY KEY (a))",
    "RENAME TABLE SOrd TO SNew",
    "DROP TABLE IF EXISTS SCust",
};

TEST_F(SqlExecuteFuzzTest, ChangingMutantsLeaveSoundTables) {
  // A different seed gives this test its own sequence of edits.
  std::mt19937 random(kSeed + 1);
  int ran = 0;
  auto drop = [&](const char* table) {
    if (directory_->TableExists(table, false, false)) directory_->DeleteTable(table);
  };
  auto verify = [&](const char* table) {
    // A missing table is accepted, since a statement may rightly have dropped or renamed it.
    if (!directory_->TableExists(table, false, false)) return;
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName(table);
    EXPECT_TRUE(cursor->VerifyTable()) << table;
    TDataCursor::Free(cursor);
  };
  for (int i = 0; i < 150; ++i) {
    // SNew is dropped too, because both the CREATE TABLE and the RENAME TABLE statement can leave
    // it behind and would fail on finding it again.
    for (const char* table : {"SCust", "SOrd", "SNew"}) drop(table);
    for (const auto& [from, to] : {std::pair{"Cust", "SCust"}, std::pair{"Ord", "SOrd"}}) {
      TDataCursor* cursor = TDataCursor::Create(directory_);
      cursor->SetTableName(from);
      cursor->Open();
      cursor->CopyTable({}, to, 0, true);
      TDataCursor::Free(cursor);
    }
    // Each statement runs once as written first, then mutants follow.
    const size_t count = std::size(kChangeStatements);
    // The 16 statements take the first 16 of the 150 runs unchanged, which leaves 134 mutants. An
    // engine error counts as a failure only in the unchanged runs.
    const bool plain = static_cast<size_t>(i) < count;
    const std::string text = kChangeStatements[plain ? static_cast<size_t>(i) : random() % count];
    const std::string sql = plain ? text : Mutate(text, random);
    SCOPED_TRACE("seed " + std::to_string(kSeed + 1) + ", mutant " + std::to_string(i) + ": " +
                 sql);
    try {
      TQueryStatement& st = NewStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      st.Execute({}, result, plan);
      ++ran;
    } catch (const EMOVARIEngineError& e) {
      // The statements as written all run.
      if (plain) ADD_FAILURE() << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine error: " << e.what();
    }
    // The rollback and the freeing come before verify, so the tables are checked in their settled
    // state with no statement still holding them open.
    if (directory_->TransactionActive()) directory_->RollbackTransaction(false);
    FreeStatements();
    for (const char* table : {"SCust", "SOrd", "SNew"}) verify(table);
  }
  EXPECT_GT(ran, 0);
  // The statements are written against the copies, so the tables they were copied from must still
  // verify after all runs.
  for (const char* table : {"Cust", "Ord"}) verify(table);
}

}  // namespace
}  // namespace kt7
