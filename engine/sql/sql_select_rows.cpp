// SELECT execution: the result-set plan lines, WHERE placement around the
// join ordering, and the row loops that fill a canned result table.
//
// Relies on: the bound statement (sql_binding.h, sql_source_tables.h) for
// candidate stepping and evaluation on the source rows; the WHERE placement
// (sql_where_optimizer.h); the cursor layer for records, BLOBs, key
// searches and appends.
// Must never: leave the result cursor in keep-record-ID mode, or a source
// table's BLOB buffers open from one candidate to the next.
#include "engine/sql/sql_select_rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_aggregates.h"
#include "engine/sql/sql_binding.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_grouping.h"
#include "engine/sql/sql_join_tree.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_set_operations.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/sql/sql_where_optimizer.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/index_builder.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/key_search.h"
#include "engine/support/locales.h"
#include "engine/support/md5.h"
#include "engine/support/md5_lanes.h"

namespace kt7 {

namespace {

constexpr int kPhysicalOrderIndex = 255;
constexpr size_t kRecordHeaderSize = 25;  // excluded from the DISTINCT digest
constexpr size_t kMaxCalculatedValue = 512;
// Rows of a key range up to which the result's keys are not held back.
constexpr size_t kFewSeekRows = 16;

// A key search of the result cursor under its table read lock.
class ResultSearch {
 public:
  explicit ResultSearch(TDataCursor& cursor) : cursor_(cursor) { cursor_.CheckForChanges(); }
  ~ResultSearch() {
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
    }
  }
  ResultSearch(const ResultSearch&) = delete;
  ResultSearch& operator=(const ResultSearch&) = delete;

 private:
  TDataCursor& cursor_;
};

void WriteOrderLine(TDataQuery& query) {
  const TSourceTable* driving = query.GetFirstSourceTable();
  const std::string table = driving != nullptr ? driving->FTableName : std::string();
  if (query.FOrderByIndex == kPhysicalOrderIndex) {
    query.AddPlanLine("Result set will be in physical record order for the table " + table);
  } else if (query.FOrderByIndex == 0) {
    query.AddPlanLine("Result set will be ordered by the primary index for the table " + table);
  } else {
    std::string name;
    if (driving != nullptr && driving->FCursor != nullptr) {
      name = std::string(driving->FCursor->GetIndexDesc(query.FOrderByIndex).Name.View());
    }
    query.AddPlanLine("Result set will be ordered by the secondary index " + name +
                      " for the table " + table);
  }
}

void WriteLiveSection(TDataQuery& query) {
  if (!query.IsPlanWanted()) return;
  WritePlanTitle(query, "Result Set Generation");
  query.AddPlanLine("Result set will be live");
  query.AddPlanLine();
  query.AddPlanLine("Result set will consist of one or more rows");
  query.AddPlanLine();
  WriteOrderLine(query);
  query.AddPlanLine();
}

void WriteCannedSection(TDataQuery& query) {
  if (!query.IsPlanWanted()) return;
  WritePlanTitle(query, "Result Set Generation");
  query.AddPlanLine("Result set will be canned");
  query.AddPlanLine();
  if (query.FHasGroupBy && query.FSingleGroup) {
    query.AddPlanLine("Result set will consist of one grouped row");
    query.AddPlanLine();
  } else if (query.FHasGroupBy) {
    query.AddPlanLine("Result set will consist of one or more grouped rows");
    query.AddPlanLine();
    query.AddPlanLine(
        "Result set will be grouped by the following column(s) using a temporary index:");
    query.AddPlanLine();
    for (const auto& item : query.FGroupByFields) {
      const int16_t number = item->FResultNumber;
      if (number >= 1 && static_cast<size_t>(number) <= query.FResultFields.size()) {
        query.AddPlanLine(query.FResultFields[static_cast<size_t>(number) - 1]->FResultName);
      }
    }
    query.AddPlanLine();
    if (query.FHasHaving) {
      query.AddPlanLine("The expression:");
      query.AddPlanLine();
      query.AddPlanLine(ExpressionToText(query.FHavingExpression.get()));
      query.AddPlanLine();
      query.AddPlanLine(
          "will be applied to each grouped row in the result set after the result set is "
          "generated");
      query.AddPlanLine();
    }
  } else if (query.FDistinct) {
    query.AddPlanLine("Result set will consist of one or more distinct rows");
    query.AddPlanLine();
    query.AddPlanLine(
        "Duplicate result set rows will be removed using a temporary index on all of the result "
        "set columns");
    query.AddPlanLine();
  } else {
    query.AddPlanLine("Result set will consist of one or more rows");
    query.AddPlanLine();
  }
  if (query.FHasOrderBy && query.FOrderByIndexed) {
    WriteOrderLine(query);
    query.AddPlanLine();
  } else if (query.FHasOrderBy) {
    query.AddPlanLine(
        std::string("Result set will be ordered by the following column(s) using a ") +
        (query.FOrderByNoCase ? "case-insensitive" : "case-sensitive") + " temporary index:");
    query.AddPlanLine();
    for (const auto& item : query.FOrderByFields) {
      const int16_t number = item->FResultNumber;
      if (number < 1 || static_cast<size_t>(number) > query.FResultFields.size()) continue;
      query.AddPlanLine(query.FResultFields[static_cast<size_t>(number) - 1]->FResultName +
                        (item->FDescending ? " DESC" : " ASC"));
    }
    query.AddPlanLine();
  } else if (query.FHasGroupBy && !query.FSingleGroup) {
    query.AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    query.AddPlanLine();
  }
  if (!query.FSetQueries.empty()) {
    query.AddPlanLine(
        "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
        "operations, and any distinct merging will use a temporary index");
    query.AddPlanLine();
  }
}

void WriteScanAndJoinSections(TDataQuery& query) {
  if (!query.IsPlanWanted()) return;
  if (query.FHasScanExpression) {
    WritePlanTitle(query, "Scan Expression Execution");
    query.AddPlanLine("The expression:");
    query.AddPlanLine();
    query.AddPlanLine(ExpressionToText(query.FScanExpression.get()));
    query.AddPlanLine();
    query.AddPlanLine(
        "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the "
        "result set is generated");
    query.AddPlanLine();
  }
  if (query.FHasJoins) {
    WritePlanTitle(query, "Join Execution");
    if (query.FJoinOptimizeCosts) {
      query.AddPlanLine("Costs ARE being taken into account when executing this join");
      query.AddPlanLine(
          "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
          "optimizer to stop considering costs when optimizing this join");
    } else {
      query.AddPlanLine("Costs ARE NOT being taken into account when executing this join");
      query.AddPlanLine(
          "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
          "optimizer to consider costs when optimizing this join");
    }
    query.AddPlanLine();
  }
}

// ---- Building result records ----------------------------------------------------------------

// The value widened or converted for the aggregate kind, in place.
void PrepareAggregateValue(uint8_t kind, uint8_t type, uint8_t* value) {
  auto load = [&](auto v) {
    std::memcpy(&v, value, sizeof(v));
    return v;
  };
  auto store = [&](auto v) { std::memcpy(value, &v, sizeof(v)); };
  switch (kind) {
    case kAggSum:
    case kAggRunSum:
    case kAggAvg:
      if (type == kExpTypeSmallInt) store(static_cast<int32_t>(load(int16_t{})));
      if (type == kExpTypeWord) store(static_cast<int32_t>(load(uint16_t{})));
      if (type == kExpTypeInteger) store(static_cast<int64_t>(load(int32_t{})));
      break;
    case kAggStdDev: {
      const double v = load(double{});
      store(v * v);
      break;
    }
    case 7:
      if (type == kExpTypeSmallInt) store(static_cast<double>(load(int16_t{})));
      if (type == kExpTypeInteger) store(static_cast<double>(load(int32_t{})));
      if (type == kExpTypeWord) store(static_cast<double>(load(uint16_t{})));
      if (type == kExpTypeLargeInt) store(static_cast<double>(load(int64_t{})));
      break;
    case kAggCount:
      store(int32_t{1});
      break;
    default:
      break;
  }
}

double ToFloat(uint8_t type, const uint8_t* value) {
  auto load = [&](auto v) {
    std::memcpy(&v, value, sizeof(v));
    return v;
  };
  switch (type) {
    case kExpTypeSmallInt:
      return load(int16_t{});
    case kExpTypeInteger:
      return load(int32_t{});
    case kExpTypeWord:
      return load(uint16_t{});
    case kExpTypeLargeInt:
      return static_cast<double>(load(int64_t{}));
    default:
      return load(double{});
  }
}

// -0 is 0: DISTINCT, GROUP BY and the set operations compare the stored
// bytes, which would keep the two apart.
void MakeNegativeZeroZero(uint8_t* value) {
  double v = 0;
  std::memcpy(&v, value, sizeof(v));
  if (v == 0) {
    v = 0;
    std::memcpy(value, &v, sizeof(v));
  }
}

// Stores a non-NULL value of the item, with the hidden columns of AVG and
// STDDEV.
void StoreItemValue(TDataCursor& result, uint8_t* record, const TResultField& item, uint8_t type,
                    uint8_t* value) {
  const int32_t one = 1;
  if (type == kExpTypeFloat) MakeNegativeZeroZero(value);
  switch (item.FAggregate) {
    case kAggAvg:
      PrepareAggregateValue(kAggAvg, type, value);
      result.PutField(item.FResultNumber, record, false, false, value);
      result.PutField(item.FCountField, record, false, false, &one);
      if (item.FSumField != 0) {
        int32_t narrow = 0;
        std::memcpy(&narrow, value, sizeof(narrow));
        const int64_t wide = narrow;
        result.PutField(item.FSumField, record, false, false, &wide);
      }
      break;
    case kAggStdDev: {
      double v = ToFloat(type, value);
      result.PutField(item.FSumField, record, false, false, &v);
      v *= v;
      result.PutField(item.FResultNumber, record, false, false, &v);
      result.PutField(item.FCountField, record, false, false, &one);
      break;
    }
    case kAggCount:
      result.PutField(item.FResultNumber, record, false, false, &one);
      break;
    default:
      PrepareAggregateValue(item.FAggregate, type, value);
      result.PutField(item.FResultNumber, record, false, false, value);
      break;
  }
}

class RowBuilder {
 public:
  struct TItemCopy;
  // What the builder does with each result item, worked out from the
  // statement's tables alone: it holds from one execution to the next.
  struct TStep;
  struct Plan {
    std::vector<TItemCopy> items;  // per result item
    std::vector<TStep> steps;      // the copies of one row, in item order
    size_t value_size = 0;         // the room for one field value
  };

