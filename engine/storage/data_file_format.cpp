// The data file format: header identity and bounds, field descriptors, record
// layout, the deleted-record chain and the lock bytes. It sits below the data
// file object (which moves these images through the buffer cache) and relies
// only on the field descriptor operations, MD5 and the engine's error raiser.
// It must never let a count or size read from a file reach a buffer size, an
// offset or a loop before checking it: a damaged file raises its corruption
// code here, and repair takes over from there.
#include "engine/storage/data_file_format.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// The largest record count any engine setting allows; a header claiming more
// cannot describe a file any engine wrote.
constexpr int64_t kLargestRecordLimit = 1000000000;

// Does not return, so callers use it as a plain guard and carry on below it with the checked
// values.
[[noreturn]] void RaiseCorruptHeader(std::string_view table_name) {
  RaiseTableError(MOVARI_HEADERCORRUPT, std::string(table_name));
}

// Assigns and raises HeaderChanged only when the value really differs. Storing an equal value
// leaves the flag alone, so an unforced PrepareHeaderWrite still finds nothing to write and
// ChangeCounter does not move.
template <typename Field, typename Value>
void SetChanged(TDataFileHeader& header, Field& field, Value value) {
  if (static_cast<Value>(field) == value) return;
  field = value;
  header.HeaderChanged = 1;
}

// Starts from a zeroed descriptor, so every property not passed in, such as Computed or Required,
// is zero.
TFieldDescriptor MakeBuiltInDesc(int16_t number, std::string_view name, uint8_t type,
                                 uint8_t subtype, uint16_t size, uint16_t data_size,
                                 uint16_t offset) {
  TFieldDescriptor d{};
  d.FieldNumber = number;
  d.Name.Assign(name);
  d.DataType = type;
  d.SubType = subtype;
  d.Size = size;
  d.DataSize = data_size;
  d.Offset = offset;
  return d;
}

// Goes through the signed helper so that the IDs and the BLOB counter follow the same wrap rule as
// ChangeCounter.
uint32_t IncrementWrappedID(uint32_t value) {
  return static_cast<uint32_t>(IncrementWrapped(static_cast<int32_t>(value)));
}

}  // namespace

// --- Shared identity ---------------------------------------------------------------

void CheckTableFileIdentity(std::span<const uint8_t> header, const TMD5Digest& engine_digest,
                            std::string_view table_name) {
  // The length is tested before the version byte and the digest are read. An image too short to
  // hold them counts as a foreign file, not as a damaged table.
  if (header.size() < kHeaderDigestOffset + kMD5DigestSize) {
    RaiseTableError(MOVARI_BADSIGNATURE, std::string(table_name));
  }
  const uint8_t version = header[kHeaderVersionOffset];
  if (version != kTableFileVersion) {
    // A version the engine recognises but no longer opens gets its own code, so a caller can tell
    // an old table from a file that is no table.
    RaiseTableError(IsKnownTableVersion(version) ? MOVARI_OLDVERSION : MOVARI_BADSIGNATURE,
                    std::string(table_name));
  }
  // Computed once, on first use. A file is accepted with either digest: the one of the engine
  // asking, or the portable one.
  static const TMD5Digest portable = MD5DigestOfString(kPortableEngineSignature);
  const uint8_t* digest = header.data() + kHeaderDigestOffset;
  if (!SameMD5Digest(digest, engine_digest.data()) && !SameMD5Digest(digest, portable.data())) {
    RaiseTableError(MOVARI_BADSIGNATURE, std::string(table_name));
  }
}

// Writes without a length check, so the span must reach at least to the end of the digest.
// InitNewFile passes the whole header.
void StampTableFileIdentity(std::span<uint8_t> header, const TMD5Digest& engine_digest) {
  header[kHeaderVersionOffset] = kTableFileVersion;
  std::memcpy(header.data() + kHeaderDigestOffset, engine_digest.data(), kMD5DigestSize);
}

// --- Transfers and cipher -------------------------------------------------------

