// The write-ahead journal of durable write-outs, where the kill and power-cut
// tests do not reach: records of an emptied journal never made again over
// later writes, and a journal left beside files that have moved on since
// (a restored journal, a folder put together from two moments) is stale and
// left unapplied. A "crash" here is a copy of the folder taken while the
// table is still open: what another process would find after a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/redo_journal.h"
#include "id_name_memo_table.h"
#include "storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

class RedoJournalTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7redo");
    copy_ = fs::path(folder_.string() + "-copy");
    Tune(engine_, session_);
    OpenDirectory();
    rows_ = test::CreateMemoTable(directory_.get(), "Items", 20, random_);
  }

  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    StorageFolderTest::TearDown();
  }

  void OpenCursor() {
    cursor_ = TDataCursor::Create(directory_.get());
    cursor_->SetTableName("Items");
    cursor_->Open();
    record_.resize(static_cast<size_t>(cursor_->GetRecordSize()));
  }

  // Puts the row, durably (a transaction committed with a sync) or as a
  // single write that promises none.
  void Put(int32_t id, const test::MemoRow& value, bool durable) {
    const std::vector<std::string> tables = {"Items"};
    if (durable) directory_->StartTransaction(false, &tables);
    test::PutMemoRow(cursor_, record_, id, value);
    if (durable) directory_->CommitTransaction(true, true, false);
    rows_[id] = value;
  }

  // The folder as it is now, as a process killed now leaves it.
  void CopyFolder() {
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    fs::copy(folder_, copy_, fs::copy_options::recursive);
  }

  test::IdNameMemoRows ReadCopy(const std::string& table = "Items") {
    std::string path = copy_.string() + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    TDataDirectory directory(&session_, path, "copy", &registry_);
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName(table);
    cursor->Open();
    test::IdNameMemoRows rows = test::ReadMemoRows(cursor);
    TDataCursor::Free(cursor);
    cursor = TDataCursor::Create(&directory);
    cursor->SetTableName(table);
    cursor->Exclusive = true;
    EXPECT_TRUE(cursor->VerifyTable());
    TDataCursor::Free(cursor);
    EXPECT_FALSE(fs::exists(copy_ / (table + ".jnl")));
    return rows;
  }

  std::mt19937 random_{20261217};
  TDataCursor* cursor_ = nullptr;
  std::vector<uint8_t> record_;
  test::IdNameMemoRows rows_;
  fs::path copy_;
};

// Durable commits fill the journal; a write that promises no sync empties
// it (the files synced first) and writes its rollback journal there; durable
// commits then begin a new epoch over the old records. Whatever the mix,
// a kill then leaves the table as written, never with an emptied record made
// again over a later write.
TEST_F(RedoJournalTest, AnEmptiedJournalsRecordsAreNeverMadeAgain) {
  OpenCursor();
  // Each step: a row, its value, and whether the write is durable.
  struct Step {
    int32_t id;
    bool durable;
  };
  const std::vector<std::vector<Step>> runs = {
      {{3, true}, {3, false}, {4, true}},
      {{3, true}, {21, true}, {3, false}, {21, false}, {5, true}},
      {{6, false}, {6, true}, {7, true}, {6, false}},
      {{22, true}, {22, true}, {8, false}, {22, true}},
  };
  for (size_t run = 0; run < runs.size(); ++run) {
    for (const Step& step : runs[run]) {
      session_.SetForceBufferFlush(false);
      Put(step.id,
          {"N" + std::to_string(run) + test::RandomLetters(random_, 6),
           test::RandomLetters(random_, random_() % 200)},
          step.durable);
    }
    CopyFolder();
    EXPECT_EQ(ReadCopy(), rows_) << "run " << run;
  }
}

