// Restructuring a table through a cursor: adding and deleting indexes,
// rewriting a table in index order (optimize), copying it, and altering its
// definitions while keeping its records.
//
// Every restructure keeps a way back until it has succeeded: index changes
// work on the live index file after copying it beside the table (".ibk"),
// and a rewrite builds a new table under a temporary name and only then
// moves the old files aside (".dbk", ".ibk", ".bbk"), under a marker that
// lets the next open finish a move a crash cut short. A build that the
// data-lost callback stops, or that fails, leaves the table as it was.
// Records found to be duplicates are removed only once the build has run to
// its end, so that a stop never leaves the data file changed under a
// restored index file.
//
// Relies on: the shared table's caches and index file copy, the index walker
// for keys, AppendRecord for the records of a new table, the BLOB file's
// chain primitives for copying BLOBs as stored.
// Must never: leave a record with only some of its keys, or delete the old
// files of a table before its new ones are complete.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/expr/value_conversion.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_builder.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"
#include "platform/core/format.h"

namespace kt7 {

std::string WorkFolderOf(TDataDirectory* directory) {
  return directory->Access().WorkFolder();
}

std::string LocalWorkFolderOf(TDataDirectory* directory) {
  if (directory->IsInMemory() || directory->Engine().CreateTempTablesInDatabase ||
      directory->Session() == nullptr) {
    return {};
  }
  // The session's private folder, or one it made for itself when none is set.
  const std::string folder = directory->Session()->GetResultDirectory();
  // A folder that cannot hold the work table, or is the table's own.
  if (folder.empty() || folder.back() != '\\' || folder.find('\n') != std::string::npos ||
      CompareNamesNoCase(folder, directory->Path()) == 0) {
    return {};
  }
  return folder;
}

void MoveFileToFolder(TFileRegistry& registry, const std::string& from, const std::string& to) {
  if (registry.RenameFile(from, false, to) == 0) return;
  // Another file system: a rename cannot cross it.
  TEngineFile source(from, false, &registry);
  TEngineFile target(to, false, &registry);
  if (target.Exists() || !source.Exists()) RaiseTableError(MOVARI_OSEACCES, to);
  source.Exclusive = true;
  source.Open();
  try {
    target.Exclusive = true;
    target.CreateFile();
    try {
      const int64_t size = source.GetSize();
      std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, 65536)));
      for (int64_t at = 0; at < size;) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(size - at, 65536));
        source.Seek(0, at);
        source.Read(chunk.data(), count, false);
        target.Seek(0, at);
        target.Write(chunk.data(), count);
        at += count;
      }
      target.Flush();
    } catch (...) {
      target.Close();
      target.Delete();
      throw;
    }
    target.Close();
  } catch (...) {
    source.Close();
    throw;
  }
  source.Close();
  source.Delete();
}

namespace {

constexpr int kStaleRetries = 8;
// An index tree deeper than this is damaged.
constexpr int kMaxFreeDepth = 64;

// Percent progress reported in steps of at least the session's percent.
class ProgressSteps {
 public:
  ProgressSteps(TDataCursor& cursor, bool enabled)
      : cursor_(cursor), step_(std::max(1, cursor.GetProgressStepPercent())), enabled_(enabled) {}
  void Report(int percent) {
    if (!enabled_ || percent < last_ + step_) return;
    last_ = percent;
    cursor_.DoProgress(percent);
  }
  void Finish() {
    if (enabled_ && last_ != 100) {
      last_ = 100;
      cursor_.DoProgress(100);
    }
  }

 private:
  TDataCursor& cursor_;
  int step_;
  bool enabled_;
  int last_ = 0;
};

int TruncPercent(int64_t done, int64_t total) {
  return total <= 0 ? 100 : static_cast<int>(done * 100 / total);
}

int RoundPercent(int64_t done, int64_t total) {
  return total <= 0 ? 100 : static_cast<int>(std::lround(static_cast<double>(done) * 100 / total));
}

// ---- The new table of a copy -------------------------------------------------------------------

// The source table's definitions with the fields and indexes the copy gets.
TCreateTableParams CopyTableParams(TDataCursor& source, TDataTable& table,
                                   const TTextIndexParams& text_params,
                                   std::span<const TFieldDescriptor> fields,
                                   std::span<const TIndexDescriptor> indexes,
                                   const TIndexDescriptor& text_index) {
  TCreateTableParams params;
  params.Locale = source.GetLocaleID();
  params.UserMajorVersion = source.GetUserMajorVersion();
  params.UserMinorVersion = source.GetUserMinorVersion();
  params.Fields = fields;
  params.Indexes = indexes;
  params.TextIndex = &text_index;
  params.ReplaceExisting = true;
  params.StopWords = &text_params.stop_words;
  params.SpaceChars = &text_params.space;
  params.IncludeChars = &text_params.include;
  params.LastAutoInc = table.GetLastAutoInc();
  params.BlobBlockSize = source.GetBlobBlockSize();
  params.IndexPageSize = source.GetIndexPageSize();
  params.Description = source.GetTableDescription();
  params.Encrypted = table.IsEncrypted();
  params.Password = table.GetPasswordText();
  return params;
}

// A table's own definitions, held where the create parameters that point
// into them can use them: a copy of the table as it stands.
struct TOwnDefinition {
  TOwnDefinition(TDataCursor& cursor, TDataTable& table, std::span<const TFieldDescriptor> own,
                 const TTextIndexParams& text_params)
      : text(table.GetIndexDescriptor(kTextIndexSlot)), fields(own.begin(), own.end()) {
    for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot)
      indexes.push_back(table.GetIndexDescriptor(slot));
    params = CopyTableParams(cursor, table, text_params, fields, indexes, text);
  }
  TOwnDefinition(const TOwnDefinition&) = delete;
  TOwnDefinition& operator=(const TOwnDefinition&) = delete;

  std::vector<TIndexDescriptor> indexes;
  TIndexDescriptor text;
  std::vector<TFieldDescriptor> fields;
  TCreateTableParams params;
};

// The last scratch table this thread named in a live table's marker: the
// marker goes with the scratch table when the rewrite fails.
struct TMarkedScratch {
  TDataDirectory* directory = nullptr;
  std::string live;
  std::string scratch;
};
thread_local TMarkedScratch t_marked_scratch;

// Created and opened exclusively, in physical order, to take records as they
// are: their IDs kept, no triggers. An empty display name shows the name.
// The rewrite of a table of `live_directory` (by default the same one) may be
// made in another directory, its work directory.
TDataCursor* CreateCopyTarget(TDataDirectory* directory, std::string_view name,
                              std::string_view display_name, const TCreateTableParams& params,
                              TDataDirectory* live_directory = nullptr) {
  if (live_directory == nullptr) live_directory = directory;
  // The rewrite of a table open here is named by that table's marker before
  // it exists, so that a crash leaves no scratch files behind.
  if (!display_name.empty()) {
    if (TDataTable* live =
            live_directory->FindOpenTable(live_directory->TableNameOf(display_name))) {
      live->MarkScratchTable(name, directory == live_directory ? "" : directory->Path());
      t_marked_scratch = {live_directory, live->GetTableName(), std::string(name)};
    }
  }
  TDataCursor* target = TDataCursor::Create(directory);
  try {
    target->SetTableName(name);
    target->SetDisplayTableName(display_name);
    target->Exclusive = true;
    target->CreateTable(params);
    target->KeepRecordIDs = true;
    target->NoTriggers = true;
    target->OpenInPhysicalOrder = true;
    target->Open();
  } catch (...) {
    TDataCursor::Free(target);
    throw;
  }
  return target;
}

// Deletes the new table of a rewrite that failed, without writing what its
// caches still hold: a write failing again (a full disk) would keep the table
// open and its files in place.
void DeleteDiscardedTable(TDataDirectory* directory, std::string_view name,
                          TDataDirectory* live_directory = nullptr) {
  if (live_directory == nullptr) live_directory = directory;
  try {
    if (TDataTable* open = directory->FindOpenTable(directory->TableNameOf(name)))
      open->DropBuffers(false, false, false);
    directory->DeleteTable(name);
  } catch (...) {
  }
  // Moved beside the live table already, in part or whole.
  if (live_directory != directory) {
    try {
      live_directory->DeleteTable(name);
    } catch (...) {
    }
  }
  directory = live_directory;
  // Never swapped in: the live table's unfinished marker names only it.
  TMarkedScratch marked = std::exchange(t_marked_scratch, {});
  if (marked.directory != directory || marked.scratch != name) return;
  try {
    TDataTable* live = directory->FindOpenTable(marked.live);
    if (live != nullptr) {
      live->FinishInterruptedReplace();
    } else {
      TDataTable closed(directory);
      closed.SetTableName(marked.live);
      closed.FinishInterruptedReplace();
    }
  } catch (...) {
  }
}

