// Header verification and repair of the data, index and BLOB files.
//
// Relies on: the header images the table holds (data_file_format.h,
// index_file_format.h, blob_file_format.h), which decoded every count and size
// within its bounds when the table was opened; the field descriptor helpers
// for physical sizes and value texts. Must never: change an image or a file
// in verify mode, or leave an image with a count or pointer that reaches
// outside its file after a repair.
//
// Every finding is one log line. The verify text is the plain message; the
// repair text appends ", error fixed" (or ", error cannot be fixed" where
// nothing can be done), except where a message ends inside brackets and the
// ending follows the closing bracket.
#include "engine/storage/header_repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/data_table.h"
#include "engine/storage/index_keys.h"
#include "engine/support/record_buffer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxNameLength = 60;
constexpr std::string_view kFixed = ", error fixed";
constexpr std::string_view kCannotFix = ", error cannot be fixed";

// Collects a routine's findings.
class TFindings {
 public:
  TFindings(const TRepairLog& log, bool verify) : log_(log), verify_(verify) {}

  bool Verify() const { return verify_; }
  bool Sound() const { return sound_; }

  // The message, with ", error fixed" in repair mode.
  void Fixed(std::string_view message) { Report(message, kFixed); }
  // The message, with ", error cannot be fixed" in repair mode.
  void CannotFix(std::string_view message) { Report(message, kCannotFix); }
  // The message, with `ending` in repair mode.
  void Report(std::string_view message, std::string_view ending) {
    sound_ = false;
    if (!log_) return;
    std::string line(message);
    if (!verify_) line += ending;
    log_(line);
  }

 private:
  const TRepairLog& log_;
  bool verify_;
  bool sound_ = true;
};

// The key under which names are compared for duplicates.
std::string NameKey(std::string_view name) {
  return Cp1252UpperCopy(Trim(name));
}

// The counted name as stored, at most 60 characters (a longer length byte is
// clamped by the counted text).
std::string NameOf(const TCountedText<60>& name) {
  return std::string(name.View());
}

// The first 60 characters of text.
std::string Cut(std::string_view text) {
  return std::string(text.substr(0, kMaxNameLength));
}

// Sets the file's end at `size` (the tail after the last whole unit goes).
void CutFile(TEngineFile& file, int64_t size, bool flush) {
  {
    FileAcquireGuard guard(file);
    file.Seek(0, size);
    file.Write(nullptr, 0);
  }
  if (flush) file.Flush();
}

// Descriptors are written when flagged changed; this flags them without
// changing a byte.
void MarkFieldDescriptorsChanged(TDataFileImage& image) {
  if (image.FieldCount() == 0) return;
  const TFieldDescriptor copy = *image.GetFieldDesc(1);
  image.UpdateFieldDesc(1, copy);
}

void MarkIndexDescriptorsChanged(TIndexFileImage& image) {
  const TIndexDescriptor copy = image.GetIndexDesc(kPrimaryIndexSlot);
  image.UpdateIndexDesc(kPrimaryIndexSlot, copy);
}

// ---- Data file ----------------------------------------------------------------------

void CheckFieldName(TFieldDescriptor& f, int position, std::vector<std::string>& names,
                    TFindings& findings) {
  if (f.Name.Length == 0) {
    findings.Fixed("Invalid field name (blank) for field # " + std::to_string(position) +
                   " in table header");
    f.Name.Assign("Repaired_Fld" + std::to_string(position));
  } else {
    if (!IsIdentifierStartChar(f.Name.View()[0])) {
      findings.Fixed("Invalid field name (first character) for field " + NameOf(f.Name) +
                     " in table header");
      f.Name.Assign(Cut("_" + NameOf(f.Name)));
    }
    if (f.Name.Length > kMaxNameLength) {
      findings.Fixed("Invalid field name (too long) for field " + NameOf(f.Name) +
                     " in table header");
      f.Name.Assign(NameOf(f.Name));
    }
  }
  if (std::find(names.begin(), names.end(), NameKey(f.Name.View())) != names.end()) {
    findings.Fixed("Invalid field name (duplicate) for field " + NameOf(f.Name) +
                   " in table header");
    // The number in front of the name makes it unique; the leading "_" keeps
    // it a valid name, which the open check of the table insists on.
    f.Name.Assign(Cut("_" + std::to_string(position) + NameOf(f.Name)));
  }
  names.push_back(NameKey(f.Name.View()));
}

