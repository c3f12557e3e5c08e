// The list export writer (see list_export.h).
#include "app/shell/list_export.h"

#include <strings.h>

#include "platform/core/streams.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {

namespace {

// The extension of the file part of `name`, without the dot; empty when none.
std::string Extension(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // Only a dot after the last slash starts an extension: "C:\data.old\list" has none, and
  // "list.txt" gives "txt".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

}  // namespace

// Call this before ExportSeparator: "ledger" becomes "ledger.xls" and gets tabs, while the bare
// "ledger" would get commas. A name ending in a dot counts as having an extension and stays as it
// is.
std::string ExportFileName(const std::string& chosen) {
  const size_t slash = chosen.find_last_of("/\\");
  const size_t dot = chosen.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return chosen + "." + kExportDefaultExt;
  return chosen;
}

char ExportSeparator(const std::string& file_name) {
  return strcasecmp(Extension(file_name).c_str(), kExportDefaultExt) == 0 ? '\t' : ',';
}

// The format settings are kept by reference, so they must outlive the writer.
TListExportWriter::TListExportWriter(char separator, const TFormatSettings& fs)
    : separator_(separator), fs_(fs) {}

void TListExportWriter::Header(const std::vector<std::string>& names) {
  for (const std::string& n : names) Cell(n);
  EndLine();
}

void TListExportWriter::Cell(const std::string& text) {
  // The flag, not the text so far, decides on the separator, so an empty first cell still counts:
  // Null and then Integer(5) in a comma file give ",5".
  if (line_started_) data_ += separator_;
  line_started_ = true;
  data_ += text;
}

void TListExportWriter::Text(const std::string& value) {
  // An empty text gets no quotes and looks the same as a null in the file.
  if (value.empty()) return Cell({});
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '"';
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  Cell(quoted);
}

void TListExportWriter::Bare(const std::string& value) {
  Cell(value);
}

void TListExportWriter::Number(const std::string& text) {
  // With a decimal comma, 1000,5 is quoted in a comma file but stays bare in a tab file.
  if (text.find(separator_) != std::string::npos)
    Text(text);
  else
    Cell(text);
}

void TListExportWriter::Integer(int64_t value) {
  // Digits and a minus sign cannot hold a tab or comma, so no check for the separator is needed.
  Cell(std::to_string(value));
}

void TListExportWriter::Amount(Currency value) {
  Number(CurrToStr(value, fs_));
}

void TListExportWriter::Float(double value) {
  Number(FloatToStr(value, fs_));
}

void TListExportWriter::Date(TDateTime value) {
  Number(DateToStr(value, fs_));
}

void TListExportWriter::Boolean(bool value) {
  Cell(value ? "Yes" : "No");
}

void TListExportWriter::Null() {
  Cell({});
}

void TListExportWriter::Field(const TField* field) {
  // Null is tested before the type, so a null boolean leaves an empty cell instead of "No".
  if (field == nullptr || field->IsNull()) return Null();
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return Integer(field->AsInteger());
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      return Amount(field->AsCurrency());
    case ftFloat:
      return Float(field->AsFloat());
    case ftDate:
      return Date(field->AsDateTime());
    case ftBoolean:
      return Boolean(field->AsBoolean());
    default:
      // Types not listed above go out as quoted text.
      return Text(field->AsString());
  }
}

void TListExportWriter::EndLine() {
  data_ += "\r\n";
  // Without this reset the next line would begin with a separator.
  line_started_ = false;
}

void TListExportWriter::SaveToFile(const std::string& file_name) const {
  // The lines are held in memory until this call; nothing reaches the disk earlier.
  TMemoryStream stream;
  stream.Write(data_.data(), static_cast<int64_t>(data_.size()));
  stream.SaveToFile(file_name);
}

void ExportRows(TDataSet& rows, const std::function<void()>& row) {
  TBookmark current = rows.Bookmark();
  rows.DisableControls();
  try {
    for (rows.First(); !rows.Eof(); rows.Next()) row();
  } catch (...) {
    // A failed return to the bookmark is caught here so that it neither replaces the row's own
    // error nor skips EnableControls.
    try {
      rows.GotoBookmark(current);
    } catch (...) {
      // the row may be gone; the list stays where the walk stopped
    }
    rows.EnableControls();
    throw;
  }
  try {
    rows.GotoBookmark(current);
  } catch (...) {
    // as above
  }
  rows.EnableControls();
}

}  // namespace kt7