void ReadFileImage(TEngineFile& file, int64_t offset, std::span<uint8_t> image) {
  // The guard covers both calls because the read starts wherever the seek left the file. The
  // length passes as a signed 32-bit count, which bounds the size of one image.
  FileAcquireGuard guard(file);
  file.Seek(0, offset);
  file.Read(image.data(), static_cast<int32_t>(image.size()), false);
}

void WriteFileImage(TEngineFile& file, int64_t offset, std::span<const uint8_t> image) {
  // Held across seek and write for the same reason as in ReadFileImage: the write lands at the
  // position the seek set.
  FileAcquireGuard guard(file);
  file.Seek(0, offset);
  file.Write(image.data(), static_cast<int32_t>(image.size()));
}

// The whole digest serves as the key, and the one context made here serves both directions.
TDigestCipher::TDigestCipher(const TMD5Digest& key)
    : context_(Engine().CryptoInit(key.data(), key.size())) {}

void TDigestCipher::Encrypt(uint8_t* buffer, size_t length) {
  Engine().EncryptBuffer(context_, buffer, length);
}

void TDigestCipher::Decrypt(uint8_t* buffer, size_t length) {
  Engine().DecryptBuffer(context_, buffer, length);
}

// --- Header accessors ------------------------------------------------------------------

void TDataFileHeader::SetRecordCount(int32_t count) {
  SetChanged(*this, RecordCount, count);
}

// A head of 0 means that the chain is empty, and the answer is then the number just past the last
// record. With NextRecordNumber 8, a head of 3 gives 3 and a head of 0 gives 8.
int32_t TDataFileHeader::GetFreeRecordHead() const {
  const int32_t head = FreeRecordHead;
  return head != 0 ? head : static_cast<int32_t>(NextRecordNumber);
}

// Stores the raw link, where 0 empties the chain. Only GetFreeRecordHead turns 0 into an append
// position.
void TDataFileHeader::SetFreeRecordHead(int32_t record) {
  SetChanged(*this, FreeRecordHead, record);
}

void TDataFileHeader::SetNextRecordNumber(int32_t number) {
  SetChanged(*this, NextRecordNumber, number);
}

void TDataFileHeader::SetLastRecordID(uint32_t id) {
  SetChanged(*this, LastRecordID, id);
}

// Advances first and then returns, so LastRecordID is the last ID handed out. The step marks the
// header changed; until that header is written, the file still holds the earlier ID.
uint32_t TDataFileHeader::NextRecordID() {
  SetLastRecordID(IncrementWrappedID(LastRecordID));
  return LastRecordID;
}

void TDataFileHeader::SetLastAutoInc(uint32_t value) {
  SetChanged(*this, LastAutoInc, value);
}

// Works like NextRecordID: the counter moves before it is returned, and the header is marked for
// writing.
uint32_t TDataFileHeader::NextBlobCounter() {
  SetChanged(*this, BlobCounter, IncrementWrappedID(BlobCounter));
  return BlobCounter;
}

void TDataFileHeader::SetBlobBlockSize(uint32_t size) {
  SetChanged(*this, BlobBlockSize, size);
}

void TDataFileHeader::SetIndexPageSize(uint32_t size) {
  SetChanged(*this, IndexPageSize, size);
}

void TDataFileHeader::SetLocale(LocaleID locale) {
  SetChanged(*this, Locale, locale);
}

void TDataFileHeader::SetUserMajorVersion(uint16_t version) {
  SetChanged(*this, UserMajorVersion, version);
}

void TDataFileHeader::SetUserMinorVersion(uint16_t version) {
  SetChanged(*this, UserMinorVersion, version);
}

void TDataFileHeader::SetDescription(std::string_view text) {
  // Built from zero because the comparison below covers the whole fixed-size field, including the
  // bytes behind the text.
  TCountedText<100> value{};
  value.Assign(text);
  if (std::memcmp(&value, &Description, sizeof value) == 0) return;
  Description = value;
  HeaderChanged = 1;
}

