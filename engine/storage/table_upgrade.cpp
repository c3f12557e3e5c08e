// Tables of older engine versions (0-5): their header and field descriptor
// images, and the upgrade that writes a table's files anew in the current
// version. The old layouts are described in table_operations.h.
//
// The upgrade writes the new files under temporary names in the session's
// private folder (the table's own when the engine keeps temporary tables in
// the database), moves them beside the table, builds their indexes from the
// records, and only then swaps them in behind the table's replace marker as
// every rewrite does, the old files kept aside (".dup", ".iup", ".bup"): a
// crash or power cut at any point leaves the old table or the whole new one,
// and the next open finishes a swap the marker says counts or removes the
// scratch files of one that never did.
//
// BLOB blocks keep their images when the block size stays; when it grows (to
// a multiple of 8, at least the smallest block size), each live record's
// BLOBs move to new chains whose blocks are full but the last, as the chain
// readers require.
//
// An encrypted table keeps its password: the old units are deciphered with
// it and the new ones enciphered with it, unit by unit as the table's files
// do, and the new header gets its check value.
//
// Default, minimum and maximum texts of tables below version 5 were written
// in the table locale's format: they are parsed with that locale's settings
// installed process-wide, under the engine's format-settings section.
//
// Relies on: the engine's signature digest and old-table scrambler key, the
// file layer for whole-file transfers, the repair for the index rebuild.
// Must never: size a buffer or a loop from an old file before checking it.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/table_operations.h"
#include "engine/support/canonical_text.h"
#include "engine/support/engine_error.h"
#include "engine/support/format_settings.h"
#include "engine/support/record_buffer.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

const std::string_view kCurrentVersionText = TDataEngine::GetTableVersionText(kTableFileVersion);
constexpr size_t kOldDescriptionField = 51;  // length byte + 50
constexpr size_t kOldPasswordField = 16;     // length byte + 15
constexpr size_t kOldTextField = 51;