// The copy goes on numbering where the source stopped.
void FinishCopy(TDataTable& source, TDataTable& copy) {
  copy.SetLastAutoInc(source.GetLastAutoInc());
  copy.SetLastRecordID(source.GetLastRecordID());
  copy.FlushBuffers(false, true, false, true, true);
}

// The rewrite `temp` becomes the table `name`, the old files its backup
// files (keep_backup) or gone, such that a crash at any point leaves the
// table openable as the one or the other. Both tables are closed.
void SwapInRewrite(TDataDirectory* directory, std::string_view name, std::string_view temp,
                   bool keep_backup) {
  for (const std::string_view table : {name, temp}) {
    if (directory->FindOpenTable(directory->TableNameOf(table)) != nullptr)
      RaiseTableError(MOVARI_OSEACCES, std::string(table));
  }
  TDataTable table(directory);
  table.SetTableName(directory->TableNameOf(name));
  table.ReplaceFilesWith(temp, keep_backup);
}

// ---- BLOBs copied as stored (compressed bytes stay compressed) --------------------------------

void ReadStoredBlob(TDataTable& table, TDataCursor* cursor, uint32_t first, uint32_t id,
                    std::vector<uint8_t>& data) {
  data.clear();
  if (first == 0) return;
  TBlock* held = nullptr;
  auto release = [&] {
    if (held != nullptr) table.ReleaseBlobBlock(std::exchange(held, nullptr));
  };
  const TBlobBlockSource source = [&](uint32_t block, uint32_t read_ahead) -> const TBlobBlock& {
    release();
    TBlock* got = nullptr;
    for (int tries = 0; !table.GetBlobBlock(cursor, static_cast<int32_t>(block), read_ahead > 1,
                                            kReadForward, got);) {
      if (++tries > kStaleRetries) RaiseTableError(MOVARI_MEMOCORRUPT, table.GetTableName());
    }
    held = got;
    return got->Block();
  };
  try {
    const TBlobChainRead read = ReadBlobChain(first, id, table.BlobFile().Image().BlockCount(),
                                              source, data, table.GetTableName());
    // The table is held exclusively: nobody rewrites a BLOB under us.
    if (read != TBlobChainRead::kComplete)
      RaiseTableError(MOVARI_MEMOCORRUPT, table.GetTableName());
  } catch (...) {
    release();
    throw;
  }
  release();
}

// Writes data as a new chain of the target table and stores its first block
// and identifier in value (the 8 bytes behind the field's null flag).
void WriteStoredBlob(TDataTable& table, TDataCursor* cursor, std::span<const uint8_t> data,
                     uint8_t* value) {
  std::memset(value, 0, 8);
  if (data.empty()) return;
  const std::string name = table.GetTableName();
  TBlobFileImage& image = table.BlobFile().Image();
  const uint32_t id = table.NextBlobCounter();
  TBlock* previous = nullptr;
  uint32_t previous_number = 0;
  uint32_t first = 0;
  try {
    for (size_t at = 0; at < data.size();) {
      const int32_t number = BlobBlockToAllocate(image);
      TBlock* block = nullptr;
      for (int tries = 0; !table.GetBlobBlock(cursor, number, false, kReadForward, block);) {
        if (++tries > kStaleRetries) RaiseTableError(MOVARI_MEMOCORRUPT, name);
      }
      TBlobBlock& b = block->Block();
      try {
        TakeAllocatedBlobBlock(image, b, number, name);
      } catch (...) {
        table.ReleaseBlobBlock(block);
        throw;
      }
      const int count = static_cast<int>(std::min<size_t>(b.Capacity(), data.size() - at));
      b.WriteBytes(0, count, data.data() + at, name);
      b.SetPrevBlock(previous_number);
      b.SetNextBlock(0);
      b.SetBlobID(id);
      if (first == 0) {
        first = static_cast<uint32_t>(number);
        b.SetBlobLength(static_cast<uint32_t>(data.size()));
      }
      block->SetDirty(true);
      if (previous != nullptr) {
        previous->Block().SetNextBlock(static_cast<uint32_t>(number));
        previous->SetDirty(true);
        table.ReleaseBlobBlock(previous);
      }
      previous = block;
      previous_number = static_cast<uint32_t>(number);
      at += static_cast<size_t>(count);
    }
  } catch (...) {
    if (previous != nullptr) table.ReleaseBlobBlock(previous);
    throw;
  }
  if (previous != nullptr) table.ReleaseBlobBlock(previous);
  WriteLE<uint32_t>(value, first);
  WriteLE<uint32_t>(value + 4, id);
}

// Copies each BLOB the record refers to into the target table; record is the
// new image whose BLOB fields still hold the source's references.
void CopyRecordBlobs(TDataTable& source, TDataCursor* source_cursor, TDataTable& target,
                     TDataCursor* target_cursor, std::span<const TFieldDescriptor> source_fields,
                     std::span<const TFieldDescriptor> target_fields, const uint8_t* source_record,
                     uint8_t* target_record, std::vector<uint8_t>& scratch) {
  for (size_t i = 0; i < source_fields.size() && i < target_fields.size(); ++i) {
    const TFieldDescriptor& from = source_fields[i];
    if (from.DataType != kFieldBlob || from.Computed != 0) continue;
    const uint8_t* slot = source_record + from.Offset;
    uint8_t* to = target_record + target_fields[i].Offset;
    if (slot[0] == 0) continue;
    ReadStoredBlob(source, source_cursor, ReadLE<uint32_t>(slot + 1), ReadLE<uint32_t>(slot + 5),
                   scratch);
    WriteStoredBlob(target, target_cursor, scratch, to + 1);
  }
}

// Whether two field definitions store values alike (the field number is
// compared by the caller, who knows where the field lands).
bool SameFieldDefinition(const TFieldDescriptor& a, const TFieldDescriptor& b) {
  const bool a_auto = a.DataType == kFieldInteger && a.SubType == kSubTypeAutoInc;
  const bool b_auto = b.DataType == kFieldInteger && b.SubType == kSubTypeAutoInc;
  return a.DataType == b.DataType && a_auto == b_auto && a.DataSize == b.DataSize &&
         a.DataScale == b.DataScale && a.Required == b.Required && a.CharCase == b.CharCase &&
         a.Compression == b.Compression && SameText(a.MinValue.View(), b.MinValue.View()) &&
         SameText(a.MaxValue.View(), b.MaxValue.View()) &&
         SameText(a.DefaultValue.View(), b.DefaultValue.View());
}

bool SameIndexDefinition(const TIndexDescriptor& a, const TIndexDescriptor& b) {
  if (a.KeySize != b.KeySize || a.FieldCount != b.FieldCount ||
      a.CaseInsensitive != b.CaseInsensitive || a.Unique != b.Unique ||
      a.Compression != b.Compression || a.TextIndex != b.TextIndex) {
    return false;
  }
  for (int i = 0; i < a.FieldCount && i < kMaxIndexKeyFields; ++i) {
    if (a.FieldNumbers[i] != b.FieldNumbers[i] || a.FieldDescending[i] != b.FieldDescending[i])
      return false;
  }
  return true;
}

// A free table name of the directory, for a scratch table.
std::string ScratchTableName(TDataDirectory* directory, std::string_view data_extension) {
  return RemoveFileExtension(directory->GetTempTableName(), data_extension);
}

// The directory a rewrite of a table of `live` builds its work table in, open
// while this lives: `live` itself, or one of its session's private folder on
// the same file registry.
class TWorkDirectory {
 public:
  explicit TWorkDirectory(TDataDirectory* live) : live_(live) {
    const std::string folder = WorkFolderOf(live);
    if (!folder.empty())
      own_ = std::make_unique<TDataDirectory>(live->Session(), folder, folder, &live->Registry());
  }
  TWorkDirectory(const TWorkDirectory&) = delete;
  TWorkDirectory& operator=(const TWorkDirectory&) = delete;

  TDataDirectory* Get() const { return own_ ? own_.get() : live_; }
  bool Separate() const { return own_ != nullptr; }

  // A scratch table name free in both folders, without extension.
  std::string ScratchName() const {
    const std::string& extension = live_->Engine().TableDataExtension;
    const std::string base = ScratchTableName(live_, extension);
    if (!own_) return base;
    for (int n = 0;; ++n) {
      const std::string name = n == 0 ? base : base + "w" + std::to_string(n);
      if (!live_->Registry().FileExists(live_->Path() + name + extension, false) &&
          !own_->Registry().FileExists(own_->Path() + name + extension, false)) {
        // Built in the work folder and moved in: a scratch table in both.
        TCommitJournal::NoteScratchTable(own_->Path() + name + extension);
        TCommitJournal::NoteScratchTable(live_->Path() + name + extension);
        return name;
      }
    }
  }