// A journal from a later moment put beside files of an earlier one, and an
// earlier journal beside files that went on: neither is the files' own, and
// the table opens as its files hold it.
TEST_F(RedoJournalTest, AJournalBesideFilesOfAnotherMomentIsStale) {
  OpenCursor();
  Put(1, {"First", "one"}, true);
  CopyFolder();  // an open table with a journal holding the commit
  const std::vector<uint8_t> early_journal = test::ReadAll(copy_ / "Items.jnl");
  // The table goes on: closed (its journal removed, files synced), then more.
  TDataCursor::Free(std::exchange(cursor_, nullptr));
  directory_.reset();
  OpenDirectory();
  OpenCursor();
  for (int32_t id = 2; id <= 6; ++id) Put(id, {"Later", test::RandomLetters(random_, 90)}, true);
  TDataCursor::Free(std::exchange(cursor_, nullptr));
  directory_.reset();
  const test::IdNameMemoRows later = rows_;
  ASSERT_FALSE(fs::exists(folder_ / "Items.jnl"));

  // The early journal beside the later files: stale, removed unapplied.
  std::error_code ignored;
  fs::remove_all(copy_, ignored);
  fs::copy(folder_, copy_, fs::copy_options::recursive);
  test::WriteAll(copy_ / "Items.jnl", early_journal);
  EXPECT_EQ(ReadCopy(), later);
}

// The journal keeps only the bytes a write changes. A write-out whose writes
// go over one another (one putting back what another changed, a cut and a
// write past it) must still replay, from the files as last synced with any
// part of the writes in place lost, to exactly what was written. Seeded;
// the seed is printed on failure.
TEST_F(RedoJournalTest, ChangedBytesReplayAsWrittenWhateverTheWritesInPlaceKept) {
  const fs::path dat = folder_ / "Raw.dat";
  std::string name = dat.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  const std::string journal = name.substr(0, name.size() - 3) + "jnl";
  constexpr int32_t kSize = 3 * 4096;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> base(kSize);
    for (uint8_t& byte : base) byte = static_cast<uint8_t>(random() % 4);  // many equal bytes
    test::WriteAll(dat, base);
    std::vector<uint8_t> written;
    {
      TEngineFile file(name, false, &registry_);
      file.Open();
      TRedoJournal redo(journal);
      ASSERT_TRUE(redo.Begin({&file, nullptr, nullptr}));
      redo.Attach();
      std::vector<uint8_t> image = base;
      for (int step = 0; step < 12; ++step) {
        // The data header (its first 71 bytes tie the journal to the file)
        // is written whole from 0, as a table writes it.
        const bool header = random() % 5 == 0;
        const int32_t at = header ? 0 : 128 + static_cast<int32_t>(random() % (image.size() - 64));
        if (!header && random() % 10 == 0) {
          file.Seek(0, at);
          file.Write(nullptr, 0);  // a cut, or a stretch to `at`
          image.resize(static_cast<size_t>(at));
          continue;
        }
        const int32_t count = (header ? 71 : 1) + static_cast<int32_t>(random() % 900);
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        const int kind = static_cast<int>(random() % 3);
        for (int32_t i = 0; i < count; ++i) {
          const size_t where = static_cast<size_t>(at + i);
          const uint8_t now = where < image.size() ? image[where] : 0;
          // Kind 0 puts back the base, 1 keeps what is there but a few, 2 new.
          const uint8_t was = where < base.size() ? base[where] : 0;
          bytes[static_cast<size_t>(i)] = kind == 0   ? was
                                          : kind == 1 ? (random() % 16 == 0 ? now ^ 1 : now)
                                                      : static_cast<uint8_t>(random());
        }
        file.Seek(0, at);
        file.Write(bytes.data(), count);
        if (image.size() < static_cast<size_t>(at + count))
          image.resize(static_cast<size_t>(at + count), 0);
        std::copy(bytes.begin(), bytes.end(), image.begin() + at);
      }
      redo.Commit();
      written = test::ReadAll(dat);
      ASSERT_EQ(written, image) << "seed " << seed;
    }
    // A power cut: the file as synced, with some of the sectors written in
    // place since, and the journal.
    std::vector<uint8_t> cut = base;
    cut.resize(std::max(base.size(), written.size()), 0);
    for (size_t sector = 0; sector * 512 < written.size(); ++sector) {
      if (random() % 2 == 0) continue;
      const size_t end = std::min(written.size(), (sector + 1) * 512);
      std::copy(written.begin() + static_cast<std::ptrdiff_t>(sector * 512),
                written.begin() + static_cast<std::ptrdiff_t>(end),
                cut.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    }
    test::WriteAll(dat, cut);
    {
      TEngineFile file(name, false, &registry_);
      file.Open();
      TRedoJournal::Recover(journal, {&file, nullptr, nullptr}, true);
    }
    EXPECT_EQ(test::ReadAll(dat), written) << "seed " << seed;
    EXPECT_FALSE(fs::exists(folder_ / "Raw.jnl")) << "seed " << seed;
    if (HasFailure()) return;
  }
}

