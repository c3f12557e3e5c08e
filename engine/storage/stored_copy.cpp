// Stored copies (layout in stored_copy.h): the one place where a file's bytes
// are packed into, or unpacked from, a backup or a maintenance copy.
//
// Relies on: engine files (engine_file.h), which raise 9217 / 9218 naming
// their file on a failed or short transfer; the engine's compression (its
// hook when set, else zlib) and the MD5 digest for the tag.
// Must never: trust a length read from a stored copy before checking it
// against the piece limits and the end of the file it came from; let a
// decompressed piece grow past 65,536 bytes in memory; leave a target longer
// than the copy it was filled from.
#include "engine/storage/stored_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/compression.h"
#include "engine/core/data_engine.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

constexpr size_t kTagSize = kMD5DigestSize;

const TMD5Digest& CompressedTag() {
  static const TMD5Digest tag = MD5DigestOfString("MOVARI_COMP");
  return tag;
}

[[noreturn]] void RaiseReadError(const TEngineFile& file) {
  RaiseTableError(MOVARI_READERR, file.GetFileName());
}

// Reports 0 at once, then each time the percent has grown by the step, then
// 100 at the end.
class ProgressReporter {
 public:
  ProgressReporter(const TCopyProgress& progress, int step) : progress_(progress), step_(step) {
    if (progress_) progress_(0);
  }
  void Update(int64_t done, int64_t whole) {
    if (!progress_ || whole <= 0) return;
    const int percent = static_cast<int>(
        std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(whole)));
    if (percent - last_ >= step_) {
      last_ = percent;
      progress_(percent);
    }
  }
  void Finish() {
    if (progress_) progress_(100);
  }

 private:
  const TCopyProgress& progress_;
  int step_;
  int last_ = 0;
};

// Both operation sections for the whole run: the source's first.
class CopyGuards {
 public:
  CopyGuards(TEngineFile& source, TEngineFile* target) : source_(source), target_(target) {
    source_.Acquire();
    if (target_ != nullptr) target_->Acquire();
  }
  ~CopyGuards() {
    if (target_ != nullptr) target_->Release();
    source_.Release();
  }
  CopyGuards(const CopyGuards&) = delete;
  CopyGuards& operator=(const CopyGuards&) = delete;

 private:
  TEngineFile& source_;
  TEngineFile* target_;
};

uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLE32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A piece through the engine's hook when one is set, else through zlib bound
// to one piece, so that a forged piece never inflates beyond it.
void DecompressPiece(const TDataEngine& engine, const uint8_t* in, size_t length,
                     std::vector<uint8_t>& out) {
  if (engine.Hooks.OnDecompress) {
    engine.DecompressBuffer(in, length, out);
  } else if (!ZlibDecompressBuffer(in, length, kStoredPieceSize, out)) {
    out.clear();
    RaiseError(MOVARI_UNCOMPRESS);
  }
  if (out.size() > static_cast<size_t>(kStoredPieceSize)) {
    out.clear();
    RaiseError(MOVARI_UNCOMPRESS);
  }
}

int64_t CheckedSeek(TEngineFile& file, int origin, int64_t offset) {
  const int64_t position = file.Seek(origin, offset);
  if (position < 0) RaiseReadError(file);
  return position;
}

// Where a stored copy starts in the source: its form, and the positions of
// its first byte of content and of the source's end. The source is left at
// the content.
struct CopyStart {
  bool compressed;
  int64_t content;
  int64_t end;
};

CopyStart ReadCopyStart(TEngineFile& source) {
  CopyStart start{};
  const int64_t at = CheckedSeek(source, 1, 0);
  start.end = CheckedSeek(source, 2, 0);
  CheckedSeek(source, 0, at);
  uint8_t tag[kTagSize];
  const int32_t got = source.Read(tag, static_cast<int32_t>(kTagSize), true);
  if (got == static_cast<int32_t>(kTagSize) &&
      std::memcmp(tag, CompressedTag().data(), kTagSize) == 0) {
    uint8_t level;
    source.Read(&level, 1, false);
    start.compressed = true;
    start.content = at + static_cast<int64_t>(kTagSize) + 1;
  } else {
    CheckedSeek(source, 0, at);
    start.compressed = false;
    start.content = at;
  }
  return start;
}

