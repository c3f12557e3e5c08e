// The engine's built-in buffer compression: one zlib stream per buffer. The
// network protocol, backups and the server configuration file use it through
// TDataEngine::CompressBuffer and TDataEngine::DecompressBuffer, which call
// the host's hook instead when one is set and turn failures into engine errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt7 {

// The largest buffer a decompression yields unless told otherwise: the int32
// limit of frames and BLOB buffers.
inline constexpr size_t kDefaultMaxDecompressedSize = 2147483647;

// Compresses `in_length` bytes at `level` (0 none, 1 fastest .. 9 best) into
// `out` as one zlib stream; `out` is resized to the stream's length. False on
// any failure (an invalid level included); `out` is then unspecified.
bool ZlibCompressBuffer(const void* in, size_t in_length, int level, std::vector<uint8_t>& out);

// Inflates one zlib stream into `out`, resized to the data's length; bytes
// after the end of the stream are ignored. False for anything that is not a
// whole zlib stream, and for data longer than `max_out` bytes, which is never
// allocated beyond that bound.
bool ZlibDecompressBuffer(const void* in, size_t in_length, size_t max_out,
                          std::vector<uint8_t>& out);

}  // namespace kt7
