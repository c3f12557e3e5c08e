// Integer statement parameters laid out as the components lay them out:
// descriptors over one value area (a null flag byte, then the value).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/sql/expression_test_support.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_differential_support.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {

struct IntParams {
  std::vector<TFieldDescriptor> descriptors;
  std::vector<uint8_t> values;
  void Add(int32_t value) {
    TFieldDescriptor d{};
    d.FieldNumber = static_cast<int16_t>(descriptors.size() + 1);
    d.DataType = kFieldInteger;
    d.DataSize = 4;
    d.Offset = static_cast<uint16_t>(values.size());
    descriptors.push_back(d);
    values.push_back(1);
    values.resize(values.size() + 4);
    std::memcpy(values.data() + values.size() - 4, &value, 4);
  }
  // A NULL integer: the flag byte clear, the value bytes left as they are.
  void AddNull() {
    Add(0x5A5A5A5A);
    values[descriptors.back().Offset] = 0;
  }
  TStatementExecuteOptions Options() const {
    TStatementExecuteOptions o;
    o.ParamCount = static_cast<int32_t>(descriptors.size());
    o.ParamDescriptors = descriptors.data();
    o.ParamValues = values;
    return o;
  }
};

// Executes a prepared statement with these integer parameters and reads its
// visible rows; an engine error fails the test and gives no rows.
inline std::vector<test::Row> ExecutedRows(TQueryStatement& st,
                                           std::initializer_list<int32_t> values) {
  IntParams params;
  for (const int32_t value : values) params.Add(value);
  std::vector<test::Row> rows;
  const auto error = test::CatchEngineError([&] {
    TDataCursor* result = nullptr;
    std::string plan;
    st.Execute(params.Options(), result, plan);
    std::vector<bool> varying;
    if (result != nullptr) rows = test::CursorRows(*result, varying);
  });
  EXPECT_FALSE(error) << error->what;
  return rows;
}

}  // namespace kt7