// Reads one piece's length and checks it against the limits and the end of
// the source. 0 only when `allow_end` and the source ends here.
uint32_t ReadPieceLength(TEngineFile& source, int64_t& position, int64_t end, bool allow_end) {
  uint8_t bytes[4];
  const int32_t got = source.Read(bytes, 4, true);
  if (got == 0 && allow_end) return 0;
  if (got != 4) RaiseReadError(source);
  const uint32_t length = GetLE32(bytes);
  position += 4;
  if (length < 1 || length > static_cast<uint32_t>(kMaxStoredPieceBytes) ||
      static_cast<int64_t>(length) > end - position)
    RaiseReadError(source);
  return length;
}

// Reads one stored copy into the target. `size` < 0: the copy runs to the end
// of the source and its length is whatever it holds.
void ReadStoredCopy(const TDataEngine& engine, TEngineFile& target, TEngineFile& source,
                    int64_t size, const TCopyProgress& progress, int step) {
  CopyGuards guards(source, &target);
  ProgressReporter reporter(progress, step);
  const bool to_end = size < 0;
  const CopyStart start = ReadCopyStart(source);
  CheckedSeek(target, 0, 0);

  std::vector<uint8_t> buffer(kStoredPieceSize);
  int64_t total = 0;
  int64_t position = start.content;
  const int64_t available = start.end - start.content;
  // Progress follows the bytes written, or the source read when the size is
  // not known beforehand.
  auto report = [&] {
    if (to_end)
      reporter.Update(position - start.content, available);
    else
      reporter.Update(total, size);
  };

  if (start.compressed) {
    std::vector<uint8_t> packed;
    std::vector<uint8_t> piece;
    while (to_end || total < size) {
      const uint32_t length = ReadPieceLength(source, position, start.end, to_end);
      if (length == 0) break;
      packed.resize(length);
      source.Read(packed.data(), static_cast<int32_t>(length), false);
      position += length;
      DecompressPiece(engine, packed.data(), packed.size(), piece);
      if (!to_end && static_cast<int64_t>(piece.size()) > size - total) RaiseReadError(source);
      if (!piece.empty()) target.Write(piece.data(), static_cast<int32_t>(piece.size()));
      total += static_cast<int64_t>(piece.size());
      report();
    }
  } else {
    const int64_t length = to_end ? available : size;
    if (length > available) RaiseReadError(source);
    while (total < length) {
      const int32_t want = static_cast<int32_t>(
          std::min<int64_t>(length - total, static_cast<int64_t>(kStoredPieceSize)));
      source.Read(buffer.data(), want, false);
      target.Write(buffer.data(), want);
      total += want;
      position += want;
      report();
    }
  }
  // Whatever the target held beyond the copy is not part of it.
  target.Write(nullptr, 0);
  reporter.Finish();
}

}  // namespace

int64_t AppendFileToStream(const TDataEngine& engine, TEngineFile& source, uint8_t level,
                           TEngineFile& target, const TCopyProgress& progress, int step) {
  CopyGuards guards(source, &target);
  ProgressReporter reporter(progress, step);
  if (level > 0) {
    uint8_t head[kTagSize + 1];
    std::memcpy(head, CompressedTag().data(), kTagSize);
    head[kTagSize] = level;
    target.Write(head, static_cast<int32_t>(sizeof(head)));
  }
  const int64_t size = source.Seek(2, 0);
  if (size < 0) RaiseReadError(source);
  CheckedSeek(source, 0, 0);

  // Exactly `size` bytes, so the copy always matches the size recorded
  // beside it; a source that shrinks meanwhile fails the read.
  std::vector<uint8_t> buffer(kStoredPieceSize);
  std::vector<uint8_t> packed;
  int64_t total = 0;
  while (total < size) {
    const int32_t want = static_cast<int32_t>(
        std::min<int64_t>(size - total, static_cast<int64_t>(kStoredPieceSize)));
    source.Read(buffer.data(), want, false);
    if (level > 0) {
      engine.CompressBuffer(buffer.data(), static_cast<size_t>(want), level, packed);
      // A reader refuses longer pieces; a hook that makes one fails here.
      if (packed.empty() || packed.size() > static_cast<size_t>(kMaxStoredPieceBytes))
        RaiseError(MOVARI_COMPRESS);
      uint8_t length[4];
      PutLE32(length, static_cast<uint32_t>(packed.size()));
      target.Write(length, 4);
      target.Write(packed.data(), static_cast<int32_t>(packed.size()));
    } else {
      target.Write(buffer.data(), want);
    }
    total += want;
    reporter.Update(total, size);
  }
  reporter.Finish();
  return size;
}

