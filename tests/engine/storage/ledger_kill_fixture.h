// The fixture of the tests that kill a forked writer of the table "Ledger"
// part way: the table's files as a test made them, put back before each
// kill, and the look after it: opened shared (which puts a cut-off write
// back), the table reads whole, and opened exclusive it verifies clean.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7::test {

class LedgerKillTest : public StorageFolderTest {
 protected:
  void TearDown() override {
    StopAtFileWrite(0);
    TDataTable::SetCommitJournal(true);  // the default, for the tests after
    StorageFolderTest::TearDown();
  }

  // Keeps the table's files as they are now; the table is closed.
  void KeepFiles(std::initializer_list<const char*> extensions) {
    for (const char* extension : extensions)
      files_[extension] = ReadAll(folder_ / ("Ledger" + std::string(extension)));
  }

  // The folder as KeepFiles found it: every other file (a journal, a group
  // file) goes.
  void RestoreFiles() {
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      std::filesystem::remove(entry.path());
    for (const auto& [extension, bytes] : files_) WriteAll(folder_ / ("Ledger" + extension), bytes);
  }

  // Opens the table shared and reads it with `read` into `stored`, then
  // opens it exclusive and verifies it; a failure is added for an engine
  // error or a table that does not verify. False when it could not be read.
  template <class Contents>
  bool ReadAfterKill(Contents (*read)(TDataCursor*), Contents& stored) {
    OpenDirectory();
    bool ok = false;
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Ledger");
    try {
      cursor->Open();
      stored = read(cursor);
      ok = true;
    } catch (const EMOVARIEngineError& e) {
      ADD_FAILURE() << "engine error " << e.ErrorCode << ": " << e.what();
    }
    TDataCursor::Free(cursor);
    cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Ledger");
    cursor->Exclusive = true;
    try {
      EXPECT_TRUE(cursor->VerifyTable());
    } catch (const EMOVARIEngineError& e) {
      ADD_FAILURE() << "verify: engine error " << e.ErrorCode << ": " << e.what();
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    return ok;
  }

  std::map<std::string, std::vector<uint8_t>> files_;  // by extension, as KeepFiles found them
};

// A Ledger table of an ID and a Name (primary and name indexes) holding
// `base` rows, its files kept as made: what the journal tests kill writers over.
class SmallLedgerTest : public LedgerKillTest {
 protected:
  static constexpr int kID = 1;
  static constexpr int kName = 2;
  using Contents = std::map<int32_t, std::string>;

  void MakeLedger(const char* folder, int base) {
    TDataTable::SetCommitJournal(true);
    MakeFolder(folder);
    Tune(engine_, session_);
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Ledger");
    cursor->Exclusive = true;
    TCreateTableParams params;
    const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                  Field("Name", kFieldString, 20)};
    const std::vector<TIndexDescriptor> indexes = {Index("", {kID}, true),
                                                   Index("ByName", {kName})};
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    cursor->Open();
    for (int32_t id = 1; id <= base; ++id) Append(cursor, id, "B" + std::to_string(id));
    TDataCursor::Free(cursor);
    directory_.reset();
    KeepFiles({".dat", ".idx"});
  }

  static void Append(TDataCursor* cursor, int32_t id, const std::string& name) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()), 0);
    cursor->PutField(kID, record.data(), false, false, &id);
    cursor->PutField(kName, record.data(), false, false, name.c_str());
    cursor->AppendRecord(record.data());
  }

  static Contents Read(TDataCursor* cursor) {
    Contents contents;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      char name[32] = {};
      cursor->GetField(kID, record.data(), is_null, &id);
      cursor->GetField(kName, record.data(), is_null, name);
      contents[id] = name;
    }
    return contents;
  }

  // A child process with its own engine, its commits journaled or not, that
  // opens the table and runs `work` on it: exits with what `work` returns, 3
  // on an engine error, or dies where a stop set in `work` kills it. Returns
  // its wait status.
  template <typename Work>
  int RunLedgerChild(std::string_view name, Work work, bool commit_journal = true) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      int status = 0;
      {
        TDataTable::SetCommitJournal(commit_journal);
        ChildEngine engine(path_, name);
        TDataCursor* cursor = TDataCursor::Create(&engine.directory);
        cursor->SetTableName("Ledger");
        try {
          cursor->Open();
          status = work(cursor);
          TDataCursor::Free(cursor);
        } catch (const EMOVARIEngineError&) {
          status = 3;
        }
      }
      _exit(status);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
  }

  // A holder process that keeps the table open across a round: it appends
  // H100 (its journal and the files' sizes kept from then on), waits for the
  // go, then appends H101 killed at file write `stop`. One byte on `done`
  // after each write; returns once the first is made.
  struct THolder {
    pid_t pid = -1;
    int go = -1;
    int done = -1;
  };
  THolder StartHolder(int64_t stop) {
    int go[2];
    int done[2];
    if (pipe(go) != 0 || pipe(done) != 0) {
      ADD_FAILURE() << "no pipe for the holder";
      return {};
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(done[0]);
      char c = 0;
      {
        ChildEngine engine(path_, "holder");
        TDataCursor* cursor = TDataCursor::Create(&engine.directory);
        cursor->SetTableName("Ledger");
        cursor->Open();
        Append(cursor, 100, "H100");
        if (write(done[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
        StopAtFileWrite(stop);
        Append(cursor, 101, "H101");
        StopAtFileWrite(0);
        TDataCursor::Free(cursor);
      }
      _exit(write(done[1], &c, 1) == 1 ? 0 : 1);
    }
    close(go[0]);
    close(done[1]);
    char c = 0;
    EXPECT_EQ(read(done[0], &c, 1), 1) << "the holder's first write was not made";
    return {pid, go[1], done[0]};
  }

  // The end of a round with a holder: lets it go on to its second write (cut
  // short or not), waits for it, and checks that the table reads as before
  // or after that write. True when the holder came through; a holder killed
  // is counted.
  bool FinishHolderRound(const THolder& holder, const Contents& first, const Contents& second,
                         int& holder_killed) {
    const int go = holder.go;
    const int done = holder.done;
    char c = 0;
    EXPECT_EQ(write(go, &c, 1), 1);
    const bool answered = read(done, &c, 1) == 1;
    close(go);
    close(done);
    int status = 0;
    EXPECT_EQ(waitpid(holder.pid, &status, 0), holder.pid);
    const bool through = answered && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!through) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ++holder_killed;
    }
    if (Contents stored; ReadAfterKill(&Read, stored)) {
      EXPECT_TRUE(stored == first || stored == second)
          << stored.size() << " records, neither before nor after the holder's write";
    }
    return through;
  }
};

}  // namespace kt7::test
