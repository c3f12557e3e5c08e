// Group records of grouped SELECTs: folding rows into them and finishing
// them after the row loop.
//
// Relies on: the aggregate arithmetic (sql_aggregates.h), the result
// cursor's "GroupBy" index and records, the evaluator with the result-column
// reader for grouped expressions and HAVING.
// Must never: append a second record for a group, or leave a group whose
// HAVING is false.
#include "engine/sql/sql_grouping.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/value_conversion.h"
#include "engine/sql/sql_aggregates.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/key_search.h"

namespace kt7 {

namespace {

// Raises an error instead of handing back null, so the functions below can use the reference
// without a check of their own.
TDataCursor& ResultOf(const TDataQuery& q) {
  if (q.FResultCursor == nullptr) q.RaiseError("Internal error: the result table is not open");
  return *q.FResultCursor;
}

LocaleID LocaleOf(const TDataQuery& q) {
  return static_cast<LocaleID>(q.FLocaleID);
}

// Every new group record is appended through here, except the groups held in memory, which
// WriteHeldGroups appends itself because it may defer their index keys.
void AppendGroup(TDataCursor& cursor, uint8_t* group) {
  cursor.AppendRecord(group, true, false, true, true, true);
}

void WriteGroupBack(TDataCursor& cursor, uint8_t* group) {
  cursor.ModifyRecord(group, false, true, false);
}

}  // namespace

// Results go into the group buffer only; the caller has to append the record or write it back. The
// expressions read their operands from the same buffer, so averages and deviations must be
// finished before this is called.
void ComputeGroupedExpressions(TDataQuery& q, uint8_t* group) {
  TDataCursor& cursor = ResultOf(q);
  for (const auto& item : q.FResultFields) {
    if (!item->FGroupedExpression || !item->FExpression) continue;
    TExpToken& value = *item->FExpression;
    EvaluateExpression(value, group, &q, GetResultColumnValue, LocaleOf(q));
    const int field = item->FResultNumber;
    // For a column that is not a BLOB, NULL is passed on as a null value pointer, so the field is
    // written on both paths.
    if (item->FResultType != kFieldBlob) {
      cursor.PutField(field, group, false, false, value.IsNull != 0 ? nullptr : value.ValueData());
      continue;
    }
    // A NULL BLOB result leaves the field as the group record already has it: no BLOB is opened.
    // An empty value that is not NULL does open one, but nothing is written into it.
    if (value.IsNull != 0) continue;
    cursor.OpenBlob(field, group, false, false, true, 2);
    const int32_t length = BlobValueLength(value);
    if (length > 0) cursor.WriteBlob(field, group, false, length, value.ValueData(), 0);
  }
}

// A condition that evaluates to NULL counts as false, so such a group is dropped just like one
// that fails. Without HAVING every group passes.
bool EvaluateHaving(TDataQuery& q, const uint8_t* group) {
  if (!q.FHavingExpression) return true;
  TExpToken& condition = *q.FHavingExpression;
  EvaluateExpression(condition, const_cast<uint8_t*>(group), &q, GetResultColumnValue, LocaleOf(q));
  return condition.IsNull == 0 && condition.GetValueAs<int16_t>() != 0;
}

namespace {

// 0 means that the default limit applies. The value is read once, in the constructor of
// TGroupWriter, so changing it does not affect a writer that already exists.
size_t group_memory_limit_for_test = 0;

}  // namespace

void TGroupWriter::SetMemoryLimitForTest(size_t bytes) {
  group_memory_limit_for_test = bytes;
}

// Compares the key fields as the index layout does, not byte by byte, so two keys with different
// bytes can still be one group. Both strings must hold at least fields_size bytes; AddHeld cuts
// its keys to exactly that length.
bool TGroupWriter::KeyOrder::operator()(const std::string& a, const std::string& b) const {
  return CompareKeys(*layout, reinterpret_cast<const uint8_t*>(a.data()),
                     reinterpret_cast<const uint8_t*>(b.data()), layout->fields_size) < 0;
}

// The initializers follow the order of the member declarations: found_ must be sized before limit_
// divides by it. For 200-byte records limit_ is 8388608 / 200 = 41943; very large records still
// get 64. The key map keeps a pointer to the cursor's current layout, so the "GroupBy" index has
// to be active already and stay so while groups are held.
TGroupWriter::TGroupWriter(TDataQuery& query)
    : query_(query),
      cursor_(ResultOf(query)),
      fold_(query),
      found_(static_cast<size_t>(cursor_.GetRecordSize())),
      // About 8 MB of group records at a time.
      limit_(std::max<size_t>(64, (size_t{8} << 20) / std::max<size_t>(found_.size(), 1))),
      held_index_by_key_(KeyOrder{&cursor_.NavState().layout}),
      memory_limit_(group_memory_limit_for_test != 0 ? group_memory_limit_for_test
                                                     : size_t{32} << 20) {
  // One unusable column empties the whole list, because a partial set of bytes would merge groups
  // that differ only in the missing column. Returning early also leaves in_memory_ false, so such
  // statements go through the index from the first row.
  for (const auto& item : query.FGroupByFields) {
    if (item->FResultNumber < 1 || item->FResultNumber > cursor_.GetFieldCount()) {
      key_slots_.clear();
      return;
    }
    const TFieldDescriptor& d = cursor_.GetFieldDesc(item->FResultNumber);
    if (d.DataType == kFieldBlob) {
      key_slots_.clear();
      return;
    }
    // One byte more than the data is taken for the null byte: a column with DataSize 4 at offset
    // 10 gives the slot (10, 5). Without it, NULL and a stored value could look alike.
    key_slots_.emplace_back(d.Offset, static_cast<uint16_t>(d.DataSize + 1));
  }
  const TIndexLayout& layout = cursor_.NavState().layout;
  // Holding groups in memory needs a real index key to compare by and a result that is still
  // empty. Records already in the table are unknown to the in-memory maps, so a row belonging to
  // one of them would start a second record for its group.
  in_memory_ = !key_slots_.empty() && !layout.IsPhysicalOrder() && layout.fields_size > 0 &&
               cursor_.GetRecordCount() == 0;
}

// Linear probing from the hash's bucket until the form or an empty bucket turns up. The loop has
// no other end, so it depends on AddHeldForm always leaving empty buckets. The mask works because
// the bucket count starts at 64 and only doubles, which keeps it a power of two.
bool TGroupWriter::FindHeldForm(uint64_t hash, uint32_t& group) const {
  if (held_buckets_.empty()) return false;
  const size_t mask = held_buckets_.size() - 1;
  const size_t size = bytes_.size();
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t entry = held_buckets_[at];
    if (entry == 0) return false;
    const HeldForm& form = held_forms_[entry - 1];
    // The hash is compared first to spare most byte comparisons, but only equal bytes decide. All
    // forms have the same length, so form number entry - 1 starts at that number times size.
    if (form.hash == hash &&
        std::memcmp(held_form_bytes_.data() + size_t{entry - 1} * size, bytes_.data(), size) == 0) {
      group = form.group;
      return true;
    }
  }
}

