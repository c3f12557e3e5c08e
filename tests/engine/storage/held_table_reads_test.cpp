// A process that holds tables open and has read them sees, at its next
// reads, exactly what other processes committed since: a forked writer
// makes drawn changes (appends, modifies, deletes; one at a time or as a
// transaction over both tables; some killed part way through the write or
// the commit) while a reader child keeps its cursors open. After each step
// the reader asks for its current record, finds rows by key (then reads
// their memos) and walks each table from the start, the finds or the walk
// first; every row it gets must be the committed one, and a
// killed step must be wholly in or wholly out of both tables. A reader
// stopped in its open, between the look for a dead writer's journal and its
// read lock, while a writer dies part way at each write in turn, must read
// that step and the next as well.
// Seeded (KT7_HELD_READS_SEED).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/ledger_changes.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::ledger::Change;
using Rows = std::map<int32_t, std::pair<std::string, std::string>>;  // ID: name, memo
using Contents = std::map<std::string, Rows>;                         // by table
const std::vector<std::string> kTables = {"Ledger", "Journal"};
constexpr int kSteps = 30;

// One writer step: its changes by table, in a transaction or (one change)
// alone, killed before its stop-th write or file change (0: never).
struct Step {
  std::vector<std::pair<std::string, Change>> changes;
  bool in_transaction = false;
  int64_t stop = 0;
  bool at_file_change = false;
};

void Apply(Rows& rows, const Change& change) {
  if (change.kind == Change::kDelete) {
    rows.erase(change.id);
    return;
  }
  auto& row = rows[change.id];
  row.first = change.name;
  if (!change.memo.empty()) row.second = change.memo;
}

Rows Walk(TDataCursor* cursor) {
  return test::ReadIdNameMemoRows(cursor, test::ledger::kID, test::ledger::kName,
                                  test::ledger::kMemo);
}

// A row as the reader reports it: "<what> <id> <name> <memo>".
std::string Line(char what, int32_t id, const std::string& name, const std::string& memo) {
  return std::string(1, what) + " " + std::to_string(id) + " " + name + " " + memo + "\n";
}

// The record's ID, name and memo; the memo "*" unread (a BLOB read looks
// for other writers by itself and would hide a record read stale).
std::pair<int32_t, std::pair<std::string, std::string>> RowOf(TDataCursor* cursor,
                                                              std::vector<uint8_t>& record,
                                                              bool memo) {
  bool is_null = true;
  int32_t id = 0;
  char name[32] = {};
  cursor->GetField(test::ledger::kID, record.data(), is_null, &id);
  cursor->GetField(test::ledger::kName, record.data(), is_null, name);
  return {id, {name, memo ? test::GetBlob(cursor, record, test::ledger::kMemo) : "*"}};
}

// The rows in the order of the cursor's index, names only.
Rows WalkNames(TDataCursor* cursor) {
  Rows rows;
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) rows.insert(RowOf(cursor, record, false));
  return rows;
}

// The reader to stop in its open at the next one-byte lock: its table read
// lock (the slot list is locked whole). It says so, then waits for a go.
test::TLockstepChild* g_reader_to_stop = nullptr;

void StopAtReadLock(const LockCall& call) {
  if (g_reader_to_stop == nullptr || call.type != LockCallType::kWrite || call.length != 1) return;
  test::TLockstepChild* reader = std::exchange(g_reader_to_stop, nullptr);
  reader->Done();
  reader->AwaitGo();
}

class HeldTableReadsTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7heldreads");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_HELD_READS_SEED", 20261216);
    random_.seed(seed_);
    OpenDirectory();
    for (const std::string& table : kTables) {
      test::ledger::Create(directory_.get(), table);
      TDataCursor* cursor = test::ledger::Open(directory_.get(), table);
      for (int i = 0; i < 40; ++i) {
        Change change = test::ledger::DrawChange(random_, {});
        while (committed_[table].count(change.id) > 0) ++change.id;
        test::ledger::MakeChange(cursor, change);
        Apply(committed_[table], change);
      }
      TDataCursor::Free(cursor);
    }
    directory_.reset();
    report_ = (folder_ / "reader.txt").string();
  }

  void TearDown() override {
    StopAtFileWrite(0);
    StopAtFileChange(0);
    StorageFolderTest::TearDown();
  }

  Step DrawStep() {
    Step step;
    step.in_transaction = random_() % 2 == 0;
    const int count = step.in_transaction ? 1 + static_cast<int>(random_() % 4) : 1;
    std::map<std::string, std::vector<int32_t>> held;
    for (const auto& [table, rows] : committed_)
      for (const auto& [id, row] : rows) held[table].push_back(id);
    for (int i = 0; i < count; ++i) {
      const std::string& table = kTables[random_() % kTables.size()];
      const Change change = test::ledger::DrawChange(random_, held[table]);
      test::ledger::FollowChange(change, held[table]);
      step.changes.emplace_back(table, change);
    }
    if (random_() % 3 == 0) {
      step.stop = 1 + static_cast<int64_t>(random_() % 24);
      step.at_file_change = random_() % 2 == 0;
    }
    return step;
  }

  // Runs the step in a forked writer; true when it ran through.
  bool RunWriter(const Step& step) {
    return test::WriterRanThrough([&] {
      ChildEngine engine(path_, "writer");
      std::map<std::string, TDataCursor*> cursors;
      std::vector<std::string> names = kTables;
      for (const std::string& table : kTables)
        cursors[table] = test::ledger::Open(&engine.directory, table);
      if (step.in_transaction) engine.directory.StartTransaction(false, &names);
      // Outside a transaction the one change is the write killed.
      if (!step.in_transaction) Stop(step);
      for (const auto& [table, change] : step.changes)
        test::ledger::MakeChange(cursors[table], change);
      if (step.in_transaction) {
        Stop(step);
        engine.directory.CommitTransaction(false, true, false);
      }
      Stop({});
      for (const auto& [table, cursor] : cursors) TDataCursor::Free(cursor);
    });
  }

  static void Stop(const Step& step) {
    StopAtFileWrite(step.at_file_change ? 0 : step.stop);
    StopAtFileChange(step.at_file_change ? step.stop : 0);
  }

  // What the tables hold now, as a process that opens them reads them.
  Contents ReadCommitted() {
    Contents contents;
    OpenDirectory();
    for (const std::string& table : kTables) {
      TDataCursor* cursor = test::ledger::Open(directory_.get(), table);
      contents[table] = Walk(cursor);
      TDataCursor::Free(cursor);
    }
    directory_.reset();
    return contents;
  }

  // The reader's body: opens the tables (with `stop_in_open`, stopped at
  // the first one's read lock until a go), reads them, then at each of
  // `steps` goes reports into the report file its current record (where
  // its last find left it), the rows it finds by the IDs it last saw, and
  // a walk.
  bool Reader(test::TLockstepChild& self, int steps, bool stop_in_open) {
    ChildEngine engine(path_, "reader");
    std::map<std::string, TDataCursor*> cursors;
    std::map<std::string, Rows> seen;
    for (const std::string& table : kTables) {
      const bool stop = stop_in_open && table == kTables.front();
      if (stop) {
        g_reader_to_stop = &self;
        RecordLockCalls(&StopAtReadLock);
      }
      cursors[table] = test::ledger::Open(&engine.directory, table);
      RecordLockCalls(nullptr);
      if (stop && g_reader_to_stop != nullptr) return false;  // it never stopped
      seen[table] = WalkNames(cursors[table]);
    }
    std::mt19937 random(seed_);
    for (int n = 0; n < steps && self.AwaitGo(); ++n) {
      std::ostringstream out;
      for (const std::string& table : kTables) {
        TDataCursor* cursor = cursors[table];
        std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()), 0);
        out << "T " << table << "\n";
        if (cursor->GetCurrentRecord(record.data(), false) == kReadOK) {
          const auto [id, row] = RowOf(cursor, record, false);
          out << Line('C', id, row.first, row.second);
        }
        // Finds first or the walk first: each must see the change by itself.
        const bool walk_first = random() % 2 == 0;
        if (walk_first) seen[table] = WalkNames(cursor);
        std::vector<int32_t> ids;
        for (const auto& [id, row] : seen[table])
          if (random() % 4 == 0) ids.push_back(id);
        for (int32_t id : ids) {
          std::vector<uint8_t> key(record.size(), 0);
          cursor->PutField(test::ledger::kID, key.data(), false, false, &id);
          if (cursor->FindKey(false, key.data(), record.data(), 0, false, 1)) {
            // The memo after a later find: this find's record read alone.
            const auto [found, row] = RowOf(cursor, record, false);
            out << Line('F', found, row.first, row.second);
          } else {
            out << "F " << id << " -\n";
          }
        }
        for (int32_t id : ids) {
          std::vector<uint8_t> key(record.size(), 0);
          cursor->PutField(test::ledger::kID, key.data(), false, false, &id);
          if (cursor->FindKey(false, key.data(), record.data(), 0, false, 1)) {
            const auto [found, row] = RowOf(cursor, record, true);
            out << Line('M', found, row.first, row.second);
          }
        }
        if (!walk_first) seen[table] = WalkNames(cursor);
        for (const auto& [id, row] : seen[table]) out << Line('W', id, row.first, row.second);
        // The next step's current record: a find leaves the cursor on it.
        if (!seen[table].empty()) {
          auto it = seen[table].begin();
          std::advance(it, static_cast<long>(random() % seen[table].size()));
          std::vector<uint8_t> key(record.size(), 0);
          cursor->PutField(test::ledger::kID, key.data(), false, false, &it->first);
          cursor->FindKey(false, key.data(), record.data(), 0, false, 1);
        }
      }
      std::ofstream(report_) << out.str();
      if (!self.Done()) break;
    }
    for (const auto& [table, cursor] : cursors) TDataCursor::Free(cursor);
    return true;
  }

  // Checks the reader's report against the committed contents: every row it
  // got is the committed row of its ID, a find finds just the committed
  // IDs, and the walk holds every committed row.
  void CheckReport(const Contents& committed, const std::string& where) {
    std::ifstream in(report_);
    std::string line;
    std::string table;
    std::map<std::string, Rows> walked;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      char what = 0;
      fields >> what;
      if (what == 'T') {
        fields >> table;
        walked[table];
        continue;
      }
      int32_t id = 0;
      std::string name;
      std::string memo;
      fields >> id >> name;
      std::getline(fields >> std::ws, memo);
      const Rows& rows = committed.at(table);
      const auto it = rows.find(id);
      if (what == 'F' && name == "-") {
        EXPECT_EQ(it, rows.end()) << where << table << ": " << id << " committed, not found";
        continue;
      }
      if (it == rows.end()) {
        ADD_FAILURE() << where << table << ": read " << line << ", not committed";
        continue;
      }
      EXPECT_EQ(name, it->second.first) << where << table << ": " << what << " " << id;
      if (memo != "*") {
        EXPECT_EQ(memo, it->second.second) << where << table << ": memo of " << id;
      }
      if (what == 'W') walked[table][id] = it->second;
    }
    for (const std::string& t : kTables)
      EXPECT_EQ(walked[t].size(), committed.at(t).size()) << where << t << ": rows walked";
  }

  // After the step's writer ran (through or killed): the reader reads, and
  // what it read and what the tables now hold are checked against the step.
  void CheckStep(test::TLockstepChild& reader, const Step& step, bool through,
                 const std::string& where) {
    Contents after = committed_;
    for (const auto& [table, change] : step.changes) Apply(after[table], change);
    ASSERT_TRUE(reader.Step()) << where << "the reader failed";
    const Contents now = ReadCommitted();
    if (through) {
      EXPECT_EQ(now, after) << where << "ran through, not all committed";
    } else {
      EXPECT_TRUE(now == after || now == committed_) << where << "killed: neither before nor after";
    }
    CheckReport(now, where);
    committed_ = now;
  }

  std::string Where(const Step& step, const std::string& at) const {
    return "seed " + std::to_string(seed_) + ", " + at +
           (step.in_transaction ? " (transaction" : " (alone") +
           (step.stop > 0 ? std::string(step.at_file_change ? ", stop at change " : ", stop ") +
                                std::to_string(step.stop)
                          : "") +
           "): ";
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  Contents committed_;
  std::string report_;
};

