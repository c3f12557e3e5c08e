// Writing the records a cursor sees to a delimited text file and appending
// the lines of such a file to the cursor's table (layout in
// text_import_export.h).
//
// Relies on: the cursor's reading and record writing, the line reader
// (text_line_reader.h) for tokens and its errors, and the date, number and
// canonical value conversions.
// Must never: hand the line reader a text that is not zero-terminated, or
// leave the cursor out of step with the table after an import, failed or not.
#include "engine/storage/text_import_export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/value_conversion.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/text_line_reader.h"
#include "engine/support/date_helpers.h"
#include "engine/support/engine_error.h"
#include "engine/support/number_helpers.h"
#include "engine/support/os_layer.h"

namespace kt7 {

namespace {

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

bool IsDateTimeType(uint8_t type) {
  return type == kFieldDate || type == kFieldTime || type == kFieldTimestamp;
}

bool IsSeparatedNumberType(uint8_t type) {
  return type == kFieldFloat || type == kFieldBcd;
}

// The text of a stored value (not NULL, not a BLOB) into text; false when it
// has none.
bool FormatValue(const TFieldDescriptor& d, const uint8_t* value,
                 const TDataCursor::TTextTransferOptions& options, std::vector<char>& scratch,
                 std::string& text) {
  // A wide string goes out as CP1252 text; one that has no CP1252 form for a
  // character does not export.
  if (d.DataType == kFieldString && d.SubType == kSubTypeWideChar)
    return WideValueToText(value, d.DataSize, text);
  const size_t size = std::max<size_t>({size_t{kConversionBufferSize}, d.DataSize + size_t{1}});
  scratch.assign(size, 0);
  std::memcpy(scratch.data(), value, d.DataSize);
  bool ok = true;
  if (d.DataType == kFieldString) {
    scratch[d.DataSize] = 0;
  } else if (IsDateTimeType(d.DataType)) {
    ok = StoredDateTimeToFormattedText(scratch.data(), scratch.size(), d.DataType,
                                       options.DateFormat, options.TimeFormat);
  } else if (IsSeparatedNumberType(d.DataType)) {
    ok = StoredNumberToText(scratch.data(), scratch.size(), d.DataType, options.DecimalSeparator);
  } else {
    ok = ConvertFieldValue(d.DataType, d.DataSize, d.DataScale, kFieldString,
                           static_cast<uint16_t>(scratch.size() - 1), 0,
                           reinterpret_cast<uint8_t*>(scratch.data()));
    scratch.back() = 0;
  }
  if (!ok) return false;
  text.assign(scratch.data(), strnlen(scratch.data(), scratch.size()));
  return true;
}

// Stores the text of an imported value into the field; false when it does
// not convert.
bool StoreValue(TDataCursor& cursor, const TFieldDescriptor& d, std::string& text, uint8_t* record,
                const TDataCursor::TTextTransferOptions& options, std::vector<char>& scratch) {
  uint8_t* slot = record + d.Offset;
  if (d.DataType == kFieldBlob) {
    std::memset(slot, 0, static_cast<size_t>(d.DataSize) + 1);
    return true;
  }
  if (d.DataType == kFieldString && d.SubType == kSubTypeWideChar) {
    scratch.assign(d.DataSize, 0);
    TextToWideValue(text, reinterpret_cast<uint8_t*>(scratch.data()), d.DataSize);
    cursor.PutTableField(d.FieldNumber, record, false, scratch.data());
    return true;
  }
  if (d.DataType == kFieldString) {
    // Cut, case and trailing blanks as every stored text.
    cursor.PutTableField(d.FieldNumber, record, false, text.c_str());
    return true;
  }
  const size_t size = std::max<size_t>(
      {size_t{kConversionBufferSize}, text.size() + 1, size_t{d.DataSize} + 1, size_t{34}});
  scratch.assign(size, 0);
  std::memcpy(scratch.data(), text.data(), text.size());
  bool ok = true;
  if (IsDateTimeType(d.DataType)) {
    ok = FormattedTextToStoredDateTime(scratch.data(), d.DataType, options.DateFormat,
                                       options.TimeFormat);
  } else if (IsSeparatedNumberType(d.DataType)) {
    ok = TextToStoredNumber(scratch.data(), d.DataType, d.Scale, options.DecimalSeparator);
  } else {
    ok = ConvertFieldValue(kFieldString, static_cast<uint16_t>(text.size() + 1), 0, d.DataType,
                           d.DataSize, d.DataScale, reinterpret_cast<uint8_t*>(scratch.data()));
  }
  if (!ok) return false;
  slot[0] = 1;
  std::memcpy(slot + 1, scratch.data(), d.DataSize);
  return true;
}

}  // namespace

// ---- Export -----------------------------------------------------------------------------

int32_t TDataCursor::ExportTable(const TTextTransferOptions& options) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  return access_->ExportTable(options);
}