std::string CountedText(const uint8_t* field, size_t limit) {
  const size_t length = std::min<size_t>(field[0], limit);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

void PutCountedText(uint8_t* field, size_t limit, std::string_view text) {
  const size_t length = std::min(text.size(), limit);
  std::memset(field, 0, limit + 1);
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

std::string TimeText() {
  return DateTimeToStr(ClockNow());
}

// The RecordHash of a record image, as the record writers compute it.
void HashRecord(std::span<const TFieldDescriptor> fields, uint8_t* record, size_t size,
                bool has_blobs, std::vector<uint8_t>& scratch) {
  TMD5Digest hash;
  if (has_blobs) {
    scratch.assign(size, 0);
    for (const TFieldDescriptor& d : fields) {
      if (d.DataType == kFieldBlob) continue;
      std::memcpy(scratch.data() + d.Offset, record + d.Offset,
                  static_cast<size_t>(d.DataSize) + 1);
    }
    hash = ComputeRecordHash(scratch);
  } else {
    hash = ComputeRecordHash(std::span<const uint8_t>(record, size));
  }
  SetRecordHash(record, hash.data());
}

// The cipher of an encrypted table keyed by a session password: the engine's
// buffer cipher with the password's context, as the table's own files use it.
class TSessionPasswordCipher final : public TTableCipher {
 public:
  TSessionPasswordCipher(const TDataEngine& engine, TCipherContext& context)
      : engine_(engine), context_(context) {}
  void Encrypt(uint8_t* buffer, size_t length) override {
    engine_.EncryptBuffer(context_, buffer, length);
  }
  void Decrypt(uint8_t* buffer, size_t length) override {
    engine_.DecryptBuffer(context_, buffer, length);
  }

 private:
  const TDataEngine& engine_;
  TCipherContext& context_;
};

// One unit (header, descriptor area, record, block) in or out of the cipher;
// nothing for a table that is not encrypted.
void Decipher(TTableCipher* cipher, std::span<uint8_t> unit) {
  if (cipher != nullptr) cipher->Decrypt(unit.data(), unit.size());
}

void Encipher(TTableCipher* cipher, std::span<uint8_t> unit) {
  if (cipher != nullptr) cipher->Encrypt(unit.data(), unit.size());
}

// Writes a 512-byte header image, enciphered for an encrypted table.
template <typename Header>
void WriteHeaderImage(TEngineFile& file, const Header& header, TTableCipher* cipher) {
  static_assert(sizeof(Header) == kTableHeaderSize);
  std::array<uint8_t, kTableHeaderSize> bytes;
  std::memcpy(bytes.data(), &header, bytes.size());
  Encipher(cipher, bytes);
  WriteFileImage(file, 0, bytes);
}

// Reads up to image.size() bytes at offset; the rest is zero. Returns the
// bytes read.
int32_t ReadAt(TEngineFile& file, int64_t offset, std::span<uint8_t> image) {
  std::fill(image.begin(), image.end(), uint8_t{0});
  FileAcquireGuard guard(file);
  file.Seek(0, offset);
  return file.Read(image.data(), static_cast<int32_t>(image.size()), true);
}

// Moves BLOB chains into blocks of a larger size, numbered from 1 in the
// order they are moved, every block but the last of a chain full: the chain
// readers stop at the first block that is not, so the old blocks cannot
// simply be padded. An old chain is followed as far as it is sound (inside
// the file, owned by its BLOB, each block met once, up to its stored length);
// the new chain keeps the stored length, so one that ended short is reported
// by the repair that ends the upgrade.
class TBlobChainMover {
 public:
  TBlobChainMover(TEngineFile& from, uint32_t from_size, int32_t from_blocks, TEngineFile& to,
                  uint32_t to_size, TTableCipher* cipher)
      : from_(from),
        to_(to),
        from_size_(from_size),
        to_size_(to_size),
        from_blocks_(from_blocks),
        cipher_(cipher),
        block_(std::max(from_size, to_size)),
        met_(static_cast<size_t>(from_blocks) + 1, 0) {}

  // The new first block of the chain at first; a first block outside the
  // old file stays as it is (the repair deals with it as with any other).
  uint32_t Move(uint32_t first, uint32_t blob_id) {
    if (first == 0 || first > static_cast<uint32_t>(from_blocks_)) return first;
    ++pass_;
    data_.clear();
    uint32_t length = 0;
    for (uint32_t number = first;
         number != 0 && number <= static_cast<uint32_t>(from_blocks_) && met_[number] != pass_;) {
      met_[number] = pass_;
      const std::span<uint8_t> image(block_.data(), from_size_);
      ReadAt(from_, BlobBlockOffset(number, from_size_), image);
      Decipher(cipher_, image);
      if (number == first) length = ReadLE<uint32_t>(&block_[14]);
      if (ReadLE<uint32_t>(&block_[10]) != blob_id) break;
      const size_t used = std::min<size_t>(
          {ReadLE<uint16_t>(&block_[8]), from_size_ - kBlobBlockHeaderSize, length - data_.size()});
      data_.insert(data_.end(), &block_[kBlobBlockHeaderSize],
                   &block_[kBlobBlockHeaderSize] + used);
      if (data_.size() >= length) break;
      number = ReadLE<uint32_t>(&block_[4]);
    }
    const size_t room = to_size_ - kBlobBlockHeaderSize;
    const size_t count = std::max<size_t>((data_.size() + room - 1) / room, 1);
    const uint32_t head = static_cast<uint32_t>(written_) + 1;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t number = head + static_cast<uint32_t>(i);
      const size_t at = i * room;
      const size_t used = std::min(room, data_.size() - std::min(at, data_.size()));
      const std::span<uint8_t> image(block_.data(), to_size_);
      std::fill(image.begin(), image.end(), uint8_t{0});
      WriteLE<uint32_t>(&image[0], i == 0 ? 0 : number - 1);
      WriteLE<uint32_t>(&image[4], i + 1 < count ? number + 1 : 0);
      WriteLE<uint16_t>(&image[8], static_cast<uint16_t>(used));
      WriteLE<uint32_t>(&image[10], blob_id);
      WriteLE<uint32_t>(&image[14], i == 0 ? length : 0);
      if (used > 0) std::memcpy(&image[kBlobBlockHeaderSize], data_.data() + at, used);
      Encipher(cipher_, image);
      WriteFileImage(to_, BlobBlockOffset(number, to_size_), image);
    }
    written_ += static_cast<int32_t>(count);
    return head;
  }

  int32_t Written() const { return written_; }

 private:
  TEngineFile& from_;
  TEngineFile& to_;
  const uint32_t from_size_;
  const uint32_t to_size_;
  const int32_t from_blocks_;
  TTableCipher* const cipher_;
  std::vector<uint8_t> block_;  // one block image of either size
  std::vector<uint8_t> data_;   // the BLOB being moved
  std::vector<uint32_t> met_;   // per old block: the last pass that met it
  uint32_t pass_ = 0;
  int32_t written_ = 0;
};

}  // namespace

// ---- Old default texts -------------------------------------------------------------------------

