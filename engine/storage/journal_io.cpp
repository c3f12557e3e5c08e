/*
 * Hashes stretches of bytes, draws random numbers and moves whole stretches to and from table
 * files and journals. Table transfers hold the shared file object's guard while they save the
 * position, seek, transfer and seek back. Journal transfers pass an explicit offset with each
 * chunk instead. A shortfall is returned as false or -1, not raised. Between calls only a
 * process-wide fork count and each thread's generator with its seeding marks are kept.
 */
#include "engine/storage/journal_io.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "engine/storage/base_file.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"

namespace kt7::journal_io {

// The length is mixed in at the end, so hashing a stretch in two chained calls gives another
// result than hashing it in one. For 45 bytes: one turn of four words, one single word, then 5
// bytes singly.
uint64_t Checksum(const uint8_t* bytes, size_t count, uint64_t hash) {
  const auto step = [&hash](const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
    // A product carries only upwards; the rotation brings high bits down so that they reach the
    // low ones in the next step.
    hash = (hash << 29) | (hash >> 35);
  };
  size_t i = 0;
  // Four words a turn: the same hash, with a quarter of the loop's tests.
  for (; i + 32 <= count; i += 32) {
    step(bytes + i);
    step(bytes + i + 8);
    step(bytes + i + 16);
    step(bytes + i + 24);
  }
  for (; i + 8 <= count; i += 8) step(bytes + i);
  for (; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash ^ count;
}

namespace {

// Moved in every forked child, before it runs on: a system call a nonce
// (asking the process's id) told the same only at that cost.
std::atomic<uint64_t> g_forks{1};

void CountFork() {
  g_forks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint64_t NewNonce() {
  // Seeded again in a forked child: it must not draw its parent's numbers
  // (names of group files, salts) as well.
  static const bool counting = ::pthread_atfork(nullptr, nullptr, &CountFork) == 0;
  thread_local uint64_t seeded_in = 0;
  thread_local pid_t seeded_for = 0;
  thread_local std::mt19937_64 random;
  const uint64_t forks = g_forks.load(std::memory_order_relaxed);
  // The fork count starts at 1 and seeded_in at 0, so a thread's first call seeds. If the fork
  // handler could not be registered, the process id is compared on every call instead.
  if (seeded_in != forks || !counting) {
    const pid_t now = ::getpid();
    if (seeded_in == forks && now == seeded_for) return random();
    seeded_in = forks;
    seeded_for = now;
    random.seed(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<uint64_t>(seeded_for) << 32));
  }
  return random();
}

uint64_t NewSalt() {
  uint64_t salt = 0;
  while (salt == 0) salt = NewNonce();
  return salt;
}

// Either separator counts, whichever comes last: "a\b/c.dat" gives "a\b/", and "c.dat" gives an
// empty string.
std::string FolderOf(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

void RaiseWriteError(const TEngineFile* file) {
  RaiseTableError(MOVARI_WRITEERR, file != nullptr ? file->GetFileName() : std::string());
}

bool ReadAt(TEngineFile& file, int64_t offset, uint8_t* bytes, int32_t count) {
  TBaseFile* object = file.FileObject();
  if (object == nullptr) return false;
  BaseFileGuard guard(*object);
  // A move by 0 from the current place only tells the position, which is put back below even when
  // the transfer fails.
  const int64_t position = object->Seek(file.Handle(), 1, 0);
  const bool ok = object->Seek(file.Handle(), 0, offset) == offset &&
                  object->Read(file.Handle(), bytes, count) == count;
  object->Seek(file.Handle(), 0, position);
  return ok;
}

int32_t ReadUpTo(TEngineFile& file, int64_t offset, uint8_t* bytes, int32_t count) {
  TBaseFile* object = file.FileObject();
  if (object == nullptr) return -1;
  BaseFileGuard guard(*object);
  const int64_t position = object->Seek(file.Handle(), 1, 0);
  int32_t got = -1;
  if (object->Seek(file.Handle(), 0, offset) == offset)
    got = object->Read(file.Handle(), bytes, count);
  object->Seek(file.Handle(), 0, position);
  // With 40 bytes left and 100 asked for, 40 is returned; a count outside 0 to `count` becomes -1.
  return got < 0 || got > count ? -1 : got;
}

bool WriteAt(TEngineFile& file, int64_t offset, const uint8_t* bytes, int32_t count) {
  TBaseFile* object = file.FileObject();
  if (object == nullptr) return false;
  BaseFileGuard guard(*object);
  const int64_t position = object->Seek(file.Handle(), 1, 0);
  const bool ok = object->Seek(file.Handle(), 0, offset) == offset &&
                  object->Write(file.Handle(), bytes, count) == count;
  object->Seek(file.Handle(), 0, position);
  return ok;
}

bool ReadLog(FileHandle log, int64_t at, uint8_t* out, size_t count) {
  for (size_t done = 0; done < count;) {
    // Capped at 2^30 so that the length fits an int32_t.
    const auto chunk = static_cast<int32_t>(std::min<size_t>(count - done, size_t{1} << 30));
    const int32_t got = ReadFileBytesAt(log, out + done, chunk, at + static_cast<int64_t>(done));
    // A short read goes on from where it stopped; only end of file or an error fails, with `out`
    // perhaps partly filled.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool WriteLog(FileHandle log, int64_t at, const uint8_t* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    const auto chunk = static_cast<int32_t>(std::min<size_t>(count - done, size_t{1} << 30));
    // Unlike in ReadLog, a short chunk fails at once, and earlier chunks stay written.
    if (WriteFileBytesAt(log, bytes + done, chunk, at + static_cast<int64_t>(done)) != chunk)
      return false;
    done += static_cast<size_t>(chunk);
  }
  return true;
}

}  // namespace kt7::journal_io