// Two processes post over the same two tables in turn, each through its own
// group log, with both tables open in both. A power cut then takes every
// record the journals got since their epochs began (none of them synced)
// and every write in place: an opener must find each posting in the two
// logs and make them again in the order they were made (one row both
// change holds the last posting's value).
TEST_F(RedoJournalTest, PostingsOfTwoProcessesComeBackInTheirOrderFromTheirGroupLogs) {
  test::IdNameMemoRows others = test::CreateMemoTable(directory_.get(), "Others", 20, random_);
  directory_.reset();
  std::map<fs::path, std::vector<uint8_t>> synced;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().stem() == "Items" || entry.path().stem() == "Others")
      synced[entry.path().filename()] = test::ReadAll(entry.path());
  const std::vector<std::string> tables = {"Items", "Others"};
  const auto value = [](int who, int step) {
    return test::MemoRow{"P" + std::to_string(who) + "S" + std::to_string(step),
                         std::string(static_cast<size_t>(40 + 30 * step + who), 'm')};
  };
  const auto poster = [&](int who) {
    return [&, who](test::TLockstepChild& self) {
      ChildEngine child(path_, "poster" + std::to_string(who));
      std::vector<TDataCursor*> cursors;
      for (const std::string& table : tables) {
        cursors.push_back(TDataCursor::Create(&child.directory));
        cursors.back()->SetTableName(table);
        cursors.back()->Open();
      }
      std::vector<uint8_t> record(static_cast<size_t>(cursors[0]->GetRecordSize()));
      for (int step = 0; self.AwaitGo(); ++step) {
        child.directory.StartTransaction(false, &tables);
        test::PutMemoRow(cursors[0], record, 100 + 2 * step + who, value(who, step));
        test::PutMemoRow(cursors[1], record, 5, value(who, step));
        child.directory.CommitTransaction(true, true, false);
        self.Done();
      }
      for (TDataCursor* cursor : cursors) TDataCursor::Free(cursor);
      return true;
    };
  };
  {
    test::TLockstepChild first(poster(0));
    test::TLockstepChild second(poster(1));
    for (int step = 0; step < 3; ++step) {
      ASSERT_TRUE(first.Step());
      ASSERT_TRUE(second.Step());
      rows_[100 + 2 * step] = value(0, step);
      rows_[101 + 2 * step] = value(1, step);
      others[5] = value(1, step);
    }
    CopyFolder();
  }
  // The power cut in the copy: files as last synced, journals as their
  // headers alone.
  for (const auto& [name, bytes] : synced) test::WriteAll(copy_ / name, bytes);
  size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(copy_)) {
    if (entry.path().extension() == ".jnl") fs::resize_file(entry.path(), 64);
    if (entry.path().extension() == ".gjn") ++logs;
  }
  EXPECT_EQ(logs, 2u);
  EXPECT_EQ(ReadCopy("Items"), rows_);
  EXPECT_EQ(ReadCopy("Others"), others);
}

}  // namespace
}  // namespace kt7
