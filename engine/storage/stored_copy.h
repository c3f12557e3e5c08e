// Stored copies: a file's bytes kept inside another file (a backup) or in a
// file of its own (table maintenance), either as they are or compressed in
// 64 KB pieces. Writing, reading and skipping one stored copy.
//
// Stored copy of a file of S bytes (little-endian):
//   uncompressed (level 0)   the S bytes as they are
//   compressed (level 1..9)
//     offset  size  content
//          0    16  MD5 digest of the text "MOVARI_COMP"
//         16     1  the compression level
//         17   ...  per piece of the file (every piece 65,536 bytes but the
//                   last; an empty file has none):
//                     4  uint32 L, 1..131,072
//                     L  the piece compressed at the level (the engine's
//                        compression hook, zlib by default)
// A reader tells the forms apart by the first 16 bytes; a piece must
// decompress to at most 65,536 bytes.
//
// Every routine holds the operation section of its files for its whole run
// and raises engine errors: 9217 reading (a short, oversized or damaged
// stored copy names the file it was read from), 9218 writing, 15001 / 15002
// for compression.
//
// Threads: any thread; the files' sections serialise users in the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/storage/engine_file.h"

namespace kt7 {

class TDataEngine;

// Percent done of one stored copy: 0 first, 100 last, and between them each
// time the figure has grown by at least the step.
using TCopyProgress = std::function<void(int percent)>;

inline constexpr int32_t kStoredPieceSize = 65536;
inline constexpr int32_t kMaxStoredPieceBytes = 131072;

// Creates the file `new_file_name` (replacing one; in the source's registry
// and memory kind) and writes a stored copy of `source` into it. 0, or the
// negated engine code of a failed creation; other failures raise.
int32_t CopyFileToNew(const TDataEngine& engine, TEngineFile& source,
                      std::string_view new_file_name, uint8_t level,
                      const TCopyProgress& progress = {}, int step = 0);

// Writes a stored copy of the whole of `source` into `target` at the target's
// current position. Returns the number of bytes stored, the size the source
// had when the copy began.
int64_t AppendFileToStream(const TDataEngine& engine, TEngineFile& source, uint8_t level,
                           TEngineFile& target, const TCopyProgress& progress = {}, int step = 0);

// Fills `target` from the file `named_file`, which holds one stored copy and
// nothing else; the target ends where the copy ends.
void CopyFileFromNamed(const TDataEngine& engine, TEngineFile& target, std::string_view named_file,
                       const TCopyProgress& progress = {}, int step = 0);

// Reads one stored copy of a file of `size` bytes from `source` at its
// current position into `target` from its start, and sets the target's end
// after those bytes. The source is left after the copy. A copy that holds
// fewer or more than `size` bytes raises 9217.
void ReadFileFromStream(const TDataEngine& engine, TEngineFile& target, TEngineFile& source,
                        int64_t size, const TCopyProgress& progress = {}, int step = 0);

// Moves `source` past one stored copy of a file of `size` bytes, checking
// its piece lengths against the end of the source (9217).
void SkipFileInStream(TEngineFile& source, int64_t size);

// ---- The same as operations of an engine file (`file`), compressed through
// the process's engine (Engine()); failures raise.

// CopyFileToNew; a failed creation raises its code naming the new file.
void CopyToNewFile(TEngineFile& file, std::string_view new_file_name, uint8_t level,
                   const TCopyProgress& progress = {}, int step = 0);
// CopyFileFromNamed into `file`.
void CopyFromNamedFile(TEngineFile& file, std::string_view named_file,
                       const TCopyProgress& progress = {}, int step = 0);
// AppendFileToStream of `file` into `target`.
void CopyToFile(TEngineFile& file, TEngineFile& target, uint8_t level,
                const TCopyProgress& progress = {}, int step = 0);
// ReadFileFromStream from `source` into `file`.
void CopyFromFile(TEngineFile& file, TEngineFile& source, int64_t size,
                  const TCopyProgress& progress = {}, int step = 0);
// SkipFileInStream.
void SkipStoredCopy(TEngineFile& source, int64_t size);

}  // namespace kt7
