// Aggregate arithmetic and the group-record steps of grouped SELECTs.
//
// Relies on: the result cursor for reading and writing result columns, the
// number helpers for BCD through currency, the locale compare for texts.
// Must never: produce NaN or a wrapped 32-bit sum where the result can be
// told exactly, or read a value past the size of its stored form.
#include "engine/sql/sql_aggregates.h"

#include <cmath>
#include <cstring>

#include "engine/storage/data_cursor.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/number_helpers.h"
#include "platform/core/bcd.h"
#include "platform/core/currency.h"

namespace kt7 {

namespace {

// Room for the largest stored value: a 512-character string, a wide string
// of 256 characters or a BCD, with their terminators.
constexpr size_t kValueRoom = 1040;

// Left uninitialised: each row reads several of these, and a read fills
// what it uses.
struct TColumnValue {
  // Only the bytes a read filled are defined. A text ends at its terminator, and a NULL clears
  // just the first kNumericRoom bytes, so nothing may look further than that.
  alignas(8) uint8_t bytes[kValueRoom];
  bool is_null = true;
};

// The bytes a NULL accumulator reads as zero: the widest numeric value.
constexpr size_t kNumericRoom = 40;

// Copies the bytes instead of casting the pointer, because a stored value can lie at any address:
// in a record it follows a one-byte presence flag and is often unaligned.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The type of the argument sets how many bytes are written, so callers spell out int32_t{0} or
// cast a quotient back to int32_t to match the stored form.
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Two's-complement additions: a sum that leaves the range wraps as the
// stored form does, without undefined behaviour.
int32_t AddInt32(int32_t a, int32_t b) {
  // 2147483647 + 1 gives -2147483648 here, where a signed addition would be undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int64_t AddInt64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// BCD values are added, compared and divided as the 64-bit raw amount of a Currency; this and
// CurrencyToBcd are the way in and out.
Currency BcdToCurrency(const void* p) {
  return BCDValueToCurrency(Load<TBcd>(p));
}

void CurrencyToBcd(Currency value, uint8_t scale, void* out) {
  TBcd bcd;
  CurrencyToBCDValue(scale, bcd, value);
  Store(out, bcd);
}

// There is no flag for a NULL accumulator here: the caller must have zeroed its bytes first, as
// Read and Accumulator do, or the sum starts from leftover data.
void AddValue(uint8_t type, void* acc, const void* value, uint8_t scale) {
  switch (type) {
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      Store(acc, AddInt32(Load<int32_t>(acc), Load<int32_t>(value)));
      break;
    case kFieldFloat:
    case kFieldTimestamp:
      Store(acc, Load<double>(acc) + Load<double>(value));
      break;
    case kFieldBcd:
      // Amounts past the money range wrap as the 64-bit sums do.
      CurrencyToBcd(
          Currency::FromRaw(AddInt64(BcdToCurrency(acc).value, BcdToCurrency(value).value)), scale,
          acc);
      break;
    case kFieldLargeInt:
      Store(acc, AddInt64(Load<int64_t>(acc), Load<int64_t>(value)));
      break;
    default:
      break;
  }
}

// Negative when value sorts before the accumulator, positive after it.
int CompareForExtreme(uint8_t type, const void* value, const void* acc, LocaleID locale) {
  // A NaN compares false both ways and so gives 0, which means that it never replaces an
  // accumulator that already holds a value.
  auto order = [](auto a, auto b) { return a < b ? -1 : b < a ? 1 : 0; };
  switch (type) {
    case kFieldString:
      return CompareTextLocale(locale, static_cast<const char*>(value),
                               static_cast<const char*>(acc), false);
    case kFieldSmallInt:
      return order(Load<int16_t>(value), Load<int16_t>(acc));
    case kFieldWord:
      return order(Load<uint16_t>(value), Load<uint16_t>(acc));
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      return order(Load<int32_t>(value), Load<int32_t>(acc));
    case kFieldFloat:
    case kFieldTimestamp:
      return order(Load<double>(value), Load<double>(acc));
    case kFieldBcd:
      // Compared as currency amounts, so two BCD values that convert to the same amount are equal
      // and the earlier one stays.
      return order(BcdToCurrency(value).value, BcdToCurrency(acc).value);
    case kFieldLargeInt:
      return order(Load<int64_t>(value), Load<int64_t>(acc));
    default:
      return 0;
  }
}

// The bytes MIN and MAX copy of a value of the type; 0 for types they do
// not know (booleans, BLOBs, byte strings).
size_t ExtremeSize(uint8_t type, const void* value) {
  // The terminator is copied too: "abc" takes 4 bytes. The size is that of the new value, so a
  // longer old text may leave bytes behind the new terminator.
  if (type == kFieldString) return std::strlen(static_cast<const char*>(value)) + 1;
  if (type == kFieldBoolean || type == kFieldBlob || type == kFieldBytes ||
      type == kFieldVarBytes) {
    return 0;
  }
  return static_cast<size_t>(GetFieldTypeMaxSize(type, 0));
}

// The steps that take a query get their cursor here, so a result table that is not open is
// reported instead of dereferenced. RaiseError must not return, since the next line uses the
// pointer.
TDataCursor& ResultCursor(const TDataQuery& q) {
  if (q.FResultCursor == nullptr) q.RaiseError("Internal error: the result table is not open");
  return *q.FResultCursor;
}

// A NULL value reads as zero bytes, as the accumulators expect.
void Read(const TDataCursor& cursor, int field, const uint8_t* record, TColumnValue& out) {
  cursor.GetField(field, record, out.is_null, out.bytes);
  // Clearing the first bytes is enough for both uses: a number of any width reads as 0, and a text
  // reads as empty because its first byte is the terminator.
  if (out.is_null) std::memset(out.bytes, 0, kNumericRoom);
}

// The null pointer stands for NULL, so a caller that has folded a value into a formerly NULL
// buffer must clear is_null first, or its result is lost.
void Write(TDataCursor& cursor, int field, uint8_t* record, const TColumnValue& value) {
  cursor.PutField(field, record, false, false, value.is_null ? nullptr : value.bytes);
}

// The cursor gets only an address, so T must be exactly the column's stored type: int32_t for
// counts, int64_t for wide sums, double for deviations.
template <class T>
void WriteValue(TDataCursor& cursor, int field, uint8_t* record, T value) {
  cursor.PutField(field, record, false, false, &value);
}

// Adds one to a count column; a NULL count reads as 0.
void IncrementCount(TDataCursor& cursor, int field, uint8_t* group) {
  TColumnValue count;
  Read(cursor, field, group, count);
  const int32_t n = count.is_null ? 0 : Load<int32_t>(count.bytes);
  WriteValue(cursor, field, group, AddInt32(n, 1));
}

// AVG over Date and Time sums in its 64-bit hidden column.
bool SumsIn64Bits(const TResultField& item) {
  // Two stored values of 2000000000 sum to 4000000000, past the 32-bit limit of 2147483647,
  // although their average fits. SUM over the same types is not covered and adds in its own 32-bit
  // column.
  return item.FAggregate == kAggAvg && item.FSumField != 0 &&
         (item.FResultType == kFieldDate || item.FResultType == kFieldTime);
}

// Takes the row's value from the hidden sum column, not from the item's own. A NULL changes
// neither sum nor count, so the two stay in step and the average later divides by the number of
// values really added.
void AccumulateWideSum(TDataCursor& cursor, const TResultField& item, const uint8_t* row,
                       uint8_t* group) {
  TColumnValue v;
  TColumnValue a;
  Read(cursor, item.FSumField, row, v);
  if (v.is_null) return;
  Read(cursor, item.FSumField, group, a);
  const int64_t sum = a.is_null ? 0 : Load<int64_t>(a.bytes);
  WriteValue(cursor, item.FSumField, group, AddInt64(sum, Load<int64_t>(v.bytes)));
  IncrementCount(cursor, item.FCountField, group);
}

int32_t ReadCount(const TDataCursor& cursor, int field, const uint8_t* record) {
  // Field 0 means that the item has no count column; the count of 0 then makes the finishing steps
  // give 0 instead of dividing.
  if (field == 0) return 0;
  TColumnValue count;
  Read(cursor, field, record, count);
  return count.is_null ? 0 : Load<int32_t>(count.bytes);
}

// Replaces the sum with the average. Run it once per group, after the last row: outside the 64-bit
// case the own column holds the sum before and the average after, so a second run would divide
// again.
void FinishAverage(TDataCursor& cursor, const TResultField& item, uint8_t* group) {
  const int32_t n = ReadCount(cursor, item.FCountField, group);
  if (SumsIn64Bits(item)) {
    TColumnValue sum;
    Read(cursor, item.FSumField, group, sum);
    // No value was ever added, so the average stays NULL rather than becoming 0.
    if (sum.is_null) return;
    // The division cuts toward zero: 7 / 2 gives 3 and -7 / 2 gives -3. An average lies between
    // the smallest and largest value added, so the cast to 32 bits below loses nothing.
    const int64_t average = n == 0 ? 0 : Load<int64_t>(sum.bytes) / n;
    WriteValue(cursor, item.FResultNumber, group, static_cast<int32_t>(average));
    return;
  }
  TColumnValue sum;
  Read(cursor, item.FResultNumber, group, sum);
  if (sum.is_null) return;
  switch (item.FResultType) {
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      // Widening n makes this a 64-bit division, in which -2147483648 / -1 is defined. The cast
      // back makes Store write four bytes, the width of the column.
      Store(sum.bytes, n == 0 ? 0 : static_cast<int32_t>(Load<int32_t>(sum.bytes) / int64_t{n}));
      break;
    case kFieldFloat:
    case kFieldTimestamp:
      Store(sum.bytes, n == 0 ? 0.0 : Load<double>(sum.bytes) / n);
      break;
    case kFieldBcd: {
      // Works on the raw integer amount, not on a double, whose 53 bits of precision could not
      // hold every 64-bit amount.
      const int64_t raw = n == 0 ? 0 : DivideRoundHalfEven(BcdToCurrency(sum.bytes).value, n);
      CurrencyToBcd(Currency::FromRaw(raw), item.FResultScale, sum.bytes);
      break;
    }
    case kFieldLargeInt:
      Store(sum.bytes, n == 0 ? int64_t{0} : Load<int64_t>(sum.bytes) / n);
      break;
    default:
      // A type without an average leaves the column as it was, since the write below is skipped.
      return;
  }
  Write(cursor, item.FResultNumber, group, sum);
}

// Computes the sample deviation from three running figures: the sum, the sum of squares and the
// count. For 2, 4 and 6 these are 12, 56 and 3: m is 144 / 3 = 48, d is 8, and the root of 8 / 2
// gives 2. The own column holds the squares until this writes over them, so it must run once per
// group.
void FinishDeviation(TDataCursor& cursor, const TResultField& item, uint8_t* group) {
  TColumnValue sum;
  Read(cursor, item.FSumField, group, sum);
  if (item.FSumField == 0 || sum.is_null) return;
  TColumnValue squares;
  Read(cursor, item.FResultNumber, group, squares);
  const int32_t n = ReadCount(cursor, item.FCountField, group);
  const double s = Load<double>(sum.bytes);
  const double m = n == 0 ? 0.0 : s * s / n;
  // The test !(d > 0) below also turns a NaN into 0, as when the squares and m both overflow to
  // infinity; d <= 0 would let it through. Fewer than two values give 0 as well, since n - 1 could
  // not divide.
  const double d = (squares.is_null ? 0.0 : Load<double>(squares.bytes)) - m;
  // Rounding can leave d a hair below 0 for equal values: that is 0.
  const double deviation = n <= 1 || !(d > 0) ? 0.0 : std::sqrt(d / (n - 1));
  WriteValue(cursor, item.FResultNumber, group, deviation);
}

}  // namespace

// The value must not be NULL, and nothing here marks the accumulator as filled; both are the
// caller's part. Only MIN and MAX look at acc_null: the other kinds count on a NULL accumulator
// having been zeroed.
void AccumulateValue(uint8_t kind, uint8_t type, bool acc_null, void* acc, const void* value,
                     uint8_t scale, LocaleID locale) {
  switch (kind) {
    case kAggSum:
    case kAggRunSum:
    case kAggAvg:
      AddValue(type, acc, value, scale);
      break;
    case kAggMin:
    case kAggMax: {
      const size_t size = ExtremeSize(type, value);
      if (size == 0) break;
      // Without the acc_null case the zeroed bytes would compete as a value: MIN over 4 and 7
      // would stay at 0. On a tie the accumulator is kept.
      const int order = acc_null ? 0 : CompareForExtreme(type, value, acc, locale);
      if (acc_null || (kind == kAggMin ? order < 0 : order > 0)) std::memcpy(acc, value, size);
      break;
    }
    case kAggStdDev:
      // The row's value is already a square, so adding is enough; the plain sum travels in the
      // hidden column.
      Store(acc, Load<double>(acc) + Load<double>(value));
      break;
    case kAggCount:
      // Adds 1 whatever the value is; it is the value being non-NULL that counts.
      Store(acc, AddInt32(Load<int32_t>(acc), 1));
      break;
    default:
      break;
  }
}

// Needed once per group, for the record that opened it. The other aggregates can stay untouched,
// because that row already holds its own contribution to them.
void StartGroupRecord(TDataQuery& q, uint8_t* group) {
  TDataCursor& cursor = ResultCursor(q);
  for (const auto& item : q.FResultFields) {
    if (item->FAggregate != kAggCount) continue;
    TColumnValue count;
    Read(cursor, item->FResultNumber, group, count);
    if (count.is_null) WriteValue(cursor, item->FResultNumber, group, int32_t{0});
  }
}

// The path that works for every column type, going through the cursor. TGroupFold::Fold mirrors
// it, so a change here must be made there too or the two will build different records.
void AccumulateGroupRow(TDataQuery& q, const uint8_t* row, uint8_t* group) {
  TDataCursor& cursor = ResultCursor(q);
  const LocaleID locale = cursor.GetLocaleID();
  // The two buffers are large and serve all columns in turn; each Read sets the flag and the bytes
  // that the next step uses.
  TColumnValue v;
  TColumnValue a;
  for (const auto& holder : q.FResultFields) {
    const TResultField& item = *holder;
    if (item.FAggregate == kAggNone) continue;
    // The own column of such an item is left alone during folding; FinishAverage fills it from the
    // hidden sum.
    if (SumsIn64Bits(item)) {
      AccumulateWideSum(cursor, item, row, group);
      continue;
    }
    Read(cursor, item.FResultNumber, row, v);
    Read(cursor, item.FResultNumber, group, a);
    if (!v.is_null) {
      AccumulateValue(item.FAggregate, item.FResultType, a.is_null, a.bytes, v.bytes,
                      item.FResultScale, locale);
      // Cleared before the write, because Write stores NULL for as long as the flag is set.
      a.is_null = false;
      Write(cursor, item.FResultNumber, group, a);
    } else if (item.FAggregate == kAggCount) {
      // A count never reads NULL, even before its first counted value.
      if (a.is_null) Store(a.bytes, int32_t{0});
      a.is_null = false;
      Write(cursor, item.FResultNumber, group, a);
    }
    // Counts the values added, not the rows: 10, NULL and 20 must average 30 / 2 = 15, not 10.
    if (item.FAggregate == kAggAvg && !v.is_null && item.FCountField != 0) {
      IncrementCount(cursor, item.FCountField, group);
    }
    // The hidden sum has its own NULL flag, and the count follows that flag rather than the one of
    // the squares.
    if (item.FAggregate == kAggStdDev && item.FSumField != 0) {
      TColumnValue row_sum;
      TColumnValue group_sum;
      Read(cursor, item.FSumField, row, row_sum);
      if (row_sum.is_null) continue;
      Read(cursor, item.FSumField, group, group_sum);
      AccumulateValue(kAggSum, kFieldFloat, group_sum.is_null, group_sum.bytes, row_sum.bytes, 0,
                      locale);
      group_sum.is_null = false;
      Write(cursor, item.FSumField, group, group_sum);
      if (item.FCountField != 0) IncrementCount(cursor, item.FCountField, group);
    }
  }
}

namespace {

// Read only when a TGroupFold is built, so one that already exists keeps the path it chose.
bool force_generic_fold = false;

// The offset of a result column that a fold may read and write in place:
// stored (not computed), of the type and its usual size; -1 otherwise.
int32_t DirectSlot(const TDataCursor& cursor, int field, uint8_t type) {
  // Field numbers start at 1; 0 stands for a column the item does not have.
  if (field < 1 || field > cursor.GetFieldCount()) return -1;
  const TFieldDescriptor& d = cursor.GetFieldDesc(field);
  // The size must be the usual one because Fold loads and stores fixed widths in the record, with
  // no cursor to convert or limit them.
  if (d.Computed != 0 || d.DataType != type ||
      static_cast<int>(d.DataSize) != GetFieldTypeMaxSize(type, 0)) {
    return -1;
  }
  return static_cast<int32_t>(d.Offset);
}

// Only types of a fixed width whose bytes can be folded where they lie. Any other type sends the
// whole statement through the cursor.
bool FoldsInPlace(uint8_t type) {
  switch (type) {
    case kFieldSmallInt:
    case kFieldWord:
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime:
    case kFieldFloat:
    case kFieldTimestamp:
    case kFieldLargeInt:
    case kFieldBcd:
      return true;
    default:
      return false;
  }
}

// IncrementCount on a slot: a NULL count reads as 0.
void IncrementSlot(uint8_t* group, int32_t at) {
  // With an offset of 10 the presence flag is byte 10 and the count takes bytes 11 to 14.
  uint8_t* slot = group + at;
  const int32_t n = slot[0] == 0 ? 0 : Load<int32_t>(slot + 1);
  Store(slot + 1, AddInt32(n, 1));
  slot[0] = 1;
}

// The value of a slot as Read gives it: its bytes, or zeros when NULL.
uint8_t* Accumulator(uint8_t* slot, int32_t size) {
  // A NULL slot may hold leftover bytes that a sum would pick up. The flag stays 0 here; Fold sets
  // it once the value is in place.
  if (slot[0] == 0) std::memset(slot + 1, 0, static_cast<size_t>(size));
  return slot + 1;
}

}  // namespace

void TGroupFold::ForceGenericForTest(bool generic) {
  force_generic_fold = generic;
}

// All or nothing: direct_ is set only after every aggregate column has found its slot. An early
// return may leave some steps behind, which does no harm because Fold looks at direct_ first.
TGroupFold::TGroupFold(TDataQuery& query) : query_(query) {
  TDataCursor& cursor = ResultCursor(query);
  locale_ = cursor.GetLocaleID();
  if (force_generic_fold) return;
  for (const auto& holder : query.FResultFields) {
    const TResultField& item = *holder;
    if (item.FAggregate == kAggNone) continue;
    Step step;
    step.kind = item.FAggregate;
    step.type = item.FResultType;
    step.scale = item.FResultScale;
    if (item.FCountField != 0) {
      step.count = DirectSlot(cursor, item.FCountField, kFieldInteger);
      if (step.count < 0) return;
    }
    if (SumsIn64Bits(item)) {
      step.wide_sum = true;
      step.sum = DirectSlot(cursor, item.FSumField, kFieldLargeInt);
      // Both slots are required, since Fold uses them for a wide sum without testing for -1.
      if (step.sum < 0 || step.count < 0) return;
      steps_.push_back(step);
      continue;
    }
    if (!FoldsInPlace(step.type)) return;
    // Fold writes four bytes for a count, so the column must be a 32-bit Integer.
    if (step.kind == kAggCount && step.type != kFieldInteger) return;
    if (step.kind == kAggStdDev) {
      if (step.type != kFieldFloat) return;
      // Without a hidden sum the step keeps -1 there, and Fold then skips both the sum and its
      // count.
      if (item.FSumField != 0) {
        step.sum = DirectSlot(cursor, item.FSumField, kFieldFloat);
        if (step.sum < 0) return;
      }
    }
    step.own = DirectSlot(cursor, item.FResultNumber, step.type);
    if (step.own < 0) return;
    step.own_size = GetFieldTypeMaxSize(step.type, 0);
    steps_.push_back(step);
  }
  direct_ = true;
}

// Both records must have the result table's layout, as the same offsets are applied to each.
void TGroupFold::Fold(const uint8_t* row, uint8_t* group) const {
  if (!direct_) return AccumulateGroupRow(query_, row, group);
  for (const Step& step : steps_) {
    if (step.wide_sum) {
      const uint8_t* value = row + step.sum;
      if (value[0] == 0) continue;
      uint8_t* slot = group + step.sum;
      const int64_t sum = slot[0] == 0 ? 0 : Load<int64_t>(slot + 1);
      Store(slot + 1, AddInt64(sum, Load<int64_t>(value + 1)));
      slot[0] = 1;
      IncrementSlot(group, step.count);
      continue;
    }
    const uint8_t* value = row + step.own;
    uint8_t* slot = group + step.own;
    if (value[0] != 0) {
      // Taken before the slot is marked as filled; MIN and MAX need to know whether the zeros
      // there are a real value.
      const bool acc_null = slot[0] == 0;
      uint8_t* acc = Accumulator(slot, step.own_size);
      // This and the three sums below repeat the arithmetic of AccumulateValue without the call
      // and its switches. They must be kept in line with AddValue.
      if (step.kind == kAggCount) {
        Store(acc, AddInt32(Load<int32_t>(acc), 1));
      } else if (step.kind == kAggSum && step.type == kFieldFloat) {
        Store(acc, Load<double>(acc) + Load<double>(value + 1));
      } else if (step.kind == kAggSum && step.type == kFieldInteger) {
        Store(acc, AddInt32(Load<int32_t>(acc), Load<int32_t>(value + 1)));
      } else if (step.kind == kAggSum && step.type == kFieldLargeInt) {
        Store(acc, AddInt64(Load<int64_t>(acc), Load<int64_t>(value + 1)));
      } else {
        AccumulateValue(step.kind, step.type, acc_null, acc, value + 1, step.scale, locale_);
      }
      slot[0] = 1;
    } else if (step.kind == kAggCount) {
      // A count never reads NULL, even before its first counted value.
      if (slot[0] == 0) {
        Store(Accumulator(slot, step.own_size), int32_t{0});
        slot[0] = 1;
      }
    }
    if (step.kind == kAggAvg && value[0] != 0 && step.count >= 0) IncrementSlot(group, step.count);
    if (step.kind == kAggStdDev && step.sum >= 0) {
      const uint8_t* row_sum = row + step.sum;
      if (row_sum[0] == 0) continue;
      uint8_t* group_sum = group + step.sum;
      // A NULL group sum counts as 0 whatever bytes it holds, so this slot needs no clearing
      // first.
      const double total = (group_sum[0] == 0 ? 0.0 : Load<double>(group_sum + 1));
      Store(group_sum + 1, total + Load<double>(row_sum + 1));
      group_sum[0] = 1;
      if (step.count >= 0) IncrementSlot(group, step.count);
    }
  }
}

// Call it once for each group when its last row has been folded. SUM, MIN, MAX and COUNT already
// hold their results and are passed over.
void FinishAggregates(TDataQuery& q, uint8_t* group) {
  TDataCursor& cursor = ResultCursor(q);
  for (const auto& item : q.FResultFields) {
    if (item->FAggregate == kAggAvg) {
      FinishAverage(cursor, *item, group);
    } else if (item->FAggregate == kAggStdDev) {
      FinishDeviation(cursor, *item, group);
    }
  }
}

// Copies only non-NULL values, so the accumulator's running-sum columns must be NULL beforehand
// for a NULL first value to leave the total unset.
void StartRunningSums(TDataQuery& q, const uint8_t* row, uint8_t* accumulator) {
  TDataCursor& cursor = ResultCursor(q);
  TColumnValue v;
  for (const auto& item : q.FResultFields) {
    if (item->FAggregate != kAggRunSum) continue;
    Read(cursor, item->FResultNumber, row, v);
    if (!v.is_null) Write(cursor, item->FResultNumber, accumulator, v);
  }
}

// With the values 5, NULL and 3 the rows show 5, 5 and 8: the NULL row adds nothing but still
// shows the total so far.
void AddRunningSums(TDataQuery& q, uint8_t* row, uint8_t* accumulator) {
  TDataCursor& cursor = ResultCursor(q);
  TColumnValue v;
  TColumnValue a;
  for (const auto& item : q.FResultFields) {
    if (item->FAggregate != kAggRunSum) continue;
    Read(cursor, item->FResultNumber, row, v);
    Read(cursor, item->FResultNumber, accumulator, a);
    // Taken before the addition. With no total yet the row's own value, or its NULL, is already
    // what it should show, so the row is not rewritten.
    const bool had_total = !a.is_null;
    if (!v.is_null) {
      AddValue(item->FResultType, a.bytes, v.bytes, item->FResultScale);
      a.is_null = false;
      Write(cursor, item->FResultNumber, accumulator, a);
    }
    if (had_total) Write(cursor, item->FResultNumber, row, a);
  }
}

}  // namespace kt7
