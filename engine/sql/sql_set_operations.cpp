// Merges the result tables of set members into the first query's result.
//
// Relies on: the result cursors of the first query and its members, the
// record hash and a temporary index on it for equality, value conversion for
// members of other column types. Must never: leave the "Merge" index on the
// result table, or keep a row an EXCEPT member matched.
#include "engine/sql/sql_set_operations.h"

#include <cstring>
#include <vector>

#include "engine/expr/value_conversion.h"
#include "engine/sql/sql_grouping.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/key_search.h"
#include "engine/support/md5.h"

namespace kt7 {

namespace {

constexpr size_t kValueRoom = 1040;  // any stored value, converted or not

TDataCursor& ResultOf(const TDataQuery& q) {
  if (q.FResultCursor == nullptr) q.RaiseError("Internal error: the result table is not open");
  return *q.FResultCursor;
}

std::vector<const TResultField*> VisibleItems(const TDataQuery& q) {
  std::vector<const TResultField*> items;
  for (const auto& item : q.FResultFields) {
    if (!item->FHidden) items.push_back(item.get());
  }
  return items;
}

// The hidden mark column carries its field number after its name.
int FindIntersectMark(const TDataCursor& cursor) {
  const std::string_view prefix(kIntersectMarkName);
  for (const TFieldDescriptor& d : cursor.FieldDescriptors()) {
    if (d.Name.View().substr(0, prefix.size()) == prefix) return d.FieldNumber;
  }
  return 0;
}

bool IsDistinct(uint8_t operation) {
  return operation == kSetUnion || operation == kSetIntersect || operation == kSetExcept;
}

bool IsIntersect(uint8_t operation) {
  return operation == kSetIntersect || operation == kSetIntersectAll;
}

bool HasMergeIndex(TDataCursor& cursor) {
  return cursor.Table() != nullptr && cursor.Table()->FindIndexByName(kMergeIndexName) > 0;
}

class MergeIndexGuard {
 public:
  explicit MergeIndexGuard(TDataQuery& q) : q_(q) {}
  ~MergeIndexGuard() {
    try {
      DropMergeIndex(q_);
    } catch (...) {
      // The merge's own error is the one to pass on.
    }
  }
  MergeIndexGuard(const MergeIndexGuard&) = delete;
  MergeIndexGuard& operator=(const MergeIndexGuard&) = delete;

 private:
  TDataQuery& q_;
};

// Copies one member row into a new result record, converting values to the
// first query's column types.
void CopyMemberRow(TDataQuery& q, const std::vector<const TResultField*>& first,
                   const std::vector<const TResultField*>& items, TDataCursor& member,
                   uint8_t* source, TDataCursor& result, uint8_t* record) {
  alignas(8) uint8_t value[kValueRoom];
  result.InitNewRecord(record);
  for (size_t i = 0; i < items.size() && i < first.size(); ++i) {
    const TResultField& from = *items[i];
    const TResultField& to = *first[i];
    const int field = from.FResultNumber;
    if (from.FResultType == kFieldBlob) {
      const int32_t size = member.OpenBlob(field, source, false, false, false, 1);
      std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
      if (size > 0) member.ReadBlob(field, source, false, size, bytes.data(), 0);
      member.FreeBlob(field, source, false);
      if (size > 0) {
        result.OpenBlob(field, record, false, false, true, 2);
        result.WriteBlob(field, record, false, size, bytes.data(), 0);
      }
      continue;
    }
    std::memset(value, 0, sizeof(value));
    bool is_null = false;
    member.GetField(field, source, is_null, value);
    if (is_null) {
      result.PutField(field, record, false, false, nullptr);
      continue;
    }
    if (from.FResultType != to.FResultType &&
        !ConvertFieldValue(from.FResultType, static_cast<uint16_t>(from.FResultSize),
                           from.FResultScale, to.FResultType, static_cast<uint16_t>(to.FResultSize),
                           to.FResultScale, value)) {
      q.RaiseError(
          "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
          "operation");
    }
    // A longer member string is cut to the first query's column here.
    result.PutField(field, record, false, false, value);
  }
}

void SetHash(TDataCursor& cursor, uint8_t* record) {
  TMD5Digest digest{};
  cursor.ComputeRecordHash(record, digest.data());
  TDataCursor::SetRecordHash(digest.data(), record);
}

bool Find(TDataCursor& cursor, uint8_t* record, uint8_t* found) {
  SetHash(cursor, record);
  return FindRecordByKey(cursor.Tree(), cursor.NavState(), cursor, record, found);
}

bool MarkIsNull(const TDataCursor& cursor, int mark, const uint8_t* record) {
  bool is_null = true;
  int16_t value = 0;
  cursor.GetField(mark, record, is_null, &value);
  return is_null;
}

void SetMark(TDataCursor& cursor, int mark, uint8_t* record) {
  const int16_t value = -1;
  cursor.PutField(mark, record, false, false, &value);
  cursor.ModifyRecord(record, true, false, false);
}

void MarkOneOfEqualRows(TDataCursor& cursor, int mark, uint8_t* record, uint8_t* found) {
  SetRange(cursor.Tree(), cursor.NavState(), cursor, false, record, 0, record, 0);
  try {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(found) == kReadOK) {
      if (MarkIsNull(cursor, mark, found)) {
        SetMark(cursor, mark, found);
        break;
      }
    }
  } catch (...) {
    ResetRange(cursor.NavState(), cursor);
    throw;
  }
  ResetRange(cursor.NavState(), cursor);
}

// After an INTERSECT member: rows no member row matched go; the survivors
// lose their marks (and take their unmarked hashes back). Physical order,
// where neither change moves a record.
void SettleIntersection(TDataCursor& cursor, int mark, uint8_t* record) {
  cursor.SetActiveIndex(kPhysicalOrder);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == kReadOK) {
    if (MarkIsNull(cursor, mark, record)) {
      // Kept in place, so that the next read is the record after it.
      cursor.DeleteRecord(record, false);
    } else {
      cursor.PutField(mark, record, false, false, nullptr);
      cursor.ModifyRecord(record, true, false, false);
    }
  }
  cursor.Resynchronize();
}