void TDataFileHeader::SetEncrypted(bool encrypted) {
  SetChanged(*this, Encrypted, static_cast<uint8_t>(encrypted ? 1 : 0));
}

// --- Record header -----------------------------------------------------------------------

void SetRecordHash(uint8_t* record, const uint8_t* digest) {
  // Copies a fixed kRecordHashSize bytes, so the digest must hold at least that many.
  std::memcpy(record + kRecordHashOffset, digest, kRecordHashSize);
}

TMD5Digest ComputeRecordHash(std::span<const uint8_t> record) {
  // The hash covers only the field data behind the record header, so a new status, ID or stored
  // hash does not alter it. This test also keeps the subtraction below from wrapping on a record
  // shorter than its header.
  if (record.size() <= static_cast<size_t>(kRecordHeaderSize)) return MD5DigestOfBuffer("", 0);
  return MD5DigestOfBuffer(record.data() + kRecordHeaderSize, record.size() - kRecordHeaderSize);
}

// --- TRecord ------------------------------------------------------------------------------

TRecord::TRecord(TBufferedFile& owner, TTableCipher* cipher) : TBuffer(owner), cipher_(cipher) {}

// Copies first and deciphers the copy in place, so the caller's image stays as it was read. The
// record then matches the file and is no longer dirty.
void TRecord::LoadImage(const uint8_t* image) {
  if (Size() > 0) std::memcpy(Data(), image, Size());
  if (cipher_ != nullptr) cipher_->Decrypt(Data(), Size());
  dirty_ = false;
}

// Enciphers the outgoing copy, never Data(), so the record stays readable in memory. The dirty
// mark goes here, before the caller has written the image, so the caller must see that write
// through.
void TRecord::SaveImage(uint8_t* image) {
  if (Size() > 0) std::memcpy(image, Data(), Size());
  if (cipher_ != nullptr) cipher_->Encrypt(image, Size());
  dirty_ = false;
}

void TRecord::SetStatus(uint8_t status) {
  SetRecordStatus(Data(), status);
  dirty_ = true;
}

void TRecord::SetNextFree(int32_t next) {
  SetNextFreeRecord(Data(), next);
  dirty_ = true;
}

void TRecord::SetRecordID(uint32_t id) {
  // The qualifier is needed: inside the class the plain name finds this method, which hides the
  // free function. The same holds for SetRecordHash below.
  kt7::SetRecordID(Data(), id);
  dirty_ = true;
}

void TRecord::SetRecordHash(const uint8_t* digest) {
  kt7::SetRecordHash(Data(), digest);
  dirty_ = true;
}

// --- Locks ---------------------------------------------------------------------------------

TLockRange RecordLockRange(int64_t top, int32_t record) {
  // Lock bytes count down from top, one for each record. With top 1000, record 3 locks byte 997.
  return {top - record, 1};
}

// Spans the bytes of records 1 to max_records, so it collides with a lock on any of them. With top
// 1000 and 10 records it covers 990 to 999: record 10 is the first byte and record 1 the last.
TLockRange TableLockRange(int64_t top, int32_t max_records) {
  return {top - max_records, max_records};
}

// Semaphores lie just below the record bytes. With top 1000 and 10 records, semaphore 1 is byte
// 989. Numbering has to start at 1, since 0 would give 990, the byte of record 10. The range also
// moves with max_records, so all users of a table must agree on that value.
TLockRange SemaphoreLockRange(int64_t top, int32_t max_records, int32_t semaphore) {
  return {top - max_records - semaphore, 1};
}

// --- TDataFileImage -----------------------------------------------------------------------

TDataFileImage::TDataFileImage() = default;

// Describes the ID inside the record header as if it were a field. The negative number keeps it
// apart from table fields, which count from 1.
const TFieldDescriptor& TDataFileImage::RecordIDDesc() {
  static const TFieldDescriptor desc = MakeBuiltInDesc(-1, "RecordID", kFieldInteger, 0, 0, 4, 5);
  return desc;
}

