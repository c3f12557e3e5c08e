// What the differential test compares: result rows of our engine and of
// SQLite reduced to the same cells (NULL, a number or a text), compared as
// multisets or as sequences with a tolerance for floats, and the run
// settings taken from the environment.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/support/field_descriptor.h"
#include "test_seed.h"

namespace kt7::test {

// One value of a result row. Booleans count as the numbers 0 and 1 and
// dates as their "yyyy-mm-dd" text, which is how SQLite holds them.
struct Cell {
  enum Kind { kNull, kNumber, kText };
  Kind kind = kNull;
  double number = 0;
  std::string text;

  std::string Image() const {
    if (kind == kNull) return "NULL";
    if (kind == kText) return "'" + text + "'";
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "%.10g", number);
    return buffer;
  }
};
using Row = std::vector<Cell>;

inline bool SameCell(const Cell& a, const Cell& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == Cell::kText) return a.text == b.text;
  if (a.kind == Cell::kNull) return true;
  // Whole numbers (counts, keys, integer arithmetic) must be equal; other
  // numbers may differ by float noise.
  if (a.number == std::floor(a.number) && b.number == std::floor(b.number))
    return a.number == b.number;
  const double scale = std::max({1.0, std::fabs(a.number), std::fabs(b.number)});
  return std::fabs(a.number - b.number) <= 1e-7 * scale;
}

inline bool SameRow(const Row& a, const Row& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameCell(a[i], b[i])) return false;
  return true;
}

inline std::string RowImage(const Row& row) {
  std::string text = "(";
  for (size_t i = 0; i < row.size(); ++i) text += (i > 0 ? ", " : "") + row[i].Image();
  return text + ")";
}

// Sort key of a row; numbers rounded so that float noise rarely parts
// equal rows.
inline std::string RowKey(const Row& row) {
  std::string key;
  for (const Cell& cell : row) {
    if (cell.kind == Cell::kNumber) {
      char buffer[40];
      std::snprintf(buffer, sizeof(buffer), "%.9g", cell.number);
      key += std::string("N") + buffer;
    } else {
      key += cell.kind == Cell::kNull ? "Z" : "T" + cell.text;
    }
    key += '\x01';
  }
  return key;
}

// The rows of `a` that find no equal row of `b`, one for one.
inline std::vector<Row> RowsMissingFrom(const std::vector<Row>& a, const std::vector<Row>& b) {
  std::vector<bool> used(b.size(), false);
  std::vector<Row> missing;
  for (const Row& row : a) {
    size_t j = 0;
    while (j < b.size() && (used[j] || !SameRow(row, b[j]))) ++j;
    if (j == b.size()) {
      missing.push_back(row);
    } else {
      used[j] = true;
    }
  }
  return missing;
}

// Equal as sequences, or (unordered) as multisets.
inline bool SameRows(std::vector<Row> ours, std::vector<Row> theirs, bool ordered) {
  if (ours.size() != theirs.size()) return false;
  if (!ordered) {
    auto sorted = [](std::vector<Row>& rows) {
      std::vector<std::pair<std::string, size_t>> keys;
      for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(RowKey(rows[i]), i);
      std::sort(keys.begin(), keys.end());
      std::vector<Row> result;
      result.reserve(rows.size());
      for (const auto& key : keys) result.push_back(std::move(rows[key.second]));
      rows = std::move(result);
    };
    sorted(ours);
    sorted(theirs);
  }
  std::vector<Row> left;
  std::vector<Row> right;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (SameRow(ours[i], theirs[i])) continue;
    if (ordered) return false;
    left.push_back(ours[i]);
    right.push_back(theirs[i]);
  }
  // Rounding may have sorted nearly equal rows apart: match those one by one.
  return left.size() <= 2000 && RowsMissingFrom(left, right).empty();
}

// Day numbers with 1 January of year 1 as day 1, to and from civil dates.
inline int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}
inline int32_t DayNumber(int y, int m, int d) {
  return static_cast<int32_t>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) -
                              DaysFromCivil(1, 1, 1) + 1);
}
inline std::string DateText(int32_t day_number) {
  int64_t z = day_number - 1 + DaysFromCivil(1, 1, 1) + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u", static_cast<int>(y), m, d);
  return buffer;
}

// Every visible row of a result cursor as cells; `varying` tells for each
// visible column whether it is a text column of varying length.
inline std::vector<Row> CursorRows(TDataCursor& cursor, std::vector<bool>& varying) {
  std::vector<Row> rows;
  varying.clear();
  for (int f = 1; f <= cursor.GetFieldCount(); ++f) {
    const TFieldDescriptor& d = cursor.GetFieldDesc(f);
    if (d.Hidden == 0)
      varying.push_back(d.DataType == kFieldString && d.SubType != kSubTypeFixedChar);
  }
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<uint8_t> value(4096);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == kReadOK) {
    Row row;
    for (int f = 1; f <= cursor.GetFieldCount(); ++f) {
      const TFieldDescriptor& d = cursor.GetFieldDesc(f);
      if (d.Hidden != 0) continue;
      bool is_null = true;
      std::fill(value.begin(), value.end(), 0);
      cursor.GetField(f, record.data(), is_null, value.data());
      Cell cell;
      if (is_null) {
        row.push_back(cell);
        continue;
      }
      cell.kind = Cell::kNumber;
      switch (d.DataType) {
        case kFieldString:
          cell.kind = Cell::kText;
          cell.text = reinterpret_cast<const char*>(value.data());
          break;
        case kFieldDate: {
          int32_t n = 0;
          std::memcpy(&n, value.data(), 4);
          cell.kind = Cell::kText;
          cell.text = DateText(n);
          break;
        }
        case kFieldBoolean: {
          int16_t b = 0;
          std::memcpy(&b, value.data(), 2);
          cell.number = b != 0 ? 1 : 0;
          break;
        }
        case kFieldFloat: {
          double x = 0;
          std::memcpy(&x, value.data(), 8);
          cell.number = x;
          break;
        }
        case kFieldLargeInt: {
          int64_t n = 0;
          std::memcpy(&n, value.data(), 8);
          cell.number = static_cast<double>(n);
          break;
        }
        case kFieldSmallInt: {
          int16_t n = 0;
          std::memcpy(&n, value.data(), 2);
          cell.number = n;
          break;
        }
        default: {
          int32_t n = 0;
          std::memcpy(&n, value.data(), 4);
          cell.number = n;
          break;
        }
      }
      row.push_back(cell);
    }
    rows.push_back(row);
  }
  return rows;
}

// SQLite's rows as cells; `error` receives SQLite's message on failure.
inline std::vector<Row> LiteRows(sqlite3* db, const std::string& sql, std::string& error) {
  std::vector<Row> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return rows;
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      Cell cell;
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          cell.kind = Cell::kNumber;
          cell.number = sqlite3_column_double(statement, i);
          break;
        case SQLITE_NULL:
          break;
        default:
          cell.kind = Cell::kText;
          cell.text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          break;
      }
      row.push_back(cell);
    }
    rows.push_back(row);
  }
  if (step != SQLITE_DONE) error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return rows;
}

// A number from the environment, or the default when unset or not a number.
inline long EnvironmentNumber(const char* name, long fallback) {
  return testsupport::NumberFromEnvironment(name, fallback);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace kt7::test
