// The index file format: header, the 32 index descriptor slots, their edits
// and checks, and the raw-page stream of the full-text parameters. It sits
// below the index file object (which moves the images through its file and
// cache) and relies on the data file format for identity checks and on the
// table's field descriptors for key sizes. Never trust a slot count, key size,
// field count or page pointer from the file before checking it here: they
// size page entries and drive the B-tree code.
#include "engine/storage/index_file_format.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/data_file_format.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// The largest file any engine setting allows.
constexpr int64_t kLargestFileSize = 128000000000LL;
constexpr uint32_t kRawPageType = 4;

[[noreturn]] void RaiseCorruptHeader(std::string_view table_name) {
  RaiseTableError(MOVARI_HEADERCORRUPT, std::string(table_name));
}

[[noreturn]] void RaiseCorruptPages(std::string_view table_name) {
  RaiseTableError(MOVARI_INDEXCORRUPT, std::string(table_name));
}

// The match is on FieldNumber, not on position in the span, and the pointer returned points into
// the caller's span, so it is good only as long as that span's elements are.
const TFieldDescriptor* FindField(std::span<const TFieldDescriptor> fields, int number) {
  for (const TFieldDescriptor& f : fields) {
    if (f.FieldNumber == number) return &f;
  }
  return nullptr;
}

// The first BLOB field among the key fields, or nullptr.
const TFieldDescriptor* FindBlobKeyField(const TIndexDescriptor& desc,
                                         std::span<const TFieldDescriptor> fields) {
  // FieldCount may exceed the array here, so the walk is capped at kMaxIndexKeyFields. A number
  // that matches no field is passed over in silence; IndexKeyFieldsSize is the one that refuses
  // it.
  const int count = std::min<int>(desc.FieldCount, kMaxIndexKeyFields);
  for (int i = 0; i < count; ++i) {
    const TFieldDescriptor* f = FindField(fields, desc.FieldNumbers[i]);
    if (f != nullptr && f->DataType == kFieldBlob) return f;
  }
  return nullptr;
}

// Name, key size, bytes 126-130, key fields, descending flags, full-text flag.
void CopyDefinition(TIndexDescriptor& to, const TIndexDescriptor& from) {
  // Rebuild and Unused are left out on purpose of the copy: SetIndexDesc clears them itself, and
  // the two Add methods start from a fresh descriptor.
  to.Name.Assign(from.Name.View());
  to.KeySize = static_cast<uint16_t>(from.KeySize);
  to.Descending = from.Descending;
  to.CaseInsensitive = from.CaseInsensitive;
  to.Unique = from.Unique;
  to.Compression = from.Compression;
  to.FieldCount = from.FieldCount;
  std::memcpy(to.FieldDescending, from.FieldDescending, sizeof to.FieldDescending);
  std::memcpy(to.FieldNumbers, from.FieldNumbers, sizeof to.FieldNumbers);
  to.TextIndex = from.TextIndex;
}

// Two names that differ only in letter case or outer blanks give the same key. AddSecondaryIndex
// and CheckHeader both compare through it, so they agree on what counts as a duplicate.
std::string NameKey(std::string_view name) {
  return Cp1252UpperCopy(Trim(name));
}

}  // namespace

// The key size of 5 is what IndexKeyFieldsSize gives for the single field number -1, and a unique
// key adds no record ID, so CheckHeader's size test holds. Change one of these values and the
// others must follow.
TIndexDescriptor MakeDefaultPrimaryIndex() {
  TIndexDescriptor d{};
  d.KeySize = 5;
  d.Unique = 1;
  d.FieldCount = 1;
  d.FieldNumbers[0] = -1;
  return d;
}

// Name, key size, compression and TextIndex are the exact values CheckHeader demands of the text
// slot. With no fields listed, its field walk passes too.
TIndexDescriptor MakeEmptyTextIndex() {
  TIndexDescriptor d{};
  d.Name.Assign(kTextIndexName);
  d.KeySize = kTextIndexKeySize;
  d.Compression = kCompressFull;
  d.TextIndex = 1;
  return d;
}

