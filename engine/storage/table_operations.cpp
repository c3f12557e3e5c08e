// Operations of a cursor on a whole table: the checks of a table definition,
// creating, deleting, renaming and emptying a table, and the data header of
// a table that is not open (tables of older versions included: their header
// is shown in the current layout).
//
// Every check raises its engine error before any file is touched; creating
// goes through the directory (CreateTableFiles), which owns the shared table
// objects, and always leaves the cursor closed. Maintenance first commits
// the directory's active transaction.
//
// Relies on: the directory for creating, renaming and deleting files; the
// index definition checks of index_keys.h; the data file's identity check.
// Must never: create a table whose own open would refuse it, or read more
// of a closed table than its header.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "engine/support/record_buffer.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxFieldName = 60;
constexpr size_t kMaxPasswordLength = 128;
constexpr int kMaxBlobCompression = 9;

// Zero stays zero, which CheckTableOptions relies on to recognise a page size that was not given;
// 4,090 becomes 4,096.
uint32_t RoundUpTo8(uint32_t value) {
  return static_cast<uint32_t>(RoundUpToMultiple(value, 8));
}

// The types whose declared Size is checked against a limit; CheckFieldDefinitions sets the Size of
// the others to 0.
bool IsSizedType(uint8_t type) {
  return type == kFieldString || type == kFieldBytes || type == kFieldVarBytes;
}

}  // namespace

// ---- Definition checks ------------------------------------------------------------------------

int StoredRecordSize(std::span<const TFieldDescriptor> fields) {
  // Computed fields take no room in the record; a stored one takes its data and one byte more for
  // its null flag. With the 25-byte record header and data sizes 4 and 20 the sum is 25 + 5 + 21 =
  // 51, which rounds up to 56.
  int64_t size = kRecordHeaderSize;
  for (const TFieldDescriptor& d : fields)
    if (d.Computed == 0) size += static_cast<int64_t>(d.DataSize) + 1;
  return static_cast<int>(RoundUpToMultiple(size, kRecordSizeUnit));
}

