// Turns the parsed definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE
// into field and index descriptors.
//
// Relies on: the statement model for the parsed definitions and the
// descriptor buffers, the verifier for positioned errors, and the target's
// cursor for the current definition of a table being altered or indexed.
// Must never: write past the 1,024 field slots, the 31 index slots or the
// 128 key fields of a descriptor, or leave the target open.
#include "engine/sql/sql_table_definitions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/expression_verifier.h"
#include "engine/sql/sql_result_table.h"
#include "engine/sql/sql_verify.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"

namespace kt7 {

namespace {

template <class T>
T FromSlot(const TDescriptorSlot& slot) {
  static_assert(sizeof(T) == kSqlDescriptorSize);
  T desc;
  std::memcpy(&desc, slot.data(), sizeof(T));
  return desc;
}

template <class T>
void ToSlot(const T& desc, TDescriptorSlot& slot) {
  static_assert(sizeof(T) == kSqlDescriptorSize);
  std::memcpy(slot.data(), &desc, sizeof(T));
}

void FreeDescriptors(TDataQuery& q) {
  q.FFieldDescs.reset();
  q.FIndexDescs.reset();
  q.FTextIndexDesc.reset();
  q.FFieldDescCount = 0;
  q.FIndexCount = 0;
}

[[noreturn]] void RaiseTableLimit(const TDataQuery& q, uint16_t code) {
  RaiseError(code, ErrorContext{.database_name = q.GetDirectory() != nullptr
                                                     ? q.GetDirectory()->GetDatabaseName()
                                                     : std::string(),
                                .table_name = q.FTableName});
}

// The declared size and scale a type keeps: the length of strings and byte
// fields, the scale of BCD.
void SetTypeOf(TFieldDescriptor& d, const TCreateField& f) {
  d.DataType = f.FType;
  d.SubType = f.FSubType;
  const bool sized = f.FType == kFieldString || f.FType == kFieldBytes || f.FType == kFieldVarBytes;
  d.Size = static_cast<uint16_t>(sized && f.FSize > 0 ? f.FSize : 0);
  d.Scale = f.FType == kFieldBcd ? f.FScale : 0;
}

TFieldDescriptor FieldFromDefinition(const TCreateField& f, int16_t number) {
  TFieldDescriptor d{};
  d.FieldNumber = number;
  d.Name.Assign(f.FName);
  d.Description.Assign(f.FDescription);
  SetTypeOf(d, f);
  d.Required = f.FRequired ? 1 : 0;
  d.CharCase = f.FCharCase;
  d.DefaultValue.Assign(f.FDefault);
  d.MinValue.Assign(f.FMinimum);
  d.MaxValue.Assign(f.FMaximum);
  d.Compression = f.FCompression;
  d.Computed = 0;
  return d;
}

// Slot (0-based) of the first new field descriptor with that name, or -1.
int FindFieldSlot(const TDataQuery& q, std::string_view name) {
  for (int i = 0; i < q.FFieldDescCount; ++i) {
    const TFieldDescriptor d = FromSlot<TFieldDescriptor>((*q.FFieldDescs)[i]);
    if (CompareNamesNoCase(d.Name.View(), name) == 0) return i;
  }
  return -1;
}

using KeyFieldLookup = int (*)(const TDataQuery& q, const TDataCursor* cursor,
                               std::string_view name);

// RecordID and RecordHash are key fields of every table.
int SystemFieldNumber(std::string_view name) {
  if (CompareNamesNoCase(name, "RecordID") == 0) return -1;
  if (CompareNamesNoCase(name, "RecordHash") == 0) return -2;
  return 0;
}

int LookUpNewField(const TDataQuery& q, const TDataCursor*, std::string_view name) {
  const int slot = FindFieldSlot(q, name);
  if (slot >= 0) return FromSlot<TFieldDescriptor>((*q.FFieldDescs)[slot]).FieldNumber;
  return SystemFieldNumber(name);
}

int LookUpTableField(const TDataQuery&, const TDataCursor* cursor, std::string_view name) {
  for (const TFieldDescriptor& d : cursor->FieldDescriptors()) {
    if (CompareNamesNoCase(d.Name.View(), name) == 0) return d.FieldNumber;
  }
  return SystemFieldNumber(name);
}

// Fills the key part of an index descriptor from a definition: key count,
// field numbers, per-field and overall descending flags.
void FillKeyFields(const TDataQuery& q, const TCreateIndex& index, TIndexDescriptor& d,
                   KeyFieldLookup lookup, const TDataCursor* cursor) {
  if (index.FFields.size() > static_cast<size_t>(kMaxIndexKeyFields)) {
    RaiseTableLimit(q, MOVARI_INVALIDIDXDESC);
  }
  d.FieldCount = static_cast<uint8_t>(index.FFields.size());
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    d.FieldNumbers[i] = 0;
    d.FieldDescending[i] = 0;
  }
  d.Descending = 0;
  for (size_t i = 0; i < index.FFields.size(); ++i) {
    const TCreateIndexField& field = *index.FFields[i];
    const int number = lookup(q, cursor, field.FName);
    if (number == 0) {
      const TExpressionVerifier* verifier = q.GetVerifier();
      if (field.FColumn != nullptr && verifier != nullptr) {
        verifier->ErrorExpectedKind(*field.FColumn, kKindSetColumn);
      }
      q.RaiseError("Expected column name but instead found " + field.FName);
    }
    d.FieldNumbers[i] = static_cast<int16_t>(number);
    d.FieldDescending[i] = field.FDescending ? 1 : 0;
    if (field.FDescending) d.Descending = 1;
  }
}

TIndexDescriptor IndexFromDefinition(const TDataQuery& q, const TCreateIndex& index,
                                     KeyFieldLookup lookup, const TDataCursor* cursor) {
  TIndexDescriptor d{};
  d.Name.Assign(index.FName);
  d.Unique = index.FUnique ? 1 : 0;
  d.CaseInsensitive = index.FNoCase ? 1 : 0;
  d.Compression = index.FCompression;
  FillKeyFields(q, index, d, lookup, cursor);
  return d;
}

// The full-text index: always "Sys Text", never unique or descending,
// case-sensitive and fully compressed.
TIndexDescriptor TextIndexFromDefinition(const TDataQuery& q, const TCreateIndex& index) {
  TIndexDescriptor d{};
  d.Name.Assign("Sys Text");
  d.Compression = 3;
  d.TextIndex = 1;
  FillKeyFields(q, index, d, LookUpNewField, nullptr);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) d.FieldDescending[i] = 0;
  d.Descending = 0;
  return d;
}