  static Plan MakePlan(TDataQuery& query) {
    Plan plan;
    TDataCursor& result = *query.FResultCursor;
    size_t largest = kMaxCalculatedValue;
    for (const auto& table : query.FSourceTables) {
      largest = std::max(largest, table->FRecordBuffer.size());
    }
    plan.value_size = largest + 16;
    // A source column's value fills at most its own bytes and the
    // terminator; an aggregate may widen it in place to eight bytes.
    plan.items.reserve(query.FResultFields.size());
    for (const auto& holder : query.FResultFields) {
      const TResultField& item = *holder;
      size_t bytes = plan.value_size;
      TRawCopy raw;
      if (!item.FCalculated && item.FFieldNumber > 0 && item.FSourceTable != nullptr &&
          item.FSourceTable->FCursor != nullptr) {
        const TFieldDescriptor& d =
            item.FSourceTable->FCursor->GetTableFieldDesc(item.FFieldNumber);
        bytes = std::min(bytes, static_cast<size_t>(d.DataSize) + 16);
        raw = RawCopyOf(result, item, d);
      }
      plan.items.push_back({raw, bytes});
    }
    // Plain columns whose slots follow one another in the source record and
    // in the result alike are copied as one block.
    for (size_t i = 0; i < plan.items.size();) {
      size_t end = i + 1;
      if (BlockCopyable(query, plan.items, i)) {
        const TSourceTable* table = query.FResultFields[i]->FSourceTable;
        while (end < plan.items.size() && BlockCopyable(query, plan.items, end) &&
               query.FResultFields[end]->FSourceTable == table &&
               plan.items[end].raw.from ==
                   SlotEnd(plan.items[end - 1].raw.from, plan.items[end - 1].raw) &&
               plan.items[end].raw.to ==
                   SlotEnd(plan.items[end - 1].raw.to, plan.items[end - 1].raw)) {
          ++end;
        }
      }
      if (end - i > 1) plan.items[i].block_end = end;
      i = end;
    }
    // The copies a row takes, worked out once: each row then only runs
    // them.
    for (size_t i = 0; i < plan.items.size(); ++i) {
      const TResultField& item = *query.FResultFields[i];
      if (item.FCalculated || item.FSourceTable == nullptr) continue;
      const TItemCopy& copy = plan.items[i];
      TStep step{TStep::kItem, item.FSourceTable, i, i + 1, 0, 0, 0};
      if (copy.block_end != 0) {
        const TRawCopy& last = plan.items[copy.block_end - 1].raw;
        step.kind = TStep::kBlock;
        step.end = copy.block_end;
        step.from = copy.raw.from;
        step.to = copy.raw.to;
        step.bytes = SlotEnd(last.to, last) - copy.raw.to;
        i = copy.block_end - 1;
      } else if (copy.raw.size != 0) {
        step.kind = TStep::kRaw;
      }
      plan.steps.push_back(step);
    }
    return plan;
  }

  RowBuilder(TDataQuery& query, const Plan& plan)
      : query_(query),
        result_(*query.FResultCursor),
        items_(plan.items),
        steps_(plan.steps),
        value_size_(plan.value_size) {}

  void CopySourceColumns(uint8_t* record) {
    for (const TStep& step : steps_) {
      uint8_t* source = step.table->FRecordBuffer.data();
      if (step.kind == TStep::kBlock) {
        std::memcpy(record + step.to, source + step.from, step.bytes);
        for (size_t i = step.item; i < step.end; ++i) SettleCopiedSlot(items_[i].raw, record);
        continue;
      }
      const TItemCopy& copy = items_[step.item];
      if (step.kind == TStep::kRaw) {
        CopyRaw(copy.raw, source, record);
        continue;
      }
      const TResultField& item = *query_.FResultFields[step.item];
      TSourceTable& table = *step.table;
      if (item.FResultType == kExpTypeBlob) {
        CopyBlob(table, source, item, record);
        continue;
      }
      bool is_null = true;
      uint8_t* value = Value();
      std::fill_n(value, copy.clear_bytes, 0);
      table.FCursor->GetTableField(item.FFieldNumber, source, is_null, value);
      if (item.FAggregate == kAggCount && item.FCountAll) is_null = false;
      if (is_null) {
        result_.PutField(item.FResultNumber, record, false, false, nullptr);
        continue;
      }
      StoreItemValue(result_, record, item, item.FSourceType, value);
    }
  }

