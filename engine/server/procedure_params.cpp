// Server procedure parameters between the wire and the procedure hook:
// the buffer layout is in procedure_params.h. Every count, offset and
// length is checked against what is there before it sizes or places
// anything.
#include "engine/server/procedure_params.h"

#include <algorithm>
#include <cstring>

namespace kt7 {
namespace {

constexpr size_t kCountSize = 2;
constexpr size_t kBlobValueSize = 9;  // null flag, int32 length, int32 data number
constexpr size_t kBlobLengthOffset = 1;
constexpr size_t kBlobNumberOffset = 5;

bool IsBlob(const TFieldDescriptor& d) {
  return d.DataType == kFieldBlob;
}

// The area ends at the furthest end of a value, not at the sum of sizes, so descriptors may come
// in any order and leave gaps. A value at offset 0 with DataSize 4 ends at 5 and a blob value at
// offset 5 ends at 14: the area is 14 bytes. No descriptors give 0.
size_t ValueAreaSize(std::span<const TFieldDescriptor> descriptors) {
  size_t size = 0;
  for (const TFieldDescriptor& d : descriptors)
    size = std::max(size, static_cast<size_t>(d.Offset) + ProcedureValueSize(d));
  return size;
}

}  // namespace

// The extra byte of a plain value is its null flag; a blob's DataSize plays no part here.
size_t ProcedureValueSize(const TFieldDescriptor& descriptor) {
  return IsBlob(descriptor) ? kBlobValueSize : static_cast<size_t>(descriptor.DataSize) + 1;
}

// Writes count, descriptors and value area, then appends the blob bytes in descriptor order. Each
// value must already have its full size, null flag included. On false, out may hold an unfinished
// buffer and must not be used.
bool BuildProcedureParams(std::span<const TFieldDescriptor> descriptors,
                          std::span<const std::string_view> values,
                          std::span<const std::string_view> blobs, std::vector<uint8_t>& out) {
  out.clear();
  const size_t count = descriptors.size();
  if (count > static_cast<size_t>(kMaxProcedureParams) || values.size() != count) return false;
  const size_t area = ValueAreaSize(descriptors);
  const size_t head = kCountSize + count * kFieldDescriptorSize;
  size_t blob_bytes = 0;
  for (std::string_view blob : blobs) blob_bytes += blob.size();
  // Zeroes also fill gaps between the values.
  out.assign(head + area, 0);
  const auto n = static_cast<int16_t>(count);
  std::memcpy(out.data(), &n, sizeof n);
  if (count > 0)
    std::memcpy(out.data() + kCountSize, descriptors.data(), count * kFieldDescriptorSize);
  out.reserve(out.size() + blob_bytes);
  size_t blob = 0;
  for (size_t i = 0; i < count; ++i) {
    const TFieldDescriptor& d = descriptors[i];
    if (values[i].size() != ProcedureValueSize(d)) return false;
    uint8_t* value = out.data() + head + d.Offset;
    std::memcpy(value, values[i].data(), values[i].size());
    if (!IsBlob(d)) continue;
    uint32_t length = 0;
    std::memcpy(&length, value + kBlobLengthOffset, sizeof length);
    // Each blob value uses up one entry of blobs, even at length 0, and its stated length must
    // equal that entry's size, because the parser finds the next blob by adding up these lengths.
    if (blob >= blobs.size() || blobs[blob].size() != length) return false;
    const auto number = static_cast<uint32_t>(blob);
    // Overwrites the caller's data number with the blob's zero-based place.
    std::memcpy(value + kBlobNumberOffset, &number, sizeof number);
    out.insert(out.end(), blobs[blob].begin(), blobs[blob].end());
    ++blob;
  }
  // Blobs that no value claimed make the call fail.
  return blob == blobs.size();
}

// Reads back what BuildProcedureParams writes. An empty buffer is valid and means no parameters.
// On false, the view may be partly filled.
bool ParseProcedureParams(std::span<const uint8_t> params, TProcedureParamsView& view) {
  view = {};
  if (params.empty()) return true;
  if (params.size() < kCountSize) return false;
  int16_t n = 0;
  std::memcpy(&n, params.data(), sizeof n);
  if (n < 0 || n > kMaxProcedureParams) return false;
  const size_t count = static_cast<size_t>(n);
  const size_t head = kCountSize + count * kFieldDescriptorSize;
  // Checked before the resize and copy, so the descriptors are known to be present.
  if (params.size() < head) return false;
  view.descriptors.resize(count);
  if (count > 0)
    std::memcpy(view.descriptors.data(), params.data() + kCountSize, head - kCountSize);
  const size_t area = ValueAreaSize(view.descriptors);
  if (params.size() - head < area) return false;
  const auto* base = reinterpret_cast<const char*>(params.data());
  size_t next = head + area;
  for (const TFieldDescriptor& d : view.descriptors) {
    const char* value = base + head + d.Offset;
    view.values.emplace_back(value, ProcedureValueSize(d));
    if (!IsBlob(d)) continue;
    uint32_t length = 0;
    std::memcpy(&length, value + kBlobLengthOffset, sizeof length);
    // next never passes the end of the buffer, so this subtraction cannot wrap, whereas next +
    // length might where size_t is 32 bits. The data number in the value is not read: order alone
    // pairs blobs with values.
    if (length > params.size() - next) return false;
    view.blobs.emplace_back(base + next, length);
    next += length;
  }
  // Bytes left over after the last blob make the buffer invalid.
  return next == params.size();
}

}  // namespace kt7