int32_t TLocalCursorAccess::ExportTable(const TDataCursor::TTextTransferOptions& options) {
  return cursor_.LocalExportTable(options);
}

int32_t TDataCursor::LocalExportTable(const TTextTransferOptions& options) {
  if (options.Fields.empty()) {
    RaiseErrorCode(MOVARI_EXPORTERROR, "No fields specified for export data");
  }
  // The cursor's own descriptors: the caller's copies only name the fields.
  std::vector<const TFieldDescriptor*> fields;
  fields.reserve(options.Fields.size());
  for (const TFieldDescriptor& d : options.Fields)
    fields.push_back(&FieldDescByName(d.Name.View()));

  TFilePtr file(std::fopen(NativePath(options.FileName).c_str(), "wb"));
  if (!file)
    RaiseError(OSErrorToEngineError(),
               ErrorContext{.database_name = GetDatabaseName(), .table_name = options.FileName});
  std::string out;
  out.reserve(kTextTransferBufferSize);
  const auto flush = [&]() {
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), file.get()) != out.size()) {
      RaiseError(MOVARI_WRITEERR,
                 ErrorContext{.database_name = GetDatabaseName(), .table_name = options.FileName});
    }
    out.clear();
  };
  const auto put = [&](std::string_view text) {
    if (out.size() + text.size() > kTextTransferBufferSize) flush();
    out.append(text);
  };
  const std::string line_end = "\r\n";
  const std::string delimiter(1, options.Delimiter);

  if (options.HeaderLine) {
    for (size_t i = 0; i < fields.size(); ++i) {
      put(fields[i]->Name.View());
      put(i + 1 < fields.size() ? delimiter : line_end);
    }
  }

  const int32_t count = GetRecordCount();
  std::vector<uint8_t> record(static_cast<size_t>(record_size_));
  std::vector<char> scratch;
  std::string text;
  std::string quoted;
  int32_t written = 0;
  int last = -1;
  SetToBegin();
  while (GetNextRecord(record.data()) == kReadOK) {
    for (size_t i = 0; i < fields.size(); ++i) {
      const TFieldDescriptor& d = *fields[i];
      const uint8_t* slot = record.data() + d.Offset;
      if (slot[0] != 0 && d.DataType != kFieldBlob) {
        if (!FormatValue(d, slot + 1, options, scratch, text)) {
          RaiseError(MOVARI_EXPORTERROR, ErrorContext{.database_name = GetDatabaseName(),
                                                      .table_name = GetDisplayTableName(),
                                                      .field_name = std::string(d.Name.View()),
                                                      .message = "Error exporting data value"});
        }
        if (d.DataType == kFieldString) {
          quoted.assign(1, '"');
          for (const char c : text) {
            quoted += c;
            if (c == '"') quoted += '"';
          }
          quoted += '"';
          put(quoted);
        } else {
          put(text);
        }
      }
      put(i + 1 < fields.size() ? delimiter : line_end);
    }
    ++written;
    if (options.Progress && count > 0) {
      StepPercent(static_cast<int>(int64_t{written} * 100 / std::max(count, written)), last);
    }
  }
  flush();
  if (std::fflush(file.get()) != 0) {
    RaiseError(MOVARI_WRITEERR,
               ErrorContext{.database_name = GetDatabaseName(), .table_name = options.FileName});
  }
  if (options.Progress) StepPercent(100, last);
  return written;
}

// ---- Import -----------------------------------------------------------------------------

int32_t TDataCursor::ImportTable(const TTextTransferOptions& options) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  return access_->ImportTable(options);
}

int32_t TLocalCursorAccess::ImportTable(const TDataCursor::TTextTransferOptions& options) {
  return cursor_.LocalImportTable(options);
}