  void ComputeCalculatedColumns(uint8_t* record) {
    const auto locale = static_cast<LocaleID>(query_.FLocaleID);
    for (const auto& holder : query_.FResultFields) {
      const TResultField& item = *holder;
      if (!item.FCalculated || item.FGroupedExpression || !item.FExpression) continue;
      TExpToken& node = *item.FExpression;
      EvaluateExpression(node, nullptr, &query_, GetColumnValue, locale);
      if (item.FSourceType != kExpTypeBlob) {
        if (node.IsNull != 0) {
          result_.PutField(item.FResultNumber, record, false, false, nullptr);
          continue;
        }
        // A text longer than its column is refused, never stored cut.
        if (node.DataType == kExpTypeString && item.FResultType == kExpTypeString &&
            item.FResultSize > 0 && node.ValueCapacity() > 0 &&
            strnlen(node.ValueText(), static_cast<size_t>(node.ValueCapacity())) >=
                static_cast<size_t>(item.FResultSize)) {
          query_.RaiseError("Maximum field size (" + std::to_string(item.FResultSize - 1) +
                            ") exceeded for column expression " + item.FText);
        }
        const int32_t size =
            std::clamp(node.DataSize, 0, static_cast<int32_t>(kMaxCalculatedValue));
        uint8_t* value = Value();
        std::fill_n(value, kMaxCalculatedValue + 1, 0);
        std::memcpy(value, node.ValueData(),
                    static_cast<size_t>(std::min(size, node.ValueCapacity())));
        StoreItemValue(result_, record, item, item.FSourceType, value);
        continue;
      }
      if (node.IsNull != 0) continue;
      int32_t length = node.DataSize;
      if (node.DataType == kExpTypeString || node.SubType == kExpSubMemo) {
        length = static_cast<int32_t>(strnlen(node.ValueText(), static_cast<size_t>(length)));
      }
      result_.OpenBlob(item.FResultNumber, record, false, false, true, 2);
      result_.WriteBlob(item.FResultNumber, record, false, length, node.ValueData(), 0);
    }
  }

  void Build(uint8_t* record) {
    result_.InitNewRecord(record);
    CopySourceColumns(record);
    if (query_.FHasCalculatedColumns) ComputeCalculatedColumns(record);
  }

 private:
  void CopyBlob(TSourceTable& table, uint8_t* source, const TResultField& item, uint8_t* record) {
    bool is_null = true;
    uint8_t* value = Value();
    std::fill_n(value, value_size_, 0);
    table.FCursor->GetTableField(item.FFieldNumber, source, is_null, value);
    if (is_null) return;
    TDataCursor& cursor = *table.FCursor;
    const int32_t size = cursor.OpenBlob(item.FFieldNumber, source, false, true, true, 1);
    blob_.resize(static_cast<size_t>(std::max(size, 0)));
    const int32_t read = cursor.ReadBlob(item.FFieldNumber, source, true, size, blob_.data(), 0);
    result_.OpenBlob(item.FResultNumber, record, false, false, true, 2);
    result_.WriteBlob(item.FResultNumber, record, false, read, blob_.data(), 0);
  }

  // A plain column whose stored form is the same in the source and the
  // result: its slot (presence byte and value) is copied as it is, which is
  // what reading it and storing it again would write.
  struct TRawCopy {
    uint16_t from = 0;  // the slot's offset in the source record
    uint16_t to = 0;    // and in the result record
    uint16_t size = 0;  // value bytes; 0: not copied raw
    bool real = false;  // a float, stored with -0 as 0
    bool text = false;  // a string: up to its end, trailing blanks dropped unless fixed
    bool fixed = false;
  };

  static bool RawCopyType(uint8_t type) {
    switch (type) {
      case kFieldDate:
      case kFieldSmallInt:
      case kFieldInteger:
      case kFieldFloat:
      case kFieldBcd:
      case kFieldTime:
      case kFieldTimestamp:
      case kFieldWord:
      case kFieldLargeInt:
        return true;
      default:
        return false;
    }
  }

  static TRawCopy RawCopyOf(const TDataCursor& result, const TResultField& item,
                            const TFieldDescriptor& source) {
    TRawCopy raw;
    if (item.FAggregate != kAggNone || item.FResultType == kExpTypeBlob || item.FResultNumber < 1 ||
        item.FResultNumber > result.GetFieldCount())
      return raw;
    const TFieldDescriptor& target = result.GetFieldDesc(item.FResultNumber);
    const bool text = source.DataType == kFieldString && source.SubType != kSubTypeWideChar &&
                      target.CharCase == 0;
    if (source.Computed != 0 || target.Computed != 0 || !(text || RawCopyType(source.DataType)) ||
        target.DataType != source.DataType || target.SubType != source.SubType ||
        target.DataSize != source.DataSize || target.Scale != source.Scale ||
        source.DataSize == 0 ||
        static_cast<size_t>(source.Offset) + 1 + source.DataSize >
            item.FSourceTable->FRecordBuffer.size() ||
        static_cast<int>(target.Offset) + 1 + target.DataSize > result.GetRecordSize())
      return raw;
    raw.from = source.Offset;
    raw.to = target.Offset;
    raw.size = source.DataSize;
    raw.real = source.DataType == kFieldFloat;
    raw.text = text;
    raw.fixed = source.SubType == kSubTypeFixedChar;
    return raw;
  }

  // Whether item i's slot may go in a block copy: a plain non-text column
  // copied as it is stored.
  static bool BlockCopyable(const TDataQuery& query, const std::vector<TItemCopy>& items,
                            size_t i) {
    const TResultField& item = *query.FResultFields[i];
    return !item.FCalculated && item.FSourceTable != nullptr && items[i].raw.size != 0 &&
           !items[i].raw.text;
  }
  static uint32_t SlotEnd(uint16_t offset, const TRawCopy& raw) {
    return uint32_t{offset} + 1 + raw.size;
  }
  // A slot copied in a block ends as CopyRaw leaves it: a NULL's value
  // zero, a value's presence byte 1, a float's -0 made 0.
  static void SettleCopiedSlot(const TRawCopy& raw, uint8_t* record) {
    uint8_t* to = record + raw.to;
    if (to[0] == 0) {
      std::memset(to + 1, 0, raw.size);
      return;
    }
    to[0] = 1;
    if (raw.real) MakeNegativeZeroZero(to + 1);
  }