// A stored table's field numbers are their positions (the data file's own
// check at open insists on it), so a number other than the position is
// refused there; 0 stands for "not given" and becomes the position.
void CheckFieldDefinitions(std::span<TFieldDescriptor> fields, bool assign_offsets,
                           bool allow_computed, std::string_view table_name) {
  const std::string table(table_name);
  auto raise = [&](uint16_t code, std::string_view field) {
    RaiseError(code, ErrorContext{.table_name = table, .field_name = std::string(field)});
  };
  if (fields.empty() || fields.size() > static_cast<size_t>(kMaxTableFields))
    RaiseTableError(MOVARI_FLDLIMIT, table);

  // Names and numbers of the fields passed so far. Each field is compared with those before it, so
  // of two clashing fields the later one is named in the error.
  std::vector<std::string> names;
  std::vector<int> numbers;
  names.reserve(fields.size());
  numbers.reserve(fields.size());
  // Kept as an int although a descriptor stores 16 bits, so that the size limit can be tested on
  // the true sum before anything is narrowed.
  int offset = kRecordHeaderSize;
  int blobs = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDescriptor& d = fields[i];
    // The cut comes before the duplicate test, so two long names that differ only after their 60th
    // character count as the same name.
    const std::string name = Trim(d.Name.View()).substr(0, kMaxFieldName);
    const bool reserved = SameText(name, "RecordID") || SameText(name, "RecordHash");
    const bool duplicate = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return CompareNamesNoCase(other, name) == 0;
    });
    // The empty test must stand before name[0] is looked at.
    if (name.empty() || reserved || !IsIdentifierStartChar(name[0]) || duplicate) {
      raise(MOVARI_INVALIDFIELDNAME, name);
    }
    d.Name.Assign(name);
    names.push_back(name);

    const int position = static_cast<int>(i + 1);
    int number = d.FieldNumber;
    // Without assign_offsets a 0 stays 0, and a second field numbered 0 is then refused as a
    // duplicate.
    if (number == 0 && assign_offsets) number = position;
    const bool system = number == -1 || number == -2;
    if (!system && std::find(numbers.begin(), numbers.end(), number) != numbers.end()) {
      raise(MOVARI_INVALIDFLDTYPE, name);
    }
    // With assign_offsets this also refuses -1 and -2, which the duplicate test lets through: the
    // third field passes with 0 or 3, not with -1 or 5.
    if (assign_offsets && number != position) raise(MOVARI_INVALIDFLDTYPE, name);
    d.FieldNumber = static_cast<int16_t>(number);
    numbers.push_back(number);

    const uint8_t type = d.DataType;
    if (type == 0) raise(MOVARI_INVALIDFLDTYPE, name);
    if (IsSizedType(type)) {
      const int max = type == kFieldString && d.SubType == kSubTypeWideChar ? 256 : 512;
      if (d.Size < 1 || d.Size > max) raise(MOVARI_INVALIDFLDTYPE, name);
    } else {
      // A size left on a type that has none is dropped, not refused.
      d.Size = 0;
    }
    if (!IsValidFieldValueText(d.MinValue.View(), type) ||
        !IsValidFieldValueText(d.MaxValue.View(), type) ||
        !IsValidFieldValueText(d.DefaultValue.View(), type)) {
      raise(MOVARI_INVALIDVCHKSTRUCT, name);
    }
    // Compression 0 is accepted for any type; 1 to 9 only for a BLOB.
    if (d.Compression != 0 && (type != kFieldBlob || d.Compression > kMaxBlobCompression)) {
      raise(MOVARI_INVALIDFLDTYPE, name);
    }
    if (d.Computed != 0 && !allow_computed) raise(MOVARI_INVALIDFLDTYPE, name);

    // Size and Scale must have their final values before SetFieldDataSize runs, and DataSize must
    // be set before the offset below is advanced by it.
    if (type != kFieldBcd) d.Scale = 0;
    SetFieldDataSize(d);
    CopyFieldDecimals(d);
    // What only a descriptor in memory uses is cleared, so that nothing the caller left there
    // becomes part of a stored definition.
    if (assign_offsets) {
      d.ExpressionHandle = 0;
      d.QualifiedName.Assign({});
      d.SourceFieldNumber = 0;
      d.Position = 0;
      d.DatabaseName.Assign({});
      std::fill(std::begin(d.Unused), std::end(d.Unused), uint8_t{0});
    }
    if (type == kFieldBlob) ++blobs;
    if (assign_offsets && d.Computed == 0) {
      // The narrowing cannot lose bits, because the check below stopped the previous field if the
      // offset went past the limit. Example: a first field of data size 4 lies at 25, the next one
      // at 30.
      d.Offset = static_cast<uint16_t>(offset);
      offset += d.DataSize + 1;
      if (offset > kMaxRecordSize) RaiseTableError(MOVARI_RECTOOBIG, table);
    }
  }
  if (blobs > kMaxBlobFields) RaiseTableError(MOVARI_BLOBLIMIT, table);
  // The loop tested the unrounded sum, so the rounded size needs its own test: a sum of 65,530
  // passes the loop but rounds up to 65,536, above the limit of 65,534.
  if (assign_offsets && StoredRecordSize(fields) > kMaxRecordSize)
    RaiseTableError(MOVARI_RECTOOBIG, table);
}

// ---- Common preamble --------------------------------------------------------------------------

void TDataCursor::CommitBeforeStructureChange() {
  // A result cursor leaves the transaction alone unless it was opened in physical order.
  if (ResultCursor && !OpenInPhysicalOrder) return;
  access_->CommitBeforeStructureChange();
}

void TLocalCursorAccess::CommitBeforeStructureChange() {
  cursor_.directory_->CommitActiveTransaction();
}

// ---- Create -------------------------------------------------------------------------------------