void TGroupWriter::AddHeldForm(uint64_t hash, uint32_t group) {
  // The first form creates 64 buckets. With 31 forms held, (31 + 1) * 2 = 64 still fits; the 33rd
  // form gives 66 and doubles the table to 128.
  if ((held_forms_.size() + 1) * 2 > held_buckets_.size()) {
    // Half full at most, so that a probe ends soon at an empty bucket.
    std::vector<uint32_t> buckets(std::max<size_t>(64, held_buckets_.size() * 2), 0);
    const size_t mask = buckets.size() - 1;
    // The stored hashes are enough to place the forms anew, so the bytes are not hashed again.
    // Form indexes do not change, only their buckets.
    for (size_t i = 0; i < held_forms_.size(); ++i) {
      size_t at = held_forms_[i].hash & mask;
      while (buckets[at] != 0) at = (at + 1) & mask;
      buckets[at] = static_cast<uint32_t>(i + 1);
    }
    held_buckets_.swap(buckets);
  }
  const size_t mask = held_buckets_.size() - 1;
  size_t at = hash & mask;
  while (held_buckets_[at] != 0) at = (at + 1) & mask;
  held_forms_.push_back({hash, group});
  held_form_bytes_.append(bytes_);
  held_buckets_[at] = static_cast<uint32_t>(held_forms_.size());
}