TIndexDescriptor RecordIDPrimaryIndex() {
  TIndexDescriptor d{};
  d.FieldCount = 1;
  d.FieldNumbers[0] = -1;
  return d;
}

// Opens the target exclusively for its definitions and closes it on every
// way out.
class DefinitionOpen {
 public:
  explicit DefinitionOpen(TDataCursor* cursor) : cursor_(cursor) {
    cursor_->Exclusive = true;
    cursor_->ReadOnly = false;
    cursor_->TemporaryTable = false;
    cursor_->ResultCursor = false;
    cursor_->IsQueryResult = false;
    cursor_->Open();
  }
  ~DefinitionOpen() {
    try {
      cursor_->Close();
    } catch (...) {
      // Only definitions were read; nothing can be lost.
    }
  }
  DefinitionOpen(const DefinitionOpen&) = delete;
  DefinitionOpen& operator=(const DefinitionOpen&) = delete;

 private:
  TDataCursor* cursor_;
};

// Locates the target once: its database and an unopened cursor named after
// it.
TDataCursor* TargetCursor(TDataQuery& q) {
  if (q.FResultCursor == nullptr) OpenResultTable(q);
  return q.FResultCursor;
}

const TExpressionVerifier& Verifier(const TDataQuery& q) {
  const TExpressionVerifier* verifier = q.GetVerifier();
  if (verifier == nullptr) q.RaiseError("Internal error: the statement has no verifier");
  return *verifier;
}

// A missing column of REDEFINE or DROP.
[[noreturn]] void RaiseColumnExpected(const TDataQuery& q, const TCreateField& f) {
  if (f.FNameNode != nullptr) Verifier(q).ErrorExpectedKind(*f.FNameNode, kKindSetColumn);
  q.RaiseError("Expected column name but instead found " + f.FName);
}