void TDataCursor::CreateTable(const TCreateTableParams& params) {
  // The commit comes before the checks, so a creation that is refused afterwards has still
  // committed the active transaction.
  CommitBeforeStructureChange();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  const std::string name = GetDisplayTableName();

  // From here on the trimmed text is the password: it is what gets checked, given to the session
  // and put in the table definition.
  const std::string password = Trim(params.Password);
  // Slot 0 is the primary index and is not counted: three definitions make two secondary indexes,
  // while one definition or none makes zero.
  const int secondary = params.Indexes.empty() ? 0 : static_cast<int>(params.Indexes.size()) - 1;
  const TTableSizes sizes =
      CheckTableOptions(params.Encrypted, password, params.Locale, params.Fields.size(),
                        params.IndexPageSize, true, secondary, params.BlobBlockSize);
  uint32_t page_size = sizes.index_page_size;
  const uint32_t block_size = sizes.blob_block_size;

  // A copy, because the check normalises the descriptors in place and the caller's are read-only.
  std::vector<TFieldDescriptor> fields(params.Fields.begin(), params.Fields.end());
  CheckFieldDefinitions(fields, true, false, name);

  std::array<TIndexDescriptor, kIndexSlotCount> indexes{};
  // The second condition keeps an empty list from being read at slot 0, since secondary is 0 in
  // that case too. The upper bound relies on CheckTableOptions having limited the number of
  // secondary indexes.
  for (int slot = 0; slot <= secondary && !params.Indexes.empty(); ++slot)
    indexes[static_cast<size_t>(slot)] = params.Indexes[static_cast<size_t>(slot)];
  indexes[kTextIndexSlot] = params.TextIndex != nullptr ? *params.TextIndex : MakeEmptyTextIndex();
  // The page size is still 0 only if the caller asked for the default. It is derived after the
  // fields are checked, when their data sizes are set, and before the index check, which needs the
  // final page size.
  if (page_size == 0) page_size = DefaultIndexPageSize(fields, indexes, secondary);
  CheckIndexDefinitions(indexes, secondary, fields, page_size, name);

  if (!params.ReplaceExisting && directory_->TableExists(table_name_, false, TemporaryTable)) {
    RaiseCursorError(MOVARI_TABLEEXISTS);
  }
  access_->CreateTable(params, fields, indexes, secondary, page_size, block_size, password);
}

// The public operations do their checks and then go through access_; for a local cursor that leads
// back to the cursor's own Local method, which does the work.
void TLocalCursorAccess::CreateTable(const TCreateTableParams& params,
                                     std::span<const TFieldDescriptor> fields,
                                     std::span<const TIndexDescriptor> indexes, int secondary,
                                     uint32_t page_size, uint32_t block_size,
                                     std::string_view password) {
  cursor_.LocalCreateTable(params, fields, indexes, secondary, page_size, block_size, password);
}

void TDataCursor::LocalCreateTable(const TCreateTableParams& params,
                                   std::span<const TFieldDescriptor> fields,
                                   std::span<const TIndexDescriptor> indexes, int secondary,
                                   uint32_t page_size, uint32_t block_size,
                                   std::string_view password) {
  const TDataEngine& engine = Engine();
  // The new table is enciphered with the password the session holds.
  if (params.Encrypted) GetSession()->AddPassword(password);

  // The definition refers to the field and index arrays that CreateTable holds; they outlive this
  // call, so nothing needs to be copied for it.
  TTableDefinition definition;
  definition.Fields = fields;
  definition.PrimaryIndex = &indexes[kPrimaryIndexSlot];
  // Starts behind the primary slot; with no secondary indexes the span is empty.
  definition.SecondaryIndexes =
      std::span<const TIndexDescriptor>(indexes.data() + 1, static_cast<size_t>(secondary));
  definition.TextIndex = &indexes[kTextIndexSlot];
  definition.Locale = params.Locale;
  definition.UserMajorVersion = params.UserMajorVersion;
  definition.UserMinorVersion = params.UserMinorVersion;
  definition.LastAutoInc = params.LastAutoInc;
  definition.BlobBlockSize = block_size;
  definition.IndexPageSize = page_size;
  definition.Description = params.Description;
  definition.Encrypted = params.Encrypted;
  definition.Password = password;
  definition.PrivateFiles = params.PrivateFiles;

  table_ =
      directory_->CreateTableFiles(table_name_, definition, params.PrivateFiles, TemporaryTable);
  // Set at once, before anything below can throw, so that both calls of Close find an open cursor
  // and the table is let go on failure as well.
  open_ = true;
  try {
    // The engine's parameters, with what the caller gave in their place;
    // they reach the index file when the cursor closes.
    TTextIndexParams text;
    engine.GetDefaultTextIndexParams(text.stop_words, text.space, text.include);
    // A stop word list that is given replaces the default even when it is empty, whereas a
    // character set does so only when it has at least one member.
    if (params.StopWords != nullptr) text.stop_words = *params.StopWords;
    if (params.SpaceChars != nullptr && params.SpaceChars->any()) text.space = *params.SpaceChars;
    if (params.IncludeChars != nullptr && params.IncludeChars->any())
      text.include = *params.IncludeChars;
    text_params_ = std::move(text);
    text_params_loaded_ = true;
    text_params_changed_ = true;
  } catch (...) {
    // An error from closing is swallowed so that the caller gets the one that caused it.
    try {
      Close(false);
    } catch (...) {
    }
    throw;
  }
  // Closing comes before the sync, because the full-text parameters are written only then and must
  // be in the files that are synced.
  Close(false);
  if (!TTableSyncBatch::Active()) SyncTableToDisk();
}