void MergeMember(TDataQuery& q, TDataQuery& m, bool with_index,
                 const std::vector<const TResultField*>& first, int mark, uint8_t* record,
                 uint8_t* found) {
  TDataCursor& result = ResultOf(q);
  TDataCursor& member = ResultOf(m);
  const uint8_t operation = m.FSetOperation;
  MergeIndexGuard guard(q);
  if (with_index) AddMergeIndex(q, operation);
  if (IsIntersect(operation) && mark == 0) {
    q.RaiseError("Internal error: the result table has no " + std::string(kIntersectMarkName) +
                 " column");
  }
  const std::vector<const TResultField*> items = VisibleItems(m);
  std::vector<uint8_t> source(static_cast<size_t>(member.GetRecordSize()));
  member.SetToBegin();
  while (member.GetNextRecord(source.data()) == kReadOK) {
    if (TDataCursor::GetRecordStatus(source.data()) != 0) continue;
    CopyMemberRow(q, first, items, member, source.data(), result, record);
    bool appended = false;
    switch (operation) {
      case kSetUnion:
        if (!Find(result, record, found)) {
          result.AppendRecord(record);
          appended = true;
        }
        break;
      case kSetUnionAll:
        result.AppendRecord(record);
        appended = true;
        break;
      case kSetIntersect:
        if (Find(result, record, found) && MarkIsNull(result, mark, found)) {
          SetMark(result, mark, found);
        }
        break;
      case kSetIntersectAll:
        if (Find(result, record, found)) MarkOneOfEqualRows(result, mark, record, found);
        break;
      case kSetExcept:
      case kSetExceptAll:
        if (Find(result, record, found)) result.DeleteRecord(found);
        break;
      default:
        break;
    }
    if (!appended) result.ReleaseRecordBlobs(record);
  }
  DropMergeIndex(q);
  if (IsIntersect(operation)) SettleIntersection(result, mark, record);
}

}  // namespace

void AddMergeIndex(TDataQuery& q, uint8_t set_operation) {
  TDataCursor& cursor = ResultOf(q);
  TIndexDescriptor desc{};
  desc.Name.Assign(kMergeIndexName);
  desc.FieldCount = 1;
  desc.FieldNumbers[0] = -2;
  desc.Unique = IsDistinct(set_operation) ? 1 : 0;
  desc.Compression = 1;
  // No subtree record counts in its pages, as in the full-text index.
  desc.TextIndex = 1;
  cursor.AddSecondaryIndex(desc, true);
  cursor.SetIndexName(kMergeIndexName);
}

void DropMergeIndex(TDataQuery& q) {
  TDataCursor& cursor = ResultOf(q);
  if (!HasMergeIndex(cursor)) return;
  cursor.DeleteIndex(kMergeIndexName);
  cursor.SetIndexName("");
}

void ApplySetOperations(TDataQuery& q) {
  if (q.FSetQueries.empty()) return;
  TDataCursor& result = ResultOf(q);
  result.Resynchronize();
  std::vector<uint8_t> record(static_cast<size_t>(result.GetRecordSize()));
  std::vector<uint8_t> found(record.size());
  const int mark = FindIntersectMark(result);
  const std::vector<const TResultField*> first = VisibleItems(q);
  const bool last_is_union_all = q.FSetQueries.back()->FSetOperation == kSetUnionAll;
  for (const auto& member : q.FSetQueries) {
    const bool with_index = !(member->FSetOperation == kSetUnionAll && last_is_union_all);
    MergeMember(q, *member, with_index, first, mark > 0 ? mark : 0, record.data(), found.data());
  }
  if (q.FTop != -1) {
    result.SetIndexName("");
    KeepFirstRecords(result, q.FTop, record.data());
  }
}

}  // namespace kt7