  // Brings the closed work table `name` beside the live table under the same
  // name, where the replacement takes it from.
  void MoveIn(std::string_view name) const {
    if (!own_) return;
    const TDataEngine& engine = live_->Engine();
    for (const std::string* extension :
         {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension}) {
      const std::string from = own_->Path() + std::string(name) + *extension;
      if (!live_->Registry().FileExists(from, false)) continue;
      MoveFileToFolder(live_->Registry(), from, live_->Path() + std::string(name) + *extension);
    }
  }

 private:
  TDataDirectory* live_;
  std::unique_ptr<TDataDirectory> own_;
};

// Fills the empty index of `layout` bottom-up from the sorted keys. In a
// unique index only the first record of equal keys gets its key; the
// others are returned, in key order.
std::vector<int32_t> FillIndexKeepingFirst(TIndexBTree& tree, const TIndexLayout& layout,
                                           TSortedKeyRuns& keys) {
  keys.Finish();
  std::vector<int32_t> left_out;
  std::vector<uint8_t> previous(static_cast<size_t>(std::max(layout.key_size, 1)));
  bool first = true;
  tree.BuildFromSorted(layout, [&](const uint8_t*& key, int32_t& record) {
    for (;;) {
      if (!keys.Next(key, record)) return false;
      if (!layout.unique) return true;
      if (!first && CompareKeys(layout, previous.data(), key, layout.key_size) == 0) {
        left_out.push_back(record);
        continue;
      }
      std::memcpy(previous.data(), key, static_cast<size_t>(layout.key_size));
      first = false;
      return true;
    }
  });
  return left_out;
}

int KeyFieldCount(const TIndexDescriptor& desc) {
  int count = 0;
  while (count < kMaxIndexKeyFields && desc.FieldNumbers[count] != 0) ++count;
  return count;
}

}  // namespace

// ---- Common steps -----------------------------------------------------------------------------

void TDataCursor::CheckMaintenanceTable() const {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  CheckExclusive();
  CheckWritable();
}

bool TDataCursor::ReadRawRecord(int32_t number, std::vector<uint8_t>& image) {
  TRecord* buffer = nullptr;
  for (int tries = 0; !table_->GetRecordBuffer(this, number, true, kReadForward, buffer);) {
    if (++tries > kStaleRetries) RaiseCursorError(MOVARI_FILECORRUPT);
  }
  const size_t size = static_cast<size_t>(table_->GetRecordSize());
  image.resize(std::max(size, static_cast<size_t>(record_size_)));
  std::fill(image.begin(), image.end(), uint8_t{0});
  std::memcpy(image.data(), buffer->Data(), std::min<size_t>(buffer->Size(), size));
  table_->ReleaseRecordBuffer(buffer);
  return !IsDeletedRecord(image.data());
}

void TDataCursor::ResetAfterIndexChange(int previous_index) {
  LoadIndexLayouts();
  ClearRange();
  const int count = GetIndexCount();
  int wanted = previous_index;
  if (wanted != kPhysicalOrder && (wanted < 0 || wanted > count)) wanted = kPrimaryIndexSlot;
  // The descriptor may have changed under the same number.
  nav_.layout.number = kNoIndexSelected;
  SelectIndex(wanted);
  UpdateFilteredFlag();
  SaveTableChangeCounters();
  ReadStep step(*this);
  RefreshRangeAndFilter();
  MoveToBeginning();
}

// ---- Adding indexes ---------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(const TIndexDescriptor& desc, bool remove_duplicates,
                                  bool option1, bool option2) {
  remote_.index_option1 = option1;
  remote_.index_option2 = option2;
  AddIndex(desc, true, remove_duplicates);
}

void TDataCursor::AddSecondaryIndex(const TIndexDescriptor& desc, bool remove_duplicates,
                                    bool option1, bool option2) {
  remote_.index_option1 = option1;
  remote_.index_option2 = option2;
  AddIndex(desc, false, remove_duplicates);
}

void TDataCursor::AddIndex(const TIndexDescriptor& given, bool primary, bool remove_duplicates) {
  CommitBeforeStructureChange();
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  CheckExclusive();
  CheckWritable();
  const std::string name = GetDisplayTableName();
  const std::span<const TFieldDescriptor> fields = table_->DataFile().Image().Fields();

  TIndexDescriptor desc = given;
  if (primary) {
    desc.Name.Assign({});
    desc.Unique = 1;
  }
  desc.FieldCount = static_cast<uint8_t>(KeyFieldCount(desc));
  // A BLOB has no key: it is named as the invalid field, not taken for a
  // key of invalid size.
  for (int i = 0; i < std::min<int>(desc.FieldCount, kMaxIndexKeyFields); ++i) {
    for (const TFieldDescriptor& f : fields) {
      if (f.FieldNumber != desc.FieldNumbers[i] || f.DataType != kFieldBlob) continue;
      RaiseError(MOVARI_SEARCHCOLREQD,
                 ErrorContext{.database_name = GetDatabaseName(),
                              .table_name = name,
                              .field_name = std::string(f.Name.View()),
                              .index_name = primary ? "Primary" : std::string(desc.Name.View())});
    }
  }
  CheckIndexKeySize(desc, primary ? kPrimaryIndexSlot : 1, fields, GetIndexPageSize(), name);
  desc.KeySize = static_cast<uint16_t>(ComputeIndexKeySize(desc, fields));
  desc.TextIndex = 0;
  access_->AddIndex(desc, primary, remove_duplicates);
}

void TLocalCursorAccess::AddIndex(const TIndexDescriptor& desc, bool primary,
                                  bool remove_duplicates) {
  cursor_.LocalAddIndex(desc, primary, remove_duplicates);
}

void TDataCursor::LocalAddIndex(const TIndexDescriptor& desc, bool primary,
                                bool remove_duplicates) {
  const std::string name = GetDisplayTableName();
  const int previous = nav_.layout.number;
  // Only a unique index can cost records (its duplicates): then the data
  // and BLOB files change too.
  const TDataTable::TChangeCopies copies = table_->BeginUndoableChange(
      ScratchTableName(directory_, Engine().TableDataExtension), desc.Unique != 0);
  bool proceed = true;
  try {
    if (primary) {
      table_->AddPrimaryIndexDescriptor(desc);
    } else {
      table_->AddSecondaryIndexDescriptor(desc);
    }
    const int slot = primary ? kPrimaryIndexSlot : GetIndexCount();
    LoadIndexLayouts();
    const TIndexLayout layout = layouts_[static_cast<size_t>(slot)];
    std::vector<uint8_t> image;
    std::vector<uint8_t> key(static_cast<size_t>(std::max(layout.key_size, 1)));
    const int32_t physical = GetPhysicalRecordCount();

    // The keys are sorted and the index filled bottom-up. Of equal keys in a
    // unique index the first record's stays, as record-by-record inserts
    // keep it; the others are the duplicates.
    std::vector<int32_t> refused;  // records whose key could not be made
    TSortedKeyRuns keys(layout);
    for (int32_t n = 1; n <= physical; ++n) {
      if (!ReadRawRecord(n, image)) continue;
      try {
        kt7::BuildKeyFromRecord(layout, image.data(), key.data());
      } catch (const std::exception&) {
        refused.push_back(n);
        continue;
      }
      keys.Add(key.data(), n);
    }
    std::vector<int32_t> equal = FillIndexKeepingFirst(*tree_, layout, keys);

    // The data-lost questions then come in record order, as the inserts
    // met them, each with its progress.
    std::sort(equal.begin(), equal.end());
    std::string duplicate_message;
    if (!equal.empty()) {
      try {
        RaiseDuplicateKey(layout, name);
      } catch (const std::exception& e) {
        duplicate_message = e.what();
      }
    }
    std::vector<int32_t> duplicates;
    bool stop_asking = false;
    ProgressSteps progress(*this, true);
    auto next_equal = equal.begin();
    auto next_refused = refused.begin();
    for (int32_t n = 1; proceed && n <= physical; ++n) {
      if (next_equal != equal.end() && *next_equal == n) {
        ++next_equal;
        if (remove_duplicates) {
          duplicates.push_back(n);
        } else {
          if (!stop_asking) {
            DoDataLost(kDataLostDuplicateKey, duplicate_message, stop_asking, proceed);
          }
          if (proceed) duplicates.push_back(n);
        }
      } else if (next_refused != refused.end() && *next_refused == n) {
        ++next_refused;
        DoDataLost(kDataLostAnyError, {}, stop_asking, proceed);
      }
      progress.Report(TruncPercent(n, physical));
    }
    if (proceed) {
      progress.Finish();
      for (const int32_t record : duplicates)
        RemoveRecordFromIndexes(record, [slot](int s) { return s == slot; });
      table_->FlushBuffers(false, true, false, true, true);
      table_->EndUndoableChange(copies, false);
    }
  } catch (...) {
    try {
      table_->DropBuffers(false, true, true);
      table_->UndoChange(copies);
      ResetAfterIndexChange(previous);
    } catch (...) {
    }
    throw;
  }
  if (!proceed) {
    table_->DropBuffers(false, true, true);
    table_->UndoChange(copies);
  }
  ResetAfterIndexChange(previous);
}

