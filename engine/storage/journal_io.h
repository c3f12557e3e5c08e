// What the journals (commit_journal.h, redo_journal.h, group_journal.h) do
// alike: their records' checksum, their random salts, a path's folder, and
// reads and writes of whole stretches of a table file or a journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/engine_file.h"
#include "engine/support/os_layer.h"

namespace kt7::journal_io {

// A 64-bit multiply-rotate hash, a word at a time: it tells a whole record
// from one cut short or left over from another journal.
uint64_t Checksum(const uint8_t* bytes, size_t count, uint64_t hash);

// A random 64-bit number of this thread's generator (seeded by time and
// process); NewSalt's is never 0.
uint64_t NewNonce();
uint64_t NewSalt();

// The folder part of an engine path, with its separator.
std::string FolderOf(std::string_view path);

[[noreturn]] void RaiseWriteError(const TEngineFile* file);

// Table bytes through the shared file object, past any journal or capture;
// the handle's position is left where it was.
bool ReadAt(TEngineFile& file, int64_t offset, uint8_t* bytes, int32_t count);
// As ReadAt, but the bytes the file holds there, fewer at its end: their
// count, or -1 when the read failed.
int32_t ReadUpTo(TEngineFile& file, int64_t offset, uint8_t* bytes, int32_t count);
bool WriteAt(TEngineFile& file, int64_t offset, const uint8_t* bytes, int32_t count);

// The whole of `count` bytes of a journal at `at`; false when short.
bool ReadLog(FileHandle log, int64_t at, uint8_t* out, size_t count);
bool WriteLog(FileHandle log, int64_t at, const uint8_t* bytes, size_t count);

}  // namespace kt7::journal_io
