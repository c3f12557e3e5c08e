// zlib compression of whole buffers for the engine's compression hooks.
//
// Relies on: zlib (the engine's one outside dependency).
// Must never: trust a compressed stream: its output is bounded by the
// caller's limit, and a damaged or truncated stream is a failure, not data.
#include "engine/core/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kt7 {
namespace {

// zlib counts available bytes in 32 bits; larger buffers go in slices.
constexpr size_t kMaxSlice = std::numeric_limits<uInt>::max();

}  // namespace

bool ZlibCompressBuffer(const void* in, size_t in_length, int level, std::vector<uint8_t>& out) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return false;
  out.resize(deflateBound(&stream, in_length));
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  stream.next_out = out.data();
  size_t in_left = in_length;
  size_t out_left = out.size();
  int result = Z_OK;
  while (result == Z_OK) {
    const size_t in_slice = std::min(in_left, kMaxSlice);
    const size_t out_slice = std::min(out_left, kMaxSlice);
    stream.avail_in = static_cast<uInt>(in_slice);
    stream.avail_out = static_cast<uInt>(out_slice);
    result = deflate(&stream, in_left == in_slice ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_slice - stream.avail_in;
    out_left -= out_slice - stream.avail_out;
    // deflateBound leaves room for the whole stream, so running out of space
    // without finishing means something is wrong.
    if (result == Z_BUF_ERROR || (result == Z_OK && out_left == 0)) result = Z_STREAM_ERROR;
  }
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return false;
  out.resize(out.size() - out_left);
  return true;
}

bool ZlibDecompressBuffer(const void* in, size_t in_length, size_t max_out,
                          std::vector<uint8_t>& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  // One byte beyond the limit tells an over-long stream from one that fills
  // the limit exactly.
  const size_t capacity_limit =
      max_out < std::numeric_limits<size_t>::max() ? max_out + 1 : max_out;
  size_t capacity = std::min(capacity_limit, std::max<size_t>(in_length * 4, 4096));
  out.resize(capacity);
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  size_t in_left = in_length;
  size_t produced = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (produced == capacity) {
      if (capacity == capacity_limit) break;
      capacity = capacity <= capacity_limit / 2 ? capacity * 2 : capacity_limit;
      out.resize(capacity);
    }
    const size_t in_slice = std::min(in_left, kMaxSlice);
    const size_t out_slice = std::min(capacity - produced, kMaxSlice);
    stream.avail_in = static_cast<uInt>(in_slice);
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(out_slice);
    result = inflate(&stream, Z_NO_FLUSH);
    in_left -= in_slice - stream.avail_in;
    produced += out_slice - stream.avail_out;
    // No progress with the input used up: the stream is truncated.
    if (result == Z_BUF_ERROR || (result == Z_OK && in_left == 0 && stream.avail_out != 0))
      result = Z_DATA_ERROR;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END || produced > max_out) return false;
  out.resize(produced);
  return true;
}

}  // namespace kt7
