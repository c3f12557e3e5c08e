// Integer statement parameters laid out as the components lay them out:
// descriptors over one value area (a null flag byte, then the value).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/field_descriptor.h"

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
  TStatementExecuteOptions Options() const {
    TStatementExecuteOptions o;
    o.ParamCount = static_cast<int32_t>(descriptors.size());
    o.ParamDescriptors = descriptors.data();
    o.ParamValues = values;
    return o;
  }
};

}  // namespace kt7