void CheckFieldSize(TFieldDescriptor& f, TFindings& findings) {
  const std::string name = NameOf(f.Name);
  const uint8_t type = f.DataType;
  if (type == kFieldString || type == kFieldBytes || type == kFieldVarBytes) {
    const int max_size = f.SubType == kSubTypeWideChar ? 256 : 512;
    const int size = f.Size;
    const std::string message = "Invalid field length for field " + name + " in table header (" +
                                std::to_string(size) + ")";
    if (size > max_size) {
      findings.Fixed(message);
      f.Size = static_cast<uint16_t>(max_size);
    } else if (size == 0) {
      findings.CannotFix(message);
    }
  } else if (f.Size != 0) {
    findings.Fixed("Invalid field length for field " + name + " in table header");
    f.Size = 0;
  }
}

void CheckFieldTexts(TFieldDescriptor& f, TFindings& findings) {
  struct Text {
    TCountedText<100>* text;
    const char* what;
  };
  const Text texts[] = {{&f.DefaultValue, "Invalid default value for field "},
                        {&f.MinValue, "Invalid minimum value for field "},
                        {&f.MaxValue, "Invalid maximum value for field "}};
  for (const Text& t : texts) {
    if (IsValidFieldValueText(t.text->View(), f.DataType)) continue;
    findings.Fixed(t.what + NameOf(f.Name) + " in table header");
    t.text->Assign("");
  }
}

}  // namespace

bool RepairDataFileHeader(TDataTable& table, const TRepairLog& log, bool verify) {
  TDataFile& file = table.DataFile();
  TDataFileImage& image = file.Image();
  TDataFileHeader& header = image.Header();
  TFindings findings(log, verify);

  std::vector<std::string> names;
  names.reserve(image.FieldCount());
  int64_t offset = kRecordHeaderSize;
  int blobs = 0;
  for (int i = 1; i <= image.FieldCount(); ++i) {
    // Verify works on a copy, so that not even the recomputed sizes stay.
    TFieldDescriptor f = *image.GetFieldDesc(i);
    // A field of unknown type keeps the physical size it was stored with:
    // nothing can recompute it, and a guess would move every later field
    // and the record size away from the records in the file.
    const bool known_type = f.DataType != 0;
    if (known_type) SetFieldDataSize(f);
    CopyFieldDecimals(f);

    CheckFieldName(f, i, names, findings);
    const std::string name = NameOf(f.Name);
    if (f.DataType == 0) {
      findings.CannotFix("Invalid field data type (Unknown) for field " + name +
                         " in table header");
    }
    CheckFieldSize(f, findings);
    CheckFieldTexts(f, findings);
    if (f.Scale != 0 && f.DataType != kFieldBcd) {
      findings.Fixed("Invalid field decimals for field " + name + " in table header");
      f.Scale = 0;
    }
    if (known_type) SetFieldDataSize(f);
    CopyFieldDecimals(f);
    if (f.Offset != offset) {
      findings.Fixed("Invalid field offset for field " + name + " in table header");
      f.Offset = static_cast<uint16_t>(offset);
    }
    offset += f.DataSize + 1;
    if (f.FieldNumber != i) {
      findings.Fixed("Invalid field number for field " + name + " in table header");
      f.FieldNumber = static_cast<int16_t>(i);
    }
    if (f.DataType == kFieldBlob) ++blobs;
    if (!verify) *image.EditFieldDesc(i) = f;
  }

  const int64_t record_size = RoundUpToMultiple(offset, kRecordSizeUnit);
  if (header.RecordSize != record_size) {
    findings.Fixed("Invalid physical record length in table header");
    if (!verify) header.RecordSize = static_cast<uint16_t>(std::min<int64_t>(record_size, 65535));
  }
  // The units are measured in the record size a repair sets, in verify mode
  // too: a verify then reports what the repair will find, not findings of a
  // size the descriptors contradict.
  const int64_t unit = std::min<int64_t>(record_size, 65535);
  const int64_t data_offset = image.DataOffset();
  int64_t size = file.GetSize();
  if (unit > 0 && size > data_offset && (size - data_offset) % unit != 0) {
    findings.Fixed("Physical records not aligned on even record size boundaries");
    if (!verify) {
      size = data_offset + (size - data_offset) / unit * unit;
      CutFile(file, size, table.ForceBufferFlush());
    }
  }
  const int64_t records = unit > 0 && size > data_offset ? (size - data_offset) / unit : 0;
  if (header.NextRecordNumber != records + 1) {
    findings.Fixed("Physical record count not correct");
    if (!verify) header.SetNextRecordNumber(static_cast<int32_t>(records + 1));
  }
  if (header.FreeRecordHead < 0 || header.FreeRecordHead > records) {
    findings.Fixed("Invalid next free record pointer");
    if (!verify) header.SetFreeRecordHead(0);
  }
  if (header.BlobFieldCount != blobs) {
    findings.Fixed("Invalid BLOB field count in table header");
    if (!verify) header.BlobFieldCount = static_cast<int16_t>(blobs);
  }
  if (!verify) {
    header.Version = kTableFileVersion;
    header.SetFreeRecordHead(0);
    header.HeaderChanged = 1;
    MarkFieldDescriptorsChanged(image);
  }
  return findings.Sound();
}