void TDataCursor::RemoveRecordFromIndexes(int32_t number,
                                          const std::function<bool(int)>& skip_slot) {
  std::vector<uint8_t> image;
  if (!ReadRawRecord(number, image)) return;
  const int count = GetIndexCount();
  for (int slot = 0; slot <= count; ++slot) {
    if (skip_slot && skip_slot(slot)) continue;
    const TIndexLayout& layout = IndexLayout(slot);
    kt7::BuildKeyFromRecord(layout, image.data(), nav_.record_key.data());
    tree_->DeleteKey(layout, nav_.record_key.data());
  }
  DecrementTableRecordCount();
  if (!(skip_slot && skip_slot(kTextIndexSlot)))
    UpdateRecordTextWords(number, image.data(), nullptr);
  const bool blobs = table_->HasBlobFields();
  if (blobs) FreeRecordBlobs(image.data());
  TRecord* buffer = nullptr;
  for (int tries = 0; !table_->GetRecordBuffer(this, number, false, 0, buffer);) {
    if (++tries > kStaleRetries) RaiseCursorError(MOVARI_FILECORRUPT);
  }
  if (blobs) {
    ForgetRecordBlobs(buffer->Data());
    FreeAllBlobs(false);
  }
  FreeRecord(buffer);
  table_->ReleaseRecordBuffer(buffer);
}

// ---- Deleting indexes -------------------------------------------------------------------------

void TDataCursor::SetIndexCount(int count) {
  table_->SetIndexCount(count);
}

void TDataCursor::DeleteIndex(std::string_view name) {
  CheckMaintenanceTable();
  const std::string wanted = Trim(name);
  const int count = GetIndexCount();
  int found = -1;
  for (int slot = 0; slot <= count && found < 0; ++slot) {
    if (CompareNamesNoCase(Trim(table_->GetIndexDescriptor(slot).Name.View()), wanted) == 0)
      found = slot;
  }
  if (found < 0) {
    RaiseError(MOVARI_INVALIDINDEXNAME, ErrorContext{.database_name = GetDatabaseName(),
                                                     .table_name = GetDisplayTableName(),
                                                     .index_name = std::string(name)});
  }
  access_->DeleteIndexes(found, found, wanted, false);
}

void TDataCursor::DeleteAllIndexes() {
  CheckMaintenanceTable();
  access_->DeleteIndexes(kPrimaryIndexSlot, GetIndexCount(), {}, true);
}

void TLocalCursorAccess::DeleteIndexes(int first, int last, std::string_view /*name*/,
                                       bool /*all*/) {
  cursor_.RemoveIndexSlots(first, last);
}

// Highest slot first; on every path the cursor ends on the primary index.
void TDataCursor::RemoveIndexSlots(int first, int last) {
  ClearRange();
  // The index file changes in place (and dropping the primary index
  // rebuilds the RecordID index there): a copy of it is kept aside until the
  // change is on the disk, for a failure (a full disk) or a crash to undo it.
  const TDataTable::TChangeCopies copies =
      table_->BeginUndoableChange(ScratchTableName(directory_, Engine().TableDataExtension), false);
  try {
    for (int slot = last; slot >= first; --slot) RemoveIndex(slot, true, true);
    table_->FlushBuffers(false, true, false, true, true);
    table_->EndUndoableChange(copies, false);
  } catch (...) {
    try {
      table_->DropBuffers(false, true, true);
      table_->UndoChange(copies);
    } catch (...) {
    }
    try {
      ResetAfterIndexChange(kPrimaryIndexSlot);
    } catch (...) {
    }
    throw;
  }
  ResetAfterIndexChange(kPrimaryIndexSlot);
}

void TDataCursor::RemoveIndex(int number, bool remove_descriptor, bool rebuild) {
  TIndexFileImage& image = table_->IndexFile().Image();
  const bool was_default = image.IsDefaultPrimaryIndex();
  if (!(number == kPrimaryIndexSlot && was_default)) {
    const uint32_t root = table_->GetRootPageNumber(number);
    if (root > 0) FreeIndexPages(number, root, 0);
  }
  image.DeleteIndex(number, remove_descriptor && number != kPrimaryIndexSlot);
  LoadIndexLayouts();
  if (number == kPrimaryIndexSlot && !was_default && rebuild) RebuildPrimaryIndex();
}

// Children first, in entry order; then the page itself joins the free chain.
void TDataCursor::FreeIndexPages(int slot, uint32_t page, int depth) {
  TIndexFileImage& image = table_->IndexFile().Image();
  if (depth > kMaxFreeDepth || page == 0 || !image.IsValidPagePointer(page))
    RaiseCursorError(MOVARI_INDEXCORRUPT);
  auto fetch = [&]() {
    TPage* buffer = nullptr;
    for (int tries = 0; !table_->GetIndexPage(this, static_cast<uint8_t>(slot), page, buffer);) {
      if (++tries > kStaleRetries) RaiseCursorError(MOVARI_INDEXCORRUPT);
    }
    return buffer;
  };
  std::vector<uint32_t> children;
  TPage* buffer = fetch();
  const TIndexPage& p = buffer->Page();
  if (p.IsInterior()) {
    children.reserve(static_cast<size_t>(p.GetEntryCount()));
    for (int i = 1; i <= p.GetEntryCount(); ++i)  // entries count from 1
      children.push_back(static_cast<uint32_t>(p.GetEntryPointer(i)));
  }
  table_->ReleaseIndexPage(buffer);
  for (const uint32_t child : children) FreeIndexPages(slot, child, depth + 1);
  buffer = fetch();
  FreeIndexPage(image, buffer->Page(), page);
  buffer->SetDirty(true);
  table_->ReleaseIndexPage(buffer);
}

void TDataCursor::RebuildPrimaryIndex() {
  LoadIndexLayouts();
  const TIndexLayout& primary = layouts_[kPrimaryIndexSlot];
  SetTableRecordCount(0);
  std::vector<uint8_t> image;
  TSortedKeyRuns keys(primary);
  for (int32_t n = 1; n <= GetPhysicalRecordCount(); ++n) {
    if (!ReadRawRecord(n, image)) continue;
    IncrementTableRecordCount();
    kt7::BuildKeyFromRecord(primary, image.data(), nav_.record_key.data());
    keys.Add(nav_.record_key.data(), n);
  }
  // Every key goes in, equal ones too, as the inserts put them.
  keys.Finish();
  tree_->BuildFromSorted(
      primary, [&](const uint8_t*& key, int32_t& record) { return keys.Next(key, record); });
}

// ---- Bulk filling with deferred keys -----------------------------------------------------------

bool TDataCursor::DeferIndexKeys(bool all_indexes) {
  deferred_keys_.clear();
  // The deferred keys go into the table's own index file at the build.
  if (!open_ || !access_->ReadsFiles() || !Exclusive) return false;
  const int count = GetIndexCount();
  deferred_keys_.resize(static_cast<size_t>(count) + 1);
  // The sorters share the memory one rebuild may take.
  const size_t memory = std::max<size_t>(TSortedKeyRuns::kDefaultMemoryLimit / (count + 1), 1);
  bool any = false;
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexLayout& layout = IndexLayout(slot);
    // The active index takes its keys at once: an append positions on it.
    if ((layout.unique && !all_indexes) || slot == nav_.layout.number ||
        table_->GetRootPageNumber(slot) != 0) {
      continue;
    }
    deferred_keys_[static_cast<size_t>(slot)] = std::make_unique<TSortedKeyRuns>(layout, memory);
    any = true;
  }
  if (!any) deferred_keys_.clear();
  return any;
}