// Follows the ID directly: 4 bytes at offset 5 end at 9, where the 16 hash bytes begin.
const TFieldDescriptor& TDataFileImage::RecordHashDesc() {
  static const TFieldDescriptor desc =
      MakeBuiltInDesc(-2, "RecordHash", kFieldBytes, kSubTypeRecordHash, 16, 16, 9);
  return desc;
}

void TDataFileImage::Reset() {
  header_ = TDataFileHeader{};
  fields_.clear();
  descriptors_changed_ = false;
}

// Gives an empty table its identity but no layout; DefineFields and SetTableProperties supply the
// sizes. NextRecordNumber starts at 1 because the record count is that number less one, and
// ValidateHeader refuses 0.
void TDataFileImage::InitNewFile(const TMD5Digest& engine_digest) {
  Reset();
  StampTableFileIdentity(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&header_), sizeof header_),
                         engine_digest);
  header_.NextRecordNumber = 1;
  header_.HeaderChanged = 1;
}

// Returns the header to no records while keeping fields, sizes and properties. BlobCounter is not
// reset. The flag is set directly so that the header gets written even if all these values were
// already in place.
void TDataFileImage::EmptyFile() {
  header_.ChangeCounter = 0;
  header_.FreeRecordHead = 0;
  header_.NextRecordNumber = 1;
  header_.LastRecordID = 0;
  header_.LastAutoInc = 0;
  header_.RecordCount = 0;
  header_.HeaderChanged = 1;
}

namespace {
// Kept per thread, so a repair on one thread does not loosen the header checks of tables opened on
// another.
thread_local bool t_mendable_headers = false;
}  // namespace

// Remembers the outer state so that scopes can nest: leaving an inner one does not end the outer.
// A scope must end on the thread that began it.
TMendableHeaderScope::TMendableHeaderScope() : outer_(t_mendable_headers) {
  t_mendable_headers = true;
}

TMendableHeaderScope::~TMendableHeaderScope() {
  t_mendable_headers = outer_;
}

bool TMendableHeaderScope::Active() {
  return t_mendable_headers;
}

// Checks the raw header before any of its counts sizes a buffer or an offset. It needs neither the
// descriptors nor the file size; CheckHeader compares against those later.
void TDataFileImage::ValidateHeader(const TDataFileHeader& h, std::string_view table_name) {
  const int fields = h.FieldCount;
  const int64_t next = h.NextRecordNumber;
  // Worked out in 64 bits, so a damaged, very negative NextRecordNumber cannot overflow in the
  // subtraction.
  const int64_t records = next - 1;
  const int record_size = h.RecordSize;
  const int blobs = h.BlobFieldCount;
  // The record count, the free record head, the record size and the BLOB
  // field count are the header repair's to mend (the last two follow from
  // the field descriptors); for a table opened for it they only need to be
  // read, and the repair run reads no record before they are sound.
  const bool mendable = TMendableHeaderScope::Active();
  // NextRecordNumber 8 means 7 records, so both the free head and the record count may run from 0
  // to 7. An empty table has 1, 0 and 0.
  const bool counters =
      mendable || (next >= 1 && records <= kLargestRecordLimit && h.FreeRecordHead >= 0 &&
                   h.FreeRecordHead <= records && h.RecordCount >= 0 && h.RecordCount <= records);
  const bool layout = mendable || (record_size >= kMinRecordSize && record_size <= kMaxRecordSize &&
                                   record_size % kRecordSizeUnit == 0 && blobs >= 0 &&
                                   blobs <= std::min(fields, kMaxBlobFields));
  // The field count and the index page size are tested even for a mendable header, since the field
  // count sizes the descriptor area that repair itself has to read.
  bool ok = fields <= kMaxTableFields && counters && layout &&
            h.IndexPageSize >= kMinIndexPageSize && h.IndexPageSize <= kMaxIndexPageSize;
  // The block size matters only to a table with BLOB fields; without them any value passes.
  if (ok && blobs > 0) {
    ok = h.BlobBlockSize >= kMinBlobBlockSize && h.BlobBlockSize <= kMaxBlobBlockSize;
  }
  if (!ok) RaiseCorruptHeader(table_name);
}