// ---- Index file ---------------------------------------------------------------------

namespace {

struct TKeyWalk {
  std::vector<int16_t> numbers;  // the key fields kept, in order
  std::vector<uint8_t> descending;
};

// A field a key can hold. A B-tree key has no BLOB value; the full-text
// index takes its words from memos as well.
bool IsKeyField(std::span<const TFieldDescriptor> fields, int number, bool text_index) {
  if (number == -1 || number == -2) return true;
  return std::any_of(fields.begin(), fields.end(), [&](const TFieldDescriptor& f) {
    return f.FieldNumber == number && (text_index || f.DataType != kFieldBlob);
  });
}

// Walks the key field numbers: a 0 with a non-zero entry after it, or a
// number that is no field of the table (or a BLOB in a B-tree key), is
// reported and left out.
TKeyWalk WalkKeyFields(const TIndexDescriptor& d, std::string_view index_name,
                       std::span<const TFieldDescriptor> fields, bool text_index,
                       TFindings& findings) {
  TKeyWalk walk;
  int last = -1;  // the last non-zero entry
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    if (d.FieldNumbers[i] != 0) last = i;
  }
  for (int i = 0; i <= last; ++i) {
    const int number = d.FieldNumbers[i];
    if (number == 0 || !IsKeyField(fields, number, text_index)) {
      findings.Report(
          "Invalid field number " + std::to_string(number) + " in index " + std::string(index_name),
          ", error fixed and field removed from index");
      continue;
    }
    walk.numbers.push_back(static_cast<int16_t>(number));
    walk.descending.push_back(d.FieldDescending[i]);
  }
  return walk;
}

// The bytes of a key's fields: per field its value size + 1 (RecordID 5,
// RecordHash 17).
int KeyFieldsSize(const TKeyWalk& walk, std::span<const TFieldDescriptor> fields) {
  int size = 0;
  for (const int16_t number : walk.numbers) {
    if (number == -1) {
      size += 5;
    } else if (number == -2) {
      size += 17;
    } else {
      const auto f = std::find_if(fields.begin(), fields.end(), [&](const TFieldDescriptor& d) {
        return d.FieldNumber == number;
      });
      size += GetFieldValueSize(*f) + 1;
    }
  }
  return size;
}

void StoreKeyFields(TIndexDescriptor& d, const TKeyWalk& walk) {
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const bool kept = static_cast<size_t>(i) < walk.numbers.size();
    d.FieldNumbers[i] = kept ? walk.numbers[i] : int16_t{0};
    d.FieldDescending[i] = kept ? walk.descending[i] : uint8_t{0};
  }
}