// Sums the bytes the key fields take, without the record ID a non-unique key ends with;
// CheckHeader adds that. For number -1 followed by a field with a 10-byte value the result is 5 +
// 11 = 16. The result is -1 for an unknown field, a BLOB, or a list that disagrees with
// FieldCount, and 0 for an empty list with count 0.
int IndexKeyFieldsSize(const TIndexDescriptor& desc, std::span<const TFieldDescriptor> fields) {
  const int count = desc.FieldCount;
  if (count > kMaxIndexKeyFields) return -1;
  int size = 0;
  int walked = 0;
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int number = desc.FieldNumbers[i];
    if (number == 0) {
      // Every entry after the end of the list must be 0 too.
      for (int j = i + 1; j < kMaxIndexKeyFields; ++j) {
        // A gap would hide the later fields from code that stops at the first 0, so the numbers 3,
        // 0, 7 give -1 whatever FieldCount says.
        if (desc.FieldNumbers[j] != 0) return -1;
      }
      break;
    }
    ++walked;
    if (number == -1) {
      size += 5;
    } else if (number == -2) {
      size += 17;
    } else {
      const TFieldDescriptor* f = FindField(fields, number);
      if (f == nullptr || f->DataType == kFieldBlob) return -1;
      size += GetFieldValueSize(*f) + 1;
    }
  }
  return walked == count ? size : -1;
}

// --- TIndexFileImage -------------------------------------------------------------

TIndexFileImage::TIndexFileImage() = default;

void TIndexFileImage::Reset() {
  header_ = TIndexFileHeader{};
  descriptors_.fill(TIndexDescriptor{});
  descriptors_changed_ = false;
}

// The identity is stamped straight into the bytes of header_, so Reset has to come first or it
// would wipe the stamp. Page numbers begin at 1 because 0 stands for no page, and HeaderChanged
// makes the next PrepareHeaderWrite ask for a write.
void TIndexFileImage::InitNewFile(const TMD5Digest& engine_digest) {
  Reset();
  StampTableFileIdentity(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&header_), sizeof header_),
                         engine_digest);
  header_.NextPageNumber = 1;
  header_.HeaderChanged = 1;
}

// Forgets every page but keeps the definitions: IndexCount and the descriptors stay, while the
// root and data pointers of all slots, used or not, go to 0. A pointer left behind would name a
// page beyond the restarted numbering.
void TIndexFileImage::EmptyFile() {
  header_.Version = kTableFileVersion;
  header_.ChangeCounter = 0;
  header_.NextPageNumber = 1;
  header_.FreePageHead = 0;
  for (int i = 0; i < kIndexSlotCount; ++i) {
    header_.RootPages[i] = 0;
    header_.DataPages[i] = 0;
  }
  header_.HeaderChanged = 1;
}