  static void CopyRaw(const TRawCopy& raw, const uint8_t* source, uint8_t* record) {
    const uint8_t* from = source + raw.from;
    uint8_t* to = record + raw.to;
    if (from[0] == 0) {
      std::memset(to + 1, 0, raw.size);
      to[0] = 0;
      return;
    }
    if (raw.text) {
      // As a string is stored: its characters up to the first zero (room
      // for the terminator kept), without trailing blanks unless fixed; an
      // empty one is NULL.
      const char* text = reinterpret_cast<const char*>(from + 1);
      size_t n = strnlen(text, raw.size - 1u);
      if (!raw.fixed) {
        while (n > 0 && text[n - 1] == ' ') --n;
      }
      std::memcpy(to + 1, text, n);
      std::memset(to + 1 + n, 0, raw.size - n);
      to[0] = n > 0 ? 1 : 0;
      return;
    }
    std::memcpy(to + 1, from + 1, raw.size);
    to[0] = 1;
    if (raw.real) MakeNegativeZeroZero(to + 1);
  }

  TDataQuery& query_;
  TDataCursor& result_;

 public:
  struct TItemCopy {
    TRawCopy raw;
    size_t clear_bytes = 0;  // the bytes of value_ the item's value may fill
    size_t block_end = 0;    // non-zero: items up to this one copied as one block
  };
  // One copy of a row: a block of raw slots, one raw slot, or one item read
  // and stored through the cursors.
  struct TStep {
    enum Kind : uint8_t { kItem, kRaw, kBlock } kind;
    TSourceTable* table;  // the item's source table
    size_t item;          // the (first) item
    size_t end;           // a block: the item after its last
    uint16_t from;        // a block: its offset in the source record
    uint16_t to;          // and in the result record
    uint32_t bytes;       // a block: its size
  };

 private:
  const std::vector<TItemCopy>& items_;  // the plan's, per result item
  const std::vector<TStep>& steps_;      // the plan's
  // The room for one field value, reused for every row; made on first use
  // (columns copied as they are stored never need it).
  uint8_t* Value() {
    if (value_.empty()) value_.assign(value_size_, 0);
    return value_.data();
  }

  std::vector<uint8_t> value_;
  size_t value_size_ = 0;
  std::vector<uint8_t> blob_;
};

void ReleaseSourceBlobs(TDataQuery& query) {
  if (!query.FHasBlobColumns) return;
  for (const auto& table : query.FSourceTables) {
    if (table->FCursor == nullptr) continue;
    table->FCursor->StoreBlobReferences(table->FRecordBuffer.data(), true);
    table->FCursor->FreeAllBlobs(true);
  }
}

// `rows` counts the rows built, `kept` those a DISTINCT result kept.
bool RowLimitReached(const TDataQuery& query, int32_t rows, int32_t kept) {
  if (query.FMaxRowCount >= 0 && rows >= query.FMaxRowCount) return true;
  if (query.FTop == -1 || !query.FSetQueries.empty() || query.FHasHaving || query.FHasGroupBy) {
    return false;
  }
  // Rows that an index gives in ORDER BY order go straight in, so TOP stops
  // them here: a DISTINCT result at its n-th kept row, duplicates not
  // counting. A DISTINCT result in another order is held to its first n
  // rows in its own order (InsertTopRow).
  if (query.FDistinct) return query.FHasOrderBy && query.FOrderByIndexed && kept == query.FTop;
  return (!query.FHasOrderBy || query.FOrderByIndexed) && rows == query.FTop;
}

// Keeps the result to the first FTop records in the order of its index 0.
void InsertTopRow(TDataQuery& query, uint8_t* record, uint8_t* scratch) {
  TDataCursor& result = *query.FResultCursor;
  const int previous = result.GetActiveIndex();
  struct Restore {
    TDataCursor& cursor;
    int index;
    ~Restore() {
      try {
        if (cursor.GetActiveIndex() != index) cursor.SetActiveIndex(index);
      } catch (...) {
      }
    }
  } restore{result, previous};
  if (previous != 0) result.SetActiveIndex(0);
  if (result.GetRecordCount() < query.FTop) {
    result.AppendRecord(record, true, false, true, true);
    return;
  }
  {
    ResultSearch scope(result);
    SeekKeyPrefix(result.Tree(), result.NavState(), result, record,
                  static_cast<int>(query.FOrderByFields.size()));
  }
  const int32_t n = result.AtEOF() ? query.FTop + 1 : result.GetLogicalRecordNumber();
  if (n > query.FTop) return;
  result.AppendRecord(record, true, false, true, true);
  result.SetToEnd();
  if (result.GetPriorRecord(scratch) == kReadOK) result.DeleteRecord(scratch);
}

enum class StoreMode { kPlain, kDistinct, kGroups, kSingleGroup };

using TDigestKey = std::array<uint8_t, 16>;
struct TDigestKeyHash {
  size_t operator()(const TDigestKey& key) const {
    size_t h = 0;
    std::memcpy(&h, key.data(), sizeof(h));
    return h;
  }
};

// The result's index keys held back for the length of a row loop: every
// index is built from its sorted keys at the end, also when the loop fails
// (the table stays whole for whoever reads it next).
struct DeferredKeys {
  DeferredKeys(TDataCursor& cursor, bool wanted) : cursor(cursor), on(wanted) {
    if (!on) return;
    std::vector<int> slots;
    for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) slots.push_back(slot);
    cursor.DeferIndexKeys(slots);
  }
  ~DeferredKeys() {
    try {
      Finish();
    } catch (...) {
    }
  }
  DeferredKeys(const DeferredKeys&) = delete;
  DeferredKeys& operator=(const DeferredKeys&) = delete;
  void Finish() {
    if (on && cursor.HasDeferredKeys()) cursor.FinishDeferredKeys();
  }

  TDataCursor& cursor;
  bool on;
};

// The record digest of a result row, taken from the row as built. A
// result's digest is that of an image holding the row's columns and zeros
// elsewhere, BLOB, hidden and computed columns left out. When no column is
// left out and the bytes between the columns (the record's tail) are zero in
// the row, that image is the row itself after its header, and the append
// need not gather the columns into a scratch image first. A trigger or a
// write-error hook may change the row on its way in: while the engine has
// one, the append takes the digest itself.
class ResultDigest {
 public:
  struct Gap {
    size_t at;
    size_t size;
  };
  // Where the result's columns leave the record's bytes uncovered, worked
  // out from its layout alone: it holds from one execution to the next.
  struct Layout {
    bool direct = false;    // rows may take their digest here
    size_t size = 0;        // the record size
    std::vector<Gap> gaps;  // bytes after the header no column covers
  };