// AT 0 cannot place a column anywhere; it is refused rather than read as no
// position.
void CheckPosition(const TDataQuery& q, const TCreateField& f) {
  if (!f.FPositionGiven || f.FPosition != 0) return;
  const char* message = "AT column position must be greater than or equal to 1";
  if (f.FNameNode != nullptr) Verifier(q).ErrorAtNode(*f.FNameNode, message);
  q.RaiseError(message);
}

void AlterAdd(TDataQuery& q, const TCreateField& f, int& highest) {
  if (FindFieldSlot(q, f.FName) >= 0) {
    if (f.FIfNotExists) return;
    const std::string message = "Duplicate " + f.FName + " column not allowed";
    if (f.FNameNode != nullptr) Verifier(q).ErrorAtNode(*f.FNameNode, message);
    q.RaiseError(message);
  }
  CheckPosition(q, f);
  if (q.FFieldDescCount >= kSqlMaxFieldDescs) RaiseTableLimit(q, MOVARI_FLDLIMIT);
  q.FStructureChanged = true;
  ++highest;
  const TFieldDescriptor d = FieldFromDefinition(f, static_cast<int16_t>(highest));
  auto& slots = *q.FFieldDescs;
  const int count = q.FFieldDescCount + 1;
  int at = count - 1;
  if (f.FPosition != 0 && f.FPosition <= count) at = f.FPosition - 1;
  for (int i = count - 1; i > at; --i) slots[i] = slots[i - 1];
  ToSlot(d, slots[at]);
  q.FFieldDescCount = static_cast<uint16_t>(count);
}

void AlterRedefine(TDataQuery& q, const TCreateField& f) {
  int slot = FindFieldSlot(q, f.FName);
  if (slot < 0) {
    if (f.FIfExists) return;
    RaiseColumnExpected(q, f);
  }
  CheckPosition(q, f);
  auto& slots = *q.FFieldDescs;
  const int count = q.FFieldDescCount;
  if (f.FPosition != 0) {
    const int to = f.FPosition <= count ? f.FPosition - 1 : count - 1;
    const TDescriptorSlot moved = slots[slot];
    if (to < slot) {
      for (int i = slot; i > to; --i) slots[i] = slots[i - 1];
    } else {
      for (int i = slot; i < to; ++i) slots[i] = slots[i + 1];
    }
    slots[to] = moved;
    if (to != slot) q.FStructureChanged = true;
    slot = to;
  }
  TFieldDescriptor d = FromSlot<TFieldDescriptor>(slots[slot]);
  bool changed = false;
  if (f.FType != 0) {
    SetTypeOf(d, f);
    changed = true;
  }
  if (!f.FNewName.empty()) {
    d.Name.Assign(f.FNewName);
    changed = true;
  }
  if (f.FDescriptionGiven) {
    d.Description.Assign(f.FDescription);
    changed = true;
  }
  if (f.FCharCaseGiven) {
    d.CharCase = f.FCharCase;
    changed = true;
  }
  if (f.FNullabilityGiven) {
    d.Required = f.FRequired ? 1 : 0;
    changed = true;
  }
  if (f.FDefaultGiven) {
    d.DefaultValue.Assign(f.FDefault);
    changed = true;
  }
  if (f.FMinimumGiven) {
    d.MinValue.Assign(f.FMinimum);
    changed = true;
  }
  if (f.FMaximumGiven) {
    d.MaxValue.Assign(f.FMaximum);
    changed = true;
  }
  if (f.FCompressionGiven) {
    d.Compression = f.FCompression;
    changed = true;
  }
  if (changed) q.FStructureChanged = true;
  ToSlot(d, slots[slot]);
}

void AlterDrop(TDataQuery& q, const TCreateField& f) {
  const int slot = FindFieldSlot(q, f.FName);
  if (slot < 0) {
    if (f.FIfExists) return;
    RaiseColumnExpected(q, f);
  }
  auto& slots = *q.FFieldDescs;
  const int count = q.FFieldDescCount;
  for (int i = slot; i + 1 < count; ++i) slots[i] = slots[i + 1];
  slots[count - 1].fill(0);
  q.FFieldDescCount = static_cast<uint16_t>(count - 1);
  q.FStructureChanged = true;
}

