// A fixture for statements that work on real tables: a fresh folder with the
// engine, a session and a database opened through that session, statements
// prepared on it with their target located, and small helpers that write
// and read rows through a cursor.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_table_definitions.h"
#include "engine/sql/sql_table_statements.h"
#include "engine/sql/sql_verify.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "expression_test_support.h"

namespace kt7::test {

class SqlTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/kt7sqlXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_.string() + "/";
    std::replace(path_.begin(), path_.end(), '/', '\\');
    directory_ = session_.OpenDirectory("db", path_, false, false, false);
  }

  void TearDown() override {
    statements_.clear();
    if (directory_ != nullptr) session_.CloseDirectory(directory_, true);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Parses and verifies the text the way a prepare does; the statement is
  // kept (also when verification fails: Last() gives it).
  TQueryStatement& Prepare(std::string_view text) {
    statements_.push_back(std::make_unique<TQueryStatement>(directory_));
    TQueryStatement& statement = *statements_.back();
    statement.ParseText(text);
    VerifyStatement(*statement.DataQuery);
    return statement;
  }
  TDataQuery& Last() { return *statements_.back()->DataQuery; }

  // Prepares and executes the text; the query stays for its counts.
  TDataQuery& Run(std::string_view text) {
    TDataQuery& q = *Prepare(text).DataQuery;
    TDataCursor* result = nullptr;
    ExecuteStatement(q, result);
    return q;
  }

  // A cursor of the test's own on a table, opened shared; freed with Close.
  TDataCursor* OpenTable(std::string_view name) {
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName(name);
    cursor->Open();
    return cursor;
  }

  // Appends rows of Integer values, one value per field in field order (a
  // negative value stands for NULL).
  void AppendIntegers(std::string_view table, const std::vector<std::vector<int32_t>>& rows) {
    TDataCursor* cursor = OpenTable(table);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (const auto& row : rows) {
      cursor->InitNewRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        const int32_t v = row[i];
        cursor->PutField(static_cast<int>(i + 1), record.data(), false, false,
                         v < 0 ? nullptr : &v);
      }
      cursor->AppendRecord(record.data());
    }
    TDataCursor::Free(cursor);
  }

  // Every row of the table in primary-index order, Integer fields only, NULL
  // read as -1.
  std::vector<std::vector<int32_t>> ReadIntegers(std::string_view table) {
    std::vector<std::vector<int32_t>> rows;
    TDataCursor* cursor = OpenTable(table);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      std::vector<int32_t> row;
      for (int f = 1; f <= cursor->GetFieldCount(); ++f) {
        bool is_null = false;
        int32_t v = 0;
        cursor->GetField(f, record.data(), is_null, &v);
        row.push_back(is_null ? -1 : v);
      }
      rows.push_back(row);
    }
    TDataCursor::Free(cursor);
    return rows;
  }

  std::vector<std::string> FieldNames(std::string_view table) {
    std::vector<std::string> names;
    TDataCursor* cursor = OpenTable(table);
    for (const TFieldDescriptor& d : cursor->FieldDescriptors()) names.emplace_back(d.Name.View());
    TDataCursor::Free(cursor);
    return names;
  }

  bool Exists(std::string_view table) { return directory_->TableExists(table, false, false); }

  TDataEngine engine_;
  TDataSession session_{&engine_};
  std::filesystem::path folder_;
  std::string path_;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

}  // namespace kt7::test
