// Text import and export: a table exported and imported again comes back
// whole (inner quotes, NULL and empty strings, a last line without CR LF,
// header columns in another order), and the import's errors.
#include "engine/storage/text_import_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Options = TDataCursor::TTextTransferOptions;

using test::Field;
using test::WithDefault;

// Moves rows between tables and text files in the test's folder and compares the file's bytes or
// the table's rows. Create makes tables of one fixed layout, Append fills them, ExportTable and
// ImportTable carry the rows through a file, and Rows turns a table into comparable strings. Text
// builds the options for either direction, while Read and Write handle the raw file, so damaged
// input can be written by hand. The cursors collect in cursors_ and TearDown frees them, so tests
// must not.
class TextImportExportTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7text");
    OpenDirectory();
  }
  void TearDown() override {
    for (TDataCursor* cursor : cursors_) TDataCursor::Free(cursor);
    StorageFolderTest::TearDown();
  }

  // ID integer, Name string(20), Note string(20) default "none", Day date.
  TDataCursor* Create(std::string_view name) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    // Listed before the calls that can throw, so TearDown frees the cursor even when CreateTable
    // or Open fails.
    cursors_.push_back(cursor);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    // Append and Rows address these fields by position, 1 to 4, so a change of order or type here
    // must be carried into both.
    const std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger), Field("Name", kFieldString, 20),
        WithDefault(Field("Note", kFieldString, 20), "none"), Field("Day", kFieldDate)};
    TCreateTableParams params;
    params.Fields = fields;
    cursor->CreateTable(params);
    cursor->Open();
    return cursor;
  }

  static void Append(TDataCursor* cursor, int32_t id, const char* name, const char* note) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    // A null name or note is not put at all, and the field keeps what the cleared buffer holds:
    // NULL, not the default "none", as the empty Note of row 3 in the first export shows.
    cursor->ClearRecordBuffer(record.data());
    cursor->PutField(1, record.data(), false, false, &id);
    if (name != nullptr) cursor->PutField(2, record.data(), false, false, name);
    if (note != nullptr) cursor->PutField(3, record.data(), false, false, note);
    // Dates are day numbers with 1 January of year 1 as day 1, so id 1 gives 738001, which is
    // exported as 2021-07-30.
    const int32_t day = 738000 + id;
    cursor->PutField(4, record.data(), false, false, &day);
    cursor->AppendRecord(record.data());
  }

  static std::vector<std::string> Rows(TDataCursor* cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      std::string row;
      for (int field = 1; field <= 4; ++field) {
        bool is_null = false;
        // Zeroed anew for each field, so nothing of the field before is left behind a string. The
        // first four bytes are also read as a number, which only ID and Day use.
        char value[64] = {};
        cursor->GetField(field, record.data(), is_null, value);
        int32_t number = 0;
        std::memcpy(&number, value, 4);
        row += field == 1 ? "" : "|";
        row += is_null                      ? "-"
               : (field == 2 || field == 3) ? std::string(value)
                                            : std::to_string(number);
      }
      rows.push_back(row);
    }
    return rows;
  }

  Options Text(std::string_view file, std::vector<std::string> names, TDataCursor* cursor) {
    Options options;
    options.FileName = path_ + std::string(file);
    // Without names Fields stays empty, and the import has to take its columns from the header
    // line.
    for (const std::string& name : names) options.Fields.push_back(cursor->FieldDescByName(name));
    return options;
  }

  std::string Read(std::string_view file) {
    // Binary mode keeps CR and LF as they are, which the exact comparison of exported text relies
    // on.
    std::ifstream in(folder_ / std::string(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Write(std::string_view file, std::string_view text) {
    std::ofstream out(folder_ / std::string(file), std::ios::binary | std::ios::trunc);
    out << text;
  }

  // The import's error: its code and inner message.
  std::pair<uint32_t, std::string> ImportError(TDataCursor* cursor, const Options& options) {
    try {
      cursor->ImportTable(options);
    } catch (const EMOVARIEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage};
    }
    return {0, ""};
  }

  std::vector<TDataCursor*> cursors_;
};

TEST_F(TextImportExportTest, ExportedTableImportsBackWhole) {
  TDataCursor* source = Create("Src");
  Append(source, 1, "say \"hi\"", "x");
  Append(source, 2, nullptr, "");  // NULL and an empty text (stored as NULL)
  Append(source, 3, "plain", nullptr);

  Options out = Text("a.txt", {"ID", "Name", "Note", "Day"}, source);
  out.HeaderLine = true;
  EXPECT_EQ(source->ExportTable(out), 3);
  // Strings are quoted and their inner quotes doubled, numbers and dates are bare, and NULL is
  // nothing between two delimiters.
  EXPECT_EQ(Read("a.txt"),
            "ID,Name,Note,Day\r\n"
            "1,\"say \"\"hi\"\"\",\"x\",2021-07-30\r\n"
            "2,,,2021-07-31\r\n"
            "3,\"plain\",,2021-08-01\r\n");

  TDataCursor* target = Create("Dst");
  Options in = Text("a.txt", {}, target);
  in.HeaderLine = true;
  EXPECT_EQ(target->ImportTable(in), 3);
  // An empty value leaves the field at its default.
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"1|say \"hi\"|x|738001", "2|-|none|738002",
                                                    "3|plain|none|738003"}));
}