// Everything is checked on a local copy and header_ is assigned last, so a header that is refused
// leaves the previous one in force. The identity check runs before any field is interpreted.
void TIndexFileImage::DecodeHeader(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                                   uint32_t page_size, std::string_view table_name) {
  CheckTableFileIdentity(image, engine_digest, table_name);
  if (image.size() < kTableHeaderSize) RaiseCorruptHeader(table_name);
  TIndexFileHeader h;
  std::memcpy(&h, image.data(), kTableHeaderSize);
  const int64_t next = h.NextPageNumber;
  // The header repair mends the pointers; the rebuild it starts refills them.
  // A secondary count beyond the slots is taken as all of them: the repair
  // removes every slot that holds no definition and keeps those that do.
  const bool mendable = TMendableHeaderScope::Active();
  if (mendable && h.IndexCount > kMaxSecondaryIndexes) h.IndexCount = kMaxSecondaryIndexes;
  bool ok = h.IndexCount <= kMaxSecondaryIndexes && next >= 1;
  // Pages 1 to next - 1 must fit in the largest file after the data offset. With 4096-byte pages
  // that is at most 128000000000 / 4096 = 31250000 pages, less what the offset takes. A page size
  // of 0 skips the test, which also avoids dividing by it.
  if (ok && page_size > 0) ok = next - 1 <= (kLargestFileSize - kIndexDataOffset) / page_size;
  // With next at 5 the pages 1 to 4 exist, so 0 (no page) to 4 pass and 5 is refused.
  const auto valid = [next](uint32_t page) { return page == 0 || page < next; };
  ok = ok && (mendable || valid(h.FreePageHead));
  for (int i = 0; ok && !mendable && i < kIndexSlotCount; ++i) {
    ok = valid(h.RootPages[i]) && valid(h.DataPages[i]);
  }
  if (!ok) RaiseCorruptHeader(table_name);
  // The flag is part of the stored image, so a value read from the file is dropped; otherwise a
  // header just loaded would count as modified and be written again.
  h.HeaderChanged = 0;
  header_ = h;
}

// Loads the new header as well as comparing it, so changes pending in header_ are lost. The old
// counter must be taken before the decode replaces it. descriptors_ is not refreshed here; on true
// the caller has to decode it again if it needs the current definitions.
bool TIndexFileImage::HeaderChanged(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                                    uint32_t page_size, std::string_view table_name) {
  const int32_t before = header_.ChangeCounter;
  DecodeHeader(image, engine_digest, page_size, table_name);
  return header_.ChangeCounter != before;
}

// Returns whether the caller has to write the header, and steps the counter just for that case,
// since HeaderChanged detects another writer's work by it. The flag is not cleared here.
bool TIndexFileImage::PrepareHeaderWrite(bool force) {
  if (!force && header_.HeaderChanged == 0) return false;
  header_.ChangeCounter = IncrementWrapped(header_.ChangeCounter);
  return true;
}

// Steps the counter at once and also sets the flag, so the next PrepareHeaderWrite steps it a
// second time. That does no harm, as the counter is compared for difference, not by how far it
// moved.
void TIndexFileImage::TouchHeader() {
  header_.ChangeCounter = IncrementWrapped(header_.ChangeCounter);
  header_.HeaderChanged = 1;
}

void TIndexFileImage::DecodeDescriptors(std::span<const uint8_t> area,
                                        std::string_view table_name) {
  if (area.size() < kIndexDescriptorAreaSize) RaiseCorruptHeader(table_name);
  // Relies on header_.IndexCount, so the header must be decoded first. Slots are filled locally
  // and assigned at the end, so a refusal leaves descriptors_ as it was; bytes in slots above the
  // count are neither read nor checked, apart from the text slot.
  std::array<TIndexDescriptor, kIndexSlotCount> slots{};
  const int count = std::min<int>(header_.IndexCount, kMaxSecondaryIndexes);
  // The header repair derives a key size and field count from the key
  // fields and reports a compression out of range; nothing sizes a buffer
  // from them before that, as a key layout is only made from a descriptor
  // whose key size is what its fields give.
  const bool mendable = TMendableHeaderScope::Active();
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (slot > count && slot != kTextIndexSlot) continue;
    TIndexDescriptor& d = slots[slot];
    std::memcpy(&d, area.data() + slot * kIndexDescriptorSize, kIndexDescriptorSize);
    // A non-unique key ends with the record ID after at least one field byte.
    const bool short_key = d.KeySize != 0 && d.Unique == 0 && d.KeySize < kKeyRecordIDSize + 1;
    // These are the limits that can be tested without the table's fields; whether KeySize agrees
    // with the key fields is left to CheckHeader. A KeySize of 0 is not a short key, so a slot
    // without a definition gets through.
    if (!mendable && (d.FieldCount > kMaxIndexKeyFields || d.KeySize > kMaxKeySize ||
                      d.Compression > kCompressFull || short_key)) {
      RaiseCorruptHeader(table_name);
    }
  }
  descriptors_ = slots;
  descriptors_changed_ = false;
}