void TGroupWriter::ClearHeldForms() {
  held_forms_.clear();
  held_form_bytes_.clear();
  held_buckets_.clear();
}

// Looks for the group by bytes first, then by key, and only then starts a new one. The row is
// changed in place when it becomes a group, so the caller must build it anew for the next
// candidate.
void TGroupWriter::AddHeld(uint8_t* row) {
  bytes_.clear();
  for (const auto& [offset, size] : key_slots_)
    bytes_.append(reinterpret_cast<const char*>(row) + offset, size);
  const uint64_t hash = HashKeyBytes(bytes_);
  if (uint32_t group = 0; FindHeldForm(hash, group)) {
    fold_.Fold(row, held_[group].data());
    return;
  }
  // Other bytes may still make an equal key (text compared by the locale).
  const TIndexLayout& layout = cursor_.NavState().layout;
  // The buffer must have room for the whole key that BuildKeyFromRecord writes, which can be
  // longer than its fields. The resize below then cuts off what follows the fields, since that
  // part must not tell two rows of one group apart.
  key_.assign(static_cast<size_t>(std::max(layout.key_size, layout.fields_size)), '\0');
  BuildKeyFromRecord(layout, row, reinterpret_cast<uint8_t*>(key_.data()));
  key_.resize(static_cast<size_t>(layout.fields_size));
  // The index stored is the place the new record will take, so held_ must not grow between this
  // line and the emplace_back below.
  const auto [at, added] = held_index_by_key_.emplace(key_, static_cast<uint32_t>(held_.size()));
  // Registered whether or not the key is new: the next row with these bytes then finds the group
  // without building a key.
  AddHeldForm(hash, at->second);
  if (!added) {
    fold_.Fold(row, held_[at->second].data());
    return;
  }
  StartGroupRecord(query_, row);
  held_.emplace_back(row, row + found_.size());
  // Only the record bytes count here, not the keys and byte forms. With 200-byte records and the
  // default of 33554432 bytes, group 167773 is the first to go over the limit and empties memory.
  if (held_.size() * found_.size() > memory_limit_) {
    // Too many groups to hold: those held go to the table, the rest are
    // found through its index.
    Flush();
  }
}

void TGroupWriter::WriteHeldGroups() {
  // A statement's own result builds its indexes from the sorted keys.
  const bool deferred = query_.FTableName.empty() && cursor_.GetRecordCount() == 0;
  // Deferring is limited to a result that is still empty and has no table name of its own. All
  // index slots from 0 to the index count, both included, are covered.
  if (deferred) {
    std::vector<int> slots;
    for (int slot = 0; slot <= cursor_.GetIndexCount(); ++slot) slots.push_back(slot);
    cursor_.DeferIndexKeys(slots);
  }
  try {
    for (auto& group : held_)
      cursor_.AppendRecord(group.data(), !deferred, false, true, true, true);
  } catch (...) {
    // The deferred keys are finished even after a failed append, so the cursor does not stay in
    // the deferred state. A second error here is swallowed so that the first one is the one
    // rethrown.
    try {
      if (deferred) cursor_.FinishDeferredKeys();
    } catch (...) {
    }
    throw;
  }
  if (deferred) cursor_.FinishDeferredKeys();
  held_.clear();
  ClearHeldForms();
  held_index_by_key_.clear();
}