void TDataCursor::BuildDeferredIndexes() {
  std::vector<std::unique_ptr<TSortedKeyRuns>> keys = std::move(deferred_keys_);
  deferred_keys_.clear();
  if (keys.empty()) return;
  WriteStep write(*this);
  const std::string name = GetDisplayTableName();
  for (size_t slot = 0; slot < keys.size(); ++slot) {
    if (keys[slot] == nullptr) continue;
    FillIndexFromSorted(static_cast<int>(slot), *keys[slot], name);
    keys[slot].reset();
  }
  table_->FlushBuffers(false, true, false, true, true);
}

void TDataCursor::FillIndexFromSorted(int slot, TSortedKeyRuns& keys,
                                      const std::string& table_name) {
  const TIndexLayout& layout = IndexLayout(slot);
  if (table_->GetRootPageNumber(slot) == 0) {
    BuildIndexFromKeys(*tree_, layout, keys, table_name);
    return;
  }
  keys.Finish();
  const uint8_t* key = nullptr;
  int32_t record = 0;
  while (keys.Next(key, record)) tree_->InsertKey(layout, key, record);
}

// ---- Optimize and copy ------------------------------------------------------------------------

int32_t TDataCursor::OptimizeTable(std::string_view index_name, bool delete_old_table,
                                   bool report_progress) {
  CommitBeforeStructureChange();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  return access_->OptimizeTable(index_name, delete_old_table, report_progress);
}

int32_t TLocalCursorAccess::OptimizeTable(std::string_view index_name, bool delete_old_table,
                                          bool report_progress) {
  return cursor_.LocalOptimizeTable(index_name, delete_old_table, report_progress);
}

int32_t TDataCursor::LocalOptimizeTable(std::string_view index_name, bool delete_old_table,
                                        bool report_progress) {
  Open();
  TDataCursor* target = nullptr;
  std::string temp;
  bool swapping = false;
  int32_t written = 0;
  try {
    SetIndexName(index_name);
    LoadTextIndexParams();
    const TOwnDefinition own(*this, *table_, fields_, text_params_);
    const TCreateTableParams& params = own.params;

    temp = RemoveFileExtension(directory_->GetTempTableName(), Engine().TableDataExtension);
    {
      // The rewrite counts only once the swap has synced it whole; a sync
      // of the empty files now would only wait for the disk.
      const TTableSyncBatch unsynced;
      target = CreateCopyTarget(directory_, temp, GetDisplayTableName(), params);
    }
    // The source's unique indexes hold no duplicates: every key waits for
    // the bottom-up build.
    target->DeferIndexKeys(true);

    std::vector<uint8_t> record(static_cast<size_t>(record_size_));
    std::vector<uint8_t> copy(static_cast<size_t>(target->GetRecordSize()));
    std::vector<uint8_t> blob;
    const size_t stored = static_cast<size_t>(table_->GetRecordSize());
    const int32_t total = GetRecordCount();
    ProgressSteps progress(*this, report_progress);
    SetToBegin();
    while (GetNextRecord(record.data()) == kReadOK) {
      std::fill(copy.begin(), copy.end(), uint8_t{0});
      // The same definition stores every field at the same place.
      std::memcpy(copy.data(), record.data(), std::min(stored, copy.size()));
      if (table_->HasBlobFields()) {
        CopyRecordBlobs(*table_, this, *target->table_, target, fields_, target->fields_,
                        record.data(), copy.data(), blob);
      }
      target->AppendRecord(copy.data(), false, false, true, false, false);
      ++written;
      progress.Report(RoundPercent(written, total));
    }
    target->BuildDeferredIndexes();
    FinishCopy(*table_, *target->table_);
    Free(std::exchange(target, nullptr));
    Close();
    swapping = true;
    SwapInRewrite(directory_, table_name_, temp, !delete_old_table);
    // Within a replace batch the swap is only noted, and the batch makes it
    // durable with the others.
    if (TTableReplaceBatch::Active() == nullptr) SyncTableToDisk();
    progress.Finish();
  } catch (...) {
    // The source stays as it was. A new table that failed before the swap
    // goes; once the swap has begun, it may be the only whole copy.
    Free(target);
    try {
      Close();
    } catch (...) {
    }
    if (!swapping && !temp.empty()) DeleteDiscardedTable(directory_, temp);
    throw;
  }
  return written;
}

void TDataCursor::EmptyTableBehindMarker() {
  const TOwnDefinition own(*this, *table_, fields_, text_params_);
  const TCreateTableParams& params = own.params;
  const std::string temp = ScratchTableName(directory_, Engine().TableDataExtension);
  try {
    // The marker's write syncs the empty files.
    const TTableSyncBatch unsynced;
    TDataCursor* target = CreateCopyTarget(directory_, temp, GetDisplayTableName(), params);
    try {
      target->table_->FlushBuffers(false, true, false, true, true);
    } catch (...) {
      Free(target);
      throw;
    }
    Free(target);
  } catch (...) {
    DeleteDiscardedTable(directory_, temp);
    throw;
  }
  // The text index parameters lived in pages of the index file: they are
  // written anew before the emptied files count, never by a later write.
  table_->EmptyTableBehindMarker(temp, [this] { SaveTextIndexParams(); });
}

void TDataCursor::CopyTable(std::string_view destination, std::string_view new_name, uint8_t option,
                            bool copy_indexes) {
  CommitBeforeStructureChange();
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  access_->CopyTable(destination, new_name, option, copy_indexes);
}

// The option changes nothing in a copy made here (nor on the wire).
void TLocalCursorAccess::CopyTable(std::string_view destination, std::string_view new_name,
                                   uint8_t /*option*/, bool copy_indexes) {
  cursor_.LocalCopyTable(destination, new_name, copy_indexes);
}

void TDataCursor::LocalCopyTable(std::string_view destination, std::string_view new_name,
                                 bool copy_indexes) {
  std::string folder = Trim(destination);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::unique_ptr<TDataDirectory> own_directory;
  TDataDirectory* target_directory = directory_;
  if (!folder.empty()) {
    const bool memory = IsMemoryDatabaseName(folder);
    own_directory =
        std::make_unique<TDataDirectory>(GetSession(), memory ? "" : folder + "\\",
                                         memory ? "Memory" : folder, &directory_->Registry());
    target_directory = own_directory.get();
  }

  // Computed fields of a query result are left out: fields are renumbered.
  std::vector<TFieldDescriptor> fields;
  std::vector<int> source_index;  // cursor field position of each copied field
  std::vector<int> new_number(fields_.size() + 1, 0);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].Computed != 0) continue;
    TFieldDescriptor d = fields_[i];
    d.FieldNumber = static_cast<int16_t>(fields.size() + 1);
    new_number[i + 1] = d.FieldNumber;
    fields.push_back(d);
    source_index.push_back(static_cast<int>(i));
  }
  auto remap = [&](TIndexDescriptor& desc) {
    for (int k = 0; k < kMaxIndexKeyFields && desc.FieldNumbers[k] != 0; ++k) {
      const int number = desc.FieldNumbers[k];
      if (number < 0) continue;
      if (number > static_cast<int>(fields_.size()) || new_number[number] == 0) return false;
      desc.FieldNumbers[k] = static_cast<int16_t>(new_number[number]);
    }
    return true;
  };
  std::vector<TIndexDescriptor> indexes;
  TIndexDescriptor text = MakeEmptyTextIndex();
  if (copy_indexes) {
    for (int slot = 0; slot <= GetIndexCount(); ++slot) {
      TIndexDescriptor desc = table_->GetIndexDescriptor(slot);
      if (remap(desc)) {
        indexes.push_back(desc);
      } else if (slot == kPrimaryIndexSlot) {
        indexes.push_back(MakeDefaultPrimaryIndex());
      }
    }
    TIndexDescriptor desc = table_->GetIndexDescriptor(kTextIndexSlot);
    if (remap(desc)) text = desc;
  } else {
    indexes.push_back(MakeDefaultPrimaryIndex());
  }

  TDataCursor* target = nullptr;
  ReadLockTable();
  try {
    LoadTextIndexParams();
    const TCreateTableParams params =
        CopyTableParams(*this, *table_, text_params_, fields, indexes, text);
    target = CreateCopyTarget(target_directory, new_name, {}, params);

    std::vector<uint8_t> record(static_cast<size_t>(record_size_));
    std::vector<uint8_t> copy(static_cast<size_t>(target->GetRecordSize()));
    std::vector<uint8_t> blob;
    const std::span<const TFieldDescriptor> target_fields = target->FieldDescriptors();
    const int32_t total = GetRecordCount();
    int32_t written = 0;
    ProgressSteps progress(*this, true);
    SetToBegin();
    while (GetNextRecord(record.data()) == kReadOK) {
      if (IsDeletedRecord(record.data())) continue;
      target->InitNewRecord(copy.data());
      std::memcpy(copy.data(), record.data(), kRecordHeaderSize);
      kt7::SetRecordNumber(copy.data(), 0);
      for (size_t j = 0; j < source_index.size(); ++j) {
        const TFieldDescriptor& from = fields_[static_cast<size_t>(source_index[j])];
        const TFieldDescriptor& to = target_fields[j];
        const uint8_t* value = record.data() + from.Offset;
        uint8_t* slot = copy.data() + to.Offset;
        if (from.DataType == kFieldBlob) {
          slot[0] = 0;
          std::memset(slot + 1, 0, 8);
          if (value[0] == 0) continue;
          slot[0] = 1;
          ReadStoredBlob(*table_, this, ReadLE<uint32_t>(value + 1), ReadLE<uint32_t>(value + 5),
                         blob);
          WriteStoredBlob(*target->table_, target, blob, slot + 1);
          continue;
        }
        std::memcpy(slot, value, static_cast<size_t>(to.DataSize) + 1);
      }
      target->AppendRecord(copy.data(), false, false, true, false, false);
      ++written;
      progress.Report(RoundPercent(written, total));
    }
    progress.Finish();
    FinishCopy(*table_, *target->table_);
    Free(std::exchange(target, nullptr));
  } catch (...) {
    Free(target);
    try {
      ReadUnlockTable();
    } catch (...) {
    }
    throw;
  }
  ReadUnlockTable();
}