// Every table setting the statement did not give comes from the table; each
// one given is a change.
void TakeTableSettings(TDataQuery& q, TDataCursor& cursor) {
  bool changed = false;
  // A setting the statement gave is a change; any other keeps the table's.
  auto take = [&changed](bool given, auto& value, auto read) {
    if (given) {
      changed = true;
    } else {
      value = read();
    }
  };
  take(q.FEncryptedGiven, q.FEncrypted, [&] { return cursor.IsTableEncrypted(); });
  if (!q.FEncryptedGiven) q.FPassword = q.FEncrypted ? cursor.GetTablePassword() : std::string();
  take(q.FLocaleGiven, q.FLocaleID, [&] { return static_cast<int32_t>(cursor.GetLocaleID()); });
  take(q.FIndexPageSizeGiven, q.FIndexPageSize, [&] { return cursor.GetIndexPageSize(); });
  take(q.FBlobBlockSizeGiven, q.FBlobBlockSize, [&] { return cursor.GetBlobBlockSize(); });
  take(q.FDescriptionGiven, q.FDescription, [&] { return cursor.GetTableDescription(); });
  take(q.FUserMajorGiven, q.FUserMajorVersion,
       [&] { return static_cast<int16_t>(cursor.GetUserMajorVersion()); });
  take(q.FUserMinorGiven, q.FUserMinorVersion, [&] { return cursor.GetUserMinorVersion(); });
  if (q.FStopWordsGiven || q.FSpaceCharsGiven || q.FIncludeCharsGiven) changed = true;
  if (changed) q.FStructureChanged = true;
}

// Statement verification finds the three definition verifiers through its
// table of them; they are installed as soon as this unit is part of the
// program.
const bool kVerifiersInstalled = (InstallTableDefinitionVerifiers(), true);

}  // namespace

void InstallTableDefinitionVerifiers() {
  TTableDefinitionVerifiers& verifiers = TableDefinitionVerifiers();
  verifiers.CreateTable = &VerifyCreateTable;
  verifiers.AlterTable = &VerifyAlterTable;
  verifiers.CreateIndex = &VerifyCreateIndex;
}

TFieldDescriptor GetQueryFieldDesc(const TDataQuery& query, int n) {
  return FromSlot<TFieldDescriptor>((*query.FFieldDescs)[static_cast<size_t>(n - 1)]);
}

TIndexDescriptor GetQueryIndexDesc(const TDataQuery& query, int slot) {
  return FromSlot<TIndexDescriptor>((*query.FIndexDescs)[static_cast<size_t>(slot)]);
}

TIndexDescriptor GetQueryTextIndexDesc(const TDataQuery& query) {
  return FromSlot<TIndexDescriptor>(*query.FTextIndexDesc);
}

void VerifyCreateTable(TDataQuery& q) {
  FreeDescriptors(q);
  TargetCursor(q);
  if (q.FCreateFields.size() > kSqlMaxFieldDescs) RaiseTableLimit(q, MOVARI_FLDLIMIT);
  if (q.FCreateIndexes.size() > kSqlIndexDescSlots) RaiseTableLimit(q, MOVARI_INDEXLIMIT);
  q.AllocateFieldDescs();
  q.AllocateIndexDescs();

  for (size_t i = 0; i < q.FCreateFields.size(); ++i) {
    ToSlot(FieldFromDefinition(*q.FCreateFields[i], static_cast<int16_t>(i + 1)),
           (*q.FFieldDescs)[i]);
    q.FFieldDescCount = static_cast<uint16_t>(i + 1);
  }

  // The primary key (the one unnamed definition, a column's own or the
  // PRIMARY KEY clause) is the primary index; the other definitions take
  // the following slots as written. Without a primary key the first
  // definition is the primary index. A secondary index needs a name, so an
  // unnamed key in a secondary slot would refuse a valid statement.
  if (q.FCreateIndexes.empty()) {
    ToSlot(RecordIDPrimaryIndex(), (*q.FIndexDescs)[0]);
    q.FIndexCount = 0;
  } else {
    std::vector<const TCreateIndex*> order;
    for (const auto& index : q.FCreateIndexes) order.push_back(index.get());
    const auto primary = std::find_if(
        order.begin(), order.end(), [](const TCreateIndex* index) { return index->FName.empty(); });
    if (primary != order.end()) std::rotate(order.begin(), primary, primary + 1);
    for (size_t i = 0; i < order.size(); ++i) {
      ToSlot(IndexFromDefinition(q, *order[i], LookUpNewField, nullptr), (*q.FIndexDescs)[i]);
      q.FIndexCount = static_cast<uint8_t>(i);
    }
  }

  if (q.FTextIndex) ToSlot(TextIndexFromDefinition(q, *q.FTextIndex), *q.FTextIndexDesc);
}

