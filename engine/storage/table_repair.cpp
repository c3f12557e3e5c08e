// Verify and repair of one open table: one pass over the headers, one over
// the records (identifiers, checksums, BLOB chains, index keys, full-text
// words, autoincrement values), one over the indexes, an index rebuild when
// the indexes do not match the records, and the header counters.
//
// Relies on: the shared table's caches for every unit read or written
// (data_table.h), the header repair (header_repair.h), the index layouts and
// B-trees (index_keys.h, index_btree.h) and the engine's full-text word
// splitting. Must never: write anything in verify mode, let one damaged record
// stop the pass (a record that raises is logged and skipped), follow a BLOB
// chain or free-block chain outside the BLOB file or around a loop, or leave a
// BLOB block referenced from two places after a repair.
#include "engine/storage/table_repair.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_builder.h"
#include "engine/support/canonical_text.h"
#include "engine/support/engine_error.h"
#include "engine/support/key_encoders.h"
#include "engine/support/record_buffer.h"
#include "platform/core/bcd.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"

namespace kt7 {

// ---- Full-text keys -----------------------------------------------------------------

void BuildTextIndexKey(int field_number, std::string_view word, uint32_t record_id, LocaleID locale,
                       uint8_t* key) {
  constexpr size_t kWordBytes = 61;
  std::memset(key, 0, kTextIndexKeySize);
  key[0] = 1;
  EncodeWordKey(static_cast<uint16_t>(field_number), key + 1);
  std::string upper(word.substr(0, kWordBytes));
  UpperCaseLocale(locale, upper);
  std::memcpy(key + 3, upper.data(), upper.size());
  EncodeIntegerKey(static_cast<int32_t>(record_id), key + 3 + kWordBytes);
}

namespace {

constexpr uint32_t kLargestID = 2147483647;

std::string TimeText() {
  return DateTimeToStr(ClockNow());
}

uint32_t BlobFirstBlock(const uint8_t* value) {
  return ReadLE<uint32_t>(value);
}
uint32_t BlobOwner(const uint8_t* value) {
  return ReadLE<uint32_t>(value + 4);
}
// A cleared reference leaves the field NULL (its flag sits before the value).
void ClearBlobReference(uint8_t* value) {
  WriteLE<uint32_t>(value, 0);
  value[-1] = 0;
}

// A record of the data file's cache, pinned for a scope.
class TRecordPin {
 public:
  TRecordPin(TDataTable& table, int32_t record, bool read_ahead) : table_(table) {
    table.GetRecordBuffer(nullptr, record, read_ahead, kReadForward, buffer_);
  }
  ~TRecordPin() { table_.ReleaseRecordBuffer(buffer_); }
  TRecordPin(const TRecordPin&) = delete;
  TRecordPin& operator=(const TRecordPin&) = delete;
  TRecord& Record() { return *buffer_; }
  uint8_t* Data() { return buffer_->Data(); }

 private:
  TDataTable& table_;
  TRecord* buffer_ = nullptr;
};

// A block of the BLOB file's cache, pinned for a scope (movable, so that a
// walk can step from block to block).
class TBlockPin {
 public:
  TBlockPin(TDataTable& table, uint32_t block) : table_(&table) {
    table.GetBlobBlock(nullptr, static_cast<int32_t>(block), false, 0, buffer_);
  }
  ~TBlockPin() { Release(); }
  TBlockPin(TBlockPin&& other) noexcept
      : table_(other.table_), buffer_(std::exchange(other.buffer_, nullptr)) {}
  TBlockPin& operator=(TBlockPin&& other) noexcept {
    if (this != &other) {
      Release();
      table_ = other.table_;
      buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
  }
  TBlobBlock& Block() { return buffer_->Block(); }

 private:
  void Release() {
    if (buffer_ != nullptr) table_->ReleaseBlobBlock(std::exchange(buffer_, nullptr));
  }
  TDataTable* table_;
  TBlock* buffer_ = nullptr;
};

// Block n, or none when its image does not load (a byte count beyond what
// the block holds): the walk treats it as a block of a bad size.
std::optional<TBlockPin> TryPinBlock(TDataTable& table, uint32_t block) {
  try {
    return TBlockPin(table, block);
  } catch (const EMOVARIEngineError&) {
    return std::nullopt;
  }
}

// Whether records can be read under the layout the table holds: a record
// size that is a whole number of units and holds the record header, each
// field where the running offset puts it and with the size its type gives,
// all within the record, and a BLOB field count that is
// that of the BLOB fields (it decides whether the BLOB file is open and which
// bytes the record hash covers). Every offset and size the record pass reads
// at comes from here, so nothing outside a record buffer is ever touched.
bool RecordLayoutFits(const TDataFileImage& image) {
  const TDataFileHeader& header = image.Header();
  const int64_t size = header.RecordSize;
  if (size < kMinRecordSize || size > kMaxRecordSize || size % kRecordSizeUnit != 0) return false;
  int64_t offset = kRecordHeaderSize;
  int blobs = 0;
  for (const TFieldDescriptor& f : image.Fields()) {
    TFieldDescriptor derived = f;
    if (f.DataType != 0) SetFieldDataSize(derived);
    if (f.Offset != offset || f.DataSize != derived.DataSize) return false;
    offset += f.DataSize + 1;
    if (f.DataType == kFieldBlob) ++blobs;
  }
  return RoundUpToMultiple(offset, kRecordSizeUnit) == size && blobs == header.BlobFieldCount;
}

// A value of a stored field as text, for the log line of a record a rebuild
// deletes.
std::string FieldValueText(const TFieldDescriptor& f, const uint8_t* record, size_t record_size) {
  const size_t offset = f.Offset;
  if (offset + 1 + f.DataSize > record_size) return "?";
  if (record[offset] == 0) return "NULL";
  const uint8_t* v = record + offset + 1;
  switch (f.DataType) {
    case kFieldString: {
      if (f.SubType == kSubTypeWideChar) {
        std::string text;
        WideValueToText(v, f.DataSize, text);
        return "'" + text + "'";
      }
      const size_t length = strnlen(reinterpret_cast<const char*>(v), f.DataSize);
      return "'" + std::string(reinterpret_cast<const char*>(v), length) + "'";
    }
    case kFieldDate:
      return DateToCanonicalText(ReadLE<int32_t>(v) - kHeaderTimeDelta);
    case kFieldBlob:
      return "(BLOB)";
    case kFieldBoolean:
      return BooleanToCanonicalText(ReadLE<int16_t>(v) != 0);
    case kFieldSmallInt:
      return std::to_string(ReadLE<int16_t>(v));
    case kFieldInteger:
      return std::to_string(ReadLE<int32_t>(v));
    case kFieldFloat:
      return FloatToCanonicalText(std::bit_cast<double>(ReadLE<uint64_t>(v)));
    case kFieldBcd: {
      TBcd bcd;
      std::memcpy(&bcd, v, sizeof bcd);
      Currency value;
      return BCDToCurr(bcd, value) ? CurrencyToCanonicalText(value) : "?";
    }
    case kFieldTime:
      return TimeToCanonicalText(true, ReadLE<int32_t>(v) / 86400000.0);
    case kFieldTimestamp: {
      const double ms = std::bit_cast<double>(ReadLE<uint64_t>(v));
      return DateTimeToCanonicalText(true, ms / 86400000.0 - kHeaderTimeDelta);
    }
    case kFieldWord:
      return std::to_string(ReadLE<uint16_t>(v));
    case kFieldLargeInt:
      return std::to_string(ReadLE<int64_t>(v));
    default: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string text = "$";
      for (size_t i = 0; i < f.DataSize; ++i) {
        text += kHex[v[i] >> 4];
        text += kHex[v[i] & 15];
      }
      return text;
    }
  }
}

class TRepairRun {
 public:
  TRepairRun(TDataTable& table, const TRepairOptions& options, const TRepairCallbacks& callbacks)
      : table_(table),
        options_(options),
        callbacks_(callbacks),
        repair_(!options.Verify),
        forced_(options.ForceIndexRebuild || options.Undelete),
        name_(table.GetTableName()) {}