void TIndexFileImage::EncodeDescriptors(std::span<uint8_t> area) {
  if (area.size() < kIndexDescriptorAreaSize) return;
  // Clearing the whole area first makes the slots between the last secondary index and the text
  // slot zero in the file, so a deleted definition does not linger there.
  std::memset(area.data(), 0, kIndexDescriptorAreaSize);
  const int count = std::min<int>(header_.IndexCount, kMaxSecondaryIndexes);
  for (int slot = 0; slot <= count; ++slot) {
    std::memcpy(area.data() + slot * kIndexDescriptorSize, &descriptors_[slot],
                kIndexDescriptorSize);
  }
  std::memcpy(area.data() + kTextIndexSlot * kIndexDescriptorSize, &descriptors_[kTextIndexSlot],
              kIndexDescriptorSize);
  descriptors_changed_ = false;
}

void TIndexFileImage::SetIndexCount(int count) {
  if (header_.IndexCount == count) return;
  header_.IndexCount = static_cast<uint8_t>(count);
  header_.HeaderChanged = 1;
}

// Here and in the similar setters, storing the value already present leaves HeaderChanged alone,
// so a call that changes nothing causes no header write.
void TIndexFileImage::SetRootPage(int slot, uint32_t page) {
  if (header_.RootPages[slot] == page) return;
  header_.RootPages[slot] = page;
  header_.HeaderChanged = 1;
}

void TIndexFileImage::SetDataPage(int slot, uint32_t page) {
  if (header_.DataPages[slot] == page) return;
  header_.DataPages[slot] = page;
  header_.HeaderChanged = 1;
}

// With an empty free chain the next page to allocate is the one just past the end: head 0 and
// NextPageNumber 7 give 7. The caller therefore has to compare the result with NextPageNumber to
// know whether the page already exists.
uint32_t TIndexFileImage::GetFreePageHead() const {
  const uint32_t head = header_.FreePageHead;
  return head != 0 ? head : static_cast<uint32_t>(static_cast<int32_t>(header_.NextPageNumber));
}

void TIndexFileImage::SetFreePageHead(uint32_t page) {
  if (header_.FreePageHead == page) return;
  header_.FreePageHead = page;
  header_.HeaderChanged = 1;
}

// Looks at the first key field alone, so a primary key that starts with -1 and goes on with other
// fields counts as the default too, and AddPrimaryIndex may replace it.
bool TIndexFileImage::IsDefaultPrimaryIndex() const {
  return descriptors_[kPrimaryIndexSlot].FieldNumbers[0] == -1;
}

bool TIndexFileImage::IndexNameExists(std::string_view name) const {
  const int count = std::min<int>(header_.IndexCount, kMaxSecondaryIndexes);
  for (int slot = 0; slot <= count; ++slot) {
    if (SameCp1252NoCase(descriptors_[slot].Name.View(), name)) return true;
  }
  return false;
}

void TIndexFileImage::SetIndexDesc(int slot, const TIndexDescriptor& desc) {
  TIndexDescriptor& d = descriptors_[slot];
  CopyDefinition(d, desc);
  d.Rebuild = 0;
  std::memset(d.Unused, 0, sizeof d.Unused);
  SetRootPage(slot, 0);
  // SetRootPage leaves the flag alone when the root was 0 already, yet the definition has changed,
  // so the flag is set here in any case.
  header_.HeaderChanged = 1;
  descriptors_changed_ = true;
}

