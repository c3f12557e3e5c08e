// Running statements in tests: a database without the preparation
// fixture's tables, statements prepared through the facade, and the rows of
// a result cursor as text.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_prepare_fixture.h"
#include "engine/support/field_descriptor.h"

namespace kt7::test {

// Statement parameters laid out as the components lay them out: over one
// value area, a null flag byte and then the value's bytes.
struct BoundParams {
  std::vector<TFieldDescriptor> descriptors;
  std::vector<uint8_t> values;

  void Add(uint8_t type, bool null, const void* bytes, uint16_t size) {
    TFieldDescriptor d{};
    d.FieldNumber = static_cast<int16_t>(descriptors.size() + 1);
    d.DataType = type;
    d.DataSize = size;
    d.Offset = static_cast<uint16_t>(values.size());
    descriptors.push_back(d);
    values.push_back(null ? 0 : 1);
    const auto* first = static_cast<const uint8_t*>(bytes);
    values.insert(values.end(), first, first + size);
  }
  TStatementExecuteOptions Options() const {
    TStatementExecuteOptions options;
    options.ParamCount = static_cast<int32_t>(descriptors.size());
    options.ParamDescriptors = descriptors.data();
    options.ParamValues = values;
    return options;
  }
};

class SqlRunTest : public SqlPrepareTest {
 protected:
  // The fresh folders and session of the preparation fixture, no tables.
  void OpenEmptyDatabase() {
    folder_ = MakeTemp("kt7sqlx");
    private_ = MakeTemp("kt7privx");
    session_.SetPrivateDir(EngineForm(private_));
    directory_ = session_.OpenDirectory("db", EngineForm(folder_), true, false, false);
  }

  // Cust (id primary, name, region, active): Adams ON, Baker BC, Clark ON,
  // Dunn without a region. Ord (id primary, cust indexed, qty): two orders
  // of Adams, one each of Baker and Clark, one of a customer 9 who does not
  // exist.
  void CreateCustomersAndOrders() {
    CreateTable("Cust",
                {test::Field("id", kFieldInteger), test::Field("name", kFieldString, 20),
                 test::Field("region", kFieldString, 4), test::Field("active", kFieldBoolean)},
                {test::Index("", {1}, true)});
    Append("Cust", {{{1}, {0, "Adams"}, {0, "ON"}, {1}},
                    {{2}, {0, "Baker"}, {0, "BC"}, {0}},
                    {{3}, {0, "Clark"}, {0, "ON"}, {1}},
                    {{4}, {0, "Dunn"}, {}, {1}}});
    CreateTable("Ord",
                {test::Field("id", kFieldInteger), test::Field("cust", kFieldInteger),
                 test::Field("qty", kFieldInteger)},
                {test::Index("", {1}, true), test::Index("ByCust", {2})});
    Append("Ord",
           {{{1}, {1}, {2}}, {{2}, {1}, {3}}, {{3}, {2}, {1}}, {{4}, {3}, {5}}, {{5}, {9}, {1}}});
  }

  // Prepares the text on a new statement kept until the test ends.
  TQueryStatement& NewStatement(const std::string& sql, bool live = false) {
    auto statement = std::make_unique<TQueryStatement>(directory_);
    TQueryStatement& st = *statement;
    statements_.push_back(std::move(statement));
    st.RequestLive = live;
    st.Prepare(sql);
    return st;
  }

  // A statement of the test's own: freed when dropped, so that it holds
  // the table open no longer than needed.
  std::unique_ptr<TQueryStatement> Prepared(const std::string& sql) {
    auto st = std::make_unique<TQueryStatement>(directory_);
    st->Prepare(sql);
    return st;
  }

  void Exec(const std::string& sql) {
    const auto error = CatchEngineError([&] {
      auto st = Prepared(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      st->Execute({}, result, plan);
    });
    ASSERT_FALSE(error) << sql << ": " << error->what;
  }

  // Every row of the cursor from its start, fields joined by blanks; NULL
  // as "NULL", floats in the shortest general form.
  static std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    std::vector<uint8_t> value(4096);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == kReadOK) {
      std::string row;
      for (int f = 1; f <= cursor.GetFieldCount(); ++f) {
        const TFieldDescriptor& d = cursor.GetFieldDesc(f);
        if (d.Hidden != 0) continue;
        bool is_null = true;
        std::fill(value.begin(), value.end(), 0);
        cursor.GetField(f, record.data(), is_null, value.data());
        if (!row.empty()) row += ' ';
        if (is_null) {
          row += "NULL";
        } else if (d.DataType == kFieldString) {
          row += reinterpret_cast<const char*>(value.data());
        } else if (d.DataType == kFieldBoolean) {
          int16_t b = 0;
          std::memcpy(&b, value.data(), 2);
          row += b != 0 ? "T" : "F";
        } else if (d.DataType == kFieldFloat) {
          double x = 0;
          std::memcpy(&x, value.data(), 8);
          char text[32];
          std::snprintf(text, sizeof(text), "%g", x);
          row += text;
        } else if (d.DataType == kFieldLargeInt) {
          int64_t n = 0;
          std::memcpy(&n, value.data(), 8);
          row += std::to_string(n);
        } else {
          int32_t n = 0;
          std::memcpy(&n, value.data(), 4);
          row += std::to_string(n);
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Runs a prepared statement with the parameters bound: its rows, or
  // "error: " and the error's text.
  static std::vector<std::string> RunBound(TQueryStatement& st, const BoundParams& params) {
    std::vector<std::string> rows;
    const auto error = test::CatchEngineError([&] {
      TDataCursor* result = nullptr;
      std::string plan;
      st.Execute(params.Options(), result, plan);
      if (result != nullptr) rows = Rows(*result);
    });
    if (error) return {"error: " + error->what};
    return rows;
  }

  // The rows, or the error's text.
  std::vector<std::string> Run(const std::string& sql) {
    std::vector<std::string> rows{"(no result)"};
    const auto error = test::CatchEngineError([&] {
      TQueryStatement& st = NewStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      EXPECT_TRUE(st.Execute({}, result, plan));
      if (result != nullptr) rows = Rows(*result);
    });
    if (error) return {error->what};
    return rows;
  }
};

}  // namespace kt7::test