  bool Run();

 private:
  // ---- Logging
  void Log(const std::string& line) {
    if (callbacks_.Log) callbacks_.Log(line);
  }
  void Step(std::string_view step, int percent) {
    if (callbacks_.StepProgress) callbacks_.StepProgress(step, percent);
  }
  // ", error fixed" in repair mode.
  std::string Fixed() const { return repair_ ? ", error fixed" : ""; }
  std::string Mode() const { return repair_ ? "repair" : "verification"; }
  static std::string RecordRef(int32_t n, uint32_t id) {
    return "physical record # " + std::to_string(n) + " (logical record ID of " +
           std::to_string(id) + ")";
  }
  // Reports percent of a pass when it grew by the session's step.
  void PassProgress(std::string_view step, int64_t done, int64_t total, int& last);

  // ---- Steps
  // Whether the records can be read (false: verify found a layout it cannot
  // read them under).
  bool CheckHeaders();
  void LoadTextParams();
  void MendCompressionLevels();
  void SaveTextParams();
  void LoadLayouts();
  void RecordPass();
  void HandleRecord(int32_t n, TRecordPin& pin, uint32_t& id);
  void HandleDeletedRecord(int32_t n, TRecordPin& pin, uint32_t id);
  void CheckRecordKeys(int32_t n, const uint8_t* data);
  // Chooses where CheckRecordKeys keeps the keys: by record number when all
  // of them fit in the memory the sorters would take, else in sorters.
  void PrepareRecordKeys();
  void ReleaseRecordKeys();
  // Whether the index's entries, along its leaves, are exactly the keys the
  // records gave CheckRecordKeys, each with its record.
  bool EntriesMatchRecordKeys(const TIndexLayout& layout, TSortedKeyRuns& keys);
  // The same answer from the keys held by record number: each entry's key
  // is its record's, every keyed record is met once, and the records come in
  // the sorters' order (key, then record number), the one order that set of
  // entries can have. No sort needed.
  bool EntriesMatchKeysByRecord(size_t layout);
  const uint8_t* RecordKey(size_t layout, int32_t record) const {
    return keys_by_record_.get() + static_cast<size_t>(record - 1) * key_stride_ +
           key_offsets_[layout];
  }
  // Block n pinned, or none when it does not load. A block that failed once
  // is not asked for again: the cache may keep a buffer of it that a second
  // request would hand out unchecked.
  std::optional<TBlockPin> PinIfLoads(uint32_t block) {
    if (unloadable_.contains(block)) return std::nullopt;
    std::optional<TBlockPin> pin = TryPinBlock(table_, block);
    if (!pin) unloadable_.insert(block);
    return pin;
  }
  void CheckBlobFields(int32_t n, TRecordPin& pin, uint32_t id);
  bool VerifyBlob(const TFieldDescriptor& f, int32_t n, uint32_t id, uint8_t* value, bool& changed);
  bool Decompresses(uint32_t first, uint32_t owner);
  void FreeOwnedChain(uint32_t first, uint32_t owner);
  bool RecoverBlob(uint8_t* value, bool& changed);
  void FreeBlobChain(uint32_t first);
  void MarkBlobBlocksUsed();
  void CheckBlobFreeChain();
  void IndexPass();
  void RebuildIndexes();
  void FillIndexes(std::string_view step);
  std::vector<bool> DuplicateRecords();
  void DeleteDuplicate(int32_t n, TRecordPin& pin, uint32_t id);
  void CheckCounters();

  // Full-text words of a record: check (every key present) or insert.
  bool RecordWords(int32_t n, const uint8_t* data, uint32_t id, bool insert);
  bool FieldText(const TFieldDescriptor& f, const uint8_t* data, std::string& text);

  TDataTable& table_;
  const TRepairOptions& options_;
  const TRepairCallbacks& callbacks_;
  const bool repair_;
  const bool forced_;  // the indexes are rebuilt whatever they hold
  const std::string name_;

  bool verdict_ = true;
  bool indexes_valid_ = true;
  std::unordered_set<uint32_t> ids_;  // record identifiers seen
  uint32_t largest_id_ = 0;
  uint32_t running_id_ = 0;  // verify: the in-memory identifiers handed out
  int64_t largest_auto_inc_ = 0;
  int32_t active_ = 0;
  bool undeleted_ = false;
  int32_t units_ = 0;
  size_t record_size_ = 0;

  std::unique_ptr<TIndexBTree> tree_;
  std::vector<TIndexLayout> layouts_;  // slots 0..secondary count
  // Per layout: the records' keys, sorted for one walk along each index
  // instead of a search per key.
  std::vector<std::unique_ptr<TSortedKeyRuns>> record_keys_;
  // Or, when they fit, every layout's key of record n in one row at
  // (n - 1) * key_stride_ (the layout's key at key_offsets_[layout]).
  std::unique_ptr<uint8_t[]> keys_by_record_;
  size_t key_stride_ = 0;
  std::vector<size_t> key_offsets_;
  std::vector<uint8_t> keyed_;  // per record number: 1 when its row holds its keys
  std::vector<uint8_t> met_;    // per record number: met by the current index walk
  int64_t keyed_count_ = 0;
  bool record_keys_prepared_ = false;
  TIndexLayout text_layout_;
  bool has_text_fields_ = false;
  TTextIndexParams text_params_;
  bool text_params_from_pages_ = false;