// Root page, key size and the other flags stay, so the existing tree remains in use. The new
// names, numbers and directions must therefore describe the keys it already holds.
void TIndexFileImage::UpdateIndexDesc(int slot, const TIndexDescriptor& desc) {
  TIndexDescriptor& d = descriptors_[slot];
  d.Name.Assign(desc.Name.View());
  std::memcpy(d.FieldNumbers, desc.FieldNumbers, sizeof d.FieldNumbers);
  std::memcpy(d.FieldDescending, desc.FieldDescending, sizeof d.FieldDescending);
  descriptors_changed_ = true;
}

void TIndexFileImage::AddPrimaryIndex(const TIndexDescriptor& desc,
                                      std::span<const TFieldDescriptor> fields,
                                      std::string_view table_name) {
  // A primary index may be defined over an empty slot or over the default one; a real one has to
  // be deleted first.
  if (descriptors_[kPrimaryIndexSlot].KeySize != 0 && !IsDefaultPrimaryIndex()) {
    RaiseTableError(MOVARI_PRIMARYKEYREDEFINE, std::string(table_name));
  }
  if (desc.FieldCount > kMaxIndexKeyFields) {
    RaiseTableError(MOVARI_INDEXLIMIT, std::string(table_name));
  }
  if (const TFieldDescriptor* blob = FindBlobKeyField(desc, fields)) {
    RaiseError(MOVARI_SEARCHCOLREQD, ErrorContext{.table_name = std::string(table_name),
                                                  .field_name = std::string(blob->Name.View()),
                                                  .index_name = "Primary"});
  }
  TIndexDescriptor d{};
  CopyDefinition(d, desc);
  d.Name.Assign("");
  // Unique is forced and the name emptied because CheckHeader demands both of slot 0. KeySize is
  // copied as given, so the caller must pass the size without a record ID.
  d.Unique = 1;
  descriptors_[kPrimaryIndexSlot] = d;
  header_.RootPages[kPrimaryIndexSlot] = 0;
  header_.DataPages[kPrimaryIndexSlot] = 0;
  header_.HeaderChanged = 1;
  descriptors_changed_ = true;
}

void TIndexFileImage::AddSecondaryIndex(const TIndexDescriptor& desc,
                                        std::span<const TFieldDescriptor> fields,
                                        std::string_view table_name) {
  const int count = header_.IndexCount;
  if (count >= kMaxSecondaryIndexes || desc.FieldCount > kMaxIndexKeyFields) {
    RaiseTableError(MOVARI_INDEXLIMIT, std::string(table_name));
  }
  const std::string name(desc.Name.View());
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) RaiseTableError(MOVARI_INDEXNAMEREQUIRED, std::string(table_name));
  if (!IsIdentifierStartChar(trimmed[0])) {
    RaiseError(MOVARI_INVALIDINDEXNAME,
               ErrorContext{.table_name = std::string(table_name), .index_name = name});
  }
  const std::string key = NameKey(name);
  for (int slot = 1; slot <= count; ++slot) {
    if (NameKey(descriptors_[slot].Name.View()) == key) {
      RaiseError(MOVARI_INDEXEXISTS,
                 ErrorContext{.table_name = std::string(table_name), .index_name = name});
    }
  }
  if (const TFieldDescriptor* blob = FindBlobKeyField(desc, fields)) {
    RaiseError(MOVARI_SEARCHCOLREQD, ErrorContext{.table_name = std::string(table_name),
                                                  .field_name = std::string(blob->Name.View()),
                                                  .index_name = name});
  }
  // All checks are done by now, so a refused definition has changed nothing. Secondary slots are
  // kept without gaps: with 2 indexes the new one takes slot 3.
  const int slot = count + 1;
  TIndexDescriptor d{};
  CopyDefinition(d, desc);
  descriptors_[slot] = d;
  header_.IndexCount = static_cast<uint8_t>(slot);
  header_.RootPages[slot] = 0;
  header_.DataPages[slot] = 0;
  header_.HeaderChanged = 1;
  descriptors_changed_ = true;
}