  static Layout Measure(const TDataCursor& result, bool wanted) {
    Layout layout;
    const auto size = static_cast<size_t>(result.GetRecordSize());
    if (!wanted || size <= kRecordHeaderSize) return layout;
    std::vector<uint8_t> covered(size, 0);
    for (const TFieldDescriptor& d : result.FieldDescriptors()) {
      const size_t end = static_cast<size_t>(d.Offset) + 1 + d.DataSize;
      if (d.DataType == kFieldBlob || d.Hidden != 0 || d.Computed != 0 || end > size) return {};
      std::fill(covered.begin() + d.Offset, covered.begin() + static_cast<std::ptrdiff_t>(end),
                uint8_t{1});
    }
    for (size_t at = kRecordHeaderSize; at < size;) {
      if (covered[at] != 0) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < size && covered[end] == 0) ++end;
      layout.gaps.push_back({at, end - at});
      at = end;
    }
    layout.direct = true;
    layout.size = size;
    return layout;
  }

  ResultDigest(TDataCursor& result, const Layout& layout)
      : result_(result), direct_(layout.direct), size_(layout.size), gaps_(layout.gaps) {}

  // Whether rows may take their digest here at all (no column left out).
  bool Direct() const { return direct_; }

  // Puts the digest into the row where it can; whether the append must still
  // compute it.
  bool Stamp(uint8_t* record) const {
    if (!Takes(record)) return true;
    const TMD5Digest digest =
        MD5DigestOfBuffer(record + kRecordHeaderSize, size_ - kRecordHeaderSize);
    TDataCursor::SetRecordHash(digest.data(), record);
    return false;
  }

  // Stamp for rows[0..n), n <= kMD5Lanes, their digests taken together:
  // compute[i] is whether the append of row i must still compute its digest.
  void StampTogether(uint8_t* const* rows, size_t n, bool* compute) const {
    uint8_t* taken_rows[kMD5Lanes];
    const uint8_t* messages[kMD5Lanes];
    TMD5Digest digests[kMD5Lanes];
    uint8_t* into[kMD5Lanes];
    size_t taken = 0;
    const bool hooked = Hooked();
    for (size_t i = 0; i < n && i < kMD5Lanes; ++i) {
      compute[i] = hooked || !Covers(rows[i]);
      if (compute[i]) continue;
      taken_rows[taken] = rows[i];
      messages[taken] = rows[i] + kRecordHeaderSize;
      into[taken] = digests[taken].data();
      ++taken;
    }
    if (taken == 0) return;
    if (taken == 1) {
      MD5DigestOfBuffer(messages[0], size_ - kRecordHeaderSize, into[0]);
    } else {
      MD5DigestsOfEqualBuffers(messages, size_ - kRecordHeaderSize, taken, into);
    }
    for (size_t i = 0; i < taken; ++i) TDataCursor::SetRecordHash(into[i], taken_rows[i]);
  }

 private:
  // Whether the digest of the row as built is the one the append would take.
  bool Takes(const uint8_t* record) const { return !Hooked() && Covers(record); }
  // Whether rows may not take their digest here: none may (a column is left
  // out), or the engine has a hook that may change a row on its way in.
  bool Hooked() const {
    if (!direct_) return true;
    if (result_.NoTriggers) return false;
    const TEngineHooks& hooks = result_.Engine().Hooks;
    return hooks.OnTrigger || hooks.OnTriggerError;
  }
  // Whether the row's bytes outside its columns are zero.
  bool Covers(const uint8_t* record) const {
    for (const Gap& gap : gaps_) {
      const uint8_t* bytes = record + gap.at;
      if (std::any_of(bytes, bytes + gap.size, [](uint8_t b) { return b != 0; })) return false;
    }
    return true;
  }

  TDataCursor& result_;
  bool direct_ = false;
  size_t size_ = 0;
  const std::vector<Gap>& gaps_;  // the layout's
};

size_t sorted_rows_limit_for_test = 0;
constexpr size_t kSortedRowsMemoryLimit = size_t{32} << 20;

// The rows of an ORDER BY result, held in memory and appended in the order
// of index 0 (the ORDER BY columns, then RecordID), so that the records lie
// in the order they are read. Each row takes at once the record ID its
// append would have given it (the next after the table's last, in the
// order the rows come), so the index, ties included, and the table's last
// record ID are what appending as they came gives. Past the memory limit,
// or when the IDs would run out, the rows held go in as they came and the
// rest follow them directly. Rows still held when the loop ends by an error
// go in as they came: appended rows stay, whatever ends the loop.
// The keys sorted to order the rows build index 0 as they are: the cursor
// builds and sorts none of its own for it.
// Requires: index 0 active on the result; no BLOB columns; keys deferred.
class SortedRows {
 public:
  SortedRows(TDataCursor& result, bool wanted, const ResultDigest& digest)
      : result_(result),
        digest_(digest),
        on_(wanted),
        record_size_(static_cast<size_t>(result.GetRecordSize())),
        limit_(sorted_rows_limit_for_test != 0 ? sorted_rows_limit_for_test
                                               : kSortedRowsMemoryLimit) {
    if (!on_) return;
    last_id_ = static_cast<int32_t>(result_.GetLastRecordID());
    if (last_id_ < 0) on_ = false;
  }
  ~SortedRows() {
    try {
      if (on_) AppendAsTheyCame();
    } catch (...) {
    }
  }
  SortedRows(const SortedRows&) = delete;
  SortedRows& operator=(const SortedRows&) = delete;

  bool On() const { return on_; }

  // Room to build the next row in, so that Add keeps it without a copy;
  // null when the row is to be built elsewhere (rows not held, or the next
  // one goes past the limit).
  uint8_t* Room() {
    if (!on_ || Full()) return nullptr;
    return NextRow();
  }

  // Holds the built row (built in Room() or elsewhere), or appends it when
  // rows are no longer held.
  void Add(uint8_t* record) {
    if (on_ && Full()) AppendAsTheyCame();
    if (!on_) {
      Append(record);
      return;
    }
    uint8_t* row = NextRow();
    if (row != record) std::memcpy(row, record, record_size_);
    ++last_id_;
    TDataCursor::SetRecordID(row, static_cast<uint32_t>(last_id_));
    rows_.push_back(row);
    block_next_ += record_size_;
    block_left_ -= record_size_;
  }

  // Appends the held rows in key order.
  void Finish() {
    if (!on_) return;
    on_ = false;
    const size_t count = rows_.size();
    if (count == 0) return;
    const TIndexLayout& layout = result_.NavState().layout;
    auto sorter = std::make_unique<TSortedKeyRuns>(layout, std::max(limit_, size_t{1}));
    for (size_t i = 0; i < count; ++i) {
      BuildKeyFromRecord(layout, rows_[i], sorter->KeyRoom());
      sorter->CommitKey(static_cast<int32_t>(i));
    }
    sorter->Finish();
    // Sorted in memory, the keys build index 0 once the records have their
    // numbers; sorted in runs, the cursor takes each key as before.
    const int slot = layout.number;
    const bool supply = sorter->RunCount() == 0 && result_.LeaveDeferredKeysOut(slot);
    std::vector<int32_t> numbers;
    std::vector<int32_t> appended;
    if (supply) {
      numbers.reserve(count);
      appended.reserve(count);
    }
    {
      KeepIDs keep(result_);
      // A few rows at a time, their digests taken together.
      int32_t batch[kMD5Lanes];
      uint8_t* records[kMD5Lanes];
      bool compute[kMD5Lanes];
      size_t pending = 0;  // rows of the batch being appended
      try {
        const uint8_t* ignored = nullptr;
        int32_t row = 0;
        for (bool more = true; more;) {
          size_t n = 0;
          while (n < kMD5Lanes && (more = sorter->Next(ignored, row))) {
            batch[n] = row;
            records[n] = rows_[static_cast<size_t>(row)];
            ++n;
          }
          digest_.StampTogether(records, n, compute);
          // A row that went in has its number; one that did not keeps 0.
          for (size_t i = 0; i < n; ++i) TDataCursor::SetRecordNumber(records[i], 0);
          pending = n;
          result_.AppendResultRows(records, n, compute);
          pending = 0;
          if (!supply) continue;
          for (size_t i = 0; i < n; ++i) {
            numbers.push_back(TDataCursor::GetRecordNumber(records[i]));
            appended.push_back(batch[i]);
          }
        }
      } catch (...) {
        // The records in so far keep their keys.
        if (supply) {
          for (size_t i = 0; i < pending; ++i) {
            const int32_t number = TDataCursor::GetRecordNumber(records[i]);
            if (number == 0) continue;
            numbers.push_back(number);
            appended.push_back(batch[i]);
          }
          result_.SupplyDeferredKeys(slot, KeysOf(layout, appended, numbers));
        }
        throw;
      }
    }
    if (supply) {
      if (!sorter->RestartWithRecords(numbers)) sorter = KeysOf(layout, appended, numbers);
      result_.SupplyDeferredKeys(slot, std::move(sorter));
    }
    Release();
  }