  std::vector<const TFieldDescriptor*> blob_fields_;
  std::vector<const TFieldDescriptor*> auto_inc_fields_;
  std::vector<uint8_t> key_;
  std::unordered_set<uint32_t> visited_;
  std::vector<uint8_t> blob_bytes_;
  // Per BLOB block (index = block number): 1 on a record's chain, 2 on the
  // free chain. Sized once the header repair has fixed the block count.
  std::vector<uint8_t> blob_blocks_;
  std::vector<uint32_t> kept_;  // the blocks of the chain VerifyBlob keeps
  // The blocks the header counts, as far as the BLOB file holds them: every
  // chain and count the run follows is bounded by it, so that a damaged
  // counter costs no more time than the file is long.
  int64_t blob_block_count_ = 0;
  std::unordered_set<uint32_t> unloadable_;  // blocks whose image does not load
  bool blob_owners_known_ = true;            // every record's BLOB fields were checked
};

void TRepairRun::PassProgress(std::string_view step, int64_t done, int64_t total, int& last) {
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  const int step_size = std::max(callbacks_.ProgressStepPercent, 1);
  if (percent - last >= step_size || (percent == 100 && last != 100)) {
    last = percent;
    Step(step, percent);
  }
}

bool TRepairRun::Run() {
  Log((repair_ ? "Repair of table " : "Verification of table ") + name_ + " started at " +
      TimeText());
  const bool shared = table_.Slot() != nullptr;
  if (shared) {
    if (repair_)
      table_.WriteLockAndRefresh();
    else
      table_.ReadLockAndRefresh();
  }
  try {
    // The header checks measure the files on disk.
    if (repair_) table_.FlushBuffers(false, false, false, false, false);
    if (CheckHeaders()) {
      RecordPass();
      CheckBlobFreeChain();
      IndexPass();
      RebuildIndexes();
      CheckCounters();
    }
    // A repair's last writes are synced as a structure change's are.
    if (repair_) table_.FlushBuffers(false, true, true, true, true);
  } catch (...) {
    if (shared) {
      try {
        repair_ ? table_.WriteUnlock() : table_.ReadUnlock();
      } catch (...) {
      }
    }
    throw;
  }
  if (shared) repair_ ? table_.WriteUnlock() : table_.ReadUnlock();
  Log((repair_ ? "Repair of table " : "Verification of table ") + name_ + " completed at " +
      TimeText());
  return verdict_;
}

// ---- Headers and full-text parameters ----------------------------------------------

bool TRepairRun::CheckHeaders() {
  const std::string_view step = repair_ ? "Repairing headers" : "Verifying headers";
  Step(step, 0);
  const THeaderVerdicts verdicts = RepairTableHeaders(
      table_, [this](std::string_view line) { Log(std::string(line)); }, options_.Verify);
  verdict_ = verdicts.AllSound();
  // Mends that would still not open the table were not made: nothing of it
  // has changed, and the run stops before the records.
  if (!verdicts.mendable) RaiseTableError(MOVARI_HEADERCORRUPT, name_);
  indexes_valid_ = verdicts.index && !options_.IndexFileRecreated;
  // A verify leaves a damaged layout as it found it, and no record can be
  // read under it; a repair has derived it from the descriptors, and one it
  // still cannot read under is beyond repair.
  if (!RecordLayoutFits(table_.DataFile().Image())) {
    verdict_ = false;
    if (repair_) RaiseTableError(MOVARI_HEADERCORRUPT, name_);
    Log("Record data not verified: the record layout in table header is invalid");
    Step(step, 100);
    return false;
  }
  LoadTextParams();
  if (table_.HasBlobFields() && table_.BlobFile().IsOpen()) {
    const int64_t block_size = std::max<int64_t>(table_.GetBlobBlockSize(), 1);
    const int64_t in_file =
        std::max<int64_t>(table_.BlobFile().GetSize() - kBlobDataOffset, 0) / block_size;
    blob_block_count_ = std::clamp<int64_t>(table_.GetBlobUnitCount(), 0, in_file);
  }
  MendCompressionLevels();
  Step(step, 100);
  if (callbacks_.HeadersChecked) callbacks_.HeadersChecked();

  record_size_ = static_cast<size_t>(table_.GetRecordSize());
  for (const TFieldDescriptor& f : table_.DataFile().Image().Fields()) {
    if (f.DataType == kFieldBlob) blob_fields_.push_back(&f);
    if (f.DataType == kFieldInteger && f.SubType == kSubTypeAutoInc) auto_inc_fields_.push_back(&f);
  }
  tree_ = std::make_unique<TIndexBTree>(table_.IndexFile(), table_.IndexFile().Image(), name_);
  key_.assign(kKeyBufferSize, 0);
  if (!blob_fields_.empty() && table_.BlobFile().IsOpen()) {
    blob_blocks_.assign(static_cast<size_t>(std::max<int64_t>(blob_block_count_, 0)) + 1, 0);
  }
  LoadLayouts();
  return true;
}

// A BLOB field's compression level beyond 9 (the header repair reported
// it), or a level whose field holds no value that decompresses: packed
// values decompress, plain ones do not, so the values the records hold say
// whether the field packs. Most of them decompressing keeps it packing, at
// zlib's default level; else it stores plain, and its values stay.
void TRepairRun::MendCompressionLevels() {
  constexpr int kProbes = 32;
  constexpr uint8_t kDefaultLevel = 6;
  TDataFileImage& image = table_.DataFile().Image();
  // A sample: enough values to tell, in records enough to find them.
  const int64_t records = std::clamp<int64_t>(
      (table_.DataFile().GetSize() - image.DataOffset()) / std::max(table_.GetRecordSize(), 1), 0,
      4096);
  for (int i = 1; i <= image.FieldCount(); ++i) {
    const TFieldDescriptor& f = *image.GetFieldDesc(i);
    if (f.DataType != kFieldBlob || f.Compression == 0) continue;
    int references = 0;
    int packed = 0;
    for (int32_t n = 1; n <= records && references < kProbes; ++n) {
      TRecordPin pin(table_, n, true);
      const uint8_t* data = pin.Data();
      if (IsDeletedRecord(data) || data[f.Offset] == 0) continue;
      const uint32_t first = BlobFirstBlock(data + f.Offset + 1);
      if (first == 0 || first > blob_block_count_) continue;
      ++references;
      if (Decompresses(first, BlobOwner(data + f.Offset + 1))) ++packed;
    }
    if (f.Compression <= 9) {
      if (packed != 0 || references == 0) continue;
      verdict_ = false;
      Log("Invalid compression level for field " + std::string(f.Name.View()) + " in table header" +
          Fixed());
    }
    if (!repair_) continue;
    image.EditFieldDesc(i)->Compression = packed * 2 > references ? kDefaultLevel : uint8_t{0};
  }
}

void TRepairRun::LoadTextParams() {
  TIndexFileImage& image = table_.IndexFile().Image();
  const uint32_t first = image.GetDataPage(kTextIndexSlot);
  text_params_from_pages_ = false;
  if (first == 0) {
    table_.Engine().GetDefaultTextIndexParams(text_params_.stop_words, text_params_.space,
                                              text_params_.include);
    return;
  }
  try {
    std::vector<std::vector<uint8_t>> areas;
    areas.reserve(8);
    auto source = [&](uint32_t number) {
      TPage* page = nullptr;
      table_.GetIndexPage(nullptr, kRawPageKind, number, page);
      TRawPage raw;
      raw.type = page->Page().GetPageType();
      raw.next_page = page->Page().GetNextPage();
      const std::span<const uint8_t> data = page->Page().RawData();
      areas.emplace_back(data.begin(), data.end());
      table_.ReleaseIndexPage(page);
      raw.data = areas.back();
      return raw;
    };
    TTextIndexParams params;
    DecodeTextIndexParams(first, image.PageCount(),
                          table_.GetIndexPageSize() - kIndexPageHeaderSize, source, params, name_);
    text_params_ = std::move(params);
    text_params_from_pages_ = true;
  } catch (const std::exception&) {
    verdict_ = false;
    Log("Invalid or corrupt text indexing parameters in index" + Fixed());
    table_.Engine().GetDefaultTextIndexParams(text_params_.stop_words, text_params_.space,
                                              text_params_.include);
    if (repair_) {
      // The broken chain goes with the index file's contents in the rebuild.
      image.SetDataPage(kTextIndexSlot, 0);
      indexes_valid_ = false;
    }
  }
}

// Writes the parameters into a new chain of raw pages (the index file has
// just been emptied, so the pages come from its end).
void TRepairRun::SaveTextParams() {
  TIndexFileImage& image = table_.IndexFile().Image();
  const uint32_t data_size = table_.GetIndexPageSize() - kIndexPageHeaderSize;
  const std::vector<std::vector<uint8_t>> areas = EncodeTextIndexParams(text_params_, data_size);
  TPage* previous = nullptr;
  try {
    for (const std::vector<uint8_t>& area : areas) {
      const uint32_t number = IndexPageToAllocate(image);
      TPage* page = nullptr;
      table_.GetIndexPage(nullptr, kRawPageKind, number, page);
      try {
        TakeAllocatedIndexPage(image, page->Page(), number, TIndexPageParams{}, name_);
      } catch (...) {
        table_.ReleaseIndexPage(page);
        throw;
      }
      TIndexPage& raw = page->Page();
      raw.SetPageType(kPageRaw);
      raw.ResizeToPageSize();
      const std::span<uint8_t> data = raw.RawData();
      std::fill(data.begin(), data.end(), uint8_t{0});
      std::memcpy(data.data(), area.data(), std::min(data.size(), area.size()));
      raw.SetNextPage(0);
      page->SetDirty(true);
      if (previous != nullptr) {
        previous->Page().SetNextPage(number);
        previous->SetDirty(true);
        table_.ReleaseIndexPage(previous);
      } else {
        image.SetDataPage(kTextIndexSlot, number);
      }
      previous = page;
    }
  } catch (...) {
    if (previous != nullptr) table_.ReleaseIndexPage(previous);
    throw;
  }
  if (previous != nullptr) table_.ReleaseIndexPage(previous);
}

void TRepairRun::LoadLayouts() {
  const TIndexFileImage& image = table_.IndexFile().Image();
  const std::span<const TFieldDescriptor> fields = table_.DataFile().Image().Fields();
  const LocaleID locale = table_.GetLocaleID();
  layouts_.clear();
  has_text_fields_ = false;
  try {
    const int count = std::min(image.GetIndexCount(), kMaxSecondaryIndexes);
    layouts_.resize(static_cast<size_t>(count) + 1);
    for (int slot = 0; slot <= count; ++slot) {
      LoadIndexLayout(layouts_[slot], slot, image, fields, locale, name_);
    }
    const TIndexDescriptor& text = image.GetIndexDesc(kTextIndexSlot);
    if (text.TextIndex != 0 && text.FieldNumbers[0] != 0) {
      LoadIndexLayout(text_layout_, kTextIndexSlot, image, fields, locale, name_);
      has_text_fields_ = true;
    }
  } catch (const std::exception&) {
    // Definitions that no key can be built from: the indexes cannot match.
    layouts_.clear();
    has_text_fields_ = false;
    indexes_valid_ = false;
  }
}

// ---- Record pass ------------------------------------------------------------------

void TRepairRun::RecordPass() {
  const std::string_view step =
      repair_ ? "Repairing record, index, and BLOB data" : "Verifying record, index, and BLOB data";
  // A header that claims more records than the file holds (verify leaves it
  // so) must not send the pass reading past the end.
  const int64_t whole =
      record_size_ > 0 ? (table_.DataFile().GetSize() - table_.DataFile().Image().DataOffset()) /
                             static_cast<int64_t>(record_size_)
                       : 0;
  units_ = static_cast<int32_t>(std::clamp<int64_t>(table_.GetDataUnitCount(), 0, whole));
  running_id_ = table_.GetLastRecordID();
  ids_.reserve(static_cast<size_t>(units_));
  int last = 0;
  Step(step, 0);
  // The records are read in file order, a run of them per read: pinned one
  // by one, each miss would be a read of one record. Only a table held
  // alone: a shared one's misses look for other writers' changes first.
  TBufferedFile& data_file = table_.DataFile();
  const int32_t run = table_.Exclusive ? std::max(data_file.ReadAheadLimit(), 1) : 1;
  std::vector<uint32_t> ahead;
  for (int32_t n = 1; n <= units_; ++n) {
    if (run > 1 && (n - 1) % run == 0) {
      ahead.clear();
      for (int32_t k = n; k <= units_ && k - n < run; ++k)
        ahead.push_back(static_cast<uint32_t>(k));
      try {
        data_file.FetchUnits(0, ahead);
      } catch (const std::exception&) {
        // Only saves misses: a unit that cannot be read fails its own pin.
      }
    }
    TRecordPin pin(table_, n, true);
    uint32_t id = GetRecordID(pin.Data());
    try {
      HandleRecord(n, pin, id);
    } catch (const std::exception& e) {
      verdict_ = false;
      // This record may still name BLOB blocks that were not counted.
      blob_owners_known_ = false;
      Log("Unexpected error '" + std::string(e.what()) + "' during " + Mode() + " for " +
          RecordRef(n, id) + ", continuing with " + Mode());
    }
    PassProgress(step, n, units_, last);
  }
  if (last != 100) Step(step, 100);
}

void TRepairRun::HandleRecord(int32_t n, TRecordPin& pin, uint32_t& id) {
  uint8_t* data = pin.Data();
  if (id == 0 || ids_.contains(id)) {
    verdict_ = false;
    Log("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
        " is invalid" + Fixed());
    // The next identifier not yet seen: a header counter that lags behind
    // the records must not hand out a duplicate again.
    do {
      if (repair_) {
        id = table_.NextRecordID();
      } else {
        running_id_ = static_cast<uint32_t>(IncrementWrapped(static_cast<int32_t>(running_id_)));
        id = running_id_;
      }
    } while (ids_.contains(id));
    if (repair_) pin.Record().SetRecordID(id);
  }
  ids_.insert(id);
  largest_id_ = std::max(largest_id_, id);

  if (IsDeletedRecord(data)) {
    if (!options_.Undelete) {
      HandleDeletedRecord(n, pin, id);
      return;
    }
    undeleted_ = true;
    if (repair_) {
      pin.Record().SetStatus(kRecordLive);
      pin.Record().SetNextFree(n);
    }
    for (const TFieldDescriptor* f : blob_fields_) {
      uint8_t* value = data + f->Offset + 1;
      if (BlobFirstBlock(value) == 0 && BlobOwner(value) == 0) continue;
      bool changed = false;
      if (!RecoverBlob(value, changed)) {
        Log("Could not recover BLOB data for field " + std::string(f->Name.View()) +
            " in physical record # " + std::to_string(n) + " (logical record ID of " +
            std::to_string(id) + ")");
        // A reference into the free blocks would let two BLOBs share them.
        if (repair_ && BlobFirstBlock(value) != 0) {
          ClearBlobReference(value);
          changed = true;
        }
      }
      if (changed) pin.Record().SetDirty(true);
    }
  }

  // An active record.
  uint8_t digest[kRecordHashSize];
  callbacks_.RecordHash(data, digest);
  if (std::memcmp(digest, GetRecordHash(data), kRecordHashSize) != 0) {
    verdict_ = false;
    Log("Checksum for " + RecordRef(n, id) + " is invalid and " +
        "the data is most likely corrupted" + Fixed());
    if (repair_) pin.Record().SetRecordHash(digest);
  }
  ++active_;

  if (indexes_valid_ && !forced_) CheckRecordKeys(n, data);
  for (const TFieldDescriptor* f : auto_inc_fields_) {
    if (data[f->Offset] == 0) continue;
    largest_auto_inc_ = std::max<int64_t>(largest_auto_inc_, ReadLE<int32_t>(data + f->Offset + 1));
  }
  CheckBlobFields(n, pin, id);
  if (indexes_valid_ && !forced_ && has_text_fields_) {
    try {
      if (!RecordWords(n, data, id, false)) indexes_valid_ = false;
    } catch (const std::exception&) {
      indexes_valid_ = false;
    }
  }
}

void TRepairRun::HandleDeletedRecord(int32_t n, TRecordPin& pin, uint32_t id) {
  uint8_t* data = pin.Data();
  if (repair_) {
    // The header repair emptied the free chain; it is linked again here.
    table_.DataFile().Image().FreeRecord(data, n, false);
    pin.Record().SetDirty(true);
  }
  for (const TFieldDescriptor* f : blob_fields_) {
    uint8_t* value = data + f->Offset + 1;
    if (BlobFirstBlock(value) == 0) continue;
    verdict_ = false;
    Log("Invalid BLOB offset into BLOB file for " + RecordRef(n, id) + Fixed());
    if (repair_) {
      WriteLE<uint32_t>(value, 0);
      pin.Record().SetDirty(true);
    }
  }
}

void TRepairRun::PrepareRecordKeys() {
  record_keys_prepared_ = true;
  key_offsets_.clear();
  key_stride_ = 0;
  for (const TIndexLayout& layout : layouts_) {
    key_offsets_.push_back(key_stride_);
    key_stride_ += static_cast<size_t>(std::max(layout.key_size, 0));
  }
  const size_t records = static_cast<size_t>(std::max(units_, 0));
  if (key_stride_ != 0 && records <= TSortedKeyRuns::kDefaultMemoryLimit / key_stride_) {
    // Not cleared: a row is read only once its record's keys are in it, and
    // the system gives the pages only as they are first written.
    keys_by_record_ = std::make_unique_for_overwrite<uint8_t[]>(records * key_stride_);
    keyed_.assign(records + 1, 0);
    return;
  }
  const size_t memory = std::max<size_t>(
      TSortedKeyRuns::kDefaultMemoryLimit / std::max<size_t>(layouts_.size(), 1), 1);
  for (const TIndexLayout& layout : layouts_)
    record_keys_.push_back(std::make_unique<TSortedKeyRuns>(layout, memory));
}

void TRepairRun::ReleaseRecordKeys() {
  record_keys_.clear();
  keys_by_record_.reset();
  std::vector<uint8_t>().swap(keyed_);
  std::vector<uint8_t>().swap(met_);
}

void TRepairRun::CheckRecordKeys(int32_t n, const uint8_t* data) {
  try {
    if (!record_keys_prepared_) PrepareRecordKeys();
    if (keys_by_record_ != nullptr) {
      uint8_t* row = keys_by_record_.get() + static_cast<size_t>(n - 1) * key_stride_;
      for (size_t i = 0; i < layouts_.size(); ++i) {
        BuildKeyFromRecord(layouts_[i], data, key_.data());
        std::memcpy(row + key_offsets_[i], key_.data(), static_cast<size_t>(layouts_[i].key_size));
      }
      keyed_[static_cast<size_t>(n)] = 1;
      ++keyed_count_;
      return;
    }
    for (size_t i = 0; i < layouts_.size(); ++i) {
      BuildKeyFromRecord(layouts_[i], data, key_.data());
      record_keys_[i]->Add(key_.data(), n);
    }
  } catch (const std::exception&) {
    indexes_valid_ = false;
  }
}

bool TRepairRun::EntriesMatchRecordKeys(const TIndexLayout& layout, TSortedKeyRuns& keys) {
  keys.Finish();
  TIndexNavState nav;
  nav.layout = layout;
  ClearRange(nav, active_);
  bool more = tree_->GoToFirst(nav);
  const uint8_t* key = nullptr;
  int32_t record = 0;
  while (keys.Next(key, record)) {
    if (!more || nav.position.record != record ||
        CompareKeys(layout, nav.current_key.data(), key, layout.key_size) != 0) {
      return false;
    }
    more = tree_->StepForward(nav);
  }
  return !more;
}

bool TRepairRun::EntriesMatchKeysByRecord(size_t i) {
  const TIndexLayout& layout = layouts_[i];
  const int k = layout.key_size;
  met_.assign(keyed_.size(), 0);
  TIndexNavState nav;
  nav.layout = layout;
  ClearRange(nav, active_);
  int64_t entries = 0;
  int32_t previous = 0;
  for (bool more = tree_->GoToFirst(nav); more; more = tree_->StepForward(nav)) {
    const int32_t record = nav.position.record;
    if (record < 1 || record > units_) return false;
    const size_t at = static_cast<size_t>(record);
    if (keyed_[at] == 0 || met_[at] != 0) return false;
    met_[at] = 1;
    const uint8_t* key = RecordKey(i, record);
    if (CompareKeys(layout, nav.current_key.data(), key, k) != 0) return false;
    if (previous != 0) {
      const int c = CompareKeys(layout, RecordKey(i, previous), key, k);
      if (c > 0 || (c == 0 && previous > record)) return false;
    }
    previous = record;
    ++entries;
  }
  return entries == keyed_count_;
}

void TRepairRun::CheckBlobFields(int32_t n, TRecordPin& pin, uint32_t id) {
  uint8_t* data = pin.Data();
  const int64_t blocks = blob_block_count_;
  for (const TFieldDescriptor* f : blob_fields_) {
    uint8_t* value = data + f->Offset + 1;
    const uint32_t first = BlobFirstBlock(value);
    if (first == 0) continue;
    bool changed = false;
    if (static_cast<int32_t>(first) < 0 || first > blocks) {
      verdict_ = false;
      Log("Invalid BLOB offset into BLOB file for " + RecordRef(n, id) + Fixed());
      if (repair_) {
        ClearBlobReference(value);
        changed = true;
      }
    } else if (!VerifyBlob(*f, n, id, value, changed)) {
      verdict_ = false;
    }
    if (changed) pin.Record().SetDirty(true);
  }
}

bool TRepairRun::VerifyBlob(const TFieldDescriptor& f, int32_t n, uint32_t id, uint8_t* value,
                            bool& changed) {
  const uint32_t first = BlobFirstBlock(value);
  if (first == 0) return true;
  const uint32_t owner = BlobOwner(value);
  const std::string ref = RecordRef(n, id);
  // A value given up leaves the field NULL; its blocks go back to the free
  // chain when they are its own.
  kept_.clear();
  const auto clear_reference = [&](bool free_blocks) {
    if (!repair_) {
      MarkBlobBlocksUsed();
      return;
    }
    if (free_blocks) FreeOwnedChain(first, owner);
    ClearBlobReference(value);
    changed = true;
  };

  std::optional<TBlockPin> head = PinIfLoads(first);
  if (!head) {
    Log("Invalid block size in BLOB file for " + ref + Fixed());
    clear_reference(false);
    return false;
  }
  if (head->Block().GetBlobID() != owner) {
    if (!options_.AllowForeignBlobOwners) {
      Log("Invalid BLOB offset in BLOB file for " + ref + Fixed());
      clear_reference(false);
      return false;
    }
    if (repair_) head->Block().SetBlobID(owner);
  }
  const int64_t total = static_cast<int32_t>(head->Block().GetBlobLength());
  if (total <= 0) {
    Log("BLOB size mismatch in BLOB file for " + ref + Fixed());
    clear_reference(true);
    return false;
  }
  if (repair_) head->Block().SetPrevBlock(0);

  const int64_t capacity = head->Block().Capacity();
  const int64_t blocks = blob_block_count_;
  bool sound = true;
  int64_t stored = 0;
  visited_.clear();
  visited_.insert(first);
  kept_.push_back(first);
  uint32_t current_number = first;
  TBlockPin current(table_, first);
  for (;;) {
    TBlobBlock& block = current.Block();
    const int used = block.GetBytesUsed();
    const uint32_t next = block.GetNextBlock();
    stored += used;
    if (next == 0) break;
    // The chain ends at the block where it goes wrong.
    const auto cut = [&](std::string_view message) {
      Log(std::string(message) + ref + Fixed());
      sound = false;
      if (repair_) current.Block().SetNextBlock(0);
    };
    if (used != std::min(capacity, total - (stored - used))) {
      cut("Invalid block size in BLOB file for ");
      break;
    }
    if (next > blocks) {
      cut("Invalid intra-block pointer in BLOB file for ");
      break;
    }
    if (!visited_.insert(next).second) {
      cut("Recursive intra-block pointer in BLOB file for ");
      break;
    }
    std::optional<TBlockPin> following = PinIfLoads(next);
    if (!following) {
      cut("Invalid block size in BLOB file for ");
      break;
    }
    if (following->Block().GetBlobID() != owner) {
      if (!options_.AllowForeignBlobOwners) {
        cut("Invalid intra-block pointer in BLOB file for ");
        break;
      }
      if (repair_) following->Block().SetBlobID(owner);
    }
    if (repair_) following->Block().SetPrevBlock(current_number);
    kept_.push_back(next);
    current = std::move(*following);
    current_number = next;
  }
  if (stored != total) {
    Log("BLOB size mismatch in BLOB file for " + ref + Fixed());
    sound = false;
    // A chain left without bytes holds no value.
    if (stored == 0) {
      head.reset();
      clear_reference(true);
      return false;
    }
    if (repair_) head->Block().SetBlobLength(static_cast<uint32_t>(stored));
  }
  // A compressed value must also decompress, or every read of it fails.
  if (f.Compression != 0) {
    head.reset();
    if (!Decompresses(first, owner)) {
      Log("Invalid compressed BLOB data in BLOB file for " + ref + Fixed());
      clear_reference(true);
      return false;
    }
  }
  MarkBlobBlocksUsed();
  return sound;
}

void TRepairRun::MarkBlobBlocksUsed() {
  for (const uint32_t number : kept_) {
    if (number < blob_blocks_.size()) blob_blocks_[number] = 1;
  }
  kept_.clear();
}

// Reads the chain as a reader would and decompresses it, within the
// engine's decompression limit.
bool TRepairRun::Decompresses(uint32_t first, uint32_t owner) {
  std::optional<TBlockPin> pin;
  const TBlobBlockSource source = [&](uint32_t block, uint32_t) -> const TBlobBlock& {
    pin.reset();
    pin.emplace(table_, block);
    return pin->Block();
  };
  try {
    if (ReadBlobChain(first, owner, static_cast<int32_t>(blob_block_count_), source, blob_bytes_,
                      name_) != TBlobChainRead::kComplete) {
      return false;
    }
    pin.reset();
    if (blob_bytes_.empty()) return true;
    std::vector<uint8_t> plain;
    table_.Engine().DecompressBuffer(blob_bytes_.data(), blob_bytes_.size(), plain);
  } catch (const EMOVARIEngineError&) {
    return false;
  }
  return true;
}

// Puts the blocks of owner's chain from first on the free chain, as far as
// they load and carry owner: a block of another BLOB is never taken.
void TRepairRun::FreeOwnedChain(uint32_t first, uint32_t owner) {
  const int64_t blocks = blob_block_count_;
  std::vector<uint32_t> chain;
  visited_.clear();
  for (uint32_t number = first;
       number >= 1 && number <= blocks && visited_.insert(number).second;) {
    std::optional<TBlockPin> pin = PinIfLoads(number);
    if (!pin || pin->Block().GetBlobID() != owner) break;
    chain.push_back(number);
    number = pin->Block().GetNextBlock();
  }
  TBlobFileImage& image = table_.BlobFile().Image();
  for (const uint32_t number : chain) {
    TBlockPin pin(table_, number);
    pin.Block().SetBlobID(0);
    pin.Block().SetBlobLength(0);
    FreeBlobBlock(image, pin.Block(), static_cast<int32_t>(number));
  }
}

// The blocks of a deleted record's BLOB lie on the free chain last block
// first, down to the block with the stored length. Found whole, they leave the
// chain and become the field's BLOB again.
bool TRepairRun::RecoverBlob(uint8_t* value, bool& changed) {
  const uint32_t owner = BlobOwner(value);
  TBlobFileImage& image = table_.BlobFile().Image();
  const int64_t blocks = blob_block_count_;
  if (blocks <= 0 || !table_.BlobFile().IsOpen()) return false;
  uint32_t previous = 0;  // the free block before the current one; 0: the head
  uint32_t number = static_cast<uint32_t>(image.Header().FreeBlockHead);
  visited_.clear();
  while (number >= 1 && number <= blocks && visited_.insert(number).second) {
    TBlockPin pin(table_, number);
    if (pin.Block().GetBlobID() != owner) {
      previous = number;
      number = pin.Block().GetNextBlock();
      continue;
    }
    // The run of this owner's blocks, up to the one carrying the length.
    std::vector<uint32_t> run{number};
    int64_t used = pin.Block().GetBytesUsed();
    uint32_t after = pin.Block().GetNextBlock();
    int64_t total = static_cast<int32_t>(pin.Block().GetBlobLength());
    while (total == 0) {
      if (after < 1 || after > blocks || !visited_.insert(after).second) return false;
      TBlockPin next(table_, after);
      if (next.Block().GetBlobID() != owner) return false;
      run.push_back(after);
      used += next.Block().GetBytesUsed();
      total = static_cast<int32_t>(next.Block().GetBlobLength());
      after = next.Block().GetNextBlock();
    }
    if (used != total) return false;
    if (!repair_) return true;

    // Unlink the run, then chain it in BLOB order: the block with the length
    // first, each block's next the one found before it on the free chain.
    if (previous == 0) {
      image.SetFreeBlockHead(static_cast<int32_t>(after));
    } else {
      TBlockPin before(table_, previous);
      before.Block().SetNextBlock(after);
    }
    for (size_t i = 0; i < run.size(); ++i) {
      TBlockPin block(table_, run[i]);
      block.Block().SetNextBlock(i == 0 ? 0 : run[i - 1]);
      block.Block().SetPrevBlock(i + 1 < run.size() ? run[i + 1] : 0);
    }
    WriteLE<uint32_t>(value, run.back());
    changed = true;
    return true;
  }
  return false;
}

// Puts every block of a BLOB chain on the free chain.
void TRepairRun::FreeBlobChain(uint32_t first) {
  const int64_t blocks = blob_block_count_;
  std::vector<uint32_t> chain;
  visited_.clear();
  for (uint32_t number = first;
       number >= 1 && number <= blocks && visited_.insert(number).second;) {
    chain.push_back(number);
    TBlockPin pin(table_, number);
    number = pin.Block().GetNextBlock();
  }
  TBlobFileImage& image = table_.BlobFile().Image();
  for (const uint32_t number : chain) {
    TBlockPin pin(table_, number);
    FreeBlobBlock(image, pin.Block(), static_cast<int32_t>(number));
  }
}

// The free chain must stay within the file and apart from the records'
// chains, or every later allocation fails. It is walked from its head and ends
// where it leaves the file, loops, meets a block a record uses or a block that
// does not load; repair cuts it there and adds every block that is neither on
// a record's chain nor free to its end, so no block is lost. The order of the
// sound part is kept: an undelete finds a deleted BLOB's blocks by it.
void TRepairRun::CheckBlobFreeChain() {
  if (blob_blocks_.empty()) return;
  const uint32_t blocks = static_cast<uint32_t>(blob_blocks_.size() - 1);
  TBlobFileImage& image = table_.BlobFile().Image();
  uint32_t tail = 0;  // the last sound free block; 0: none
  bool broken = false;
  visited_.clear();
  for (uint32_t number = static_cast<uint32_t>(image.Header().FreeBlockHead); number != 0;) {
    if (number > blocks || blob_blocks_[number] != 0) {
      broken = true;
      break;
    }
    std::optional<TBlockPin> pin = PinIfLoads(number);
    if (!pin) {
      broken = true;
      break;
    }
    blob_blocks_[number] = 2;
    tail = number;
    number = pin->Block().GetNextBlock();
  }
  if (broken) {
    verdict_ = false;
    Log(std::string("Invalid free BLOB block chain in BLOB file") + Fixed());
  }
  if (!repair_) return;
  const auto link = [&](uint32_t from, uint32_t to) {
    if (from == 0) {
      image.SetFreeBlockHead(static_cast<int32_t>(to));
    } else {
      TBlockPin(table_, from).Block().SetNextBlock(to);
    }
  };
  if (broken) link(tail, 0);
  // A block nobody names is only known lost when every record was checked.
  if (!blob_owners_known_) return;
  for (uint32_t number = 1; number <= blocks; ++number) {
    if (blob_blocks_[number] != 0) continue;
    std::optional<TBlockPin> pin = PinIfLoads(number);
    if (!pin) continue;
    pin->Block().SetBlobID(0);
    pin->Block().SetBlobLength(0);
    pin->Block().SetNextBlock(0);
    pin.reset();
    link(tail, number);
    blob_blocks_[number] = 2;
    tail = number;
  }
}

// ---- Index pass and rebuild ---------------------------------------------------------

void TRepairRun::IndexPass() {
  if (!indexes_valid_ || forced_) {
    ReleaseRecordKeys();
    return;
  }
  const std::string_view step = repair_ ? "Repairing index data" : "Verifying index data";
  Step(step, 0);
  int last = 0;
  for (size_t i = 0; i < layouts_.size() && indexes_valid_; ++i) {
    try {
      // The structure check compares the index's entry count with the active
      // records, and finds an index that still holds keys when none is left.
      if (!tree_->CheckStructure(layouts_[i], active_, units_)) {
        indexes_valid_ = false;
      } else if (keys_by_record_ != nullptr) {
        if (!EntriesMatchKeysByRecord(i)) indexes_valid_ = false;
      } else if (i < record_keys_.size() &&
                 !EntriesMatchRecordKeys(layouts_[i], *record_keys_[i])) {
        indexes_valid_ = false;
      }
    } catch (const std::exception&) {
      indexes_valid_ = false;
    }
    if (i < record_keys_.size()) record_keys_[i].reset();
    PassProgress(step, static_cast<int64_t>(i) + 1, static_cast<int64_t>(layouts_.size()), last);
  }
  ReleaseRecordKeys();
  if (last != 100) Step(step, 100);
}

void TRepairRun::RebuildIndexes() {
  const bool forced = forced_;
  if (!forced && indexes_valid_) return;
  if (!repair_) {
    Log("Indexes do not match record data and are invalid");
    verdict_ = false;
    return;
  }
  if (!forced) Log("Indexes do not match record data and are invalid, starting to fix indexes");
  const std::string_view step = forced ? "Rebuilding indexes" : "Repairing indexes";
  Step(step, 0);

  // The rebuild works on the index file with a copy of it aside, behind a
  // synced replace marker: a kill at any point leaves the next open to put
  // the old file back, and a rebuild that cannot finish (a full disk) puts
  // it back itself and raises, so that no index is left half built.
  TDataDirectory* directory = table_.Directory();
  const TDataTable::TChangeCopies copies = table_.BeginUndoableChange(
      RemoveFileExtension(directory->GetTempTableName(), table_.Engine().TableDataExtension),
      false);
  TIndexFile& index = table_.IndexFile();
  try {
    FillIndexes(step);
    // The pages went over the old ones: the file now ends after the last.
    {
      FileAcquireGuard guard(index);
      index.Seek(0, index.GetFileSize());
      index.Write(nullptr, 0);
    }
    // Everything rebuilt reaches the file before the copy stops counting.
    table_.FlushBuffers(false, true, false, true, true);
  } catch (...) {
    try {
      table_.UndoChange(copies);
    } catch (...) {
    }
    throw;
  }
  table_.EndUndoableChange(copies, false);
  if (!forced) {
    Log("Invalid indexes fixed");
    verdict_ = false;
  }
}

namespace {

// A failed read or write of a file (a full disk): the rebuild cannot go on
// past it, unlike a record whose key cannot be built.
bool IsDiskFault(const std::exception& e) {
  const auto* engine = dynamic_cast<const EMOVARIEngineError*>(&e);
  return engine != nullptr &&
         (engine->ErrorCode == MOVARI_WRITEERR || engine->ErrorCode == MOVARI_READERR);
}

}  // namespace

// Empties the index file and fills every index from the records' keys.
void TRepairRun::FillIndexes(std::string_view step) {
  // Emptied without being cut: the new pages are written over the old ones,
  // so that putting the old file back after a failure needs no room.
  TIndexFile& index = table_.IndexFile();
  index.FreeAllBuffers();
  index.Image().EmptyFile();
  table_.MarkWritten();
  if (text_params_from_pages_) SaveTextParams();
  LoadLayouts();
  ReleaseRecordKeys();
  const std::vector<bool> dropped = DuplicateRecords();
  const size_t memory = std::max<size_t>(
      TSortedKeyRuns::kDefaultMemoryLimit / std::max<size_t>(layouts_.size(), 1), 1);
  std::vector<std::unique_ptr<TSortedKeyRuns>> keys;
  for (const TIndexLayout& layout : layouts_)
    keys.push_back(std::make_unique<TSortedKeyRuns>(layout, memory));
  int last = 0;
  for (int32_t n = 1; n <= units_; ++n) {
    TRecordPin pin(table_, n, true);
    const uint8_t* data = pin.Data();
    if (IsDeletedRecord(data)) {
      PassProgress(step, n, units_, last);
      continue;
    }
    const uint32_t id = GetRecordID(data);
    try {
      if (dropped[static_cast<size_t>(n)]) {
        DeleteDuplicate(n, pin, id);
      } else {
        for (size_t i = 0; i < layouts_.size(); ++i) {
          BuildKeyFromRecord(layouts_[i], data, key_.data());
          keys[i]->Add(key_.data(), n);
        }
        if (has_text_fields_) RecordWords(n, data, id, true);
      }
    } catch (const std::exception& e) {
      if (IsDiskFault(e)) throw;
      Log("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys for " +
          RecordRef(n, id) + ", continuing with repair");
    }
    PassProgress(step, n, units_, last);
  }
  for (size_t i = 0; i < layouts_.size(); ++i) {
    try {
      BuildIndexFromKeys(*tree_, layouts_[i], *keys[i], name_);
    } catch (const std::exception& e) {
      if (IsDiskFault(e)) throw;
      Log("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys for " +
          "index " + std::string(layouts_[i].DisplayName()) + ", continuing with repair");
    }
    keys[i].reset();
  }
  if (last != 100) Step(step, 100);
}

// The records a rebuild drops, as inserting record after record would find
// them: a record goes when one of its unique keys equals that of an earlier
// record that stays. Each unique index's keys are sorted once; equal keys
// form a group, and in record order the first record of a group that is not
// dropped for another index's group keeps it.
std::vector<bool> TRepairRun::DuplicateRecords() {
  std::vector<bool> dropped(static_cast<size_t>(units_) + 1, false);
  std::vector<const TIndexLayout*> unique;
  for (const TIndexLayout& layout : layouts_)
    if (layout.unique) unique.push_back(&layout);
  if (unique.empty()) return dropped;
  constexpr int32_t kNoGroup = -1;
  // Per unique index: each record's group (kNoGroup: no key), and whether
  // the group has more than one record.
  std::vector<std::vector<int32_t>> group(unique.size());
  std::vector<std::vector<bool>> shared(unique.size());
  bool any_shared = false;
  const size_t memory = std::max<size_t>(TSortedKeyRuns::kDefaultMemoryLimit / unique.size(), 1);
  for (size_t u = 0; u < unique.size(); ++u) {
    const TIndexLayout& layout = *unique[u];
    TSortedKeyRuns keys(layout, memory);
    for (int32_t n = 1; n <= units_; ++n) {
      TRecordPin pin(table_, n, true);
      if (IsDeletedRecord(pin.Data())) continue;
      try {
        BuildKeyFromRecord(layout, pin.Data(), key_.data());
      } catch (const std::exception&) {
        continue;  // the rebuild's own pass reports it
      }
      keys.Add(key_.data(), n);
    }
    keys.Finish();
    group[u].assign(static_cast<size_t>(units_) + 1, kNoGroup);
    std::vector<uint8_t> previous(static_cast<size_t>(layout.key_size));
    const uint8_t* key = nullptr;
    int32_t record = 0;
    int32_t current = kNoGroup;
    while (keys.Next(key, record)) {
      if (current == kNoGroup || CompareKeys(layout, previous.data(), key, layout.key_size) != 0) {
        ++current;
        shared[u].push_back(false);
        std::memcpy(previous.data(), key, previous.size());
      } else {
        shared[u][static_cast<size_t>(current)] = true;
        any_shared = true;
      }
      group[u][static_cast<size_t>(record)] = current;
    }
  }
  if (!any_shared) return dropped;
  std::vector<std::vector<bool>> kept(unique.size());
  for (size_t u = 0; u < unique.size(); ++u) kept[u].assign(shared[u].size(), false);
  for (int32_t n = 1; n <= units_; ++n) {
    bool drop = false;
    for (size_t u = 0; u < unique.size() && !drop; ++u) {
      const int32_t g = group[u][static_cast<size_t>(n)];
      drop = g != kNoGroup && kept[u][static_cast<size_t>(g)];
    }
    if (drop) {
      dropped[static_cast<size_t>(n)] = true;
      continue;
    }
    for (size_t u = 0; u < unique.size(); ++u) {
      const int32_t g = group[u][static_cast<size_t>(n)];
      if (g != kNoGroup) kept[u][static_cast<size_t>(g)] = true;
    }
  }
  return dropped;
}

// A record whose key a unique index already holds: its values are logged, so
// that nobody loses them silently, then it and its BLOBs are freed.
void TRepairRun::DeleteDuplicate(int32_t n, TRecordPin& pin, uint32_t id) {
  uint8_t* data = pin.Data();
  std::string values = "Deleted duplicate-key record RecordID " + std::to_string(id) +
                       " in physical record # " + std::to_string(n) + ":";
  const std::span<const TFieldDescriptor> fields = table_.DataFile().Image().Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    values += i == 0 ? " " : ", ";
    values +=
        std::string(fields[i].Name.View()) + " = " + FieldValueText(fields[i], data, record_size_);
  }
  Log(values);
  for (const TFieldDescriptor* f : blob_fields_) {
    uint8_t* value = data + f->Offset + 1;
    if (BlobFirstBlock(value) != 0) FreeBlobChain(BlobFirstBlock(value));
    WriteLE<uint32_t>(value, 0);
  }
  table_.DataFile().Image().FreeRecord(data, n, false);
  pin.Record().SetDirty(true);
  --active_;
  Log("Error rebuilding index keys for " + RecordRef(n, id) + ", " +
      "error fixed but physical record deleted");
}

// ---- Counters -----------------------------------------------------------------------

void TRepairRun::CheckCounters() {
  const uint32_t next_id = table_.GetLastRecordID();
  if (next_id < largest_id_ || next_id == kLargestID) {
    verdict_ = false;
    Log("Invalid next available record ID of " + std::to_string(next_id) + Fixed());
    if (repair_) table_.SetLastRecordID(largest_id_);
  }
  const uint32_t auto_inc = table_.GetLastAutoInc();
  if (auto_inc < largest_auto_inc_ || auto_inc == kLargestID) {
    verdict_ = false;
    Log("Invalid next available auto-increment value of " + std::to_string(auto_inc) + Fixed());
    if (repair_) table_.SetLastAutoInc(static_cast<uint32_t>(largest_auto_inc_));
  }
  const int32_t count = table_.GetRecordCount();
  if (count != active_) {
    verdict_ = false;
    if (options_.Undelete && undeleted_) {
      Log("Record count adjusted to reflect undeleted records");
    } else {
      Log("Invalid total record count of " + std::to_string(count) + Fixed());
    }
    if (repair_) table_.SetRecordCount(active_);
  }
}

// ---- Full-text words ----------------------------------------------------------------

bool TRepairRun::FieldText(const TFieldDescriptor& f, const uint8_t* data, std::string& text) {
  text.clear();
  const size_t offset = f.Offset;
  if (offset + 1 + f.DataSize > record_size_ || data[offset] == 0) return false;
  const uint8_t* value = data + offset + 1;
  if (f.DataType == kFieldString && f.SubType != kSubTypeWideChar) {
    const char* chars = reinterpret_cast<const char*>(value);
    text.assign(chars, strnlen(chars, f.DataSize));
    return true;
  }
  if (f.DataType != kFieldBlob || f.SubType != kSubTypeMemo) return false;
  const uint32_t first = BlobFirstBlock(value);
  if (first == 0) return false;
  std::unique_ptr<TBlockPin> pin;
  const TBlobBlockSource source = [&](uint32_t block, uint32_t) -> const TBlobBlock& {
    pin = std::make_unique<TBlockPin>(table_, block);
    return pin->Block();
  };
  if (ReadBlobChain(first, BlobOwner(value), static_cast<int32_t>(blob_block_count_), source,
                    blob_bytes_, name_) != TBlobChainRead::kComplete) {
    return false;
  }
  pin.reset();
  if (f.Compression != 0 && !blob_bytes_.empty()) {
    std::vector<uint8_t> plain;
    table_.Engine().DecompressBuffer(blob_bytes_.data(), blob_bytes_.size(), plain);
    blob_bytes_.swap(plain);
  }
  text.assign(reinterpret_cast<const char*>(blob_bytes_.data()), blob_bytes_.size());
  return true;
}

bool TRepairRun::RecordWords(int32_t n, const uint8_t* data, uint32_t id, bool insert) {
  const TIndexDescriptor& desc = table_.IndexFile().Image().GetIndexDesc(kTextIndexSlot);
  const TDataEngine& engine = table_.Engine();
  const LocaleID locale = table_.GetLocaleID();
  const auto compare = [locale](std::string_view a, std::string_view b) {
    return CompareTextLocale(locale, a, b, true);
  };
  std::string text;
  std::string storage;
  uint8_t key[kTextIndexKeySize];
  for (int i = 0; i < kMaxIndexKeyFields && desc.FieldNumbers[i] != 0; ++i) {
    const int number = desc.FieldNumbers[i];
    const TFieldDescriptor* f = table_.GetFieldDescriptor(number);
    if (f == nullptr || !FieldText(*f, data, text)) continue;
    const std::string_view field_name = f->Name.View();
    const std::string_view filtered = engine.DoTextIndexFilter(name_, field_name, text, storage);
    TTextIndexWordList words(compare);
    engine.SplitTextIndexWords(name_, field_name, false, false, text_params_.include,
                               text_params_.space, words, filtered);
    for (const TTextIndexWord& word : words) {
      const bool stop =
          std::any_of(text_params_.stop_words.begin(), text_params_.stop_words.end(),
                      [&](const std::string& s) { return compare(s, word.word) == 0; });
      if (stop) continue;
      BuildTextIndexKey(number, word.word, id, locale, key);
      if (insert) {
        if (!tree_->KeyExists(text_layout_, key)) tree_->InsertKey(text_layout_, key, n);
      } else if (!tree_->KeyLeadsToRecord(text_layout_, key, n)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool RepairTable(TDataTable& table, const TRepairOptions& options,
                 const TRepairCallbacks& callbacks) {
  if (!callbacks.RecordHash) throw std::invalid_argument("RepairTable needs the record hash");
  TRepairRun run(table, options, callbacks);
  return run.Run();
}

namespace {

// Whether the index file of the closed table was made anew.
bool SalvageIndexFile(TDataDirectory* directory, std::string_view name) {
  if (directory->FindOpenTable(directory->TableNameOf(name)) != nullptr) return false;
  TDataTable table(directory);
  table.SetTableName(directory->TableNameOf(name));
  table.Exclusive = true;
  try {
    return table.SalvageIndexFile();
  } catch (const EMOVARIEngineError&) {
    return false;
  }
}

}  // namespace

// ---- The cursor's entry -------------------------------------------------------------

bool TDataCursor::RepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                              bool force_index_rebuild) {
  return access_->RepairTable(verify, allow_foreign_blob_owners, undelete, force_index_rebuild);
}

bool TLocalCursorAccess::RepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                                     bool force_index_rebuild) {
  return cursor_.LocalRepairTable(verify, allow_foreign_blob_owners, undelete, force_index_rebuild);
}

bool TDataCursor::LocalRepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                                   bool force_index_rebuild) {
  const bool opened_here = !open_;
  // A damaged counter or free pointer in a header is the run's to report
  // and mend, not a reason to refuse the table.
  const TMendableHeaderScope mendable;
  // Close forgets the callbacks; the caller's stay for its next run.
  const TLogCallback log = on_log_;
  const TStepProgressCallback steps = on_step_progress_;
  const bool repair_open = RepairOpen;
  if (opened_here) {
    if (!verify) CheckExclusive();
    RepairOpen = true;
    try {
      try {
        Open();
      } catch (const EMOVARIEngineError& e) {
        // An index header that cannot be read is made anew from the
        // definitions left in the file; the run then fills the indexes.
        if (verify || e.ErrorCode != MOVARI_HEADERCORRUPT ||
            !SalvageIndexFile(directory_, table_name_))
          throw;
        Open();
      }
    } catch (...) {
      RepairOpen = repair_open;
      throw;
    }
    RepairOpen = repair_open;
  } else if (!verify) {
    CheckExclusive();
  }
  if (!verify) CheckWritable();

  TRepairOptions options;
  options.Verify = verify;
  options.AllowForeignBlobOwners = allow_foreign_blob_owners;
  options.Undelete = undelete;
  options.ForceIndexRebuild = force_index_rebuild;
  options.IndexFileRecreated = table_->IndexRecreated();
  TRepairCallbacks callbacks;
  callbacks.RecordHash = [this](const uint8_t* record, uint8_t* digest) {
    ComputeRecordHash(record, digest);
  };
  callbacks.HeadersChecked = [this, verify]() {
    if (verify) return;
    LoadFieldDescriptors();
    AllocateBuffers();
  };
  callbacks.Log = [this](std::string_view line) { DoLog(line); };
  callbacks.StepProgress = [this](std::string_view step, int percent) {
    DoStepProgress(step, percent);
  };
  callbacks.ProgressStepPercent = GetProgressStepPercent();

  repairing_ = true;
  bool verdict = false;
  try {
    verdict = kt7::RepairTable(*table_, options, callbacks);
  } catch (...) {
    repairing_ = false;
    if (opened_here) {
      try {
        Close();
      } catch (...) {
      }
      on_log_ = log;
      on_step_progress_ = steps;
    }
    throw;
  }
  repairing_ = false;
  if (opened_here) {
    Close();
    on_log_ = log;
    on_step_progress_ = steps;
  } else {
    // The indexes and counts may have changed under the cursor.
    LoadIndexLayouts();
    Resynchronize();
  }
  return verdict;
}

}  // namespace kt7
