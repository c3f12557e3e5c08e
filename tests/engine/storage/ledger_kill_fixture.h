// The fixture of the tests that kill a forked writer of the table "Ledger"
// part way: the table's files as a test made them, put back before each
// kill, and the look after it: opened shared (which puts a cut-off write
// back), the table reads whole, and opened exclusive it verifies clean.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "engine/access/support/engine_error.h"
#include "engine/access/support/os_layer.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"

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

}  // namespace kt7::test
