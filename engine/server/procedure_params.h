// The parameters of a server procedure as the engine's procedure hook
// (TEngineHooks::OnServerProcedure) receives them and hands its results
// back: one byte buffer, laid out as
//
//   offset       size     content
//   0            2        int16 count n, 0 to 1,023
//   2            768 x n  parameter descriptors (the field descriptor layout;
//                         DataType, DataSize and Offset place the values)
//   2 + 768n     V        value buffer: at each descriptor's Offset a null
//                         flag and the value, DataSize + 1 bytes; a BLOB
//                         parameter's 9 bytes are the null flag, its int32
//                         length and the int32 number of its data below
//   2 + 768n + V          the BLOB parameters' data, in parameter order
//
// V is the largest Offset + value size of the descriptors. A buffer with
// no parameters is the int16 0 alone (or empty).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/support/field_descriptor.h"

namespace kt7 {

inline constexpr int kMaxProcedureParams = 1023;

// The bytes a parameter's value takes in the value buffer.
size_t ProcedureValueSize(const TFieldDescriptor& descriptor);

// Builds the buffer: descriptors, the value items (one per parameter, each
// exactly its value size) and the BLOB data (one per BLOB parameter, each
// exactly its stated length). False when a count or size does not fit.
bool BuildProcedureParams(std::span<const TFieldDescriptor> descriptors,
                          std::span<const std::string_view> values,
                          std::span<const std::string_view> blobs, std::vector<uint8_t>& out);

// The parts of a buffer, pointing into it. False when the buffer is not
// laid out as above (a count, offset or length outside it).
struct TProcedureParamsView {
  std::vector<TFieldDescriptor> descriptors;
  std::vector<std::string_view> values;  // one per parameter
  std::vector<std::string_view> blobs;   // one per BLOB parameter
};
bool ParseProcedureParams(std::span<const uint8_t> params, TProcedureParamsView& view);

}  // namespace kt7