void TIndexFileImage::DeleteIndex(int slot, bool shift) {
  const int count = header_.IndexCount;
  if (slot < 0 || slot >= kIndexSlotCount) return;
  if (shift && slot >= 1 && slot <= kMaxSecondaryIndexes && slot <= count) {
    // Closes the gap by moving descriptors and page pointers down together. With 3 indexes,
    // deleting slot 1 moves 2 to 1 and 3 to 2 and leaves a count of 2, so slot numbers a caller
    // holds above the deleted one are off by one afterwards. The text slot does not move, and the
    // index's pages are not freed here.
    for (int s = slot; s < kMaxSecondaryIndexes; ++s) {
      descriptors_[s] = descriptors_[s + 1];
      header_.RootPages[s] = static_cast<uint32_t>(header_.RootPages[s + 1]);
      header_.DataPages[s] = static_cast<uint32_t>(header_.DataPages[s + 1]);
    }
    descriptors_[kMaxSecondaryIndexes] = TIndexDescriptor{};
    header_.RootPages[kMaxSecondaryIndexes] = 0;
    header_.DataPages[kMaxSecondaryIndexes] = 0;
    header_.IndexCount = static_cast<uint8_t>(count - 1);
  } else if (slot == kPrimaryIndexSlot) {
    // The primary slot is never left empty, as CheckHeader needs a key field in it; the default
    // definition takes its place.
    if (!IsDefaultPrimaryIndex()) {
      header_.RootPages[kPrimaryIndexSlot] = 0;
      descriptors_[kPrimaryIndexSlot] = MakeDefaultPrimaryIndex();
    }
  } else {
    // Reached for the text slot, or when the caller asked for no shift: the tree is dropped, but
    // the definition, the data page and the count stay.
    header_.RootPages[slot] = 0;
  }
  header_.HeaderChanged = 1;
  descriptors_changed_ = true;
}

void TIndexFileImage::CheckHeader(std::span<const TFieldDescriptor> fields, uint32_t page_size,
                                  std::string_view table_name) const {
  if (!IsValidPagePointer(header_.FreePageHead)) RaiseCorruptHeader(table_name);
  const int count = header_.IndexCount;
  if (count > kMaxSecondaryIndexes) RaiseCorruptHeader(table_name);
  // Key fields may take no more than a third of the page after its header, so 4096-byte pages
  // allow at most 1365 bytes even before the header is taken off.
  const int max_fields_size =
      std::min<int>(kMaxKeyFieldsSize, (static_cast<int>(page_size) - kIndexPageHeaderSize) / 3);

  std::vector<std::string> names;
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexDescriptor& d = descriptors_[slot];
    const std::string_view name = d.Name.View();
    if (slot == kPrimaryIndexSlot) {
      if (d.Name.Length != 0 || d.Unique != 1 || d.FieldNumbers[0] == 0) {
        RaiseCorruptHeader(table_name);
      }
    } else {
      // The length is tested first, so name[0] is read only when there is a character.
      if (d.Name.Length == 0 || d.Name.Length > 60 || !IsIdentifierStartChar(name[0])) {
        RaiseCorruptHeader(table_name);
      }
      names.push_back(NameKey(name));
    }
    if (d.FieldCount < 1 || d.FieldCount > kMaxIndexKeyFields) RaiseCorruptHeader(table_name);
    // The stored key size sizes every page entry of the index, so it must be
    // the size the key fields give.
    const int size = IndexKeyFieldsSize(d, fields);
    if (size < 1 || size > max_fields_size ||
        d.KeySize != size + (d.Unique != 0 ? 0 : kKeyRecordIDSize)) {
      RaiseCorruptHeader(table_name);
    }
    if (!IsValidPagePointer(header_.RootPages[slot]) ||
        !IsValidPagePointer(header_.DataPages[slot])) {
      RaiseCorruptHeader(table_name);
    }
  }
  // Sorting brings equal keys side by side, so one pass over neighbours finds any duplicate.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    RaiseCorruptHeader(table_name);
  }

  const TIndexDescriptor& t = descriptors_[kTextIndexSlot];
  if (t.Name.View() != kTextIndexName || t.KeySize != kTextIndexKeySize ||
      t.Compression != kCompressFull || t.TextIndex != 1 || t.FieldCount > kMaxIndexKeyFields) {
    RaiseCorruptHeader(table_name);
  }
  // The first FieldCount entries must be set and all later ones 0: with a count of 2, the numbers
  // 4, 7, 0 pass while 4, 0, 7 fail at the second. Memo BLOBs are allowed here although an
  // ordinary key refuses every BLOB.
  int walked = 0;
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int number = t.FieldNumbers[i];
    if (number == 0) {
      if (i < t.FieldCount) RaiseCorruptHeader(table_name);
      continue;
    }
    if (i >= t.FieldCount) RaiseCorruptHeader(table_name);
    const TFieldDescriptor* f = FindField(fields, number);
    const bool text = f != nullptr && (f->DataType == kFieldString ||
                                       (f->DataType == kFieldBlob && f->SubType == kSubTypeMemo));
    if (!text) RaiseCorruptHeader(table_name);
    ++walked;
  }
  if (walked != t.FieldCount || !IsValidPagePointer(header_.RootPages[kTextIndexSlot]) ||
      !IsValidPagePointer(header_.DataPages[kTextIndexSlot])) {
    RaiseCorruptHeader(table_name);
  }
}