 private:
  struct KeepIDs {
    explicit KeepIDs(TDataCursor& cursor) : cursor(cursor) { cursor.KeepRecordIDs = true; }
    ~KeepIDs() { cursor.KeepRecordIDs = false; }
    TDataCursor& cursor;
  };

  // The rows live in blocks that never move: a row is built where it stays,
  // and holding more rows copies none of those held.
  static constexpr size_t kFirstBlockBytes = size_t{64} << 10;
  static constexpr size_t kBlockBytes = size_t{1} << 20;

  bool Full() const {
    return (rows_.size() + 1) * record_size_ > limit_ ||
           last_id_ == std::numeric_limits<int32_t>::max();
  }

  uint8_t* NextRow() {
    if (block_left_ < record_size_) {
      const size_t bytes = std::max(blocks_.empty() ? kFirstBlockBytes : kBlockBytes, record_size_);
      blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(bytes));
      block_next_ = blocks_.back().get();
      block_left_ = bytes;
    }
    // Taken only by Add: a row built in Room() and then dropped leaves its
    // room to the next.
    return block_next_;
  }

  // The keys of the appended rows, by their record numbers: what the cursor
  // would have gathered taking each key as it came.
  std::unique_ptr<TSortedKeyRuns> KeysOf(const TIndexLayout& layout,
                                         const std::vector<int32_t>& rows,
                                         const std::vector<int32_t>& numbers) const {
    auto keys = std::make_unique<TSortedKeyRuns>(layout);
    for (size_t i = 0; i < rows.size(); ++i) {
      BuildKeyFromRecord(layout, rows_[static_cast<size_t>(rows[i])], keys->KeyRoom());
      keys->CommitKey(numbers[i]);
    }
    return keys;
  }

  void Append(uint8_t* row) {
    result_.AppendRecord(row, false, false, true, true, digest_.Stamp(row));
  }

  void AppendAsTheyCame() {
    on_ = false;
    KeepIDs keep(result_);
    bool compute[kMD5Lanes];
    for (size_t at = 0; at < rows_.size(); at += kMD5Lanes) {
      const size_t n = std::min(kMD5Lanes, rows_.size() - at);
      digest_.StampTogether(rows_.data() + at, n, compute);
      result_.AppendResultRows(rows_.data() + at, n, compute);
    }
    Release();
  }

  void Release() {
    std::vector<uint8_t*>().swap(rows_);
    blocks_.clear();
    block_next_ = nullptr;
    block_left_ = 0;
  }

  TDataCursor& result_;
  const ResultDigest& digest_;
  bool on_;
  const size_t record_size_;
  const size_t limit_;
  int32_t last_id_ = 0;                             // the record ID the last held row took
  std::vector<uint8_t*> rows_;                      // held rows, as they came
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // where the rows live
  uint8_t* block_next_ = nullptr;                   // the next row's room in the last block
  size_t block_left_ = 0;                           // bytes left there
};

// The plain rows of a statement's own result, held kBatchRows at a time:
// their digests are taken kMD5Lanes together, and one append step takes them
// all (its checks, locks and flush are made once a batch). The rows go in in the order they
// came, each as the append of that one row would put it; rows still held
// when the loop ends, also by an error, go in (appended rows stay, whatever
// ends the loop). Requires: keys deferred (appends neither reposition nor
// look for duplicates, and nothing reads the result meanwhile); no BLOB
// columns (a row's BLOBs are written while it is built).
class BatchedRows {
 public:
  // `room` is where the rows are held, kept by the caller between row loops.
  BatchedRows(TDataCursor& result, bool wanted, const ResultDigest& digest,
              std::vector<uint8_t>& room)
      : result_(result),
        digest_(digest),
        on_(wanted && digest.Direct()),
        record_size_(static_cast<size_t>(result.GetRecordSize())),
        rows_(room) {
    if (on_) rows_.resize(record_size_ * kBatchRows);
  }
  ~BatchedRows() {
    try {
      Finish();
    } catch (...) {
    }
  }
  BatchedRows(const BatchedRows&) = delete;
  BatchedRows& operator=(const BatchedRows&) = delete;

  bool On() const { return on_; }

  // Where to build the next row; null when rows are not held.
  uint8_t* Room() { return on_ ? rows_.data() + held_ * record_size_ : nullptr; }

  // Takes the row built in Room(); appends the held rows once they fill a
  // batch.
  void Add() {
    if (++held_ == kBatchRows) AppendHeld();
  }

  // Appends the rows still held; no row is held after it.
  void Finish() {
    if (!on_) return;
    on_ = false;
    AppendHeld();
  }

 private:
  void AppendHeld() {
    const size_t n = held_;
    // Taken first: a failed append drops the rest instead of appending a
    // row twice.
    held_ = 0;
    if (n == 0) return;
    uint8_t* rows[kBatchRows];
    bool compute[kBatchRows];
    for (size_t i = 0; i < n; ++i) rows[i] = rows_.data() + i * record_size_;
    for (size_t at = 0; at < n; at += kMD5Lanes)
      digest_.StampTogether(rows + at, std::min(kMD5Lanes, n - at), compute + at);
    result_.AppendResultRows(rows, n, compute);
  }

  static constexpr size_t kBatchRows = 8 * kMD5Lanes;

  TDataCursor& result_;
  const ResultDigest& digest_;
  bool on_;
  const size_t record_size_;
  std::vector<uint8_t>& rows_;  // room for kBatchRows rows
  size_t held_ = 0;             // rows built and not yet appended
};

}  // namespace

// The row loop's set-up that depends only on the statement's tables: the
// row builder's plan, the digest's layout and the room a row is built in.
// A prepared statement runs its loop again and again with the same tables,
// so it is worked out once and kept while what it came from stays.
struct TRowLoopSetUp {
  struct Source {
    const TSourceTable* table;
    const TDataCursor* cursor;
    const uint8_t* buffer;  // the table's record buffer
    size_t buffer_size;
  };
  // What it was worked out from.
  const TDataCursor* result = nullptr;
  const TFieldDescriptor* result_fields = nullptr;
  size_t result_field_count = 0;
  int result_record_size = 0;
  bool digest_wanted = false;
  std::vector<Source> sources;

  RowBuilder::Plan builder;
  ResultDigest::Layout digest;
  std::vector<uint8_t> record;   // zeroed when a loop starts
  std::vector<uint8_t> batched;  // the room of the rows held for a batched append
};

