// The list export writer: the text file that the Export command of a list
// window writes (ledger history and totals, and the receivable, payable and
// inventory lists use the same writer).
//
// File layout: the first line holds the column names joined by the
// separator, never quoted; then one line per row. Every line, the last one
// included, ends with CR LF. The separator is a tab for a ".xls" file and a
// comma otherwise. Values:
//   text      in double quotes, inner double quotes doubled; empty: nothing
//   integer   plain digits ("-12")
//   amount    plain decimal text: no grouping, no trailing zeros, the
//             locale's decimal separator, a leading minus ("1000.5")
//   date      the locale's short date format
//   boolean   "Yes" or "No"
//   null      nothing
// A number whose text holds the separator (a comma decimal separator with a
// comma file) is quoted like a text so the row keeps its columns.
//
// Plain C++; the caller's thread. The window part (save dialog, hourglass,
// disabled controls) belongs to the list window; ExportRows does the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"

namespace kt7 {

class TDataSet;
class TField;

// The save dialog's settings of every list export.
inline constexpr char kExportDefaultExt[] = "xls";
inline constexpr char kExportFileTypes[] = "Excel files (*.xls)|*.xls|Text files (*.txt)|*.txt";

// The chosen name with ".xls" added when it has no extension.
std::string ExportFileName(const std::string& chosen);
// Tab when the file's extension is "xls" (any case), else comma.
char ExportSeparator(const std::string& file_name);

class TListExportWriter {
 public:
  explicit TListExportWriter(char separator, const TFormatSettings& fs = FormatSettings);

  void Header(const std::vector<std::string>& names);  // one whole line
  void Text(const std::string& value);
  void Bare(const std::string& value);  // written as it stands (a type name)
  void Integer(int64_t value);
  void Amount(Currency value);
  void Float(double value);
  void Date(TDateTime value);
  void Boolean(bool value);
  void Null();
  // A field's value by its type, as the table above.
  void Field(const TField* field);
  void EndLine();

  const std::string& Data() const { return data_; }
  // Writes the lines to `file_name`, replacing it.
  void SaveToFile(const std::string& file_name) const;

 private:
  void Cell(const std::string& text);
  void Number(const std::string& text);

  char separator_;
  const TFormatSettings& fs_;
  std::string data_;
  bool line_started_ = false;
};

// Walks `rows` from the first row to the last with its controls disabled,
// calling `row` on each, then returns to the row that was current (a failure
// there is ignored) and enables the controls, whatever happens.
void ExportRows(TDataSet& rows, const std::function<void()>& row);

}  // namespace kt7