// --- Full-text parameters ----------------------------------------------------------

namespace {

constexpr int32_t kCharSetBytes = 32;

// Writes the stream into page data areas, moving to a new page whenever an
// item does not fit in what is left of the current one.
class TParamsWriter {
 public:
  explicit TParamsWriter(uint32_t page_size) : size_(page_size) { NewPage(); }

  // An item is never split. With 100-byte pages and 90 bytes used, a 32-byte item opens a new page
  // and the last 10 bytes stay zero. count must not exceed the page size, which
  // EncodeTextIndexParams sees to for words and sets by clamping them.
  void Put(const void* bytes, size_t count) {
    if (pos_ + count > size_) NewPage();
    std::memcpy(pages_.back().data() + pos_, bytes, count);
    pos_ += count;
  }
  void PutInt32(int32_t value) {
    uint8_t b[4];
    WriteLE<int32_t>(b, value);
    Put(b, 4);
  }
  std::vector<std::vector<uint8_t>> Take() { return std::move(pages_); }

 private:
  void NewPage() {
    pages_.emplace_back(size_, 0);
    pos_ = 0;
  }
  size_t size_;
  size_t pos_ = 0;
  std::vector<std::vector<uint8_t>> pages_;
};

// Character c is bit c % 8 of byte c / 8, lowest bit first: 'A' (65) sets bit 1 of byte 8.
// CharSetFromBytes must use the same order.
void CharSetToBytes(const CharSet& set, uint8_t* bytes) {
  std::memset(bytes, 0, kCharSetBytes);
  for (int c = 0; c < 256; ++c) {
    if (set.test(c)) bytes[c / 8] = static_cast<uint8_t>(bytes[c / 8] | (1u << (c % 8)));
  }
}

// Fewer than 32 bytes leave the higher characters unset; more would run past the set, so the
// caller checks the length first.
CharSet CharSetFromBytes(const uint8_t* bytes, size_t count) {
  CharSet set;
  for (size_t c = 0; c < count * 8; ++c) {
    if ((bytes[c / 8] >> (c % 8)) & 1u) set.set(c);
  }
  return set;
}

// Follows the chain page by page; every item is taken whole from one page.
class TParamsReader {
 public:
  TParamsReader(uint32_t first, int32_t page_count, uint32_t page_size,
                const TRawPageSource& source, std::string_view table_name)
      : page_count_(page_count), size_(page_size), source_(source), table_name_(table_name) {
    Load(first);
  }