// While groups are in memory AddHeld does all the work. Afterwards a row tries the byte cache,
// then the index. A group found for the first time is appended at once and is not kept in
// changed_; only a second row brings its record into memory.
void TGroupWriter::Add(uint8_t* row) {
  if (in_memory_) return AddHeld(row);
  const bool by_bytes = !key_slots_.empty();
  if (by_bytes) {
    bytes_.clear();
    for (const auto& [offset, size] : key_slots_)
      bytes_.append(reinterpret_cast<const char*>(row) + offset, size);
    const auto known = held_by_bytes_.find(bytes_);
    if (known != held_by_bytes_.end()) {
      // at() relies on every number in held_by_bytes_ also being a key of changed_. Flush
      // therefore empties both maps together, and a number is added to the cache only after its
      // record is held.
      fold_.Fold(row, changed_.at(known->second).data());
      return;
    }
  }
  if (!FindRecordByKey(cursor_.Tree(), cursor_.NavState(), cursor_, row, found_.data())) {
    StartGroupRecord(query_, row);
    AppendGroup(cursor_, row);
    return;
  }
  const int32_t number = TDataCursor::GetRecordNumber(found_.data());
  auto held = changed_.find(number);
  if (held == changed_.end()) {
    // Must come before the emplace, because Flush empties changed_ and would take the new entry
    // with it. found_ and number are not touched by Flush and stay usable.
    if (changed_.size() >= limit_) Flush();
    held = changed_.emplace(number, found_).first;
  }
  if (by_bytes) {
    // Several byte forms of one key each take an entry; the map stays a
    // bounded cache.
    if (held_by_bytes_.size() >= 2 * limit_) held_by_bytes_.clear();
    held_by_bytes_.emplace(bytes_, number);
  }
  fold_.Fold(row, held->second.data());
}

void TGroupWriter::Flush() {
  if (in_memory_) {
    // Rows that still come find these groups through the index.
    WriteHeldGroups();
    in_memory_ = false;
    return;
  }
  for (auto& [number, group] : changed_) {
    // The grouping columns are unchanged: the key finds the record again.
    if (!FindRecordByKey(cursor_.Tree(), cursor_.NavState(), cursor_, group.data(), nullptr)) {
      query_.RaiseError("Internal error: a group record is missing");
    }
    WriteGroupBack(cursor_, group.data());
  }
  changed_.clear();
  held_by_bytes_.clear();
}

// The order of the steps matters: running sums, then finished aggregates, then the expressions
// computed from them, then HAVING, which may read any of these, and TOP last so that it counts
// only the groups that remain.
void FinishGroupedRows(TDataQuery& q) {
  TDataCursor& cursor = ResultOf(q);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  if (q.FHasRunningSum) {
    // Running totals follow index 0: the ORDER BY order when there is one.
    std::vector<uint8_t> accumulator(record.size());
    cursor.InitNewRecord(accumulator.data());
    cursor.SetIndexName("");
    cursor.SetToBegin();
    bool first = true;
    while (cursor.GetNextRecord(record.data()) == kReadOK) {
      if (first) {
        // The first record starts the totals in accumulator; each later one is added to them and
        // receives the total so far.
        StartRunningSums(q, record.data(), accumulator.data());
        first = false;
      } else {
        AddRunningSums(q, record.data(), accumulator.data());
      }
      WriteGroupBack(cursor, record.data());
    }
  }
  const bool finish = q.FHasAverage || q.FHasStdDev;
  if (finish || q.FHasGroupedExpressions) {
    // The values written in this pass cannot change a record's place in physical order, so the
    // walk meets each record once even if a written column is part of an index.
    cursor.SetActiveIndex(kPhysicalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == kReadOK) {
      if (finish) FinishAggregates(q, record.data());
      if (q.FHasGroupedExpressions) ComputeGroupedExpressions(q, record.data());
      WriteGroupBack(cursor, record.data());
    }
  }
  if (q.FHasHaving) {
    // Physical order, where a deletion leaves the next record next.
    cursor.SetActiveIndex(kPhysicalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == kReadOK) {
      if (!EvaluateHaving(q, record.data())) cursor.DeleteRecord(record.data(), false);
    }
    cursor.Resynchronize();
  }
  cursor.SetIndexName("");
  // -1 stands for no TOP. When there are set queries the cut is not made here. The index set just
  // above decides which records count as the first.
  if (q.FTop != -1 && q.FSetQueries.empty()) KeepFirstRecords(cursor, q.FTop, record.data());
}