void TDataFileImage::DecodeHeader(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                                  std::string_view table_name) {
  // Identity comes first, so a foreign file is reported as such and not as a corrupt table. It
  // guarantees only the bytes up to the digest, hence the full length test that follows.
  CheckTableFileIdentity(image, engine_digest, table_name);
  if (image.size() < kTableHeaderSize) RaiseCorruptHeader(table_name);
  // Decoded into a local copy, so header_ keeps its former content when validation raises.
  TDataFileHeader header;
  std::memcpy(&header, image.data(), kTableHeaderSize);
  ValidateHeader(header, table_name);
  // The flag stands for changes not yet written, and whatever value the file carries says nothing
  // about this image.
  header.HeaderChanged = 0;
  header_ = header;
}

bool TDataFileImage::HeaderChanged(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                                   std::string_view table_name) {
  // Nearly every check finds the file's header as this image last read or
  // wrote it: decoding the same bytes again would give the same header (the
  // changed flag, written as it stood, is cleared by the decoding).
  constexpr size_t kFlag = offsetof(TDataFileHeader, HeaderChanged);
  const auto* held = reinterpret_cast<const uint8_t*>(&header_);
  // Compares everything but the flag byte itself. With unsaved changes pending the shortcut is not
  // taken, and a successful decode below replaces header_, those changes included.
  if (header_.HeaderChanged == 0 && image.size() >= kTableHeaderSize &&
      std::memcmp(image.data(), held, kFlag) == 0 &&
      std::memcmp(image.data() + kFlag + 1, held + kFlag + 1, kTableHeaderSize - kFlag - 1) == 0) {
    return false;
  }
  const int32_t before = header_.ChangeCounter;
  DecodeHeader(image, engine_digest, table_name);
  // Only the counter decides. A header that differs elsewhere but has the same counter is taken
  // over, yet reported as unchanged.
  return header_.ChangeCounter != before;
}

// False means there is nothing to write. Otherwise the counter moves, which is how HeaderChanged
// tells other users of the file that something happened. HeaderChanged in the header is left as it
// stands.
bool TDataFileImage::PrepareHeaderWrite(bool force, TDateTime now) {
  if (!force && header_.HeaderChanged == 0) return false;
  header_.ChangeCounter = IncrementWrapped(header_.ChangeCounter);
  // Stored shifted by a fixed amount, so whoever reads LastUpdate has to add kHeaderTimeDelta
  // back.
  header_.LastUpdate = now - kHeaderTimeDelta;
  return true;
}

// Makes others see a change when no header value differs. A later PrepareHeaderWrite moves the
// counter once more, which does no harm because readers test only for a difference.
void TDataFileImage::TouchHeader() {
  header_.ChangeCounter = IncrementWrapped(header_.ChangeCounter);
  header_.HeaderChanged = 1;
}

// The file holds the header, then one fixed-size descriptor per field, then the records. A
// different field count therefore moves every record.
int64_t TDataFileImage::DataOffset() const {
  return static_cast<int64_t>(kTableHeaderSize) +
         static_cast<int64_t>(kFieldDescriptorSize) * FieldCount();
}

// Records count from 1: with a record size of 64, record 3 starts 128 bytes past DataOffset. The
// product is taken in 64 bits because large tables exceed 32.
int64_t TDataFileImage::RecordOffset(int32_t record) const {
  return DataOffset() + (static_cast<int64_t>(record) - 1) * header_.RecordSize;
}