TEST_F(TextImportExportTest, HeaderColumnsInAnyOrderQuotesAndALastLineWithoutItsEnd) {
  TDataCursor* target = Create("Dst");
  // The first row leaves Name empty and the header has no Day, so both are NULL. In the second row
  // the blanks around the bare value do not reach the table, although the parser keeps trailing
  // ones in its token.
  Write("b.txt",
        "Note;ID;Name\r\n"
        "'it''s';  7;\"\"\r\n"
        "\"\";8;  bare value  ");
  Options in = Text("b.txt", {}, target);
  in.Delimiter = ';';
  in.HeaderLine = true;
  EXPECT_EQ(target->ImportTable(in), 2);
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"7|-|it's|-", "8|bare value|none|-"}));
}

// Text files come from anywhere: damaged ones import what they can or fail
// with an engine error, and the table stays sound.
TEST_F(TextImportExportTest, MutatedFilesImportOrFailCleanly) {
  TDataCursor* source = Create("Src");
  for (int32_t id = 1; id <= 6; ++id) Append(source, id, "name \"q\"", id % 2 ? "x" : nullptr);
  Options out = Text("valid.txt", {"ID", "Name", "Note", "Day"}, source);
  out.HeaderLine = true;
  source->ExportTable(out);
  const std::string valid = Read("valid.txt");
  TDataCursor* target = Create("Dst");
  // A fixed seed gives the same 300 damaged files in every run, so a failure can be repeated.
  std::mt19937 random(1212);
  const char kNoise[] = {'"', '\'', ',', ';', '\r', '\n', '\0', 'x', '9', '-', ' ', '\xFF'};
  for (int round = 0; round < 300; ++round) {
    std::string text = valid;
    // One to four edits; an erase can empty the text, and the remainder by text.size() below must
    // not divide by zero.
    for (int e = 1 + static_cast<int>(random() % 4); e > 0 && !text.empty(); --e) {
      const size_t at = random() % text.size();
      const char c = kNoise[random() % sizeof kNoise];
      switch (random() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          text.erase(at, 1 + random() % 8);
          break;
      }
    }
    Write("damaged.txt", text);
    Options in = Text("damaged.txt", {}, target);
    // Odd rounds name the fields themselves, so the line with the column names is then read as
    // data.
    in.HeaderLine = round % 2 == 0;
    if (!in.HeaderLine) in.Fields = out.Fields;
    // An engine error is an accepted outcome; another kind of exception would leave the loop and
    // fail the test.
    try {
      target->ImportTable(in);
    } catch (const EMOVARIEngineError&) {
    }
  }
  // The rows let in by all rounds have piled up in this one table, which is now verified as a
  // whole.
  target->Close();
  EXPECT_TRUE(target->VerifyTable());
}

TEST_F(TextImportExportTest, ImportErrors) {
  TDataCursor* target = Create("Dst");
  struct Case {
    const char* text;
    std::vector<std::string> fields;
    bool header;
    uint32_t code;
    std::string message;
    int32_t kept;
  };
  // In the first case the row 1,a is stored before 2,b,c fails, so one row is kept. An empty
  // header line counts as no fields, and a CR must be followed directly by LF.
  const std::vector<Case> cases = {
      {"1,a\r\n2,b,c\r\n",
       {"ID", "Name"},
       false,
       11309,
       "Invalid number of fields in import data",
       1},
      {"1,a\r\n", {}, false, 11309, "No fields specified in import data", 0},
      {"\r\n1\r\n", {}, true, 11309, "No fields specified in import data", 0},
      {"ID,Nope\r\n", {}, true, 9985, "", 0},
      {"x\r\n", {"ID"}, false, 11309, "Invalid expression x found  in import data", 0},
      {"1\r2\r\n", {"ID"}, false, 11309, "Expected \n but instead found 2 in import data", 0},
      {"'open\r\n", {"Name"}, false, 11309, "Missing ' in import data", 0},
  };
  int file = 0;
  for (const Case& c : cases) {
    const std::string name = "e" + std::to_string(++file) + ".txt";
    Write(name, c.text);
    Options in = Text(name, c.fields, target);
    in.HeaderLine = c.header;
    // The target still holds the row of the first case, so only the difference counts.
    const int32_t before = target->GetRecordCount();
    const auto [code, message] = ImportError(target, in);
    EXPECT_EQ(code, c.code) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.text;
    }
    EXPECT_EQ(target->GetRecordCount() - before, c.kept) << c.text;
  }
}

TEST_F(TextImportExportTest, ExportWithoutFieldsAndLongFiles) {
  TDataCursor* source = Create("Src");
  try {
    source->ExportTable(Text("n.txt", {}, source));
    ADD_FAILURE() << "no error";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11310u);
    EXPECT_EQ(e.ErrorMessage, "No fields specified for export data");
  }

  // More than one piece of the file: lines cross the piece boundaries.
  const std::string name(18, 'n');
  for (int32_t id = 1; id <= 3000; ++id) Append(source, id, name.c_str(), "note");
  Options out = Text("big.txt", {"ID", "Name", "Note", "Day"}, source);
  EXPECT_EQ(source->ExportTable(out), 3000);
  // The lines take 42 to 45 bytes, about 134,000 in all; with a buffer larger than half of that
  // the test would lose its point, so it stops here.
  ASSERT_GT(Read("big.txt").size(), 2 * kTextTransferBufferSize);
  TDataCursor* target = Create("Dst");
  std::vector<int> progress;
  target->SetProgressCallback([&](int percent) { progress.push_back(percent); });
  Options in = Text("big.txt", {"ID", "Name", "Note", "Day"}, target);
  in.Progress = true;
  EXPECT_EQ(target->ImportTable(in), 3000);
  EXPECT_EQ(Rows(target), Rows(source));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
}

}  // namespace
}  // namespace kt7