std::string ConvertDefaultText(std::string_view text, uint8_t type) {
  if (text.empty()) return std::string(text);
  const std::string trimmed = Trim(text);
  TDateTime value = 0;
  switch (type) {
    case kFieldDate:
      if (SameText(trimmed, "DATE")) return "CURRENT_DATE";
      if (TryStrToDate(trimmed, value)) return DateToCanonicalText(value);
      break;
    case kFieldFloat: {
      double number = 0;
      if (TryStrToFloat(trimmed, number)) return FloatToCanonicalText(number);
      break;
    }
    case kFieldBcd: {
      Currency money;
      if (TryStrToCurr(trimmed, money)) return CurrencyToCanonicalText(money);
      break;
    }
    case kFieldTime:
      if (SameText(trimmed, "TIME")) return "CURRENT_TIME";
      if (TryStrToTime(trimmed, value)) return TimeToCanonicalText(true, value);
      break;
    case kFieldTimestamp:
      if (SameText(trimmed, "NOW")) return "CURRENT_TIMESTAMP";
      if (SameText(trimmed, "DATE")) return "CURRENT_DATE";
      if (SameText(trimmed, "TIME")) return "CURRENT_TIME";
      if (TryStrToDate(trimmed, value)) return DateToCanonicalText(value);
      if (TryStrToTime(trimmed, value)) return TimeToCanonicalText(true, value);
      if (TryStrToDateTime(trimmed, value)) return DateTimeToCanonicalText(true, value);
      break;
    default:
      break;
  }
  return std::string(text);
}

// ---- Old images ---------------------------------------------------------------------------------

TOldTableHeader DecodeOldDataHeader(std::span<const uint8_t> image, TScramblerKey key) {
  std::array<uint8_t, kOldDataHeaderSize> h{};
  std::copy_n(image.begin(), std::min(image.size(), h.size()), h.begin());
  TOldTableHeader old;
  old.ChangeCounter = ReadLE<uint32_t>(&h[0]);
  old.BlobBlockSize = ReadLE<uint32_t>(&h[4]);
  old.Version = h[8];
  old.FreeRecordHead = ReadLE<int32_t>(&h[9]);
  old.NextRecordNumber = ReadLE<int32_t>(&h[13]);
  old.LastRecordID = ReadLE<uint32_t>(&h[17]);
  old.RecordSize = ReadLE<uint16_t>(&h[21]);
  old.FieldCount = ReadLE<uint16_t>(&h[23]);
  old.BlobFieldCount = ReadLE<int16_t>(&h[25]);
  old.LastUpdate = std::bit_cast<double>(ReadLE<uint64_t>(&h[27]));
  old.Encrypted = h[86] != 0;
  if (old.Encrypted) {
    XorScrambleBuffer(&h[35], kOldDescriptionField, key);
    XorScrambleBuffer(&h[87], kOldPasswordField, key);
  }
  old.Description = CountedText(&h[35], kOldDescriptionField - 1);
  old.Password = old.Encrypted ? CountedText(&h[87], kOldPasswordField - 1) : std::string();
  old.PrimaryLanguage = ReadLE<uint16_t>(&h[103]);
  old.SubLanguage = ReadLE<uint16_t>(&h[105]);
  old.UserMajorVersion = ReadLE<uint16_t>(&h[107]);
  old.UserMinorVersion = ReadLE<uint16_t>(&h[109]);
  old.BlobCounter = ReadLE<uint32_t>(&h[112]);
  return old;
}

void EncodeOldDataHeader(const TOldTableHeader& old, std::span<uint8_t> image, TScramblerKey key) {
  uint8_t* h = image.data();
  std::memset(h, 0, std::min(image.size(), kOldDataHeaderSize));
  WriteLE<uint32_t>(&h[0], old.ChangeCounter);
  WriteLE<uint32_t>(&h[4], old.BlobBlockSize);
  h[8] = old.Version;
  WriteLE<int32_t>(&h[9], old.FreeRecordHead);
  WriteLE<int32_t>(&h[13], old.NextRecordNumber);
  WriteLE<uint32_t>(&h[17], old.LastRecordID);
  WriteLE<uint16_t>(&h[21], old.RecordSize);
  WriteLE<uint16_t>(&h[23], old.FieldCount);
  WriteLE<int16_t>(&h[25], old.BlobFieldCount);
  WriteLE<uint64_t>(&h[27], std::bit_cast<uint64_t>(old.LastUpdate));
  PutCountedText(&h[35], kOldDescriptionField - 1, old.Description);
  h[86] = old.Encrypted ? 1 : 0;
  if (old.Encrypted) {
    PutCountedText(&h[87], kOldPasswordField - 1, old.Password);
    XorScrambleBuffer(&h[35], kOldDescriptionField, key);
    XorScrambleBuffer(&h[87], kOldPasswordField, key);
  }
  WriteLE<uint16_t>(&h[103], old.PrimaryLanguage);
  WriteLE<uint16_t>(&h[105], old.SubLanguage);
  WriteLE<uint16_t>(&h[107], old.UserMajorVersion);
  WriteLE<uint16_t>(&h[109], old.UserMinorVersion);
  WriteLE<uint32_t>(&h[112], old.BlobCounter);
}