namespace {

bool SetUpHolds(const TRowLoopSetUp& kept, const TDataQuery& query, bool digest_wanted) {
  const TDataCursor& result = *query.FResultCursor;
  const std::span<const TFieldDescriptor> fields = result.FieldDescriptors();
  if (kept.result != &result || kept.result_fields != fields.data() ||
      kept.result_field_count != fields.size() ||
      kept.result_record_size != result.GetRecordSize() || kept.digest_wanted != digest_wanted ||
      kept.sources.size() != query.FSourceTables.size())
    return false;
  for (size_t i = 0; i < kept.sources.size(); ++i) {
    const TSourceTable& table = *query.FSourceTables[i];
    const TRowLoopSetUp::Source& was = kept.sources[i];
    if (was.table != &table || was.cursor != table.FCursor ||
        was.buffer != table.FRecordBuffer.data() || was.buffer_size != table.FRecordBuffer.size())
      return false;
  }
  return true;
}

// The query's kept set-up, made anew when what it came from changed.
// Requires: no row loop of the query running (one query runs one loop at a
// time; its sub-queries and set members are queries of their own).
TRowLoopSetUp& RowLoopSetUp(TDataQuery& query, bool digest_wanted) {
  std::shared_ptr<TRowLoopSetUp>& kept = query.FRowLoopSetUp;
  if (kept && SetUpHolds(*kept, query, digest_wanted)) {
    std::fill(kept->record.begin(), kept->record.end(), uint8_t{0});
    return *kept;
  }
  auto made = std::make_shared<TRowLoopSetUp>();
  TDataCursor& result = *query.FResultCursor;
  const std::span<const TFieldDescriptor> fields = result.FieldDescriptors();
  made->result = &result;
  made->result_fields = fields.data();
  made->result_field_count = fields.size();
  made->result_record_size = result.GetRecordSize();
  made->digest_wanted = digest_wanted;
  made->sources.reserve(query.FSourceTables.size());
  for (const auto& table : query.FSourceTables) {
    made->sources.push_back(
        {table.get(), table->FCursor, table->FRecordBuffer.data(), table->FRecordBuffer.size()});
  }
  made->builder = RowBuilder::MakePlan(query);
  made->digest = ResultDigest::Measure(result, digest_wanted);
  made->record.assign(static_cast<size_t>(result.GetRecordSize()), 0);
  kept = std::move(made);
  return *kept;
}

bool HasBlobColumns(const TDataCursor& cursor) {
  for (int f = 1; f <= cursor.GetFieldCount(); ++f) {
    if (cursor.GetFieldDesc(f).DataType == kFieldBlob) return true;
  }
  return false;
}

// The common row loop of plain and DISTINCT results.
bool ProduceRowsWith(TDataQuery& query, StoreMode mode) {
  TDataCursor& result = *query.FResultCursor;
  TSourceTable& driving = *query.GetFirstSourceTable();
  TDataCursor& driver = *driving.FCursor;
  const size_t record_size = static_cast<size_t>(result.GetRecordSize());
  TRowLoopSetUp& setup = RowLoopSetUp(query, mode == StoreMode::kPlain && query.FTableName.empty());
  std::vector<uint8_t>& record = setup.record;
  std::vector<uint8_t> scratch;  // for TOP rows put in their place
  RowBuilder builder(query, setup.builder);

  const int32_t total = std::max(driver.GetRecordCount(), 1);
  int32_t counter = 1;
  int last_reported = 0;
  int32_t rows = 0;
  int32_t kept = 0;  // the rows stored, for DISTINCT's TOP
  bool stop = false;
  const int step = std::max(query.GetProgressSteps(), 1);

  struct KeepIDs {
    TDataCursor& cursor;
    bool on;
    ~KeepIDs() {
      if (on) cursor.KeepRecordIDs = false;
    }
  } keep{result, result.HasDefaultPrimaryIndex() && query.FSourceTables.size() == 1 &&
                     (mode == StoreMode::kPlain || mode == StoreMode::kDistinct)};
  // Made only for grouped rows: its set-up is a fair share of a one-row
  // statement's work.
  std::optional<TGroupWriter> groups;
  if (mode == StoreMode::kGroups) groups.emplace(query);
  // Aggregates without GROUP BY fold every row into one work record.
  std::vector<uint8_t> group;
  bool had_rows = false;
  if (keep.on) result.KeepRecordIDs = true;

  if (query.FHasOrderBy && query.FOrderByIndexed) driver.SetActiveIndex(query.FOrderByIndex);

  const bool plain_append = query.FTop == -1 || !query.FSetQueries.empty() ||
                            (query.FHasOrderBy && query.FOrderByIndexed);
  // A statement's own result builds its indexes from their sorted keys once
  // the rows are in (the records keep the order they came in); DISTINCT then
  // finds duplicates by the digests it holds instead of in its index.
  // A few rows of one key range take their keys as they come: holding the
  // keys back and building the index from them costs more than it saves.
  const bool few_rows = query.FSourceTables.size() == 1 && driving.FSeek.active &&
                        driving.FSeek.list != nullptr && driving.FSeek.list->size() <= kFewSeekRows;
  DeferredKeys deferred(result, !few_rows && plain_append && query.FTableName.empty() &&
                                    (mode == StoreMode::kPlain || mode == StoreMode::kDistinct));
  // An ORDER BY result goes in its own order (declared after `deferred`:
  // its rows are in before the keys are built).
  // A statement's own plain rows take their digest as they are built.
  const ResultDigest digest(result, setup.digest);
  SortedRows sorted(result,
                    deferred.on && mode == StoreMode::kPlain && !keep.on && query.FHasOrderBy &&
                        !query.FOrderByIndexed && query.FSetQueries.empty() &&
                        result.GetActiveIndex() == 0 && !HasBlobColumns(result),
                    digest);
  // Plain rows going straight in take their digests a batch at a time.
  BatchedRows batched(
      result, deferred.on && mode == StoreMode::kPlain && !sorted.On() && !HasBlobColumns(result),
      digest, setup.batched);
  std::unordered_set<TDigestKey, TDigestKeyHash> digests;
  // Without a listener the percentages go nowhere: the driving record's
  // number is not asked for each row.
  const bool progress =
      query.FStatement != nullptr && query.FStatement->QueryProgressCallback.Routine != nullptr;
  if (FirstCandidate(query)) {
    int32_t remembered = progress ? driver.GetPhysicalRecordNumber() : 0;
    for (;;) {
      const int32_t physical = progress ? driver.GetPhysicalRecordNumber() : remembered;
      if (physical != remembered) {
        remembered = physical;
        const int percent = static_cast<int>(static_cast<int64_t>(counter) * 100 / total);
        if (percent >= last_reported + step) {
          query.DoQueryProgress(percent, stop);
          last_reported = percent;
        }
        ++counter;
      }
      if (stop) break;
      const bool rejected = (query.FHasScanExpression && !EvaluateScanExpression(query)) ||
                            (query.FHasJoinPhaseExpression && !EvaluateJoinPhaseExpression(query));
      if (!rejected) {
        // A held row is built where it is kept.
        uint8_t* row = sorted.On() ? sorted.Room() : batched.Room();
        if (row == nullptr) row = record.data();
        builder.Build(row);
        if (RowLimitReached(query, rows, kept)) {
          ReleaseSourceBlobs(query);
          break;
        }
        if (mode == StoreMode::kGroups) {
          groups->Add(record.data());
          ++rows;
          ReleaseSourceBlobs(query);
          if (!NextCandidate(query)) break;
          continue;
        }
        if (mode == StoreMode::kSingleGroup) {
          if (had_rows) {
            AccumulateGroupRow(query, record.data(), group.data());
          } else {
            group = record;
            had_rows = true;
          }
          ++rows;
          ReleaseSourceBlobs(query);
          if (!NextCandidate(query)) break;
          continue;
        }
        if (keep.on) {
          TDataCursor::SetRecordID(row, TDataCursor::GetRecordID(driving.FRecordBuffer.data()));
        }
        bool store = true;
        if (mode == StoreMode::kDistinct) {
          const TMD5Digest digest =
              MD5DigestOfBuffer(record.data() + kRecordHeaderSize, record_size - kRecordHeaderSize);
          TDataCursor::SetRecordHash(digest.data(), record.data());
          if (deferred.on) {
            TDigestKey key;
            std::memcpy(key.data(), digest.data(), key.size());
            store = digests.insert(key).second;
          } else {
            ResultSearch scope(result);
            store =
                !FindRecordByKey(result.Tree(), result.NavState(), result, record.data(), nullptr);
          }
        }
        if (store) {
          ++kept;
          if (!plain_append) {
            scratch.resize(record_size);
            InsertTopRow(query, record.data(), scratch.data());
          } else if (sorted.On()) {
            sorted.Add(row);
          } else if (batched.On()) {
            batched.Add();
          } else if (deferred.on) {
            result.AppendRecord(record.data(), false, false, true, true,
                                mode != StoreMode::kDistinct && digest.Stamp(record.data()));
          } else if (mode == StoreMode::kDistinct) {
            result.AppendRecord(record.data(), true, false, true, true, false);
          } else {
            result.AppendRecord(record.data(), false, false, true, true,
                                digest.Stamp(record.data()));
          }
        }
        ++rows;
      }
      ReleaseSourceBlobs(query);
      if (!NextCandidate(query)) break;
    }
  }
  sorted.Finish();
  batched.Finish();
  deferred.Finish();
  // Groups written so far stay, also when the callback stopped the loop.
  if (mode == StoreMode::kGroups) groups->Flush();
  if (!stop && mode == StoreMode::kGroups) FinishGroupedRows(query);
  if (!stop && mode == StoreMode::kSingleGroup) {
    group.resize(record_size);
    StoreSingleGroup(query, group.data(), had_rows);
  }
  if (!stop && last_reported != 100) query.DoQueryProgress(100, stop);
  return !stop;
}

// Whether the result is already in the order that SetIndexName("") chooses.
bool InDefaultOrder(TDataCursor& cursor) {
  return !cursor.IsPhysicalOrder() && CompareNamesNoCase("", cursor.NavState().layout.name) == 0;
}

bool ProduceIdentityRow(TDataQuery& query) {
  TDataCursor& result = *query.FResultCursor;
  std::vector<uint8_t> record(static_cast<size_t>(result.GetRecordSize()));
  result.InitNewRecord(record.data());
  TDataSession* session = query.GetSession();
  const int32_t value = session != nullptr ? session->LastAutoInc() : 0;
  result.PutField(1, record.data(), false, false, &value);
  result.AppendRecord(record.data(), false, false, true, true);
  return true;
}

}  // namespace

