// A small table whose files a test damages on disk before each open: t with
// an integer ID (primary index), a 20-character Name (index "ByName") and a
// memo in 64-byte BLOB blocks, 12 rows, optionally every third deleted so
// that both files have free chains. The files as made are kept, so each case
// starts from them; verify and repair runs report their code, verdict and
// log lines, and Read gives the rows as a plain open sees them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/id_name_memo_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/field_descriptor.h"

namespace kt7::test {

class DamagedTableTest : public StorageFolderTest {
 protected:
  static constexpr int kID = 1;
  static constexpr int kName = 2;
  static constexpr int kMemo = 3;
  static constexpr int kRows = 12;

  using Record = std::vector<uint8_t>;
  using Rows = std::map<int32_t, std::pair<std::string, std::string>>;  // ID: name, memo

  static std::string NameOf(int32_t id) { return "N" + std::to_string(kRows - id); }
  static std::string MemoOf(int32_t id) {
    return "memo " + std::to_string(id) + std::string(static_cast<size_t>(id * 13), 'm');
  }

  // Makes the table in a new folder; with delete_some, the rows whose ID is a
  // multiple of 3 are deleted again.
  void MakeTable(const char* prefix, bool delete_some) {
    // Hundreds of repairs, each syncing what it writes: on a memory file
    // system where there is one, so that a run takes seconds.
    if (std::filesystem::is_directory("/dev/shm")) {
      std::string pattern = "/dev/shm/" + std::string(prefix) + "XXXXXX";
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      folder_ = pattern;
      path_ = folder_.string() + "/";
      std::replace(path_.begin(), path_.end(), '/', '\\');
    } else {
      MakeFolder(prefix);
    }
    Tune(engine_, session_);
    OpenDirectory();
    TDataCursor* cursor = Cursor();
    CreateIdNameMemoLayout(cursor);
    record_size_ = cursor->GetRecordSize();
    Record record(static_cast<size_t>(record_size_));
    for (int32_t id = 1; id <= kRows; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      const std::string name = NameOf(id);
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      SetBlob(cursor, record, kMemo, MemoOf(id));
      cursor->AppendRecord(record.data());
      expected_[id] = {name, MemoOf(id)};
    }
    if (delete_some) {
      for (const int32_t id : DeleteEveryNth(cursor, record, kID, 3)) expected_.erase(id);
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    for (const char* extension : {".dat", ".idx", ".blb"})
      pristine_[extension] = ReadAll(File(extension));
  }

  std::filesystem::path File(const std::string& extension) const {
    return folder_ / ("t" + extension);
  }

  TDataCursor* Cursor() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("t");
    return cursor;
  }

  // The files as made, and a directory open on them.
  void Restore() {
    directory_.reset();
    for (const auto& [extension, bytes] : pristine_) WriteAll(File(extension), bytes);
    OpenDirectory();
  }

  // The file as made with `width` bytes at `offset` set to value (little
  // endian), written over the file; returns what was written.
  std::vector<uint8_t> DamageFile(const std::string& extension, size_t offset, size_t width,
                                  int64_t value) {
    std::vector<uint8_t> bytes = pristine_[extension];
    EXPECT_LE(offset + width, bytes.size());
    for (size_t i = 0; i < width && offset + i < bytes.size(); ++i)
      bytes[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    WriteAll(File(extension), bytes);
    return bytes;
  }

  // The rows as a plain open reads them along the primary index and, when it
  // is there (or must be), along ByName; both must agree.
  Rows Read(bool by_name_required = true) {
    Rows rows;
    TDataCursor* cursor = Cursor();
    try {
      cursor->Open();
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      for (const char* index : {"", "ByName"}) {
        if (index[0] != 0 && !by_name_required &&
            CodeOf([&] { cursor->SetIndexName(index); }) != 0) {
          continue;
        }
        cursor->SetIndexName(index);
        Rows seen;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == kReadOK) {
          bool is_null = true;
          int32_t id = 0;
          // As large as any field a damaged descriptor may declare.
          std::vector<char> name(65536, 0);
          cursor->GetField(kID, record.data(), is_null, &id);
          cursor->GetField(kName, record.data(), is_null, name.data());
          seen[id] = {name.data(), GetBlob(cursor, record, kMemo)};
        }
        if (index[0] == 0) {
          rows = seen;
        } else if (compare_indexes_) {
          EXPECT_EQ(seen, rows) << "the secondary index disagrees with the primary";
        }
      }
    } catch (...) {
      TDataCursor::Free(cursor);
      throw;
    }
    TDataCursor::Free(cursor);
    return rows;
  }

  // A verify (or repair) run's engine error code; `verdict` its answer.
  uint16_t Run(bool verify, bool& verdict, std::vector<std::string>* log = nullptr) {
    TDataCursor* cursor = Cursor();
    cursor->Exclusive = !verify;
    if (log != nullptr)
      cursor->SetLogCallback([log](std::string_view line) { log->emplace_back(line); });
    verdict = false;
    const uint16_t code = CodeOf([&] { verdict = cursor->RepairTable(verify, false, false); });
    TDataCursor::Free(cursor);
    return code;
  }

  int record_size_ = 0;
  // Off where a table is only read to show that reading stays within bounds.
  bool compare_indexes_ = true;
  std::map<std::string, std::vector<uint8_t>> pristine_;
  Rows expected_;
};

}  // namespace kt7::test
