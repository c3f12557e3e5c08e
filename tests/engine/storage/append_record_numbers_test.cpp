// Appends and deletes, by this process and by another, against a model of
// the record numbers a table hands out: a deleted record's number goes to the
// head of the free chain and the next append takes it, last freed first;
// with the chain empty an append takes the number after the last record. A
// transaction rolled back hands its numbers out again. An append refused for
// a duplicate key changes nothing and leaves no page of the table pinned.
//
// Seeded: the seed is printed on a failure; KT7_APPEND_NUMBERS_SEED runs one
// again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;
using test::CodeOf;
using test::ExpectIndexesSound;
using test::Field;
using test::Index;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kValue = 3;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_APPEND_NUMBERS_SEED", std::random_device{}());
}

// One step of the script: an append of (id, name, value), or a delete of
// the record with the id. `number` is the record number the model expects
// an append to take; 0 for one the model expects refused as a duplicate.
struct Op {
  bool append = true;
  int32_t id = 0;
  std::string name;
  int32_t value = 0;
  int32_t number = 0;
};

// Which records are live and which numbers come next.
struct Model {
  std::map<int32_t, int32_t> number_of_id;  // live records
  std::map<int32_t, int32_t> value_of_id;
  std::set<int32_t> values;
  std::vector<int32_t> free;  // the free chain, head last
  int32_t records = 0;        // physical records (live and deleted)

  bool Duplicate(const Op& op) const {
    return number_of_id.count(op.id) != 0 || values.count(op.value) != 0;
  }
  // Fills op.number and applies the op.
  void Apply(Op& op) {
    if (!op.append) {
      const int32_t number = number_of_id.at(op.id);
      free.push_back(number);
      values.erase(value_of_id.at(op.id));
      value_of_id.erase(op.id);
      number_of_id.erase(op.id);
      return;
    }
    if (Duplicate(op)) {
      op.number = 0;
      return;
    }
    if (free.empty()) {
      op.number = ++records;
    } else {
      op.number = free.back();
      free.pop_back();
    }
    number_of_id[op.id] = op.number;
    value_of_id[op.id] = op.value;
    values.insert(op.value);
  }
};

// A run of ops against the model: appends (some with a key taken) and
// deletes of live records, applied to the model as they are made.
std::vector<Op> MakeOps(std::mt19937& random, Model& model, int count) {
  std::vector<Op> ops;
  for (int i = 0; i < count; ++i) {
    Op op;
    if (!model.number_of_id.empty() && random() % 100 < 35) {
      auto it = model.number_of_id.begin();
      std::advance(it, static_cast<long>(random() % model.number_of_id.size()));
      op.append = false;
      op.id = it->first;
    } else {
      op.id = static_cast<int32_t>(random() % 900);
      op.name = "Name " + std::to_string(random() % 60);
      if (random() % 2 == 0) op.name[0] = 'n';
      op.value = static_cast<int32_t>(random() % 900);
    }
    model.Apply(op);
    ops.push_back(op);
  }
  return ops;
}

void CreateTable(TDataDirectory* directory) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName("Numbers");
  cursor->Exclusive = true;
  const std::vector<TFieldDescriptor> fields = {
      Field("ID", kFieldInteger), Field("Name", kFieldString, 16), Field("Value", kFieldInteger)};
  TIndexDescriptor by_name = Index("ByName", {kName}, false);
  by_name.CaseInsensitive = 1;
  const std::vector<TIndexDescriptor> indexes = {Index("", {kID}, true), by_name,
                                                 Index("ByValue", {kValue}, true)};
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  // Small pages: splits and new roots within a few hundred keys.
  params.IndexPageSize = 1024;
  cursor->CreateTable(params);
  TDataCursor::Free(cursor);
}

TDataCursor* OpenTable(TDataDirectory* directory) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName("Numbers");
  cursor->Open();
  return cursor;
}

// No unit of the table's index or data file is pinned in the cache.
bool NothingPinned(TDataCursor* cursor) {
  TDataTable& table = *cursor->Table();
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(&table.IndexFile()),
                              static_cast<TBufferedFile*>(&table.DataFile())}) {
    const int64_t units = file->GetUnitCount();
    for (int64_t n = 1; n <= units; ++n) {
      const TBuffer* buffer = file->FindCachedBuffer(static_cast<uint32_t>(n));
      if (buffer != nullptr && buffer->Pinned()) return false;
    }
  }
  return true;
}