TEST_F(HeldTableReadsTest, AReaderHoldingTablesOpenReadsWhatOthersCommitted) {
  test::TLockstepChild reader(
      [this](test::TLockstepChild& self) { return Reader(self, kSteps, false); });
  for (int n = 0; n < kSteps && !HasFailure(); ++n) {
    const Step step = DrawStep();
    CheckStep(reader, step, RunWriter(step), Where(step, "step " + std::to_string(n)));
  }
  // A reader left waiting after a failure ends when its pipes close.
  if (!HasFailure()) reader.Finish();
}

// The writer begins after the reader's open found no journal and dies part
// way before the reader's read lock: the reader reads neither its half write
// nor, after the table was put back and changed again, stale rows under the
// header counter the dead writer had written and the next change counts to
// again.
TEST_F(HeldTableReadsTest, AReaderOpeningWhileAWriterDiesReadsWhatOthersCommitted) {
  for (int64_t stop = 1; stop <= 12 && !HasFailure(); ++stop) {
    test::TLockstepChild reader(
        [this](test::TLockstepChild& self) { return Reader(self, 2, true); });
    ASSERT_TRUE(reader.AwaitDone()) << "the reader did not stop at its read lock";
    // One change alone to the table being opened, killed at write `stop`.
    Step step;
    do step = DrawStep();
    while (step.in_transaction || step.changes.front().first != kTables.front());
    step.stop = stop;
    step.at_file_change = false;
    const bool through = RunWriter(step);
    ASSERT_TRUE(reader.Go());
    CheckStep(reader, step, through, Where(step, "opening"));
    Step next = DrawStep();
    next.stop = 0;
    CheckStep(reader, next, RunWriter(next),
              Where(next, "next to opening at " + std::to_string(stop)));
    if (!HasFailure()) reader.Finish();
  }
}

}  // namespace
}  // namespace kt7