// Deletes from the end until count records are left: with 10 records and a count of 3, seven go.
// Each pass sets the cursor to the end again, so it does not depend on where a deletion leaves it;
// the break prevents an endless loop if no prior record can be read.
void KeepFirstRecords(TDataCursor& cursor, int32_t count, uint8_t* record) {
  while (cursor.GetRecordCount() > count) {
    cursor.SetToEnd();
    if (cursor.GetPriorRecord(record) != kReadOK) break;
    cursor.DeleteRecord(record);
  }
}

void ProduceIndexedAggregate(TDataQuery& q) {
  TDataCursor& result = ResultOf(q);
  TSourceTable* driving = q.GetFirstSourceTable();
  if (driving == nullptr || driving->FCursor == nullptr || q.FResultFields.empty()) {
    q.RaiseError("Internal error: the aggregate has no table");
  }
  TDataCursor& cursor = *driving->FCursor;
  const TResultField& item = *q.FResultFields.front();
  std::vector<uint8_t> group(static_cast<size_t>(result.GetRecordSize()), 0);
  if (item.FCountAll) {
    const int32_t count = cursor.GetRecordCount();
    result.PutField(item.FResultNumber, group.data(), false, false, &count);
  } else {
    // Puts the driving cursor back into physical order on every way out, errors included. The
    // destructor swallows exceptions because one that escapes during unwinding would end the
    // program.
    struct PhysicalAgain {
      TDataCursor& cursor;
      ~PhysicalAgain() {
        try {
          cursor.SetActiveIndex(kPhysicalOrder);
        } catch (...) {
          // The statement's own error, if any, is the one to pass on.
        }
      }
    } restore{cursor};
    cursor.SetActiveIndex(q.FAggregateIndex);
    const bool descending = cursor.GetIndexDesc(q.FAggregateIndex).FieldDescending[0] != 0;
    // MIN reads from the low end of the values, MAX from the high end.
    const bool from_start = (item.FAggregate == kAggMin) != descending;
    std::vector<uint8_t> value(static_cast<size_t>(kConversionBufferSize) + 8);
    bool found = from_start ? FirstCandidate(q) : LastCandidate(q);
    // NULLs are stepped over until the first real value. If there is none, the column keeps the
    // zero fill of group, and the record is still appended.
    while (found) {
      bool is_null = true;
      std::fill(value.begin(), value.end(), uint8_t{0});
      cursor.GetTableField(item.FFieldNumber, driving->FRecordBuffer.data(), is_null, value.data());
      if (!is_null) {
        result.PutField(item.FResultNumber, group.data(), false, false, value.data());
        break;
      }
      found = from_start ? NextCandidate(q) : PriorCandidate(q);
    }
  }
  AppendGroup(result, group.data());
}

void StoreSingleGroup(TDataQuery& q, uint8_t* group, bool had_rows) {
  TDataCursor& cursor = ResultOf(q);
  // Without rows the work record holds nothing meaningful, so it is zeroed before StartGroupRecord
  // turns it into a group.
  if (!had_rows) std::memset(group, 0, static_cast<size_t>(cursor.GetRecordSize()));
  StartGroupRecord(q, group);
  if (q.FHasAverage || q.FHasStdDev) FinishAggregates(q, group);
  if (q.FHasGroupedExpressions) ComputeGroupedExpressions(q, group);
  AppendGroup(cursor, group);
}

}  // namespace kt7