void SetSortedRowsMemoryLimitForTest(size_t bytes) {
  sorted_rows_limit_for_test = bytes;
}

bool ExecuteSelect(TDataQuery& query, TDataCursor*& result) {
  result = nullptr;
  ResetFilters(query);
  // Parameters are typed only now: the conditions are checked again with
  // their bound types, so that a value that does not fit is an error and
  // never read as the type it was verified for.
  if (query.FStatement != nullptr && !query.FStatement->Params.empty()) {
    if (query.FHasWhere) VerifyWhereExpression(query);
    if (query.FHasScanExpression) VerifyScanExpression(query, false);
    if (query.FHasJoins) VerifyJoinConditions(query, false);
  }
  WriteTablesInvolved(query);
  RefreshAutoIncTables(query);

  if (query.FLiveResult) {
    WriteLiveSection(query);
    if (query.FHasWhere) {
      WriteWherePlanHeader(query);
      PlaceWhereConditions(query, 0);
    }
    result = query.FResultCursor;
    query.FRowsAffected = result != nullptr ? result->GetRecordCount() : 0;
    query.FExecuted = true;
    return true;
  }

  TDataCursor& cursor = *query.FResultCursor;
  WriteCannedSection(query);
  if (cursor.GetFilterCount() > 0) cursor.DropFilter(nullptr);
  cursor.EmptyTable();
  if (query.FDistinct) {
    cursor.SetIndexName("Distinct");
  } else if (query.FHasGroupBy) {
    cursor.SetIndexName(query.FSingleGroup ? "" : "GroupBy");
  } else if (query.FSubQueryRole == kRoleInSubQuery || query.FSetOperation != kSetNone) {
    cursor.SetActiveIndex(kPhysicalOrderIndex);
  } else if (!InDefaultOrder(cursor)) {
    // Already in that order (as every run after the first finds it), the
    // cursor would only compare the names again.
    cursor.SetIndexName("");
  }
  if (query.FHasWhere) {
    WriteWherePlanHeader(query);
    PlaceWhereConditions(query, 1);
  }
  if (query.FHasJoins && !(query.FHasOrderBy && query.FOrderByIndexed)) OptimizeJoinOrder(query);
  if (query.FHasWhere) PlaceWhereConditions(query, 0);
  WriteScanAndJoinSections(query);

  bool finished;
  if (query.FSelectIdentity) {
    finished = ProduceIdentityRow(query);
  } else if (query.FIndexedAggregate) {
    ProduceIndexedAggregate(query);
    bool ignored = false;
    query.DoQueryProgress(100, ignored);
    finished = true;
  } else if (query.FHasGroupBy) {
    finished =
        ProduceRowsWith(query, query.FSingleGroup ? StoreMode::kSingleGroup : StoreMode::kGroups);
  } else {
    finished = ProduceRowsWith(query, query.FDistinct ? StoreMode::kDistinct : StoreMode::kPlain);
  }
  ApplySetOperations(query);

  // Appending does not move the cursor: one that was before its first
  // record (as the emptied table left it) is put before the first again by
  // the resynchronizing, and a second move there would only repeat it.
  const bool before_first = cursor.AtBOF() || cursor.GetCurrentRecordNumber() <= 0;
  // A run that put no record in (a key that matched nothing) leaves the
  // result as emptying it left it, the cursor on both cracks: the resync
  // would only find that again. Any record once appended, even one deleted
  // since (TOP), takes a unit and resyncs as before.
  if (cursor.GetPhysicalRecordCount() > 0) cursor.Resynchronize();
  if (!before_first || !InDefaultOrder(cursor)) {
    cursor.SetIndexName("");
    cursor.SetToBegin();
  }
  query.FRowsAffected = cursor.GetRecordCount();
  result = &cursor;
  query.FExecuted = true;
  return finished;
}

}  // namespace kt7
