// An index file on disk whose header and descriptors live in memory
// (`image`), for tests of the B-tree and key searches: no header is read or
// written, and the cache holds `max_buffers` pages, so a small cache writes
// pages out and reads them back while a test runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/storage/buffered_file.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/index_page.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "engine/support/field_descriptor.h"

namespace kt7::test {

// A field of a test table's record layout, its data size set as a table's.
inline TFieldDescriptor MakeField(int number, const char* name, uint8_t type, int size,
                                  int offset) {
  TFieldDescriptor f{};
  f.FieldNumber = static_cast<int16_t>(number);
  f.Name.Assign(name);
  f.DataType = type;
  f.Size = static_cast<uint16_t>(size);
  SetFieldDataSize(f);
  f.Offset = static_cast<uint16_t>(offset);
  return f;
}

class TImageIndexFile : public TFakeUnitFile {
 public:
  TImageIndexFile(TBufferedFileOwner* owner, TFileRegistry* registry, const std::string& path,
                  std::string table_name, uint32_t page_size, int32_t max_buffers)
      : TFakeUnitFile(owner, registry, path, false),
        table_name_(std::move(table_name)),
        page_size_(page_size),
        max_buffers_(max_buffers) {}
  std::string GetFileName() const override { return table_name_; }
  std::unique_ptr<TBuffer> CreateBuffer() override {
    return std::make_unique<TPage>(
        *this,
        [this](uint8_t kind) { return TIndexPageParams::FromDescriptor(image.GetIndexDesc(kind)); },
        nullptr);
  }
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_INDEXCORRUPT, table_name_); }
  uint32_t GetUnitSize() override { return page_size_; }
  uint32_t GetBufferSize() override { return page_size_ - kIndexPageHeaderSize; }
  int64_t GetDataOffset() override { return kIndexDataOffset; }
  int64_t GetUnitCount() override { return image.PageCount(); }
  int32_t GetMaxBufferCount() override { return max_buffers_; }
  int32_t GetReadAheadCount() override { return 1; }
  int32_t GetListGrowth() override { return 16; }
  int32_t ReadAhead(TDataCursor*, int) override { return 1; }
  void IncrementUnitCount() override {
    image.Header().NextPageNumber = image.Header().NextPageNumber + 1;
  }

  TIndexFileImage image;

 private:
  std::string table_name_;
  uint32_t page_size_;
  int32_t max_buffers_;
};

}  // namespace kt7::test