void CheckPagePointers(TIndexFileImage& image, int slot, std::string_view index_name, bool verify,
                       TFindings& findings) {
  if (!image.IsValidPagePointer(image.GetRootPage(slot))) {
    findings.Fixed("Invalid root page pointer for index " + std::string(index_name));
    if (!verify) image.SetRootPage(slot, 0);
  }
  if (!image.IsValidPagePointer(image.GetDataPage(slot))) {
    findings.Fixed("Invalid data root page pointer for index " + std::string(index_name));
    if (!verify) image.SetDataPage(slot, 0);
  }
}

void CheckFieldCount(TIndexDescriptor& d, const TKeyWalk& walk, std::string_view index_name,
                     TFindings& findings) {
  if (d.FieldCount == walk.numbers.size()) return;
  findings.Fixed("Invalid key field count of " + std::to_string(d.FieldCount) + " for index " +
                 std::string(index_name));
  d.FieldCount = static_cast<uint8_t>(walk.numbers.size());
}

}  // namespace

bool RepairIndexFileHeader(TDataTable& table, const TRepairLog& log, bool verify) {
  TIndexFileImage& image = table.IndexFile().Image();
  const std::span<const TFieldDescriptor> fields = table.DataFile().Image().Fields();
  const int page_size = static_cast<int>(table.GetIndexPageSize());
  const int max_fields_size = std::min(kMaxKeyFieldsSize, (page_size - kIndexPageHeaderSize) / 3);
  TFindings findings(log, verify);

  if (!image.IsValidPagePointer(image.Header().FreePageHead)) {
    findings.Fixed("Invalid free index page pointer");
    if (!verify) image.SetFreePageHead(0);
  }

  const int count = std::min(image.GetIndexCount(), kMaxSecondaryIndexes);
  std::array<bool, kIndexSlotCount> remove{};
  std::vector<std::string> names;
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexDescriptor& stored = image.GetIndexDesc(slot);
    TIndexDescriptor d = stored;
    d.Remove = 0;
    if (slot == kPrimaryIndexSlot) {
      if (d.Name.Length != 0 || d.Unique != 1 || d.FieldNumbers[0] == 0) {
        findings.Fixed("Invalid primary index definition");
        if (d.FieldNumbers[0] == 0) {
          d = MakeDefaultPrimaryIndex();
        } else {
          d.Name.Assign("");
          d.Unique = 1;
        }
      }
    } else {
      if (d.Name.Length == 0 || !IsIdentifierStartChar(d.Name.View()[0])) {
        findings.Fixed("Invalid index name for index " + NameOf(d.Name));
        d.Name.Assign(Cut("_" + NameOf(d.Name)));
      }
      if (d.Name.Length > kMaxNameLength) {
        findings.Fixed("Invalid index name (too long) for index " + NameOf(d.Name));
        d.Name.Assign(NameOf(d.Name));
      }
      if (std::find(names.begin(), names.end(), NameKey(d.Name.View())) != names.end()) {
        findings.Fixed("Duplicate index name for index " + NameOf(d.Name));
        d.Name.Assign(Cut("_" + NameOf(d.Name)));
      }
      names.push_back(NameKey(d.Name.View()));
    }
    // Messages about slot 0 name it as every other index message does.
    const std::string index_name =
        slot == kPrimaryIndexSlot ? std::string(kPrimaryIndexName) : NameOf(d.Name);

    const TKeyWalk walk = WalkKeyFields(d, index_name, fields, false, findings);
    StoreKeyFields(d, walk);
    const int size = KeyFieldsSize(walk, fields);
    if (size == 0 || size > max_fields_size) {
      findings.Report("Invalid key size of " + std::to_string(size) + " for index " + index_name,
                      ", error fixed and index removed");
      remove[slot] = true;
    } else {
      const int expected = size + (d.Unique != 0 ? 0 : kKeyRecordIDSize);
      if (d.KeySize != expected) {
        findings.Fixed("Invalid key size of " + std::to_string(d.KeySize) + " for index " +
                       index_name);
        d.KeySize = static_cast<uint16_t>(expected);
      }
    }
    CheckFieldCount(d, walk, index_name, findings);
    if (d.Compression > kCompressFull) {
      // Any compression suits the keys the rebuild writes.
      findings.Fixed("Invalid index definition for index " + index_name);
      d.Compression = kCompressNone;
    }
    CheckPagePointers(image, slot, index_name, verify, findings);
    if (!verify && std::memcmp(&d, &stored, sizeof d) != 0) image.SetIndexDesc(slot, d);
  }

  // The full-text index.
  {
    const TIndexDescriptor& stored = image.GetIndexDesc(kTextIndexSlot);
    TIndexDescriptor d = stored;
    d.Remove = 0;
    if (d.Name.View() != kTextIndexName || d.KeySize != kTextIndexKeySize ||
        d.Compression != kCompressFull || d.TextIndex != 1) {
      findings.Fixed("Invalid index definition for index " + NameOf(d.Name));
      d.Name.Assign(kTextIndexName);
      d.KeySize = kTextIndexKeySize;
      d.Compression = kCompressFull;
      d.TextIndex = 1;
    }
    const std::string index_name = NameOf(d.Name);
    const TKeyWalk walk = WalkKeyFields(d, index_name, fields, true, findings);
    StoreKeyFields(d, walk);
    CheckFieldCount(d, walk, index_name, findings);
    CheckPagePointers(image, kTextIndexSlot, index_name, verify, findings);
    if (!verify && std::memcmp(&d, &stored, sizeof d) != 0) image.SetIndexDesc(kTextIndexSlot, d);
  }

  if (!verify) {
    for (int slot = count; slot >= 0; --slot) {
      if (remove[slot]) image.DeleteIndex(slot, true);
    }
    image.Header().Version = kTableFileVersion;
    image.Header().HeaderChanged = 1;
    MarkIndexDescriptorsChanged(image);
  }
  return findings.Sound();
}