// Returned by reference, so a replaced call stays in effect for the whole process until it is put
// back.
TDiskSyncCalls& DiskSyncCalls() {
  static TDiskSyncCalls calls{&SyncFileByName, &SyncFolderToDisk};
  return calls;
}

namespace {
// A count and not a flag, so that the end of an inner batch leaves the outer one active (1, 2, 1).
// Being per thread, a batch does not hold back the sync of tables created on other threads.
thread_local int t_sync_batches = 0;
}  // namespace

TTableSyncBatch::TTableSyncBatch() {
  ++t_sync_batches;
}

TTableSyncBatch::~TTableSyncBatch() {
  --t_sync_batches;
}

bool TTableSyncBatch::Active() {
  return t_sync_batches > 0;
}

// A missing BLOB file is a table without BLOB fields.
void TDataCursor::SyncTableToDisk() {
  // Temporary and in-memory tables are not meant to outlast a crash, so there is nothing to make
  // durable.
  if (TemporaryTable || directory_->IsInMemory()) return;
  const TDataEngine& engine = Engine();
  const TDiskSyncCalls& calls = DiskSyncCalls();
  const std::string& folder = directory_->Path();
  const std::string base = folder + table_name_;
  const std::string blob = base + engine.TableBlobExtension;
  // The folder comes last, after the files whose entries it holds. The chain stops at the first
  // call that fails, and one failure is enough to raise the write error.
  const bool synced = calls.file(base + engine.TableDataExtension) &&
                      calls.file(base + engine.TableIndexExtension) &&
                      (!FileExistsOnDisk(blob) || calls.file(blob)) && calls.folder(folder);
  if (!synced) RaiseCursorError(MOVARI_WRITEERR);
}

// ---- Delete, rename, empty ---------------------------------------------------------------------

void TDataCursor::DeleteTable() {
  CommitBeforeStructureChange();
  CheckClosed();
  access_->DeleteTable();
}

void TLocalCursorAccess::DeleteTable() {
  cursor_.LocalDeleteTable();
}

void TDataCursor::LocalDeleteTable() {
  // A missing table, or one whose password is not given, is left alone.
  std::array<uint8_t, kTableHeaderSize> header;
  std::string password;
  // Called for the errors it raises; neither the header nor the password is used afterwards.
  GetDataHeader(header, password);
  directory_->DeleteTable(table_name_);
}

void TDataCursor::RenameTable(std::string_view new_name) {
  CommitBeforeStructureChange();
  CheckClosed();
  access_->RenameTable(new_name);
}

void TLocalCursorAccess::RenameTable(std::string_view new_name) {
  cursor_.LocalRenameTable(new_name);
}

void TDataCursor::LocalRenameTable(std::string_view new_name) {
  std::array<uint8_t, kTableHeaderSize> header;
  std::string password;
  // As in LocalDeleteTable, reading the header serves as the check that the table is there and its
  // password is known.
  GetDataHeader(header, password);
  directory_->RenameTable(table_name_, nullptr, false, new_name);
}

void TDataCursor::EmptyTable() {
  // Emptying behind the marker is chosen for a stored table on disk; temporary tables, in-memory
  // tables and results are emptied directly.
  EmptyTable(!TemporaryTable && !ResultCursor && !IsQueryResult && !directory_->IsInMemory());
}