int32_t CopyFileToNew(const TDataEngine& engine, TEngineFile& source,
                      std::string_view new_file_name, uint8_t level, const TCopyProgress& progress,
                      int step) {
  TEngineFile target(new_file_name, source.InMemory, &source.Registry());
  try {
    target.CreateFile();
  } catch (const EMOVARIEngineError& e) {
    return -static_cast<int32_t>(e.ErrorCode);
  }
  try {
    AppendFileToStream(engine, source, level, target, progress, step);
  } catch (...) {
    // A half-written copy must not pass for a whole one.
    target.Close();
    try {
      target.Delete();
    } catch (...) {
    }
    throw;
  }
  target.Close();
  return 0;
}

void CopyFileFromNamed(const TDataEngine& engine, TEngineFile& target, std::string_view named_file,
                       const TCopyProgress& progress, int step) {
  TEngineFile source(named_file, target.InMemory, &target.Registry());
  source.ReadOnly = true;
  source.Open();
  ReadStoredCopy(engine, target, source, -1, progress, step);
}

void ReadFileFromStream(const TDataEngine& engine, TEngineFile& target, TEngineFile& source,
                        int64_t size, const TCopyProgress& progress, int step) {
  if (size < 0) RaiseReadError(source);
  ReadStoredCopy(engine, target, source, size, progress, step);
}

void SkipFileInStream(TEngineFile& source, int64_t size) {
  if (size < 0) RaiseReadError(source);
  CopyGuards guards(source, nullptr);
  const CopyStart start = ReadCopyStart(source);
  if (!start.compressed) {
    if (size > start.end - start.content) RaiseReadError(source);
    CheckedSeek(source, 0, start.content + size);
    return;
  }
  // Every piece holds 65,536 bytes but the last, so the count follows from
  // the size; the pieces themselves need not be unpacked to be passed.
  int64_t position = start.content;
  for (int64_t pieces = (size + kStoredPieceSize - 1) / kStoredPieceSize; pieces > 0; --pieces) {
    const uint32_t length = ReadPieceLength(source, position, start.end, false);
    position += length;
    CheckedSeek(source, 0, position);
  }
}

// ---- Engine file operations

void CopyToNewFile(TEngineFile& file, std::string_view new_file_name, uint8_t level,
                   const TCopyProgress& progress, int step) {
  const int32_t result = CopyFileToNew(Engine(), file, new_file_name, level, progress, step);
  if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), std::string(new_file_name));
}

void CopyFromNamedFile(TEngineFile& file, std::string_view named_file,
                       const TCopyProgress& progress, int step) {
  CopyFileFromNamed(Engine(), file, named_file, progress, step);
}

void CopyToFile(TEngineFile& file, TEngineFile& target, uint8_t level,
                const TCopyProgress& progress, int step) {
  AppendFileToStream(Engine(), file, level, target, progress, step);
}

void CopyFromFile(TEngineFile& file, TEngineFile& source, int64_t size,
                  const TCopyProgress& progress, int step) {
  ReadFileFromStream(Engine(), file, source, size, progress, step);
}

void SkipStoredCopy(TEngineFile& source, int64_t size) {
  SkipFileInStream(source, size);
}

}  // namespace kt7