// ---- Alter table ------------------------------------------------------------------------------

void TDataCursor::AlterTable(const TAlterTableParams& params) {
  CommitBeforeStructureChange();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  const std::string name = GetDisplayTableName();

  // The checks of table creation, on copies renumbered to their positions.
  const std::string password = Trim(params.Password);
  const int secondary = params.Indexes.empty() ? 0 : static_cast<int>(params.Indexes.size()) - 1;
  const TTableSizes sizes =
      CheckTableOptions(params.Encrypted, password, params.Locale, params.Fields.size(),
                        params.IndexPageSize, false, secondary, params.BlobBlockSize);
  const uint32_t page_size = sizes.index_page_size;
  const uint32_t block_size = sizes.blob_block_size;

  std::vector<TFieldDescriptor> fields(params.Fields.begin(), params.Fields.end());
  std::vector<int> old_numbers(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    old_numbers[i] = fields[i].FieldNumber;
    const bool taken =
        old_numbers[i] > 0 &&
        std::find(old_numbers.begin(), old_numbers.begin() + static_cast<std::ptrdiff_t>(i),
                  old_numbers[i]) != old_numbers.begin() + static_cast<std::ptrdiff_t>(i);
    if (taken) RaiseFieldError(MOVARI_INVALIDFLDTYPE, std::string(fields[i].Name.View()));
    fields[i].FieldNumber = static_cast<int16_t>(i + 1);
  }
  CheckFieldDefinitions(fields, true, false, name);
  auto renumber = [&](TIndexDescriptor& desc) {
    for (int k = 0; k < kMaxIndexKeyFields && desc.FieldNumbers[k] != 0; ++k) {
      const int number = desc.FieldNumbers[k];
      if (number < 0) continue;
      const auto at = std::find(old_numbers.begin(), old_numbers.end(), number);
      if (at == old_numbers.end()) RaiseFieldError(MOVARI_OUTOFRANGE, std::to_string(number));
      desc.FieldNumbers[k] = static_cast<int16_t>(at - old_numbers.begin() + 1);
    }
  };
  std::array<TIndexDescriptor, kIndexSlotCount> slots{};
  for (int slot = 0; slot <= secondary && !params.Indexes.empty(); ++slot) {
    slots[static_cast<size_t>(slot)] = params.Indexes[static_cast<size_t>(slot)];
    renumber(slots[static_cast<size_t>(slot)]);
  }
  slots[kTextIndexSlot] = params.TextIndex != nullptr ? *params.TextIndex : MakeEmptyTextIndex();
  renumber(slots[kTextIndexSlot]);
  CheckIndexDefinitions(slots, secondary, fields, page_size, name);
  std::vector<TIndexDescriptor> indexes(slots.begin(), slots.begin() + secondary + 1);
  const TIndexDescriptor text_index = slots[kTextIndexSlot];
  access_->AlterTable(params, password, page_size, block_size, secondary, fields, old_numbers,
                      indexes, text_index);
}

void TLocalCursorAccess::AlterTable(const TAlterTableParams& params, std::string_view password,
                                    uint32_t page_size, uint32_t block_size, int secondary,
                                    std::vector<TFieldDescriptor>& fields,
                                    const std::vector<int>& old_numbers,
                                    std::vector<TIndexDescriptor>& indexes,
                                    const TIndexDescriptor& text_index) {
  cursor_.LocalAlterTable(params, password, page_size, block_size, secondary, fields, old_numbers,
                          indexes, text_index);
}