// ---- BLOB file ----------------------------------------------------------------------

bool RepairBlobFileHeader(TDataTable& table, const TRepairLog& log, bool verify) {
  TBlobFile& file = table.BlobFile();
  if (!table.HasBlobFields() || !file.IsOpen()) return true;
  TBlobFileImage& image = file.Image();
  TBlobFileHeader& header = image.Header();
  TFindings findings(log, verify);

  const int64_t block_size = table.GetBlobBlockSize();
  int64_t size = file.GetSize();
  if (block_size > 0 && size > kBlobDataOffset && (size - kBlobDataOffset) % block_size != 0) {
    findings.Fixed("BLOB blocks not aligned on even block size boundaries");
    if (!verify) {
      size = kBlobDataOffset + (size - kBlobDataOffset) / block_size * block_size;
      CutFile(file, size, table.ForceBufferFlush());
    }
  }
  const int64_t blocks =
      block_size > 0 && size > kBlobDataOffset ? (size - kBlobDataOffset) / block_size : 0;
  if (header.NextBlockNumber != blocks + 1) {
    findings.Fixed("Physical BLOB block count not correct");
    if (!verify) {
      header.NextBlockNumber = static_cast<int32_t>(blocks + 1);
      header.HeaderChanged = 1;
    }
  }
  if (!image.IsValidBlockPointer(header.FreeBlockHead)) {
    findings.Fixed("Invalid free BLOB block pointer in header");
    if (!verify) image.SetFreeBlockHead(0);
  }
  if (!verify) {
    header.Version = kTableFileVersion;
    header.HeaderChanged = 1;
  }
  return findings.Sound();
}

THeaderVerdicts RepairTableHeaders(TDataTable& table, const TRepairLog& log, bool verify) {
  THeaderVerdicts verdicts;
  verdicts.data = RepairDataFileHeader(table, log, verify);
  // A BLOB field count repaired up from 0: the open left the BLOB file
  // closed, and without it every BLOB reference would look broken.
  if (!verify && table.HasBlobFields() && !table.BlobFile().IsOpen() && table.BlobFile().Exists()) {
    table.BlobFile().Open();
  }
  verdicts.index = RepairIndexFileHeader(table, log, verify);
  verdicts.blob = RepairBlobFileHeader(table, log, verify);
  return verdicts;
}

}  // namespace kt7