void VerifyCreateIndex(TDataQuery& q) {
  FreeDescriptors(q);
  TDataCursor* cursor = TargetCursor(q);
  q.AllocateIndexDescs();
  q.FIndexCount = 0;
  if (q.FCreateIndexes.empty()) return;
  DefinitionOpen open(cursor);
  ToSlot(IndexFromDefinition(q, *q.FCreateIndexes.front(), LookUpTableField, cursor),
         (*q.FIndexDescs)[0]);
}

void VerifyAlterTable(TDataQuery& q) {
  FreeDescriptors(q);
  TDataCursor* cursor = TargetCursor(q);
  if (q.FIfExists && q.FResultDirectory != nullptr &&
      !q.FResultDirectory->TableExists(cursor->TableName(), false, false)) {
    return;
  }
  DefinitionOpen open(cursor);
  TakeTableSettings(q, *cursor);

  q.AllocateFieldDescs();
  q.AllocateIndexDescs();
  int highest = 0;
  for (const TFieldDescriptor& d : cursor->FieldDescriptors()) {
    if (d.Computed != 0 || d.FieldNumber <= 0) continue;
    if (q.FFieldDescCount >= kSqlMaxFieldDescs) break;
    TFieldDescriptor copy = d;
    // Memory-only bytes mean nothing to a new definition.
    copy.ExpressionHandle = 0;
    copy.Hidden = 0;
    copy.QualifiedName.Assign({});
    copy.SourceFieldNumber = 0;
    copy.Position = 0;
    copy.DatabaseName.Assign({});
    ToSlot(copy, (*q.FFieldDescs)[q.FFieldDescCount]);
    ++q.FFieldDescCount;
    if (d.FieldNumber > highest) highest = d.FieldNumber;
  }

  for (const auto& item : q.FCreateFields) {
    if (item->FAdd) {
      AlterAdd(q, *item, highest);
    } else if (item->FRedefine) {
      AlterRedefine(q, *item);
    } else if (item->FDrop) {
      AlterDrop(q, *item);
    }
  }

  const int secondary = cursor->GetIndexCount();
  for (int slot = 0; slot <= secondary && slot < static_cast<int>(kSqlIndexDescSlots); ++slot) {
    ToSlot(cursor->GetIndexDesc(slot), (*q.FIndexDescs)[slot]);
  }
  q.FIndexCount = static_cast<uint8_t>(secondary);

  bool primary_dropped = false;
  for (const auto& index : q.FCreateIndexes) {
    q.FStructureChanged = true;
    if (index->FDrop) {
      ToSlot(RecordIDPrimaryIndex(), (*q.FIndexDescs)[0]);
      primary_dropped = true;
      continue;
    }
    if (index->FAdd && !cursor->HasDefaultPrimaryIndex() && !primary_dropped) {
      Verifier(q).ErrorAt(static_cast<int32_t>(index->FLine), static_cast<int32_t>(index->FColumn),
                          "Cannot REDEFINE an existing primary index using the ADD keyword");
    }
    ToSlot(IndexFromDefinition(q, *index, LookUpNewField, nullptr), (*q.FIndexDescs)[0]);
  }

  ToSlot(cursor->GetIndexDesc(kTextIndexSlot), *q.FTextIndexDesc);
  if (q.FTextIndex) {
    ToSlot(TextIndexFromDefinition(q, *q.FTextIndex), *q.FTextIndexDesc);
    q.FStructureChanged = true;
  }
}

}  // namespace kt7