// Needs DecodeHeader first, since the header's field count says how much to read. The count and
// the area are both checked before the resize and the copy; extra bytes in the area are ignored.
void TDataFileImage::DecodeFieldDescriptors(std::span<const uint8_t> area,
                                            std::string_view table_name) {
  const size_t count = FieldCount();
  if (count > static_cast<size_t>(kMaxTableFields) || area.size() < count * kFieldDescriptorSize) {
    RaiseCorruptHeader(table_name);
  }
  fields_.resize(count);
  if (count > 0) std::memcpy(fields_.data(), area.data(), count * kFieldDescriptorSize);
  descriptors_changed_ = false;
}

void TDataFileImage::EncodeFieldDescriptors(std::span<uint8_t> area) {
  const size_t bytes = fields_.size() * kFieldDescriptorSize;
  // Too small an area gets nothing, and descriptors_changed_ stays set, so the descriptors still
  // count as unsaved.
  if (area.size() < bytes) return;
  if (bytes > 0) std::memcpy(area.data(), fields_.data(), bytes);
  descriptors_changed_ = false;
}

// All limits are checked before anything is stored, so a refused definition leaves the old layout
// whole. The descriptors are taken as given: field numbers and offsets are not filled in here, and
// the caller must have set them.
void TDataFileImage::DefineFields(std::span<const TFieldDescriptor> fields,
                                  std::string_view table_name) {
  if (fields.size() > static_cast<size_t>(kMaxTableFields)) {
    RaiseTableError(MOVARI_FLDLIMIT, std::string(table_name));
  }
  int blobs = 0;
  int64_t size = kRecordHeaderSize;
  for (const TFieldDescriptor& f : fields) {
    if (f.DataType == kFieldBlob) {
      // Tested before counting, so exactly kMaxBlobFields fields are allowed.
      if (blobs == kMaxBlobFields) RaiseTableError(MOVARI_BLOBLIMIT, std::string(table_name));
      ++blobs;
    }
    // A stored field takes one byte more than its data: a 4-byte and a 16-byte field add 5 + 17 =
    // 22. A computed field takes no room.
    if (f.Computed == 0) size += f.DataSize + 1;
  }
  size = RoundUpToMultiple(size, kRecordSizeUnit);
  // Checked after rounding, on the 64-bit sum, before the value is narrowed to the header's 16-bit
  // field.
  if (size > kMaxRecordSize) RaiseTableError(MOVARI_RECTOOBIG, std::string(table_name));

  fields_.assign(fields.begin(), fields.end());
  header_.FieldCount = static_cast<uint16_t>(fields.size());
  header_.BlobFieldCount = static_cast<int16_t>(blobs);
  header_.RecordSize = static_cast<uint16_t>(size);
  header_.HeaderChanged = 1;
  descriptors_changed_ = true;
}

void TDataFileImage::SetTableProperties(const TTableProperties& p) {
  header_.Locale = p.locale;
  header_.UserMajorVersion = p.user_major_version;
  header_.UserMinorVersion = p.user_minor_version;
  header_.LastAutoInc = p.last_auto_inc;
  header_.BlobBlockSize = p.blob_block_size;
  header_.IndexPageSize = p.index_page_size;
  header_.Description.Assign(p.description);
  // A given check must hold as many bytes as the header field. A null one clears the field, so no
  // earlier value stays behind.
  if (p.password_check != nullptr) {
    std::memcpy(header_.PasswordCheck, p.password_check, sizeof header_.PasswordCheck);
  } else {
    std::memset(header_.PasswordCheck, 0, sizeof header_.PasswordCheck);
  }
  header_.Encrypted = p.encrypted ? 1 : 0;
  header_.HeaderChanged = 1;
}

// Looks up by position, counting from 1, not by the stored FieldNumber; CheckHeader requires the
// two to agree. 0 and anything out of range give null.
const TFieldDescriptor* TDataFileImage::GetFieldDesc(int number) const {
  if (number == -1) return &RecordIDDesc();
  if (number == -2) return &RecordHashDesc();
  if (number < 1 || static_cast<size_t>(number) > fields_.size()) return nullptr;
  return &fields_[number - 1];
}