int32_t TDataCursor::LocalImportTable(const TTextTransferOptions& options) {
  TFilePtr file(std::fopen(NativePath(options.FileName).c_str(), "rb"));
  if (!file)
    RaiseError(OSErrorToEngineError(),
               ErrorContext{.database_name = GetDatabaseName(), .table_name = options.FileName});
  std::fseek(file.get(), 0, SEEK_END);
  const int64_t file_size = std::max<int64_t>(std::ftell(file.get()), 0);
  std::fseek(file.get(), 0, SEEK_SET);

  TImportParser parser(this);
  parser.Delimiter = options.Delimiter;
  parser.ErrorCode = MOVARI_IMPORTERROR;
  parser.DatabaseName = GetDatabaseName();
  parser.TableName = GetDisplayTableName();
  parser.ContextText = "import data";

  std::vector<const TFieldDescriptor*> fields;
  for (const TFieldDescriptor& d : options.Fields)
    fields.push_back(&FieldDescByName(d.Name.View()));
  if (fields.empty() && !options.HeaderLine) parser.RaiseMessage("No fields specified");

  std::vector<uint8_t> record(static_cast<size_t>(record_size_));
  std::vector<char> scratch;
  std::string value;
  int32_t appended = 0;
  int last = -1;
  int64_t consumed = 0;
  // The state of the line being read, which may span two pieces of the file.
  bool header_line = options.HeaderLine;
  bool line_has_values = false;
  size_t position = 0;
  InitNewRecord(record.data());

  const auto end_line = [&]() {
    if (header_line) {
      if (fields.empty()) parser.RaiseMessage("No fields specified");
      header_line = false;
    } else if (line_has_values) {
      AppendRecord(record.data(), false);
      ++appended;
    }
    line_has_values = false;
    position = 0;
    InitNewRecord(record.data());
  };

  // The buffer always ends in a zero byte; an unfinished line moves to its
  // front before the next piece is read behind it.
  std::vector<char> buffer(kTextTransferBufferSize + 1, 0);
  size_t held = 0;
  try {
    bool at_end = false;
    while (!at_end) {
      const size_t got =
          std::fread(buffer.data() + held, 1, kTextTransferBufferSize - held, file.get());
      if (got < kTextTransferBufferSize - held) {
        if (std::ferror(file.get())) {
          RaiseError(MOVARI_READERR, ErrorContext{.database_name = GetDatabaseName(),
                                                  .table_name = options.FileName});
        }
        at_end = true;
      }
      held += got;
      // Whole lines only, unless the file ends here.
      size_t usable = held;
      if (!at_end) {
        const auto line_end = std::find(std::make_reverse_iterator(buffer.begin() + held),
                                        std::make_reverse_iterator(buffer.begin()), '\n');
        usable = static_cast<size_t>(line_end.base() - buffer.begin());
      }
      const char saved = buffer[usable];
      buffer[usable] = 0;
      parser.SetText(buffer.data());
      if (usable == 0 && !at_end) {
        // A line longer than the whole buffer.
        parser.NextToken();
        parser.RaiseInvalidValue();
      }
      for (;;) {
        const int kind = parser.NextToken();
        if (kind == kImportTokenEnd) {
          // A NUL inside the text ends it as well; what follows is not read.
          if (parser.Position() < buffer.data() + usable) at_end = true;
          break;
        }
        if (kind == static_cast<unsigned char>(options.Delimiter)) {
          ++position;
          continue;
        }
        if (kind == '\r') {
          if (parser.NextToken() != '\n') parser.RaiseUnexpectedToken('\n');
          end_line();
          parser.NextLine();
          continue;
        }
        if (kind == '\n') parser.RaiseUnexpectedToken('\r');
        value = parser.TokenValue();
        if (value.size() > kImportMaxValueLength) value.resize(kImportMaxValueLength);
        if (header_line) {
          fields.push_back(&FieldDescByName(value));
          continue;
        }
        if (position >= fields.size()) parser.RaiseMessage("Invalid number of fields");
        line_has_values = true;
        // An empty value leaves the field at its default.
        if (value.empty()) continue;
        if (!StoreValue(*this, *fields[position], value, record.data(), options, scratch)) {
          parser.RaiseInvalidValue();
        }
      }
      buffer[usable] = saved;
      consumed += static_cast<int64_t>(usable);
      std::memmove(buffer.data(), buffer.data() + usable, held - usable);
      held -= usable;
      if (options.Progress && file_size > 0) {
        StepPercent(static_cast<int>(std::min(consumed, file_size) * 100 / file_size), last);
      }
    }
    // A last line without its line end.
    if (line_has_values && !header_line) end_line();
  } catch (...) {
    try {
      Resynchronize();
    } catch (...) {
    }
    throw;
  }
  Resynchronize();
  if (options.Progress) StepPercent(100, last);
  return appended;
}

}  // namespace kt7