void OldHeaderToCurrent(const TOldTableHeader& old, const TMD5Digest& engine_digest,
                        std::span<uint8_t, kTableHeaderSize> header) {
  TDataFileHeader h{};
  h.ChangeCounter = static_cast<int32_t>(old.ChangeCounter);
  h.Version = old.Version;
  std::memcpy(h.SignatureDigest, engine_digest.data(), sizeof(h.SignatureDigest));
  h.FreeRecordHead = old.FreeRecordHead;
  h.NextRecordNumber = old.NextRecordNumber;
  h.LastRecordID = old.LastRecordID;
  h.LastAutoInc = old.LastRecordID;
  h.RecordCount = 0;
  h.RecordSize = old.RecordSize;
  h.FieldCount = old.FieldCount;
  h.BlobFieldCount = old.BlobFieldCount;
  h.BlobBlockSize = old.BlobBlockSize;
  h.BlobCounter = old.BlobCounter;
  h.IndexPageSize = 4096;
  h.LastUpdate = old.LastUpdate;
  h.Description.Assign(old.Description);
  h.Encrypted = old.Encrypted ? 1 : 0;
  h.Locale = old.Locale();
  h.UserMajorVersion = old.UserMajorVersion;
  h.UserMinorVersion = old.UserMinorVersion;
  h.HeaderChanged = 0;
  std::memcpy(header.data(), &h, kTableHeaderSize);
}

TFieldDescriptor DecodeOldFieldDescriptor(std::span<const uint8_t> image, uint8_t version) {
  std::array<uint8_t, kOldFieldDescriptorSize> f{};
  std::copy_n(image.begin(), std::min(image.size(), f.size()), f.begin());
  TFieldDescriptor d{};
  d.FieldNumber = ReadLE<int16_t>(&f[0]);
  d.Name.Assign(CountedText(&f[2], 30));
  d.Description.Assign(CountedText(&f[33], 50));
  d.DataType = f[84];
  d.SubType = f[85];
  d.Size = f[86];
  d.Scale = f[87];
  const bool newer = version >= 3;
  d.Required = newer ? f[92] : f[90];
  d.CharCase = version >= 4 ? f[93] : 0;
  const size_t texts = newer ? 94 : 92;
  d.DefaultValue.Assign(CountedText(&f[texts], 50));
  d.MinValue.Assign(CountedText(&f[texts + kOldTextField], 50));
  d.MaxValue.Assign(CountedText(&f[texts + 2 * kOldTextField], 50));
  return d;
}

void EncodeOldFieldDescriptor(const TFieldDescriptor& d, uint8_t version,
                              std::span<uint8_t> image) {
  uint8_t* f = image.data();
  std::memset(f, 0, std::min(image.size(), kOldFieldDescriptorSize));
  WriteLE<int16_t>(&f[0], d.FieldNumber);
  PutCountedText(&f[2], 30, d.Name.View());
  PutCountedText(&f[33], 50, d.Description.View());
  f[84] = d.DataType;
  f[85] = d.SubType;
  f[86] = static_cast<uint8_t>(d.Size);
  f[87] = d.Scale;
  const bool newer = version >= 3;
  f[newer ? 92 : 90] = d.Required;
  if (version >= 4) f[93] = d.CharCase;
  const size_t texts = newer ? 94 : 92;
  PutCountedText(&f[texts], 50, d.DefaultValue.View());
  PutCountedText(&f[texts + kOldTextField], 50, d.MinValue.View());
  PutCountedText(&f[texts + 2 * kOldTextField], 50, d.MaxValue.View());
}

// ---- Upgrade ------------------------------------------------------------------------------------

void TDataCursor::UpgradeTable() {
  CheckClosed();
  access_->UpgradeTable();
}

void TLocalCursorAccess::UpgradeTable() {
  cursor_.LocalUpgradeTable();
}

void TDataCursor::LocalUpgradeTable() {
  const std::string name = GetDisplayTableName();
  try {
    UpgradeFiles(name);
  } catch (...) {
    on_log_ = nullptr;
    on_progress_ = nullptr;
    on_step_progress_ = nullptr;
    throw;
  }
}