// Leaves out the built-in fields, whose descriptors are shared by all tables. It does not mark the
// descriptors changed; UpdateFieldDesc does that for its own edits.
TFieldDescriptor* TDataFileImage::EditFieldDesc(int number) {
  if (number < 1 || static_cast<size_t>(number) > fields_.size()) return nullptr;
  return &fields_[number - 1];
}

// Searches the stored numbers, which need not match the positions before CheckHeader has run. A
// hit also records where it was found: the third entry gets Position 3.
TFieldDescriptor* TDataFileImage::FindFieldDescByNumber(int number) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].FieldNumber == number) {
      fields_[i].Position = static_cast<uint16_t>(i + 1);
      return &fields_[i];
    }
  }
  return nullptr;
}

const TFieldDescriptor* TDataFileImage::FindFieldDesc(std::string_view name) const {
  // The built-in names are tried first, so they win over a table field of the same name.
  if (SameCp1252NoCase(name, RecordIDDesc().Name.View())) return &RecordIDDesc();
  if (SameCp1252NoCase(name, RecordHashDesc().Name.View())) return &RecordHashDesc();
  for (const TFieldDescriptor& f : fields_) {
    if (SameCp1252NoCase(name, f.Name.View())) return &f;
  }
  return nullptr;
}

// Returns 0 for an unknown name, but -1 or -2 for the built-in fields, so callers must test for 0
// and not for a positive number.
int TDataFileImage::GetFieldNumber(std::string_view name) const {
  const TFieldDescriptor* d = FindFieldDesc(name);
  return d != nullptr ? static_cast<int16_t>(d->FieldNumber) : 0;
}

// Copies only what can change without moving data: type, size, data size and offset stay, so
// existing records keep their layout. A number out of range changes nothing and marks nothing.
void TDataFileImage::UpdateFieldDesc(int number, const TFieldDescriptor& desc) {
  TFieldDescriptor* f = EditFieldDesc(number);
  if (f == nullptr) return;
  f->FieldNumber = static_cast<int16_t>(desc.FieldNumber);
  f->Name = desc.Name;
  f->SubType = desc.SubType;
  f->Description = desc.Description;
  f->Required = desc.Required;
  f->MinValue = desc.MinValue;
  f->MaxValue = desc.MaxValue;
  f->DefaultValue = desc.DefaultValue;
  descriptors_changed_ = true;
}