void TDataCursor::LocalAlterTable(const TAlterTableParams& params, std::string_view password,
                                  uint32_t page_size, uint32_t block_size, int secondary,
                                  std::vector<TFieldDescriptor>& fields,
                                  const std::vector<int>& old_numbers,
                                  std::vector<TIndexDescriptor>& indexes,
                                  const TIndexDescriptor& text_index) {
  if (params.Encrypted) GetSession()->AddPassword(password);

  AlterOpen = true;
  OpenInPhysicalOrder = true;
  try {
    Open();
  } catch (...) {
    AlterOpen = false;
    OpenInPhysicalOrder = false;
    throw;
  }
  AlterOpen = false;
  OpenInPhysicalOrder = false;
  try {
    TDataTable& table = *table_;
    bool rewrite = params.Encrypted != table.IsEncrypted() ||
                   (params.Encrypted && password != table.GetPasswordText()) ||
                   page_size != table.GetIndexPageSize() ||
                   block_size != table.GetBlobBlockSize() || params.Locale != table.GetLocaleID() ||
                   fields.size() != fields_.size();
    for (size_t i = 0; i < fields.size() && !rewrite; ++i) {
      const int number = old_numbers[i];
      rewrite = number != static_cast<int>(i + 1) || number > static_cast<int>(fields_.size()) ||
                !SameFieldDefinition(fields_[i], fields[i]);
    }
    if (rewrite) {
      AlterRewrite(params, fields, indexes, text_index, old_numbers);
      return;
    }
    LoadTextIndexParams();
    bool text_changed = false;
    if (params.StopWords != nullptr && *params.StopWords != text_params_.stop_words)
      text_changed = true;
    if (params.SpaceChars != nullptr && params.SpaceChars->any() &&
        *params.SpaceChars != text_params_.space)
      text_changed = true;
    if (params.IncludeChars != nullptr && params.IncludeChars->any() &&
        *params.IncludeChars != text_params_.include)
      text_changed = true;
    bool rebuild = text_changed || secondary != GetIndexCount() ||
                   !SameIndexDefinition(text_index, table.GetIndexDescriptor(kTextIndexSlot));
    for (int slot = 0; slot <= secondary && !rebuild; ++slot) {
      rebuild =
          !SameIndexDefinition(indexes[static_cast<size_t>(slot)], table.GetIndexDescriptor(slot));
    }
    if (rebuild) {
      AlterRebuildIndexes(params, fields, indexes, text_index, text_changed);
    } else {
      AlterInPlace(params, fields, indexes, text_index);
    }
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
  Close();
}

void TDataCursor::AlterRewrite(const TAlterTableParams& params,
                               std::vector<TFieldDescriptor>& fields,
                               std::vector<TIndexDescriptor>& indexes,
                               const TIndexDescriptor& text_index,
                               const std::vector<int>& old_numbers) {
  LoadTextIndexParams();
  TCreateTableParams create;
  create.Locale = params.Locale;
  create.UserMajorVersion = params.UserMajorVersion;
  create.UserMinorVersion = params.UserMinorVersion;
  create.Fields = fields;
  create.Indexes = indexes;
  create.TextIndex = &text_index;
  create.ReplaceExisting = true;
  create.StopWords = params.StopWords != nullptr ? params.StopWords : &text_params_.stop_words;
  create.SpaceChars = params.SpaceChars != nullptr && params.SpaceChars->any()
                          ? params.SpaceChars
                          : &text_params_.space;
  create.IncludeChars = params.IncludeChars != nullptr && params.IncludeChars->any()
                            ? params.IncludeChars
                            : &text_params_.include;
  create.BlobBlockSize = params.BlobBlockSize;
  create.IndexPageSize = params.IndexPageSize;
  create.Description = params.Description;
  create.Encrypted = params.Encrypted;
  create.Password = params.Password;
  const uint32_t old_auto_inc = table_->GetLastAutoInc();
  const uint32_t wanted_auto_inc =
      params.LastAutoInc >= 0 ? static_cast<uint32_t>(params.LastAutoInc) : old_auto_inc;
  create.LastAutoInc = 0;

  // Where each old field goes: the position of the new field of its number.
  std::vector<int> target_of(fields_.size() + 1, -1);
  for (size_t j = 0; j < old_numbers.size(); ++j) {
    const int number = old_numbers[j];
    if (number > 0 && number <= static_cast<int>(fields_.size()))
      target_of[static_cast<size_t>(number)] = static_cast<int>(j);
  }

  const TWorkDirectory work(directory_);
  const std::string temp = work.ScratchName();
  TDataCursor* target = nullptr;
  bool completed = false;
  try {
    target = CreateCopyTarget(work.Get(), temp, GetDisplayTableName(), create, directory_);
    // Unique keys still go in record by record, so that a duplicate is
    // offered to the data-lost callback as it comes; the others wait for
    // the bottom-up build.
    target->DeferIndexKeys(false);
    const std::span<const TFieldDescriptor> new_fields = target->FieldDescriptors();

    std::vector<uint8_t> image;
    std::vector<uint8_t> record(static_cast<size_t>(target->GetRecordSize()));
    std::vector<uint8_t> blob;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> value(kConversionBufferSize + 1024);
    bool stop_asking = false;
    bool proceed = true;
    auto lose = [&](uint8_t cause, std::string_view context) {
      if (!stop_asking) DoDataLost(cause, context, stop_asking, proceed);
    };
    ProgressSteps progress(*this, true);
    const int32_t physical = GetPhysicalRecordCount();
    for (int32_t n = 1; proceed && n <= physical; ++n) {
      if (ReadRawRecord(n, image)) {
        target->InitNewRecord(record.data());
        for (size_t i = 0; i < fields_.size() && proceed; ++i) {
          const TFieldDescriptor& from = fields_[i];
          const uint8_t* slot = image.data() + from.Offset;
          const int j = target_of[static_cast<size_t>(from.FieldNumber)];
          if (j < 0) {
            if (slot[0] != 0) lose(3, from.Name.View());
            continue;
          }
          const TFieldDescriptor& to = new_fields[static_cast<size_t>(j)];
          uint8_t* out = record.data() + to.Offset;
          if (slot[0] == 0) {
            std::memset(out, 0, static_cast<size_t>(to.DataSize) + 1);
            continue;
          }
          if (from.DataType == kFieldBlob) {
            if (to.DataType != kFieldBlob) {
              lose(4, to.Name.View());
              continue;
            }
            ReadStoredBlob(*table_, this, ReadLE<uint32_t>(slot + 1), ReadLE<uint32_t>(slot + 5),
                           blob);
            // Stored bytes are compressed by their field's level: a new level
            // means the value is written anew.
            if (from.Compression != to.Compression && !blob.empty()) {
              if (from.Compression != 0) {
                Engine().DecompressBuffer(blob.data(), blob.size(), plain);
                blob.swap(plain);
              }
              if (to.Compression != 0) {
                Engine().CompressBuffer(blob.data(), blob.size(), to.Compression, plain);
                blob.swap(plain);
              }
            }
            out[0] = 1;
            WriteStoredBlob(*target->table_, target, blob, out + 1);
            continue;
          }
          if (to.DataType == kFieldBlob) {
            lose(4, to.Name.View());
            continue;
          }
          std::fill(value.begin(), value.end(), uint8_t{0});
          std::memcpy(value.data(), slot + 1, from.DataSize);
          if (!ConvertFieldValue(from.DataType, from.DataSize, from.DataScale, to.DataType,
                                 to.DataSize, to.DataScale, value.data())) {
            lose(4, to.Name.View());
            continue;
          }
          if (to.DataType == kFieldString && to.DataSize > 0) value[to.DataSize - 1u] = 0;
          out[0] = 1;
          std::memcpy(out + 1, value.data(), to.DataSize);
        }
        if (!proceed) break;
        kt7::SetRecordID(record.data(), kt7::GetRecordID(image.data()));
        try {
          target->AppendRecord(record.data(), false, false, true, false, true);
        } catch (const EMOVARIEngineError& e) {
          if (e.ErrorCode == MOVARI_KEYVIOL) {
            lose(kDataLostDuplicateKey, e.ErrorIndexName);
          } else if (e.ErrorCode == MOVARI_MINVALERR || e.ErrorCode == MOVARI_MAXVALERR ||
                     e.ErrorCode == MOVARI_REQDERR) {
            lose(2, e.ErrorFieldName);
          } else {
            lose(kDataLostAnyError, {});
          }
        }
      }
      progress.Report(TruncPercent(n, physical));
    }
    if (proceed) {
      target->BuildDeferredIndexes();
      progress.Finish();
      TDataTable& made = *target->table_;
      made.SetLastRecordID(table_->GetLastRecordID());
      if (wanted_auto_inc > made.GetLastAutoInc()) made.SetLastAutoInc(wanted_auto_inc);
      made.FlushBuffers(false, true, false, true, true);
      completed = true;
    }
    Free(std::exchange(target, nullptr));
  } catch (...) {
    Free(target);
    // The new table goes even when closing the source fails.
    try {
      Close();
    } catch (...) {
    }
    DeleteDiscardedTable(work.Get(), temp, directory_);
    throw;
  }
  Close();
  if (!completed) {
    DeleteDiscardedTable(work.Get(), temp, directory_);
    return;
  }
  try {
    work.MoveIn(temp);
  } catch (...) {
    DeleteDiscardedTable(work.Get(), temp, directory_);
    throw;
  }
  SwapInRewrite(directory_, table_name_, temp, !params.NoBackup && !directory_->IsInMemory());
  SyncTableToDisk();
}

void TDataCursor::AlterRebuildIndexes(const TAlterTableParams& params,
                                      const std::vector<TFieldDescriptor>& fields,
                                      const std::vector<TIndexDescriptor>& indexes,
                                      const TIndexDescriptor& text_index, bool text_changed) {
  TDataTable& table = *table_;
  TIndexFileImage& image = table.IndexFile().Image();
  // The field definitions and (for a new unique index) records may change
  // too: every file is kept aside.
  const TDataTable::TChangeCopies copies =
      table.BeginUndoableChange(ScratchTableName(directory_, Engine().TableDataExtension), true);
  bool proceed = true;
  try {
    const int wanted = static_cast<int>(indexes.size()) - 1;
    for (int slot = GetIndexCount(); slot > wanted; --slot) RemoveIndex(slot, true, false);
    std::vector<bool> marked(kIndexSlotCount, false);
    for (int slot = 0; slot <= wanted; ++slot) {
      const TIndexDescriptor& desc = indexes[static_cast<size_t>(slot)];
      if (slot > GetIndexCount()) {
        image.SetIndexCount(slot);
        image.SetIndexDesc(slot, desc);
        marked[static_cast<size_t>(slot)] = true;
      } else if (!SameIndexDefinition(desc, image.GetIndexDesc(slot))) {
        const uint32_t root = image.GetRootPage(slot);
        if (root > 0) FreeIndexPages(slot, root, 0);
        image.SetIndexDesc(slot, desc);
        marked[static_cast<size_t>(slot)] = true;
      } else {
        image.UpdateIndexDesc(slot, desc);
      }
    }
    bool text_marked = false;
    if (text_changed || !SameIndexDefinition(text_index, image.GetIndexDesc(kTextIndexSlot))) {
      const uint32_t root = image.GetRootPage(kTextIndexSlot);
      if (root > 0) FreeIndexPages(kTextIndexSlot, root, 0);
      image.SetIndexDesc(kTextIndexSlot, text_index);
      SetTextIndexParams(params.StopWords,
                         params.SpaceChars != nullptr ? *params.SpaceChars : CharSet{},
                         params.IncludeChars != nullptr ? *params.IncludeChars : CharSet{});
      text_marked = true;
    }
    LoadIndexLayouts();

    const std::string name = GetDisplayTableName();
    const int32_t physical = GetPhysicalRecordCount();
    std::vector<uint8_t> record;

    // The changed indexes are filled bottom-up from their sorted keys, with
    // the outcome record-by-record inserts had: a record whose key equals a
    // kept earlier record's in a changed unique index (the lowest such
    // index names it) gets no key in any changed index, and so takes no
    // key from a later record; a record whose keys cannot be made gets none
    // either. The data-lost questions then come in record order.
    enum : uint8_t { kAbsent, kKept, kDuplicate, kRefused };
    std::vector<uint8_t> state(static_cast<size_t>(physical) + 1, kAbsent);
    std::vector<int> duplicate_slot(static_cast<size_t>(physical) + 1, -1);
    std::vector<int> unique_slots;
    std::vector<int> other_slots;
    for (int slot = 0; slot <= wanted; ++slot) {
      if (!marked[static_cast<size_t>(slot)]) continue;
      (layouts_[static_cast<size_t>(slot)].unique ? unique_slots : other_slots).push_back(slot);
    }
    const size_t memory = std::max<size_t>(
        TSortedKeyRuns::kDefaultMemoryLimit / (unique_slots.size() + other_slots.size() + 1), 1);
    // The sorted keys of `slots`: of the kept records, or of every record
    // present, noting which ones are kept and whose keys cannot be made.
    const auto gather = [&](const std::vector<int>& slots, bool kept_only) {
      std::vector<std::unique_ptr<TSortedKeyRuns>> keys;
      for (const int slot : slots)
        keys.push_back(
            std::make_unique<TSortedKeyRuns>(layouts_[static_cast<size_t>(slot)], memory));
      std::vector<std::vector<uint8_t>> built(slots.size());
      for (size_t i = 0; i < slots.size(); ++i)
        built[i].resize(
            static_cast<size_t>(std::max(layouts_[static_cast<size_t>(slots[i])].key_size, 1)));
      for (int32_t n = 1; n <= physical; ++n) {
        uint8_t& at = state[static_cast<size_t>(n)];
        if ((kept_only && at != kKept) || !ReadRawRecord(n, record)) continue;
        try {
          for (size_t i = 0; i < slots.size(); ++i) {
            kt7::BuildKeyFromRecord(layouts_[static_cast<size_t>(slots[i])], record.data(),
                                    built[i].data());
          }
        } catch (const EMOVARIEngineError&) {
          at = kRefused;
          continue;
        }
        if (!kept_only) at = kKept;
        for (size_t i = 0; i < slots.size(); ++i) keys[i]->Add(built[i].data(), n);
      }
      return keys;
    };
    {
      std::vector<int> all_slots = unique_slots;
      all_slots.insert(all_slots.end(), other_slots.begin(), other_slots.end());
      std::vector<std::unique_ptr<TSortedKeyRuns>> keys = gather(all_slots, false);
      if (unique_slots.size() == 1) {
        // One unique index decides alone: its first record of equal keys stays.
        const int slot = unique_slots[0];
        for (const int32_t n :
             FillIndexKeepingFirst(*tree_, layouts_[static_cast<size_t>(slot)], *keys[0])) {
          state[static_cast<size_t>(n)] = kDuplicate;
          duplicate_slot[static_cast<size_t>(n)] = slot;
        }
      } else if (unique_slots.size() > 1) {
        // Several decide together, in record order: each record's group of
        // equal keys per index, then the records one by one.
        std::vector<std::vector<int32_t>> group_of(unique_slots.size());
        std::vector<std::vector<uint8_t>> group_kept(unique_slots.size());
        for (size_t u = 0; u < unique_slots.size(); ++u) {
          const TIndexLayout& layout = layouts_[static_cast<size_t>(unique_slots[u])];
          TSortedKeyRuns& sorted = *keys[u];
          sorted.Finish();
          group_of[u].assign(static_cast<size_t>(physical) + 1, -1);
          std::vector<uint8_t> previous(static_cast<size_t>(std::max(layout.key_size, 1)));
          int32_t group = -1;
          const uint8_t* key = nullptr;
          int32_t n = 0;
          while (sorted.Next(key, n)) {
            if (group < 0 || kt7::CompareKeys(layout, previous.data(), key, layout.key_size) != 0) {
              ++group;
              std::memcpy(previous.data(), key, static_cast<size_t>(layout.key_size));
            }
            group_of[u][static_cast<size_t>(n)] = group;
          }
          group_kept[u].assign(static_cast<size_t>(group) + 1, 0);
          keys[u].reset();
        }
        for (int32_t n = 1; n <= physical; ++n) {
          if (state[static_cast<size_t>(n)] != kKept) continue;
          for (size_t u = 0; u < unique_slots.size(); ++u) {
            if (group_kept[u][static_cast<size_t>(group_of[u][static_cast<size_t>(n)])] != 0) {
              state[static_cast<size_t>(n)] = kDuplicate;
              duplicate_slot[static_cast<size_t>(n)] = unique_slots[u];
              break;
            }
          }
          if (state[static_cast<size_t>(n)] != kKept) continue;
          for (size_t u = 0; u < unique_slots.size(); ++u)
            group_kept[u][static_cast<size_t>(group_of[u][static_cast<size_t>(n)])] = 1;
        }
        std::vector<std::unique_ptr<TSortedKeyRuns>> kept = gather(unique_slots, true);
        for (size_t u = 0; u < unique_slots.size(); ++u)
          FillIndexFromSorted(unique_slots[u], *kept[u], name);
      }
      for (size_t i = 0; i < other_slots.size(); ++i) {
        TSortedKeyRuns& sorted = *keys[unique_slots.size() + i];
        sorted.Finish();
        tree_->BuildFromSorted(layouts_[static_cast<size_t>(other_slots[i])],
                               [&](const uint8_t*& key, int32_t& n) {
                                 while (sorted.Next(key, n)) {
                                   if (state[static_cast<size_t>(n)] == kKept) return true;
                                 }
                                 return false;
                               });
      }
    }
    if (text_marked) {
      for (int32_t n = 1; n <= physical; ++n) {
        if (state[static_cast<size_t>(n)] == kKept && ReadRawRecord(n, record))
          UpdateRecordTextWords(n, nullptr, record.data());
      }
    }

    std::vector<std::string> index_names(kIndexSlotCount);
    for (const int slot : unique_slots) {
      try {
        RaiseDuplicateKey(layouts_[static_cast<size_t>(slot)], name);
      } catch (const EMOVARIEngineError& e) {
        index_names[static_cast<size_t>(slot)] = e.ErrorIndexName;
      }
    }
    std::vector<int32_t> duplicates;
    bool stop_asking = false;
    ProgressSteps progress(*this, true);
    for (int32_t n = 1; proceed && n <= physical; ++n) {
      const uint8_t at = state[static_cast<size_t>(n)];
      if (at == kDuplicate || at == kRefused) {
        const bool duplicate = at == kDuplicate;
        if (!stop_asking) {
          DoDataLost(
              duplicate ? kDataLostDuplicateKey : kDataLostAnyError,
              duplicate
                  ? std::string_view(
                        index_names[static_cast<size_t>(duplicate_slot[static_cast<size_t>(n)])])
                  : std::string_view(),
              stop_asking, proceed);
        }
        if (proceed && duplicate) duplicates.push_back(n);
      }
      progress.Report(TruncPercent(n, physical));
    }
    if (proceed) {
      progress.Finish();
      for (const int32_t n : duplicates) {
        RemoveRecordFromIndexes(n, [&](int slot) {
          return slot == kTextIndexSlot ? text_marked : marked[static_cast<size_t>(slot)];
        });
      }
      AlterInPlace(params, fields, indexes, text_index);
      table.EndUndoableChange(copies, !params.NoBackup);
    }
  } catch (...) {
    try {
      table.DropBuffers(false, true, true);
      table.UndoChange(copies);
      LoadIndexLayouts();
    } catch (...) {
    }
    throw;
  }
  if (!proceed) {
    table.DropBuffers(false, true, true);
    table.UndoChange(copies);
    LoadIndexLayouts();
  }
}

void TDataCursor::AlterInPlace(const TAlterTableParams& params,
                               const std::vector<TFieldDescriptor>& fields,
                               const std::vector<TIndexDescriptor>& indexes,
                               const TIndexDescriptor& text_index) {
  TDataTable& table = *table_;
  for (size_t i = 0; i < fields.size(); ++i)
    table.SetFieldDescriptor(static_cast<int>(i + 1), fields[i]);
  TIndexFileImage& image = table.IndexFile().Image();
  for (size_t slot = 0; slot < indexes.size(); ++slot)
    image.UpdateIndexDesc(static_cast<int>(slot), indexes[slot]);
  image.UpdateIndexDesc(kTextIndexSlot, text_index);
  TDataFileHeader& header = table.DataFile().Image().Header();
  header.SetLocale(params.Locale);
  header.SetUserMajorVersion(params.UserMajorVersion);
  header.SetUserMinorVersion(params.UserMinorVersion);
  header.SetDescription(params.Description);
  if (params.LastAutoInc >= 0) table.SetLastAutoInc(static_cast<uint32_t>(params.LastAutoInc));
  // Synced: a structure change stands on the disk once it returns.
  table.FlushBuffers(false, true, true, true, true);
}

}  // namespace kt7