void TDataCursor::EmptyTable(bool behind_marker) {
  CommitBeforeStructureChange();
  // There is no CheckClosed here, unlike in DeleteTable and RenameTable: an open cursor may empty
  // its table, and a closed one is opened for it.
  CheckExclusive();
  CheckWritable();
  access_->EmptyTable(behind_marker);
}

void TLocalCursorAccess::EmptyTable(bool behind_marker) {
  cursor_.LocalEmptyTable(behind_marker);
}

void TDataCursor::LocalEmptyTable(bool behind_marker) {
  const bool was_open = open_;
  // Outside the try block, so a failed open is passed on without an attempt to close.
  if (!was_open) Open();
  try {
    // Lives inside the try block, so the step has ended before either Close below runs.
    ReadStep step(*this);
    // Must come before the emptying: the direct way drops the stored parameters with the index
    // pages, and the copy loaded here is what gets written back.
    LoadTextIndexParams();
    deferred_keys_.clear();
    if (behind_marker) {
      EmptyTableBehindMarker();
    } else {
      table_->EmptyTable();
      // The raw pages went with the index file's pages.
      text_params_changed_ = true;
    }
    SaveTableChangeCounters();
    // A cursor that was open before stays open, but without its range and placed at the beginning.
    ClearRange();
    RefreshRangeAndFilter();
    MoveToBeginning();
  } catch (...) {
    // Only a cursor opened here is closed again; one the caller had open stays open after an
    // error.
    if (!was_open) {
      try {
        Close();
      } catch (...) {
      }
    }
    throw;
  }
  if (!was_open) Close();
}

// ---- The data header of a table ------------------------------------------------------------------

void TDataCursor::ReadClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header) {
  const TDataEngine& engine = Engine();
  const std::string path = ReplaceOrAppendFileExtension(
      directory_->Path() + table_name_, engine.TableDataExtension,
      TemporaryTable ? engine.TableDataTempExtension : engine.TableDataExtension);
  TEngineFile file(path, directory_->IsInMemory(), &directory_->Registry());
  // Must be set before Open to have an effect on how the file is opened.
  file.ReadOnly = true;
  file.Open();
  int32_t got = 0;
  try {
    // The guard's scope ends before file.Close on both paths, so the file is released while it is
    // still open.
    FileAcquireGuard guard(file);
    file.Seek(0, 0);
    got = file.Read(header.data(), static_cast<int32_t>(header.size()), true);
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
  // A short read is not an error in itself: an old table with one field and no records has 127 +
  // 256 = 383 bytes, fewer than the current header. The rest is zeroed so that no stale bytes of
  // the caller's buffer pass for header fields.
  std::fill(header.begin() + std::max(got, 0), header.end(), uint8_t{0});
  // The file must at least reach the end of the 16-byte digest.
  if (got < static_cast<int32_t>(kHeaderDigestOffset + 16)) RaiseCursorError(MOVARI_BADSIGNATURE);
}

// Raises the error of the first rule that fails, and returns the rounded sizes, which the caller
// must use in place of those it passed. The password is measured as given, so trimming is up to
// the caller; for a table that is not encrypted it is ignored.
TDataCursor::TTableSizes TDataCursor::CheckTableOptions(bool encrypted, std::string_view password,
                                                        LocaleID locale, size_t field_count,
                                                        uint32_t index_page_size,
                                                        bool default_page_size,
                                                        int secondary_indexes,
                                                        uint32_t blob_block_size) const {
  if (encrypted && (password.empty() || password.size() > kMaxPasswordLength))
    RaiseCursorError(MOVARI_INVALIDPASSWORD);
  if (locale != 0 && !Engine().IsValidLocaleID(locale)) RaiseCursorError(MOVARI_CANNOTLOADLDDRV);
  if (field_count == 0 || field_count > static_cast<size_t>(kMaxTableFields))
    RaiseCursorError(MOVARI_FLDLIMIT);
  TTableSizes sizes{RoundUpTo8(index_page_size), RoundUpTo8(blob_block_size)};
  // A page size of 0 passes, and is returned as 0, only when the caller will choose a default;
  // otherwise it fails the minimum. Rounding comes first: 1,020 is accepted as 1,024, while 16,385
  // becomes 16,392 and is refused.
  const bool page_given = sizes.index_page_size != 0 || !default_page_size;
  if (page_given &&
      (sizes.index_page_size < kMinIndexPageSize || sizes.index_page_size > kMaxIndexPageSize)) {
    RaiseCursorError(MOVARI_INDEXLIMIT);
  }
  if (secondary_indexes > kMaxSecondaryIndexes) RaiseCursorError(MOVARI_INDEXLIMIT);
  // There is no default for the block size: 60 rounds up to 64 and passes, 0 stays 0 and is
  // refused.
  if (sizes.blob_block_size < kMinBlobBlockSize || sizes.blob_block_size > kMaxBlobBlockSize)
    RaiseCursorError(MOVARI_BLOBLIMIT);
  return sizes;
}

void TDataCursor::GetIndexHeader(std::span<uint8_t, kTableHeaderSize> header) const {
  RequireOpen();
  table_->CopyIndexHeader(header);
}

bool TDataCursor::GetBlobHeader(std::span<uint8_t, kTableHeaderSize> header) const {
  RequireOpen();
  return table_->CopyBlobHeader(header);
}

void TDataCursor::GetDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                                std::string& password) {
  // Cleared first, so that an empty password on return means a table that is not encrypted; the
  // closed path relies on this when it returns early.
  password.clear();
  TDataSession& session = *GetSession();
  if (open_) {
    // The copy must come before the password search, which reads the check value out of the
    // header.
    table_->CopyDataHeader(header);
    if (table_->IsEncrypted()) {
      const TDataPassword* found =
          session.FindPasswordByDigest(header.data() + offsetof(TDataFileHeader, PasswordCheck));
      // The table's own text serves when the session does not hold a matching password, so an open
      // table never causes a password request here.
      password = found != nullptr ? found->Password() : table_->GetPasswordText();
    }
    return;
  }
  access_->GetClosedDataHeader(header, password);
}