void TDataCursor::UpgradeFiles(std::string_view display_name) {
  const std::string table(display_name);
  TDataEngine& engine = Engine();
  const std::string base = directory_->Path() + table_name_;
  const bool memory = directory_->IsInMemory();
  TFileRegistry* registry = &directory_->Registry();
  const std::string data_path = base + engine.TableDataExtension;
  const std::string index_path = base + engine.TableIndexExtension;
  const std::string blob_path = base + engine.TableBlobExtension;

  TEngineFile old_data(data_path, memory, registry);
  old_data.Exclusive = true;
  old_data.Open();
  TOldTableHeader old;
  std::vector<TFieldDescriptor> fields;
  std::vector<int> old_offsets;
  // Set for an encrypted table: it deciphers the old units and enciphers the
  // new ones with the same password.
  std::unique_ptr<TSessionPasswordCipher> cipher;
  std::array<uint8_t, kMD5DigestSize> check_value{};
  try {
    std::array<uint8_t, kOldDataHeaderSize> image{};
    if (ReadAt(old_data, 0, image) < static_cast<int32_t>(kHeaderDigestOffset))
      RaiseCursorError(MOVARI_BADSIGNATURE);
    if (image[kHeaderVersionOffset] == kTableFileVersion) {
      old_data.Close();
      DoLog(table + " is already at the highest " + "table version of " +
            std::string(kCurrentVersionText) + ", upgrade aborted");
      return;
    }
    if (!IsKnownTableVersion(image[kHeaderVersionOffset])) {
      old_data.Close();
      DoLog(table + " is already at a higher " + "table version then the current engine version" +
            ", upgrade aborted");
      return;
    }
    DoLog("Upgrade of table " + table + " to version " + std::string(kCurrentVersionText) +
          " started at " + TimeText());
    old = DecodeOldDataHeader(image, engine.Scramblers.old_table);
    // Every count read from the old file is checked before it sizes anything.
    if (old.FieldCount == 0 || old.FieldCount > kMaxTableFields || old.NextRecordNumber < 1 ||
        old.RecordSize < kOldRecordHeaderSize || old.BlobFieldCount < 0 ||
        old.BlobFieldCount > kMaxBlobFields ||
        (old.BlobFieldCount > 0 &&
         (old.BlobBlockSize < kBlobBlockHeaderSize + 1 || old.BlobBlockSize > kMaxBlobBlockSize))) {
      RaiseCursorError(MOVARI_HEADERCORRUPT);
    }
    if (old.Encrypted) {
      TDataSession& session = *GetSession();
      while (!session.HasPassword(old.Password)) {
        const size_t before = session.ActivePasswords().size();
        if (!session.DoPassword() || session.ActivePasswords().size() == before)
          RaiseCursorError(MOVARI_NOTSUFFTABLERIGHTS);
      }
      TDataPassword* password = session.FindPassword(old.Password);
      if (password == nullptr || password->Context() == nullptr)
        RaiseCursorError(MOVARI_NOTSUFFTABLERIGHTS);
      cipher = std::make_unique<TSessionPasswordCipher>(engine, *password->Context());
      // The new header's check value: the password's digest enciphered with
      // its own key.
      std::memcpy(check_value.data(), password->Digest().data(), check_value.size());
      cipher->Encrypt(check_value.data(), check_value.size());
    }

    // Field definitions.
    DoStepProgress("Upgrading field definitions for " + table, 0);
    const int64_t descriptors_at = static_cast<int64_t>(kOldDataHeaderSize);
    std::vector<uint8_t> area(kOldFieldDescriptorSize * old.FieldCount);
    if (ReadAt(old_data, descriptors_at, area) != static_cast<int32_t>(area.size()))
      RaiseCursorError(MOVARI_HEADERCORRUPT);
    Decipher(cipher.get(), area);
    // Old texts were written in the table locale's format.
    TLocaleSettings locale_settings;
    if (old.Version < 5) GetLocaleFormatSettings(old.Locale(), locale_settings);
    int old_offset = kOldRecordHeaderSize;
    int new_offset = kRecordHeaderSize;
    for (uint16_t i = 0; i < old.FieldCount; ++i) {
      TFieldDescriptor d = DecodeOldFieldDescriptor(
          std::span<const uint8_t>(area.data() + i * kOldFieldDescriptorSize,
                                   kOldFieldDescriptorSize),
          old.Version);
      d.FieldNumber = static_cast<int16_t>(i + 1);
      if (d.DataType == kFieldBlob && d.SubType != 0 && d.SubType != kSubTypeMemo &&
          d.SubType != kSubTypeGraphic) {
        d.SubType = 0;
      }
      if (old.Version < 5) {
        const TLocaleFormatGuard guard(engine.FormatSettingsLock, locale_settings);
        d.DefaultValue.Assign(ConvertDefaultText(d.DefaultValue.View(), d.DataType));
        d.MinValue.Assign(ConvertDefaultText(d.MinValue.View(), d.DataType));
        d.MaxValue.Assign(ConvertDefaultText(d.MaxValue.View(), d.DataType));
      }
      const std::string field_name(d.Name.View());
      if (SameText(field_name, "RecordID") || SameText(field_name, "RecordHash")) {
        d.Name.Assign("_" + field_name);
        DoLog("Field name '" + field_name + "'" +
              " is a reserved field name and has been changed to " + "'" + "_" + field_name + "'");
      }
      SetFieldDataSize(d);
      CopyFieldDecimals(d);
      if (d.DataSize == 0 || d.DataSize > kMaxRecordSize) RaiseCursorError(MOVARI_HEADERCORRUPT);
      d.Offset = static_cast<uint16_t>(new_offset);
      old_offsets.push_back(old_offset);
      old_offset += d.DataSize + 1;
      new_offset += d.DataSize + 1;
      if (old_offset > old.RecordSize || new_offset > kMaxRecordSize)
        RaiseCursorError(MOVARI_HEADERCORRUPT);
      fields.push_back(d);
    }
  } catch (...) {
    old_data.Close();
    throw;
  }
  DoLog("Field definitions of " + table + " upgraded to " + "latest table version " +
        std::string(kCurrentVersionText));

  // The new files, under a temporary name free in the table's folder, made
  // in the work folder and moved beside the table once whole.
  const std::string work_folder = WorkFolderOf(directory_);
  std::string temp_name =
      RemoveFileExtension(directory_->GetTempTableName(), engine.TableDataExtension);
  for (int n = 1; !work_folder.empty() &&
                  registry->FileExists(work_folder + temp_name + engine.TableDataExtension, false);
       ++n) {
    temp_name = RemoveFileExtension(directory_->GetTempTableName(), engine.TableDataExtension) +
                "w" + std::to_string(n);
  }
  const std::string temp = (work_folder.empty() ? directory_->Path() : work_folder) + temp_name;
  const std::string here = directory_->Path() + temp_name;
  const bool has_blobs = old.BlobFieldCount > 0;
  // Named by the table's marker before it exists, so that a crash before the
  // swap leaves the next open to remove it.
  TDataTable marked(directory_);
  marked.SetTableName(directory_->TableNameOf(table_name_));
  marked.MarkScratchTable(temp_name, work_folder);
  TEngineFile new_data(temp + engine.TableDataExtension, memory, registry);
  TEngineFile new_index(temp + engine.TableIndexExtension, memory, registry);
  TEngineFile new_blob(temp + engine.TableBlobExtension, memory, registry);
  TEngineFile old_blob(blob_path, memory, registry);
  auto drop_new = [&] {
    old_blob.Close();
    for (TEngineFile* file : {&new_data, &new_index, &new_blob}) {
      try {
        file->Close();
        if (file->Exists()) file->Delete();
      } catch (...) {
      }
    }
    // The unfinished marker goes, with any scratch file still left.
    try {
      marked.FinishInterruptedReplace();
    } catch (...) {
    }
  };
  try {
    new_data.Exclusive = true;
    new_data.CreateFile();
    TDataFileImage data;
    data.InitNewFile(engine.EngineSignatureDigest());
    data.DefineFields(fields, table);
    TDataFileHeader& h = data.Header();
    h.FreeRecordHead = old.FreeRecordHead;
    h.NextRecordNumber = old.NextRecordNumber;
    h.LastRecordID = old.LastRecordID;
    h.LastAutoInc = old.LastRecordID;
    // Rounded up to a multiple of 8, and never below the smallest block size
    // a table opens with.
    h.BlobBlockSize = std::max<uint32_t>(
        has_blobs ? static_cast<uint32_t>(RoundUpToMultiple(old.BlobBlockSize, 8))
                  : old.BlobBlockSize,
        kMinBlobBlockSize);
    h.BlobCounter = old.Version <= 3 ? static_cast<uint32_t>(old.BlobFieldCount) *
                                           static_cast<uint32_t>(old.NextRecordNumber - 1)
                                     : old.BlobCounter;
    h.IndexPageSize = 4096;
    h.LastUpdate = old.LastUpdate;
    h.Description.Assign(old.Description);
    h.Locale = old.Locale();
    h.UserMajorVersion = old.UserMajorVersion;
    h.UserMinorVersion = old.UserMinorVersion;
    if (cipher) {
      h.Encrypted = 1;
      std::memcpy(h.PasswordCheck, check_value.data(), check_value.size());
    }

    // The BLOB file is opened before the records: when its block size grows,
    // each live record's BLOBs move to new chains as the record is converted.
    TBlobFileImage blob;
    int32_t old_blocks = 0;
    std::unique_ptr<TBlobChainMover> mover;
    std::vector<size_t> blob_fields;
    if (has_blobs) {
      old_blob.Open();
      std::array<uint8_t, kTableHeaderSize> old_header{};
      ReadAt(old_blob, 0, old_header);
      Decipher(cipher.get(), old_header);
      blob.InitNewFile(engine.EngineSignatureDigest());
      const int64_t in_file =
          (old_blob.GetSize() - kBlobDataOffset) / static_cast<int64_t>(old.BlobBlockSize);
      old_blocks = static_cast<int32_t>(std::clamp<int64_t>(ReadLE<int32_t>(&old_header[29]) - 1, 0,
                                                            std::max<int64_t>(in_file, 0)));
      const int32_t free_head = ReadLE<int32_t>(&old_header[25]);
      blob.Header().FreeBlockHead = free_head >= 0 && free_head <= old_blocks ? free_head : 0;
      new_blob.Exclusive = true;
      new_blob.CreateFile();
      if (h.BlobBlockSize != old.BlobBlockSize) {
        mover = std::make_unique<TBlobChainMover>(old_blob, old.BlobBlockSize, old_blocks, new_blob,
                                                  h.BlobBlockSize, cipher.get());
        // Only the moved chains are left: no free block.
        blob.Header().FreeBlockHead = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].DataType == kFieldBlob) blob_fields.push_back(i);
        }
      }
    }

    // Records: the record header gains the 16-byte hash.
    DoStepProgress("Upgrading records for " + table, 0);
    const size_t old_size = old.RecordSize;
    const size_t new_size = h.RecordSize;
    const int64_t old_records_at =
        static_cast<int64_t>(kOldDataHeaderSize + kOldFieldDescriptorSize * old.FieldCount);
    const int64_t available =
        (old_data.GetSize() - old_records_at) / static_cast<int64_t>(old_size);
    const int32_t count = static_cast<int32_t>(
        std::min<int64_t>(old.NextRecordNumber - 1, std::max<int64_t>(available, 0)));
    h.NextRecordNumber = count + 1;
    std::vector<uint8_t> from(old_size);
    std::vector<uint8_t> to(new_size);
    std::vector<uint8_t> scratch;
    int32_t live = 0;
    for (int32_t n = 1; n <= count; ++n) {
      ReadAt(old_data, old_records_at + (n - 1) * static_cast<int64_t>(old_size), from);
      Decipher(cipher.get(), from);
      std::fill(to.begin(), to.end(), uint8_t{0});
      std::memcpy(to.data(), from.data(), kOldRecordHeaderSize);
      for (size_t i = 0; i < fields.size(); ++i) {
        std::memcpy(to.data() + fields[i].Offset, from.data() + old_offsets[i],
                    static_cast<size_t>(fields[i].DataSize) + 1);
      }
      for (const size_t i : blob_fields) {
        // first block, BLOB identifier; a deleted record's blocks were freed
        uint8_t* value = to.data() + fields[i].Offset + 1;
        const uint32_t first = ReadLE<uint32_t>(value);
        if (IsDeletedRecord(to.data())) {
          WriteLE<uint32_t>(value, 0);
        } else if (first != 0) {
          WriteLE<uint32_t>(value, mover->Move(first, ReadLE<uint32_t>(value + 4)));
        }
      }
      if (!IsDeletedRecord(to.data())) {
        kt7::SetRecordNumber(to.data(), 0);
        HashRecord(fields, to.data(), new_size, has_blobs, scratch);
        ++live;
      }
      Encipher(cipher.get(), to);
      WriteFileImage(new_data, data.RecordOffset(n), to);
      if (n % 256 == 0) DoStepProgress("Upgrading records for " + table, n * 100 / count);
    }
    h.RecordCount = live;
    data.PrepareHeaderWrite(true, ClockNow());
    WriteFileImage(new_data, 0, h.Bytes());
    std::vector<uint8_t> descriptor_area(data.DescriptorAreaSize());
    data.EncodeFieldDescriptors(descriptor_area);
    Encipher(cipher.get(), descriptor_area);
    WriteFileImage(new_data, kTableHeaderSize, descriptor_area);
    new_data.Close();
    old_data.Close();
    DoLog(std::to_string(live) + " records of " + table + " upgraded to " +
          "latest table version " + std::string(kCurrentVersionText));

    // Index definitions; the indexes are rebuilt by the repair below.
    DoStepProgress("Upgrading index definitions for " + table, 0);
    TIndexFileImage index;
    index.InitNewFile(engine.EngineSignatureDigest());
    std::vector<uint8_t> index_area(kIndexDescriptorAreaSize, 0);
    TEngineFile old_index(index_path, memory, registry);
    if (old_index.Exists()) {
      old_index.Open();
      try {
        std::array<uint8_t, kTableHeaderSize> old_header{};
        ReadAt(old_index, 0, old_header);
        ReadAt(old_index, kTableHeaderSize, index_area);
        Decipher(cipher.get(), old_header);
        Decipher(cipher.get(), index_area);
        index.SetIndexCount(std::min<int>(old_header[33], kMaxSecondaryIndexes));
      } catch (...) {
        old_index.Close();
        throw;
      }
      old_index.Close();
      index.DecodeDescriptors(index_area, table);
    } else {
      index.SetIndexDesc(kPrimaryIndexSlot, MakeDefaultPrimaryIndex());
      index.SetIndexDesc(kTextIndexSlot, MakeEmptyTextIndex());
    }
    for (int slot = 0; slot < kIndexSlotCount; ++slot) {
      index.SetRootPage(slot, 0);
      index.SetDataPage(slot, 0);
    }
    new_index.Exclusive = true;
    new_index.CreateFile();
    index.PrepareHeaderWrite(true);
    WriteHeaderImage(new_index, index.Header(), cipher.get());
    index.EncodeDescriptors(index_area);
    Encipher(cipher.get(), index_area);
    WriteFileImage(new_index, kTableHeaderSize, index_area);
    new_index.Close();
    DoLog("Index definitions of " + table + " upgraded to " + "latest table version " +
          std::string(kCurrentVersionText));

    // BLOB blocks: moved with the records when the block size grew, else
    // kept as they are (same size, same key).
    if (has_blobs) {
      const int32_t blocks = mover ? mover->Written() : old_blocks;
      blob.Header().NextBlockNumber = blocks + 1;
      blob.PrepareHeaderWrite(true);
      WriteHeaderImage(new_blob, blob.Header(), cipher.get());
      DoLog("BLOB header of " + table + " upgraded to " + "latest table version " +
            std::string(kCurrentVersionText));
      DoStepProgress("Upgrading BLOB blocks for " + table, 0);
      if (!mover) {
        std::vector<uint8_t> block(old.BlobBlockSize);
        for (int32_t n = 1; n <= blocks; ++n) {
          const int64_t at = BlobBlockOffset(static_cast<uint32_t>(n), old.BlobBlockSize);
          ReadAt(old_blob, at, block);
          WriteFileImage(new_blob, at, block);
        }
      }
      old_blob.Close();
      new_blob.Close();
      DoLog(std::to_string(blocks) + " BLOB blocks of " + table + " upgraded to " +
            "latest table version " + std::string(kCurrentVersionText));
    }
  } catch (...) {
    old_data.Close();
    drop_new();
    throw;
  }

  if (!work_folder.empty()) {
    try {
      for (TEngineFile* file : {&new_data, &new_index, &new_blob}) {
        if (!file->Exists()) continue;
        const std::string extension = file->FileName.substr(temp.size());
        MoveFileToFolder(*registry, file->FileName, here + extension);
        file->FileName = here + extension;
      }
    } catch (...) {
      drop_new();
      throw;
    }
  }

  // The indexes come from the records, before the swap: the table it brings
  // in is whole.
  const TLogCallback log = on_log_;
  TDataCursor* scratch = TDataCursor::Create(directory_);
  try {
    scratch->SetTableName(temp_name);
    scratch->SetDisplayTableName(table);
    scratch->Exclusive = true;
    scratch->SetLogCallback(on_log_);
    scratch->SetStepProgressCallback(on_step_progress_);
    scratch->RepairTable(false, true, false, true);
    TDataCursor::Free(scratch);
    scratch = nullptr;
    if (directory_->FindOpenTable(directory_->TableNameOf(temp_name)) != nullptr)
      kt7::RaiseTableError(MOVARI_OSEACCES, temp_name);
  } catch (...) {
    if (scratch != nullptr) TDataCursor::Free(scratch);
    drop_new();
    throw;
  }

  // The old files step aside as the upgrade's files; the new ones take the
  // table's names.
  marked.ReplaceUpgradedFiles(temp_name);
  SyncTableToDisk();
  if (log) {
    log("Upgrade of table " + table + " to version " + std::string(kCurrentVersionText) +
        " completed at " + TimeText());
  }
}

}  // namespace kt7