// The full check, to run after DecodeHeader and DecodeFieldDescriptors. It is not read-only: each
// descriptor passes through SetFieldDataSize and CopyFieldDecimals before it is judged.
void TDataFileImage::CheckHeader(int64_t file_size, bool locale_available,
                                 std::string_view table_name) {
  if (fields_.size() != FieldCount()) RaiseCorruptHeader(table_name);
  std::vector<std::string> names;
  names.reserve(fields_.size());
  int64_t offset = kRecordHeaderSize;
  int blobs = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    TFieldDescriptor& f = fields_[i];
    SetFieldDataSize(f);
    CopyFieldDecimals(f);
    const std::string_view name = f.Name.View();
    if (f.Name.Length == 0 || f.Name.Length > 60 || !IsIdentifierStartChar(name[0])) {
      RaiseCorruptHeader(table_name);
    }
    // Trimmed and upper-cased, so names that differ only in case or outer spaces count as
    // duplicates below.
    names.push_back(Cp1252UpperCopy(Trim(name)));

    const uint8_t type = f.DataType;
    if (type == 0) RaiseCorruptHeader(table_name);
    const bool sized = type == kFieldString || type == kFieldBytes || type == kFieldVarBytes;
    const int max_size = f.SubType == kSubTypeWideChar ? 256 : 512;
    // Only the sized types may carry a Size, up to their limit; for all others it must be 0.
    if (sized ? f.Size > max_size : f.Size != 0) RaiseCorruptHeader(table_name);
    if (!IsValidFieldValueText(f.DefaultValue.View(), type) ||
        !IsValidFieldValueText(f.MinValue.View(), type) ||
        !IsValidFieldValueText(f.MaxValue.View(), type)) {
      RaiseCorruptHeader(table_name);
    }
    if (type != kFieldBcd && f.Scale != 0) RaiseCorruptHeader(table_name);
    if (type == kFieldBlob) ++blobs;

    // Numbers are unique because each must equal its position.
    if (f.Offset != offset || f.FieldNumber != static_cast<int>(i + 1)) {
      RaiseCorruptHeader(table_name);
    }
    offset += f.DataSize + 1;
  }
  // Sorting brings equal names together, so comparing neighbours finds every duplicate.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    RaiseCorruptHeader(table_name);
  }
  if (blobs != header_.BlobFieldCount) RaiseCorruptHeader(table_name);
  // Also keeps the division below sound. The rounded size is above zero, so a RecordSize of 0,
  // which a mendable header may still carry here, is refused before it becomes a divisor.
  if (RoundUpToMultiple(offset, kRecordSizeUnit) != header_.RecordSize) {
    RaiseCorruptHeader(table_name);
  }

  // The records the header claims must be the records the file holds.
  const int64_t data_offset = DataOffset();
  // Comes before the subtraction, so a file cut off inside its descriptors does not give a
  // negative byte count.
  if (file_size < data_offset) RaiseCorruptHeader(table_name);
  const int64_t record_size = header_.RecordSize;
  const int64_t bytes = file_size - data_offset;
  if (bytes % record_size != 0) RaiseCorruptHeader(table_name);
  const int64_t records = bytes / record_size;
  // With a record size of 64, 448 bytes are 7 records, so NextRecordNumber must be 8. The free
  // head is tested again because ValidateHeader skips it for a mendable header.
  if (records != static_cast<int64_t>(header_.NextRecordNumber) - 1 || header_.FreeRecordHead < 0 ||
      header_.FreeRecordHead > records) {
    RaiseCorruptHeader(table_name);
  }

  // Comes last, so damage is reported ahead of a missing locale. Locale 0 needs none.
  if (header_.Locale != 0 && !locale_available) {
    RaiseTableError(MOVARI_CANNOTLOADLDDRV, std::string(table_name));
  }
}

// Only looks. The chain moves when TakeAllocatedRecord is called with this number, so without that
// call the next request gets the same record.
int32_t TDataFileImage::RecordToAllocate() const {
  return header_.GetFreeRecordHead();
}

// Unlinks a reused record; an appended one leaves the chain alone. With head 5 and record 5
// linking to 2, the head becomes 2, and a link of 0 empties the chain. NextRecordNumber and
// RecordCount are not touched here.
void TDataFileImage::TakeAllocatedRecord(uint8_t* record, int32_t number,
                                         std::string_view table_name) {
  const int32_t head = header_.FreeRecordHead;
  if (head != 0 && number == head) {
    // A head that is not a deleted record, or a link outside the file or back
    // to itself, would hand out a live record a second time.
    const int32_t next = GetNextFreeRecord(record);
    if (!IsDeletedRecord(record) || next < 0 || next >= header_.NextRecordNumber ||
        next == number) {
      RaiseTableError(MOVARI_FILECORRUPT, std::string(table_name));
    }
    header_.SetFreeRecordHead(next);
  }
  SetRecordNumber(record, number);
}

// Puts the record at the front of the chain, so the last one freed is the first reused. With head
// 2, freeing record 5 links it to 2 and makes 5 the head. The old head must go into the record
// before it is replaced, or the rest of the chain is lost.
void TDataFileImage::FreeRecord(uint8_t* record, int32_t number, bool keep_out_of_chain) {
  SetRecordStatus(record, kRecordDeleted);
  // The record is marked deleted but gets no link, so RecordToAllocate will not offer it.
  if (keep_out_of_chain) return;
  SetNextFreeRecord(record, header_.FreeRecordHead);
  header_.SetFreeRecordHead(number);
}

}  // namespace kt7