void TLocalCursorAccess::GetClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                                             std::string& password) {
  cursor_.LocalGetClosedDataHeader(header, password);
}

void TDataCursor::LocalGetClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                                           std::string& password) {
  TDataSession& session = *GetSession();
  ReadClosedDataHeader(header);
  // Read before the layout is known, which works because old and current headers keep the version
  // at the same offset.
  const uint8_t version = header[kHeaderVersionOffset];
  if (IsKnownTableVersion(version) && version != kTableFileVersion) {
    // An older table shows its header in the current layout.
    const TOldTableHeader old = DecodeOldDataHeader(
        std::span<const uint8_t>(header.data(), kOldDataHeaderSize), Engine().Scramblers.old_table);
    // Overwrites the buffer the old header was decoded from, so from here on the old values are
    // available only in old.
    OldHeaderToCurrent(old, Engine().EngineSignatureDigest(), header);
    if (!old.Encrypted) return;
    // Asks again as long as each request adds a password to the session. A request that is
    // declined or leaves the count unchanged ends in the error, so the loop cannot go on without
    // progress.
    while (!session.HasPassword(old.Password)) {
      const size_t before = session.ActivePasswords().size();
      if (!session.DoPassword() || session.ActivePasswords().size() == before) {
        RaiseCursorError(MOVARI_NOTSUFFTABLERIGHTS);
      }
    }
    password = old.Password;
    return;
  }
  // A version that is not known also arrives here and is left to this check.
  CheckTableFileIdentity(header, Engine().EngineSignatureDigest(), GetDisplayTableName());
  if (header[offsetof(TDataFileHeader, Encrypted)] == 0) return;
  const uint8_t* check = header.data() + offsetof(TDataFileHeader, PasswordCheck);
  const TDataPassword* found = session.FindPasswordByDigest(check);
  while (found == nullptr) {
    const size_t before = session.ActivePasswords().size();
    if (!session.DoPassword() || session.ActivePasswords().size() == before) {
      RaiseCursorError(MOVARI_NOTSUFFTABLERIGHTS);
    }
    // Looked up anew after each request, since the added password may be the matching one. A wrong
    // password leads to another request.
    found = session.FindPasswordByDigest(check);
  }
  password = found->Password();
}

}  // namespace kt7