// Runs the ops through the cursor; an empty text when every append took the
// number the model expects (or was refused as it expects, with nothing
// changed and nothing left pinned), else what went wrong first.
std::string RunOps(TDataCursor* cursor, const std::vector<Op>& ops) {
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  Record key(record.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    const std::string at = "op " + std::to_string(i) + ": ";
    if (!op.append) {
      cursor->InitNewRecord(key.data());
      cursor->PutField(kID, key.data(), false, false, &op.id);
      if (!cursor->FindKey(false, key.data(), record.data(), 0, false, 1) ||
          cursor->GetCurrentRecord(record.data(), true) != 0) {
        return at + "no record with ID " + std::to_string(op.id);
      }
      cursor->DeleteRecord(record.data());
      continue;
    }
    cursor->InitNewRecord(record.data());
    cursor->PutField(kID, record.data(), false, false, &op.id);
    cursor->PutField(kName, record.data(), false, false, op.name.c_str());
    cursor->PutField(kValue, record.data(), false, false, &op.value);
    const int32_t count_before = cursor->GetTableRecordCount();
    const int32_t physical_before = cursor->GetPhysicalRecordCount();
    const int32_t head_before = cursor->GetFreeRecordHead();
    const uint16_t code = CodeOf([&] { cursor->AppendRecord(record.data()); });
    if (!NothingPinned(cursor)) return at + "a page is left pinned";
    if (op.number == 0) {
      if (code != MOVARI_KEYVIOL) return at + "duplicate not refused, code " + std::to_string(code);
      if (cursor->GetTableRecordCount() != count_before ||
          cursor->GetPhysicalRecordCount() != physical_before ||
          cursor->GetFreeRecordHead() != head_before) {
        return at + "a refused append changed the table";
      }
      continue;
    }
    if (code != 0) return at + "append failed, code " + std::to_string(code);
    if (GetRecordNumber(record.data()) != op.number) {
      return at + "record number " + std::to_string(GetRecordNumber(record.data())) +
             ", the model's " + std::to_string(op.number);
    }
  }
  return {};
}

class AppendRecordNumbersTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7numbers");
    Tune(engine_, session_);
    OpenDirectory();
  }

  // Runs work in a child process with a session of its own on the folder;
  // the child's first problem, or empty when it had none.
  std::string InAnotherProcess(const std::function<std::string(TDataDirectory&)>& work) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      std::string problem = "child: engine error";
      try {
        ChildEngine other(path_);
        problem = work(other.directory);
      } catch (...) {
      }
      if (!problem.empty()) {
        [[maybe_unused]] const ssize_t written = write(pipe_fds[1], problem.data(), problem.size());
      }
      _exit(problem.empty() ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::string problem;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      problem.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "child did not end";
    if (WEXITSTATUS(status) != 0 && problem.empty()) return "child failed";
    return problem;
  }
};

// Rounds of appends and deletes: by this process, in and out of
// transactions (some rolled back), and by another process between them. Each
// append's record number is the model's; at the end every index is sound and
// the records are the model's live ones, each under its number.
TEST_F(AppendRecordNumbersTest, AppendsTakeTheNumbersTheFreeChainAndTheFileEndGive) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_APPEND_NUMBERS_SEED", seed));
  std::mt19937 random(seed);
  CreateTable(directory_.get());
  TDataCursor* cursor = OpenTable(directory_.get());
  Model model;
  int refused = 0;
  int reused = 0;
  for (int round = 0; round < 12; ++round) {
    const int kind = static_cast<int>(random() % 4);
    SCOPED_TRACE("round " + std::to_string(round) + ", kind " + std::to_string(kind));
    const Model before = model;
    const std::vector<Op> ops = MakeOps(random, model, 25 + static_cast<int>(random() % 40));
    for (const Op& op : ops) {
      refused += op.append && op.number == 0 ? 1 : 0;
      reused += op.append && op.number != 0 && op.number <= before.records ? 1 : 0;
    }
    if (kind == 3) {
      // Another process: it sees this one's records and chain, and this one
      // sees its records and chain afterwards.
      ASSERT_EQ(InAnotherProcess([&](TDataDirectory& directory) {
                  TDataCursor* writer = OpenTable(&directory);
                  const std::string problem = RunOps(writer, ops);
                  TDataCursor::Free(writer);
                  return problem;
                }),
                "");
      // A read sees another process's writes after a refresh; a write
      // takes them in anyway.
      cursor->Refresh();
      continue;
    }
    const bool transaction = kind != 0;
    if (transaction) directory_->StartTransaction(false);
    ASSERT_EQ(RunOps(cursor, ops), "");
    if (kind == 2) {
      directory_->RollbackTransaction(false);
      model = before;
    } else if (transaction) {
      directory_->CommitTransaction(false, true, false);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(reused, 0);

  cursor->Refresh();
  ASSERT_EQ(cursor->GetTableRecordCount(), static_cast<int32_t>(model.number_of_id.size()));
  ASSERT_EQ(cursor->GetPhysicalRecordCount(), model.records);
  ASSERT_EQ(cursor->GetFreeRecordHead(),
            model.free.empty() ? model.records + 1 : model.free.back());
  ExpectIndexesSound(cursor, static_cast<int32_t>(model.number_of_id.size()));
  std::map<int32_t, int32_t> found;
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    found[id] = cursor->GetCurrentRecordNumber();
  }
  EXPECT_EQ(found, model.number_of_id);
  EXPECT_TRUE(NothingPinned(cursor));
  TDataCursor::Free(cursor);
}

}  // namespace
}  // namespace kt7