  // Moves to the next page on the same test as TParamsWriter::Put, so both skip the same unused
  // tail. The span points into the current page's data, so it should be copied out before the next
  // Take may load another page.
  std::span<const uint8_t> Take(size_t count) {
    if (count > size_) Fail();
    if (pos_ + count > size_) Load(next_);
    const std::span<const uint8_t> bytes = data_.subspan(pos_, count);
    pos_ += count;
    return bytes;
  }
  int32_t TakeInt32() { return ReadLE<int32_t>(Take(4).data()); }
  [[noreturn]] void Fail() const { RaiseCorruptPages(table_name_); }

 private:
  void Load(uint32_t page) {
    // A chain cannot hold more pages than the file.
    if (page == 0 || static_cast<int64_t>(page) > page_count_ || ++visited_ > page_count_) {
      Fail();
    }
    const TRawPage raw = source_(page);
    if (raw.type != kRawPageType || raw.data.size() < size_) Fail();
    data_ = raw.data.first(size_);
    next_ = raw.next_page;
    pos_ = 0;
  }

  int32_t page_count_;
  size_t size_;
  const TRawPageSource& source_;
  std::string_view table_name_;
  std::span<const uint8_t> data_;
  uint32_t next_ = 0;
  size_t pos_ = 0;
  int64_t visited_ = 0;
};

}  // namespace

std::vector<std::vector<uint8_t>> EncodeTextIndexParams(const TTextIndexParams& params,
                                                        uint32_t page_data_size) {
  TParamsWriter out(page_data_size);
  out.PutInt32(static_cast<int32_t>(params.stop_words.size()));
  for (const std::string& word : params.stop_words) {
    // A word longer than a page's data area is cut to fit, as an item cannot span pages. Its
    // length is a separate item, so it may end one page while the word starts the next.
    const size_t length = std::min<size_t>(word.size(), page_data_size);
    out.PutInt32(static_cast<int32_t>(length));
    if (length > 0) out.Put(word.data(), length);
  }
  uint8_t bytes[kCharSetBytes];
  // With a data area under 32 bytes just the first part of the set is stored: 16 bytes keep
  // characters 0 to 127. The stored length tells the decoder how much to take.
  const int32_t set_size = std::min<int32_t>(kCharSetBytes, static_cast<int32_t>(page_data_size));
  for (const CharSet* set : {&params.space, &params.include}) {
    CharSetToBytes(*set, bytes);
    out.PutInt32(set_size);
    out.Put(bytes, set_size);
  }
  return out.Take();
}

void DecodeTextIndexParams(uint32_t first_page, int32_t page_count, uint32_t page_data_size,
                           const TRawPageSource& source, TTextIndexParams& params,
                           std::string_view table_name) {
  TParamsReader in(first_page, page_count, page_data_size, source, table_name);
  // Decoding goes into a local result that is moved to params at the very end, so a damaged chain
  // raises without touching the caller's parameters.
  TTextIndexParams result;
  const int32_t count = in.TakeInt32();
  if (count < 0) in.Fail();
  // Each word takes at least its 4-byte length, and the chain is finite, so
  // the loop ends on its own; nothing is reserved ahead of the bytes present.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = in.TakeInt32();
    // The sign is tested before the cast, and the upper bound is the one the encoder cuts words
    // to.
    if (length < 0 || static_cast<uint32_t>(length) > page_data_size) in.Fail();
    const std::span<const uint8_t> chars = in.Take(static_cast<size_t>(length));
    result.stop_words.emplace_back(reinterpret_cast<const char*>(chars.data()), chars.size());
  }
  for (CharSet* set : {&result.space, &result.include}) {
    const int32_t length = in.TakeInt32();
    if (length < 0 || length > kCharSetBytes) in.Fail();
    *set = CharSetFromBytes(in.Take(static_cast<size_t>(length)).data(), length);
  }
  params = std::move(result);
}

}  // namespace kt7
