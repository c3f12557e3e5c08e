// A company-sized fixture for preparing SQL statements: a fresh folder with
// Cust(id PK, name, region, active), Ord(id PK, cust indexed, qty, amt
// DECIMAL(10,2)), Note(id PK, body memo) and three small tables A, B, C
// (id PK, x, y, z) for join shapes; a session with its own private folder;
// and helpers that parse and verify a text the way a prepare does.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/sql/expression_test_support.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_verify.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7::test {

class SqlPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemp("kt7sql");
    private_ = MakeTemp("kt7priv");
    session_.SetPrivateDir(EngineForm(private_));
    directory_ = session_.OpenDirectory("db", EngineForm(folder_), true, false, false);
    CreateTables();
  }

  void TearDown() override {
    statements_.clear();
    if (directory_ != nullptr) session_.CloseDirectory(directory_, true);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove_all(private_, ignored);
  }

  static std::filesystem::path MakeTemp(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no folder";
    return pattern;
  }
  static std::string EngineForm(const std::filesystem::path& path) {
    std::string text = path.string() + "/";
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }

  void CreateTable(const char* name, std::vector<TFieldDescriptor> fields,
                   std::vector<TIndexDescriptor> indexes) {
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
  }

  // Appends rows of integers (NULL for kNull) and texts to a table.
  static constexpr int32_t kNull = INT32_MIN;
  struct Value {
    int32_t number = kNull;
    const char* text = nullptr;
  };
  void Append(const char* table, const std::vector<std::vector<Value>>& rows) {
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName(table);
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (const auto& row : rows) {
      cursor->InitNewRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        const int field = static_cast<int>(i + 1);
        if (row[i].text != nullptr) {
          cursor->PutField(field, record.data(), false, false, row[i].text);
        } else if (row[i].number != kNull) {
          const TFieldDescriptor& d = cursor->GetFieldDesc(field);
          if (d.DataType == kFieldBoolean) {
            const int16_t b = static_cast<int16_t>(row[i].number);
            cursor->PutField(field, record.data(), false, false, &b);
          } else {
            cursor->PutField(field, record.data(), false, false, &row[i].number);
          }
        }
      }
      cursor->AppendRecord(record.data());
    }
    TDataCursor::Free(cursor);
  }

  void CreateTables() {
    CreateTable(
        "Cust",
        {Field("id", kFieldInteger), Field("name", kFieldString, 20),
         Field("region", kFieldString, 2, kSubTypeFixedChar), Field("active", kFieldBoolean)},
        {Index("", {1}, true)});
    Append("Cust", {{{1}, {0, "Ann"}, {0, "N"}, {1}},
                    {{2}, {0, "Bob"}, {0, "S"}, {0}},
                    {{3}, {0, "Cy"}, {0, "N"}, {1}},
                    {{4}, {0, "Dee"}, {0, "E"}, {1}}});
    TFieldDescriptor amt = Field("amt", kFieldBcd);
    amt.Scale = 2;
    CreateTable("Ord",
                {Field("id", kFieldInteger), Field("cust", kFieldInteger),
                 Field("qty", kFieldInteger), amt},
                {Index("", {1}, true), Index("ByCust", {2})});
    Append("Ord", {{{1}, {1}, {5}}, {{2}, {1}, {3}}, {{3}, {2}, {7}}});
    CreateTable("Note", {Field("id", kFieldInteger), Field("body", kFieldBlob, 0, kSubTypeMemo)},
                {Index("", {1}, true)});
    for (const char* name : {"A", "B", "C"}) {
      CreateTable(name,
                  {Field("id", kFieldInteger), Field("x", kFieldInteger), Field("y", kFieldInteger),
                   Field("z", kFieldInteger)},
                  {Index("", {1}, true)});
    }
  }

  // Parses and verifies the text as a prepare does; a SELECT asks for a
  // live result when `live`. The statement stays until the test ends.
  TDataQuery& Prepare(const std::string& sql, bool live = false) {
    auto statement = std::make_unique<TQueryStatement>(directory_);
    TQueryStatement& st = *statement;
    statements_.push_back(std::move(statement));
    st.ParseText(sql);
    TDataQuery& query = *st.DataQuery;
    if (query.FStatementType == kSqlSelect && query.FTableName.empty()) query.FRequestLive = live;
    VerifyStatement(query);
    return query;
  }

  std::optional<CaughtError> PrepareError(const std::string& sql, bool live = false) {
    return CatchEngineError([&] { Prepare(sql, live); });
  }

  // Frees the statements prepared so far (their result tables go with them).
  void FreeStatements() { statements_.clear(); }

  TQueryStatement& LastStatement() { return *statements_.back(); }

  static std::vector<std::string> ResultNames(const TDataQuery& query) {
    std::vector<std::string> names;
    for (const auto& item : query.FResultFields) names.push_back(item->FResultName);
    return names;
  }

  TDataEngine engine_;
  TDataSession session_{&engine_};
  TDataDirectory* directory_ = nullptr;
  std::filesystem::path folder_;
  std::filesystem::path private_;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

}  // namespace kt7::test
