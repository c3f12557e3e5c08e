// WideRow: one row of the ten-field table of the table-component operations
// of engine_bench, and the one description of that table every side builds:
//
//   Wide: ID integer (primary index), Code string(12) (index "ByCode"),
//         Name string(40) (index "ByName", case-insensitive), Amount float,
//         Quantity integer, Rate float, WorkDate date, DueDate date,
//         Note string(30), Status integer
//
// Dates are day numbers (1 January of year 1 is day 1). Texts are letters and
// digits only, so that every engine orders and compares them alike.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace kt7 {

struct WideRow {
  int32_t id;
  std::array<char, 13> code;
  std::array<char, 41> name;
  double amount;
  int32_t quantity;
  double rate;
  int32_t work_date;
  int32_t due_date;
  std::array<char, 31> note;
  int32_t status;
};

// The field names in record order (field numbers 1..10).
inline constexpr const char* kWideFieldNames[10] = {
    "ID", "Code", "Name", "Amount", "Quantity", "Rate", "WorkDate", "DueDate", "Note", "Status",
};

namespace wide_row_detail {
template <size_t N>
void FillLetters(std::array<char, N>& text, size_t letters, std::mt19937_64& random) {
  for (size_t i = 0; i < letters; ++i) {
    const char base = (random() & 1) ? 'a' : 'A';
    text[i] = static_cast<char>(base + random() % 26);
  }
  text[letters] = '\0';
}
}  // namespace wide_row_detail

inline WideRow MakeWideRow(int32_t id, std::mt19937_64& random) {
  WideRow row{};
  row.id = id;
  wide_row_detail::FillLetters(row.code, 4, random);
  const std::string digits = std::to_string(random() % 100'000);
  std::memcpy(row.code.data() + 4, digits.data(), digits.size());
  row.code[4 + digits.size()] = '\0';
  wide_row_detail::FillLetters(row.name, 8 + random() % 25, random);
  row.amount = static_cast<double>(random() % 1'000'000) / 100.0;
  row.quantity = static_cast<int32_t>(random() % 1'000);
  row.rate = static_cast<double>(random() % 20'000) / 100.0;
  row.work_date = 737'425 + static_cast<int32_t>(random() % 2'000);
  row.due_date = row.work_date + 30;
  wide_row_detail::FillLetters(row.note, random() % 30, random);
  row.status = static_cast<int32_t>(random() % 4);
  return row;
}

// What a read of a row adds to a checksum: the numbers and the text lengths.
inline double WideChecksum(int32_t id, size_t code, size_t name, double amount, int32_t quantity,
                           double rate, int32_t work_date, int32_t due_date, size_t note,
                           int32_t status) {
  return static_cast<double>(id) + static_cast<double>(code + name + note) + amount +
         static_cast<double>(quantity) + rate + static_cast<double>(work_date) +
         static_cast<double>(due_date) + static_cast<double>(status);
}

}  // namespace kt7
