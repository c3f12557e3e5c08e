// Header verification and repair of the data, index and BLOB files.
//
// Relies on: the header images the table holds (data_file_format.h,
// index_file_format.h, blob_file_format.h), which decoded every count and size
// within its bounds when the table was opened; the field descriptor helpers
// for physical sizes and value texts. Must never: change an image or a file
// in verify mode, leave an image with a count or pointer that reaches outside
// its file after a repair, or keep a mend (in memory or on disk) under which
// the table would still not open.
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

#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_keys.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxNameLength = 60;
constexpr uint8_t kMaxCompressionLevel = 9;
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
// clamped by the counted text), ending at the first zero byte: a length byte
// beyond the characters reaches into the zero padding, which no name holds.
std::string NameOf(const TCountedText<60>& name) {
  const std::string_view text = name.View();
  return std::string(text.substr(0, std::min(text.find('\0'), text.size())));
}

// Whether the length byte claims more than 60 characters or reaches into the
// padding.
bool NameTooLong(const TCountedText<60>& name) {
  return name.Length > kMaxNameLength || NameOf(name).size() != name.Length;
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
  if (NameOf(f.Name).empty()) {
    findings.Fixed("Invalid field name (blank) for field # " + std::to_string(position) +
                   " in table header");
    f.Name.Assign("Repaired_Fld" + std::to_string(position));
  } else {
    if (!IsIdentifierStartChar(f.Name.View()[0])) {
      findings.Fixed("Invalid field name (first character) for field " + NameOf(f.Name) +
                     " in table header");
      f.Name.Assign(Cut("_" + NameOf(f.Name)));
    }
    if (NameTooLong(f.Name)) {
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

// The declared size whose physical size the descriptor stores, or -1 when no
// declared size of the field's type gives that physical size.
int DeclaredSizeOf(const TFieldDescriptor& f) {
  const int physical = f.DataSize;
  switch (f.DataType) {
    case 0:
      return -1;
    case kFieldString:
      if (f.SubType == kSubTypeWideChar) {
        return physical >= 3 && physical % 2 == 1 && (physical - 1) / 2 <= 256 ? (physical - 1) / 2
                                                                               : -1;
      }
      return physical >= 2 && physical - 1 <= 512 ? physical - 1 : -1;
    case kFieldBytes:
    case kFieldVarBytes:
      return physical >= 1 && physical <= 512 ? physical : -1;
    default: {
      TFieldDescriptor derived = f;
      derived.Size = 0;
      SetFieldDataSize(derived);
      return derived.DataSize == physical ? 0 : -1;
    }
  }
}

// Whether the records were written with the physical sizes and offsets the
// descriptors store: each offset where the stored sizes before it put it,
// each stored size one its type can have, the record size theirs and the file
// a whole number of such records. Where that holds and a declared size says
// otherwise, the declared size is what was damaged: the layout stays the one
// the records were written with and the declared size follows from it, or a
// single damaged byte would move every field of every record.
bool StoredLayoutHolds(const TDataFileImage& image, int64_t file_size) {
  int64_t offset = kRecordHeaderSize;
  bool declared_differ = false;
  for (const TFieldDescriptor& f : image.Fields()) {
    if (f.DataSize == 0 || f.Offset != offset) return false;
    if (DeclaredSizeOf(f) != f.Size) declared_differ = true;
    offset += f.DataSize + 1;
  }
  const int64_t record_size = image.Header().RecordSize;
  if (!declared_differ || RoundUpToMultiple(offset, kRecordSizeUnit) != record_size) return false;
  const int64_t bytes = file_size - image.DataOffset();
  if (bytes < 0 || bytes % record_size != 0) return false;
  // Sizes the types and declared sizes give that fit the same offsets and
  // record size: then a stored physical size is what was damaged.
  offset = kRecordHeaderSize;
  for (const TFieldDescriptor& f : image.Fields()) {
    TFieldDescriptor derived = f;
    if (f.DataType != 0) SetFieldDataSize(derived);
    if (f.Offset != offset) return true;
    offset += derived.DataSize + 1;
  }
  return RoundUpToMultiple(offset, kRecordSizeUnit) != record_size;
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

// The whole records up to the last one a record write made: records of zero
// bytes at the end of the file, beyond the records the header counts, were
// appended by something else (every record written holds a record
// identifier, a deleted one its status), and kept they would come back as
// rows of nothing.
int64_t WrittenRecords(TEngineFile& file, int64_t data_offset, int64_t record_size, int64_t records,
                       int64_t counted) {
  std::vector<uint8_t> record(static_cast<size_t>(record_size));
  for (; records > std::max<int64_t>(counted, 0); --records) {
    ReadFileImage(file, data_offset + (records - 1) * record_size, record);
    if (std::any_of(record.begin(), record.end(), [](uint8_t b) { return b != 0; })) break;
  }
  return records;
}

// How many of the live records' BLOB references (the first ones met) name
// a first block that, in blocks of block_size, carries the reference's BLOB
// identifier.
struct TBlobProbe {
  int64_t references = 0;
  int64_t matches = 0;
  bool Most() const { return matches * 2 > references; }
};

TBlobProbe ProbeBlockSize(TDataTable& table, std::span<const TFieldDescriptor> fields,
                          int64_t data_offset, int64_t record_size, int64_t records,
                          int64_t block_size) {
  // A sample: enough references to tell, in records enough to find them.
  constexpr int64_t kLimit = 64;
  records = std::min<int64_t>(records, 4096);
  TBlobProbe probe;
  const int64_t blob_size = table.BlobFile().GetSize();
  std::vector<uint8_t> record(static_cast<size_t>(record_size));
  TBlobBlockHeader block;
  for (int64_t n = 1; n <= records && probe.references < kLimit; ++n) {
    ReadFileImage(table.DataFile(), data_offset + (n - 1) * record_size, record);
    if (IsDeletedRecord(record.data())) continue;
    for (const TFieldDescriptor& f : fields) {
      if (f.DataType != kFieldBlob || f.Offset + 1 + 8 > record_size) continue;
      if (record[f.Offset] == 0) continue;
      const uint32_t first = ReadLE<uint32_t>(record.data() + f.Offset + 1);
      const uint32_t owner = ReadLE<uint32_t>(record.data() + f.Offset + 5);
      if (first == 0) continue;
      ++probe.references;
      const int64_t at = BlobBlockOffset(first, static_cast<uint32_t>(block_size));
      if (at + kBlobBlockHeaderSize > blob_size) continue;
      ReadFileImage(table.BlobFile(), at,
                    std::span(reinterpret_cast<uint8_t*>(&block), kBlobBlockHeaderSize));
      if (block.BlobID == owner) ++probe.matches;
    }
  }
  return probe;
}

struct TBlockSizeVerdict {
  int64_t size = 0;      // the block size to keep
  bool refused = false;  // no size reads the BLOBs the records name
};

// The BLOB block size the BLOB file was written with. The header's stands
// while the blocks the records name are found with it (or no record names
// one); else the size that the BLOB file's length and block count give, when
// the records find their blocks with that; else the header's, when it fits
// the file's length (then blocks are what was damaged). Failing all three, no
// size reads the BLOBs, and any mend would clear them.
TBlockSizeVerdict CheckBlobBlockSize(TDataTable& table, std::span<const TFieldDescriptor> fields,
                                     int64_t data_offset, int64_t record_size, int64_t records) {
  const int64_t stored = table.DataFile().Image().Header().BlobBlockSize;
  TBlockSizeVerdict verdict{stored, false};
  if (record_size <= 0) return verdict;
  const TBlobProbe as_stored =
      ProbeBlockSize(table, fields, data_offset, record_size, records, stored);
  if (as_stored.references > 0 && as_stored.Most()) return verdict;
  const int64_t bytes = table.BlobFile().GetSize() - kBlobDataOffset;
  const int64_t blocks =
      static_cast<int64_t>(table.BlobFile().Image().Header().NextBlockNumber) - 1;
  const bool stored_fits =
      bytes >= 0 && stored > 0 && bytes % stored == 0 && bytes / stored == blocks;
  if (bytes > 0 && blocks > 0 && bytes % blocks == 0) {
    const int64_t derived = bytes / blocks;
    if (derived != stored && derived >= kMinBlobBlockSize && derived <= kMaxBlobBlockSize) {
      const TBlobProbe probe =
          ProbeBlockSize(table, fields, data_offset, record_size, records, derived);
      if (probe.references > 0 && probe.Most()) {
        verdict.size = derived;
        return verdict;
      }
    }
  }
  verdict.refused = as_stored.references > 0 && !stored_fits;
  return verdict;
}

// The field count the descriptors in the file give: descriptors 1..c, each
// numbered by its place, of a known type, at the offset the physical sizes
// before it make, whose record size is the header's and after which the file
// holds whole records. The header's count stands when it is such a count;
// else the largest such count, where the header's is shown wrong; 0 when
// there is nothing to derive.
int DerivedFieldCount(TDataTable& table) {
  TDataFile& file = table.DataFile();
  const TDataFileHeader& header = file.Image().Header();
  const int64_t record_size = header.RecordSize;
  const int64_t file_size = file.GetSize();
  if (record_size <= 0 || table.Cipher() != nullptr) return 0;
  const auto whole = [&](int count, int64_t offset) {
    const int64_t data_offset =
        static_cast<int64_t>(kTableHeaderSize) + static_cast<int64_t>(kFieldDescriptorSize) * count;
    return RoundUpToMultiple(offset, kRecordSizeUnit) == record_size && file_size >= data_offset &&
           (file_size - data_offset) % record_size == 0;
  };
  int found = 0;
  bool beyond_descriptors = false;
  int64_t offset = kRecordHeaderSize;
  TFieldDescriptor f;
  for (int count = 1; count <= kMaxTableFields; ++count) {
    const int64_t at = static_cast<int64_t>(kTableHeaderSize) +
                       static_cast<int64_t>(kFieldDescriptorSize) * (count - 1);
    if (at + static_cast<int64_t>(kFieldDescriptorSize) > file_size) break;
    ReadFileImage(file, at, std::span(reinterpret_cast<uint8_t*>(&f), kFieldDescriptorSize));
    // A descriptor not numbered by its place, or of no type, is not one:
    // within the header's count, the count reaches into the records.
    if (f.FieldNumber != count || f.DataType == 0 || f.DataType > kFieldLargeInt) {
      beyond_descriptors = count <= header.FieldCount;
      break;
    }
    if (f.DataSize == 0 || f.Offset != offset) break;
    offset += f.DataSize + 1;
    if (offset > kMaxRecordSize) break;
    if (whole(count, offset)) {
      if (count == header.FieldCount) return count;
      found = count;
    }
  }
  // A smaller count is taken only when the header's reaches past the
  // descriptors; a larger one whenever the descriptors go on, numbered.
  return found > header.FieldCount || beyond_descriptors ? found : 0;
}

}  // namespace

namespace {

// The routines below leave a cut of the data or BLOB file in `cut` (-1: none)
// instead of making it, so that a repair changes no file before it knows the
// mended headers open.
bool DataHeader(TDataTable& table, const TRepairLog& log, bool verify, int64_t& cut,
                bool& refused) {
  TDataFile& file = table.DataFile();
  TDataFileImage& image = file.Image();
  TDataFileHeader& header = image.Header();
  TFindings findings(log, verify);

  // A field count the descriptors contradict would read part of the
  // descriptors as records, or records as descriptors.
  const int field_count = DerivedFieldCount(table);
  if (field_count != 0 && field_count != image.FieldCount()) {
    findings.Fixed("Invalid field count in table header");
    // Verify cannot read the fields under either count without changing the
    // image: it reports what it found so far.
    if (verify) return false;
    std::vector<uint8_t> area(kFieldDescriptorSize * static_cast<size_t>(field_count));
    ReadFileImage(file, kTableHeaderSize, area);
    header.FieldCount = static_cast<uint16_t>(field_count);
    image.DecodeFieldDescriptors(area, file.GetFileName());
  }

  std::vector<std::string> names;
  names.reserve(image.FieldCount());
  int64_t offset = kRecordHeaderSize;
  int blobs = 0;
  const bool keep_layout = StoredLayoutHolds(image, file.GetSize());
  // The header's BLOB field count confirms the types: where it disagrees, a
  // type may be what was damaged, and a declared size derived for it would
  // read a BLOB reference as text or text as one.
  const bool types_confirmed =
      header.BlobFieldCount ==
      std::count_if(image.Fields().begin(), image.Fields().end(),
                    [](const TFieldDescriptor& d) { return d.DataType == kFieldBlob; });
  std::vector<TFieldDescriptor> checked;  // the descriptors as mended
  for (int i = 1; i <= image.FieldCount(); ++i) {
    // Verify works on a copy, so that not even the recomputed sizes stay.
    TFieldDescriptor f = *image.GetFieldDesc(i);
    const int stored_size = f.Size;
    int declared = stored_size;
    // A type no declared size of which gives the physical size the records
    // were written with: the type is damaged, and no guess at it is safe.
    bool type_contradicts = false;
    if (keep_layout) {
      declared = DeclaredSizeOf(f);
      type_contradicts =
          f.DataType != 0 && (declared < 0 || (!types_confirmed && declared != stored_size));
      if (type_contradicts || declared < 0) declared = stored_size;
    }
    f.Size = static_cast<uint16_t>(declared);
    // A field of unknown type keeps the physical size it was stored with:
    // nothing can recompute it, and a guess would move every later field
    // and the record size away from the records in the file.
    const bool known_type = f.DataType != 0 && !type_contradicts;
    if (known_type) SetFieldDataSize(f);
    CopyFieldDecimals(f);

    CheckFieldName(f, i, names, findings);
    const std::string name = NameOf(f.Name);
    if (f.DataType == 0) {
      findings.CannotFix("Invalid field data type (Unknown) for field " + name +
                         " in table header");
    }
    if (type_contradicts) {
      findings.CannotFix("Invalid field data type for field " + name + " in table header");
      refused = true;
    }
    if (declared != stored_size) {
      const uint8_t type = f.DataType;
      const bool sized = type == kFieldString || type == kFieldBytes || type == kFieldVarBytes;
      findings.Fixed("Invalid field length for field " + name + " in table header" +
                     (sized ? " (" + std::to_string(stored_size) + ")" : std::string()));
    }
    CheckFieldSize(f, findings);
    CheckFieldTexts(f, findings);
    if (f.Scale != 0 && f.DataType != kFieldBcd) {
      findings.Fixed("Invalid field decimals for field " + name + " in table header");
      f.Scale = 0;
    }
    // The level only chooses how new values are packed; which level keeps
    // the stored values readable the table repair finds from the values.
    if (f.DataType == kFieldBlob && f.Compression > kMaxCompressionLevel) {
      findings.Fixed("Invalid compression level for field " + name + " in table header");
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
    checked.push_back(f);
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
  const int64_t file_size = file.GetSize();
  int64_t size = file_size;
  if (unit > 0 && size > data_offset) {
    size = data_offset + (size - data_offset) / unit * unit;
    size = data_offset + WrittenRecords(file, data_offset, unit, (size - data_offset) / unit,
                                        static_cast<int64_t>(header.NextRecordNumber) - 1) *
                             unit;
  }
  if (size != file_size) {
    findings.Fixed("Physical records not aligned on even record size boundaries");
    if (!verify) cut = size;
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
  // No mend chooses the sort order; without its driver the table cannot
  // open, and the index keys were built under it.
  if (header.Locale != 0 && !table.Engine().IsValidLocaleID(header.Locale)) {
    findings.CannotFix("Invalid locale in table header");
    refused = true;
  }
  if (blobs > 0 && table.BlobFile().IsOpen() && table.Cipher() == nullptr) {
    const TBlockSizeVerdict block = CheckBlobBlockSize(table, checked, data_offset, unit, records);
    if (block.size != header.BlobBlockSize) {
      findings.Fixed("Invalid BLOB block size in table header");
      if (!verify) header.SetBlobBlockSize(static_cast<uint32_t>(block.size));
    } else if (block.refused) {
      findings.CannotFix("Invalid BLOB block size in table header");
      refused = true;
    }
  }
  if (!verify) {
    header.Version = kTableFileVersion;
    header.SetFreeRecordHead(0);
    header.HeaderChanged = 1;
    MarkFieldDescriptorsChanged(image);
  }
  return findings.Sound();
}

}  // namespace

bool RepairDataFileHeader(TDataTable& table, const TRepairLog& log, bool verify) {
  int64_t cut = -1;
  bool refused = false;
  const bool sound = DataHeader(table, log, verify, cut, refused);
  if (cut >= 0) CutFile(table.DataFile(), cut, table.ForceBufferFlush());
  return sound;
}

// ---- Index file ---------------------------------------------------------------------

namespace {

struct TKeyWalk {
  std::vector<int16_t> numbers;  // the key fields kept, in order
  std::vector<uint8_t> descending;
};

// A field a key can hold. A B-tree key has no BLOB value; the full-text
// index takes its words only from texts: strings and memos.
bool IsKeyField(std::span<const TFieldDescriptor> fields, int number, bool text_index) {
  if (number == -1 || number == -2) return !text_index;
  return std::any_of(fields.begin(), fields.end(), [&](const TFieldDescriptor& f) {
    if (f.FieldNumber != number) return false;
    if (!text_index) return f.DataType != kFieldBlob;
    return f.DataType == kFieldString || (f.DataType == kFieldBlob && f.SubType == kSubTypeMemo);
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
      if (NameOf(d.Name).empty() || !IsIdentifierStartChar(d.Name.View()[0])) {
        findings.Fixed("Invalid index name for index " + NameOf(d.Name));
        d.Name.Assign(Cut("_" + NameOf(d.Name)));
      }
      if (NameTooLong(d.Name)) {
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
    // A word index flag on a B-tree slot makes every key of it a word key.
    if (d.Compression > kCompressFull || d.TextIndex != 0) {
      // Any compression suits the keys the rebuild writes.
      findings.Fixed("Invalid index definition for index " + index_name);
      if (d.Compression > kCompressFull) d.Compression = kCompressNone;
      d.TextIndex = 0;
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

namespace {

bool BlobHeader(TDataTable& table, const TRepairLog& log, bool verify, int64_t& cut) {
  TBlobFile& file = table.BlobFile();
  if (!table.HasBlobFields() || !file.IsOpen()) return true;
  TBlobFileImage& image = file.Image();
  TBlobFileHeader& header = image.Header();
  TFindings findings(log, verify);

  const int64_t block_size = table.GetBlobBlockSize();
  int64_t size = file.GetSize();
  if (block_size > 0 && size > kBlobDataOffset && (size - kBlobDataOffset) % block_size != 0) {
    findings.Fixed("BLOB blocks not aligned on even block size boundaries");
    size = kBlobDataOffset + (size - kBlobDataOffset) / block_size * block_size;
    if (!verify) cut = size;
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

}  // namespace

bool RepairBlobFileHeader(TDataTable& table, const TRepairLog& log, bool verify) {
  int64_t cut = -1;
  const bool sound = BlobHeader(table, log, verify, cut);
  if (cut >= 0) CutFile(table.BlobFile(), cut, table.ForceBufferFlush());
  return sound;
}

namespace {

// Whether the mended header images pass the checks of a plain open, with the
// data file cut at data_size. Raises nothing.
bool MendedHeadersOpen(TDataTable& table, int64_t data_size) {
  TDataFileImage& data = table.DataFile().Image();
  const TDataFileHeader& header = data.Header();
  const std::string name = table.DataFile().GetFileName();
  try {
    if (header.BlobFieldCount > 0 &&
        (header.BlobBlockSize < kMinBlobBlockSize || header.BlobBlockSize > kMaxBlobBlockSize)) {
      return false;
    }
    // The locale is not the headers' to mend; the open reports it itself.
    data.CheckHeader(data_size, true, name);
    if (!table.IndexRecreated()) {
      const TIndexFileImage& index = table.IndexFile().Image();
      index.CheckHeader(data.Fields(), table.GetIndexPageSize(), name);
      // Every index a cursor may select must give a key layout.
      TIndexLayout layout;
      for (int slot = 0; slot <= index.GetIndexCount(); ++slot)
        LoadIndexLayout(layout, slot, index, data.Fields(), table.GetLocaleID(), name);
      LoadIndexLayout(layout, kTextIndexSlot, index, data.Fields(), table.GetLocaleID(), name);
    }
    if (table.HasBlobFields() && table.BlobFile().IsOpen()) {
      table.BlobFile().Image().CheckHeader(name);
    }
  } catch (const EMOVARIEngineError&) {
    return false;
  }
  return true;
}

THeaderVerdicts HeaderRoutines(TDataTable& table, const TRepairLog& log, bool verify,
                               int64_t& data_cut, int64_t& blob_cut, bool& refused) {
  THeaderVerdicts verdicts;
  verdicts.data = DataHeader(table, log, verify, data_cut, refused);
  // A BLOB field count repaired up from 0: the open left the BLOB file
  // closed, and without it every BLOB reference would look broken.
  if (!verify && table.HasBlobFields() && !table.BlobFile().IsOpen() && table.BlobFile().Exists()) {
    table.BlobFile().Open();
  }
  verdicts.index = RepairIndexFileHeader(table, log, verify);
  verdicts.blob = BlobHeader(table, log, verify, blob_cut);
  return verdicts;
}

}  // namespace

THeaderVerdicts RepairTableHeaders(TDataTable& table, const TRepairLog& log, bool verify) {
  int64_t data_cut = -1;
  int64_t blob_cut = -1;
  bool refused = false;
  if (verify) return HeaderRoutines(table, log, verify, data_cut, blob_cut, refused);

  // The mends are made on the images first and kept only when the table then
  // opens: a repair that cannot make it open leaves every byte as it was
  // rather than write half a mend.
  TDataFileImage& data = table.DataFile().Image();
  TIndexFileImage& index = table.IndexFile().Image();
  TBlobFileImage& blob = table.BlobFile().Image();
  const TDataFileImage data_before = data;
  const TIndexFileImage index_before = index;
  const TBlobFileImage blob_before = blob;
  const bool blob_open_before = table.BlobFile().IsOpen();
  const auto restore = [&]() {
    data = data_before;
    index = index_before;
    blob = blob_before;
    if (!blob_open_before && table.BlobFile().IsOpen()) table.BlobFile().Close();
  };
  std::vector<std::string> lines;
  const TRepairLog keep = [&](std::string_view line) { lines.emplace_back(line); };
  THeaderVerdicts verdicts;
  bool opens = false;
  try {
    verdicts = HeaderRoutines(table, keep, verify, data_cut, blob_cut, refused);
    const int64_t data_size = data_cut >= 0 ? data_cut : table.DataFile().GetSize();
    opens = !refused && MendedHeadersOpen(table, data_size);
  } catch (...) {
    // A file that could not be read: no half mend stays to be written.
    restore();
    throw;
  }
  if (opens) {
    if (data_cut >= 0) CutFile(table.DataFile(), data_cut, table.ForceBufferFlush());
    if (blob_cut >= 0) CutFile(table.BlobFile(), blob_cut, table.ForceBufferFlush());
    if (log) {
      for (const std::string& line : lines) log(line);
    }
    return verdicts;
  }
  restore();
  // Each finding once more, as it stands, with the repair's answer.
  const TRepairLog cannot = [&](std::string_view line) {
    if (log) log(std::string(line) + std::string(kCannotFix));
  };
  verdicts = HeaderRoutines(table, cannot, true, data_cut, blob_cut, refused);
  if (verdicts.AllSound()) cannot("Invalid table header");
  verdicts.mendable = false;
  return verdicts;
}

}  // namespace kt7
