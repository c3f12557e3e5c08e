// A buffered table file of `unit`-byte units after a 64-byte header, with a
// table that only answers the cache's questions: for tests of the buffer
// cache itself. Its buffers are made as the table files make theirs (the
// data room in the buffer's block).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/support/engine_error.h"

namespace kt7::test {

constexpr int64_t kSizedUnitDataOffset = 64;

class TFakeTable : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return in_transaction; }
  bool HasWritten() const override { return written; }
  void MarkWritten() override { written = true; }
  bool StrictChangeDetection() const override { return true; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override { return false; }
  bool in_transaction = false;
  bool written = false;
};

// The owner of a file that has been written and is never in a
// transaction: all tests of index pages and trees ask of a file's table.
class TWrittenTable : public TBufferedFileOwner {
 public:
  explicit TWrittenTable(bool strict_change_detection = false) : strict_(strict_change_detection) {}
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return true; }
  void MarkWritten() override {}
  bool StrictChangeDetection() const override { return strict_; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override { return false; }

 private:
  bool strict_;
};

// A buffered file with no header of its own: what the cache asks of a file
// besides the unit shape, answered as the files below need it. Its units are
// plain buffers unless a derived file makes its own kind.
class TFakeUnitFile : public TBufferedFile {
 public:
  TFakeUnitFile(TBufferedFileOwner* owner, TFileRegistry* registry, const std::string& path,
                bool in_memory = true)
      : TBufferedFile(owner, path, in_memory, registry) {}
  std::unique_ptr<TBuffer> CreateBuffer() override {
    return std::unique_ptr<TBuffer>(new (*this) TBuffer(*this));
  }
  int64_t GetUnitCount() override { return unit_count; }
  uint32_t GetChangeCounter() override { return 0; }
  void CheckCanGrow() override {}
  void IncrementUnitCount() override { ++unit_count; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void TouchHeader() override {}
  void CheckHeader() override {}
  bool RepairHeader(TDataCursor*, bool) override { return true; }
  bool HeaderChanged() override { return false; }

  int64_t unit_count = 0;
};

class TSizedUnitFile : public TFakeUnitFile {
 public:
  // `name` is the in-memory table's name; `list_growth` how many slots the
  // cache's unit list grows by.
  TSizedUnitFile(TFakeTable* table, TFileRegistry* registry, uint32_t unit, int32_t limit,
                 const std::string& name = "Units", int32_t list_growth = 64)
      : TFakeUnitFile(table, registry, "Memory\\" + name + ".dat"),
        name_(name),
        unit_(unit),
        limit_(limit),
        list_growth_(list_growth) {}
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_FILECORRUPT, name_); }
  uint32_t GetUnitSize() override { return unit_; }
  uint32_t GetBufferSize() override { return unit_; }
  int64_t GetDataOffset() override { return kSizedUnitDataOffset; }
  int32_t GetMaxBufferCount() override { return limit_; }
  int32_t GetReadAheadCount() override { return 1; }
  int32_t GetListGrowth() override { return list_growth_; }
  int32_t ReadAhead(TDataCursor*, int) override { return 1; }

 private:
  std::string name_;
  uint32_t unit_;
  int32_t limit_;
  int32_t list_growth_;
};

// A buffered file at a path of the test's choosing (in memory or on disk),
// its units after a header of the test's size, whose cache reads ahead as
// far as the test says: for the seeded runs against a model of the file.
class TModelledUnitFile : public TFakeUnitFile {
 public:
  struct Shape {
    uint32_t unit;
    int64_t data_offset;
    const char* error_name;  // the table named in a corruption error
    int32_t list_growth;     // slots the cache's unit list grows by
  };
  TModelledUnitFile(TFakeTable* table, TFileRegistry* registry, const std::string& name,
                    Shape shape)
      : TFakeUnitFile(table, registry, name), shape_(shape) {}
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_FILECORRUPT, shape_.error_name); }
  uint32_t GetUnitSize() override { return shape_.unit; }
  uint32_t GetBufferSize() override { return shape_.unit; }
  int64_t GetDataOffset() override { return shape_.data_offset; }
  int32_t GetMaxBufferCount() override { return max_buffers; }
  int32_t GetReadAheadCount() override { return std::max(CacheLimit() / 2, 1); }
  int32_t GetListGrowth() override { return shape_.list_growth; }
  int32_t ReadAhead(TDataCursor*, int) override { return read_ahead; }
  int32_t max_buffers = 8;
  int32_t read_ahead = 1;

 private:
  Shape shape_;
};

}  // namespace kt7::test
