// Frames, items and the socket transfer of the network protocol (see the
// header for the frame layout).
//
// Relies on: the engine object for the signature digest, the cipher and the
// compression services; POSIX sockets and poll.
// Must never: trust a peer's length before it is checked against what
// arrived and the frame cap, or let an item run past the payload.
#include "engine/core/remote_protocol.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "engine/core/compression.h"
#include "engine/core/data_engine.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

// The limit counts bytes. WriteText cuts a longer text to it, while ReadText refuses one.
constexpr size_t kMaxItemText = 255;

struct RequestNameEntry {
  uint16_t code;
  std::string_view name;
};

// RequestName scans this from the front and returns the first match, so each code should appear
// once. The order has no effect on the result.
constexpr RequestNameEntry kRequestNames[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
};

// Low byte first whatever the host's byte order, so 0x0102 is stored as 02 01.
void PutUint16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutUint32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before the shift. Without that, p[3] would be promoted
// to int, and a value of 0x80 or more would shift into the sign bit.
uint32_t GetUint32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Adding 7 and clearing the low three bits gives the next multiple of 8: 37 becomes 44, then 40,
// and 40 stays 40.
size_t RoundUp8(size_t n) {
  return (n + 7) & ~static_cast<size_t>(7);
}

// With a step of 65,536, a need of 65,537 gives 131,072. Zero stays zero, which is why Prepare
// asks for at least one byte.
size_t RoundUpStep(size_t n) {
  return (n + kNetworkBufferStep - 1) / kNetworkBufferStep * kNetworkBufferStep;
}

// A malformed item raises the same error as a payload that fails to decompress, so callers meet
// one error for an unreadable payload.
[[noreturn]] void RaiseItemError() {
  RaiseError(MOVARI_UNCOMPRESS);
}

// Back to one step: a frame buffer keeps its first 65,536 bytes, a scratch
// buffer above that goes.
void ShrinkBuffers(std::vector<uint8_t>& buffer, std::vector<uint8_t>& scratch) {
  // resize alone would keep the allocation, hence the shrink_to_fit. Bytes past the first step are
  // lost while the owner's lengths and positions stay as they were, so this belongs between
  // frames, before the next Begin or Prepare.
  if (buffer.size() > kNetworkBufferStep) {
    buffer.resize(kNetworkBufferStep);
    buffer.shrink_to_fit();
  }
  if (scratch.capacity() > kNetworkBufferStep) {
    scratch.clear();
    scratch.shrink_to_fit();
  }
}

// Hashed once, on the first call; the language makes the initialization of a local static safe
// when several threads arrive together.
const TMD5Digest& FixedFrameDigest() {
  static const TMD5Digest digest = MD5DigestOfString(kFixedFrameSignature);
  return digest;
}

// Enciphers or deciphers the region of a frame: from byte 20, whole blocks.
void CipherFrame(const TDataEngine& engine, TCipherContext& cipher, uint8_t* frame, size_t total,
                 bool encrypt) {
  // The first 20 bytes stay readable because ReceiveFrame needs the digest and the total length
  // before anything is deciphered. For a total of 32 the region is 12 / 8 * 8 = 8 bytes, from 20
  // to 27. Sender and receiver must derive the same region from the total.
  if (total <= 20) return;
  const size_t length = (total - 20) / 8 * 8;
  if (encrypt)
    engine.EncryptBuffer(cipher, frame + 20, length);
  else
    engine.DecryptBuffer(cipher, frame + 20, length);
}

// The share of `total` that `done` is, in percent.
int Percent(size_t done, size_t total) {
  // Widened to 64 bits so that the multiplication by 100 cannot overflow a 32-bit size. The
  // division rounds down, so a part below the total never shows as 100: 999 of 1000 gives 99.
  return total == 0 ? 100 : static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
}

}  // namespace

// The view refers to a string literal, so it stays valid for the life of the program. An unknown
// code gives an empty view, not an error.
std::string_view RequestName(uint16_t code) {
  for (const auto& entry : kRequestNames)
    if (entry.code == code) return entry.name;
  return {};
}

// Codes are judged in two ways: the listed ones one by one, the table and index block by its
// range. A request added outside that range counts as unchanging until it is listed here.
bool RequestChangesStoredData(uint16_t code) {
  switch (code) {
    case REQUEST_DELALLMEMTABLES:
    case REQUEST_STARTTRANS:
    case REQUEST_COMMITTRANS:
    case REQUEST_ROLLBACKTRANS:
    case REQUEST_BACKUP:
    case REQUEST_RESTORE:
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_EXECUTESTMT:
    case REQUEST_SAVERESULT:
    case REQUEST_PROCEDURE:
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK:
    case REQUEST_DELETERECORDBLOCK:
      return true;
    // The range test depends on the numeric order of the codes. By the name table it spans 470 to
    // 630, with 570 and 590 taken out because they write data elsewhere. A new code numbered
    // inside the span counts as a change without further work here.
    default:
      // Table and index definitions, maintenance, imports and stream loads.
      return code >= REQUEST_CREATETABLE && code <= REQUEST_DELETEALLINDEXES &&
             code != REQUEST_EXPORTTABLE && code != REQUEST_SAVETOSTREAM;
  }
}

// Separate from RequestChangesStoredData: these requests alter what the session holds, such as
// open cursors, locks, filters and statements. Of the block reads, the next and prior ones count,
// while the first, last, absolute and bookmark ones fall through to false.
bool RequestChangesSessionState(uint16_t code) {
  switch (code) {
    case REQUEST_OPENDATADIR:
    case REQUEST_CLOSEDATADIR:
    case REQUEST_CREATECURSOR:
    case REQUEST_OPENCURSOR:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    // Done once, it leaves the cursor on another index: the position the
    // client sends again is a key of the index it left.
    case REQUEST_SETINDEXNAME:
    case REQUEST_LOCKTABLE:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_OPENBLOB:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER:
    case REQUEST_DROPFILTER:
    case REQUEST_CREATESTMT:
    case REQUEST_PREPARESTMT:
    case REQUEST_FREESTMT:
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
      return true;
    default:
      return false;
  }
}

// Small payloads gain little from compression, so the asked level is lowered for peers that know
// the thresholds. With level 6 asked, 16 bytes give 0, 17 to 1024 give 1, and 1025 give 6. An
// older peer gets the asked level at every length, and an asked level of 0 stays 0.
uint8_t FrameCompressionLevel(size_t payload_length, uint8_t asked, int64_t peer_version) {
  if (peer_version >= kVersionCompressionThresholds && asked != 0) {
    if (payload_length <= 16) return 0;
    if (payload_length <= 1024) return 1;
  }
  return asked;
}

// ---- TFrameWriter

TFrameWriter::TFrameWriter() {
  buffer_.resize(kNetworkBufferStep);
}

// Grows in whole steps and does not shrink. Bytes already written survive, but the storage may
// move, so a pointer into the buffer must be fetched again after this call.
void TFrameWriter::Reserve(size_t needed) {
  if (needed > buffer_.size()) buffer_.resize(RoundUpStep(needed));
}

// Leaves room for the header, which Pack can fill only once the payload is final. Call it before
// the first item of each frame; otherwise new items follow those of the last one.
void TFrameWriter::Begin() {
  length_ = kFrameHeaderSize;
  frame_length_ = 0;
}

// An item is a 4-byte length followed by its bytes, so a 2-byte value takes 6 bytes. The data must
// not lie in this writer's own buffer, because Reserve may move that before the copy.
void TFrameWriter::WriteParam(const void* data, size_t length) {
  Reserve(length_ + 4 + length);
  PutUint32(buffer_.data() + length_, static_cast<uint32_t>(length));
  // An empty item is just its length. The test also keeps a null pointer, allowed with length 0,
  // away from memcpy.
  if (length > 0) std::memcpy(buffer_.data() + length_ + 4, data, length);
  length_ += 4 + length;
}

void TFrameWriter::WriteInt16(int16_t value) {
  uint8_t bytes[2];
  PutUint16(bytes, static_cast<uint16_t>(value));
  WriteParam(bytes, sizeof bytes);
}

void TFrameWriter::WriteInt32(int32_t value) {
  uint8_t bytes[4];
  PutUint32(bytes, static_cast<uint32_t>(value));
  WriteParam(bytes, sizeof bytes);
}

void TFrameWriter::WriteInt64(int64_t value) {
  uint8_t bytes[8];
  // The conversion to unsigned comes before the shift, so a negative value goes out as its two's
  // complement bytes: -2 becomes FE followed by seven FF.
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  WriteParam(bytes, sizeof bytes);
}

void TFrameWriter::WriteText(std::string_view text) {
  // The cut is made at 255 bytes, not characters, so it can split a multi-byte character. Without
  // it, ReadText on the other end would refuse the item.
  text = text.substr(0, kMaxItemText);
  WriteParam(text.data(), text.size());
}

// The order matters: compress, pad, write the header, keep a copy of it, then encipher. Each step
// needs the final bytes or lengths of the one before. The buffer is changed in place, so another
// Pack needs Begin and the items written again.
void TFrameWriter::Pack(const TDataEngine& engine, uint16_t code, uint8_t asked_level,
                        int64_t peer_version, TCipherContext* cipher) {
  const size_t payload = PayloadLength();
  const uint8_t used = FrameCompressionLevel(payload, asked_level, peer_version);
  size_t carried = payload;
  if (used > 0) {
    engine.CompressBuffer(buffer_.data() + kFrameHeaderSize, payload, used, scratch_);
    carried = scratch_.size();
    // Data that does not compress can come out longer than it went in, so the room is checked
    // again before copying back.
    Reserve(kFrameHeaderSize + carried);
    std::memcpy(buffer_.data() + kFrameHeaderSize, scratch_.data(), carried);
    length_ = kFrameHeaderSize + carried;
  }
  // The padding is counted in the total but not in the carried length. Header and payload of 37
  // bytes make a 40-byte frame with three zeros at its end.
  const size_t total = RoundUp8(kFrameHeaderSize + carried);
  Reserve(total);
  // Padding carries no meaning; zeros keep frames reproducible.
  std::memset(buffer_.data() + kFrameHeaderSize + carried, 0, total - kFrameHeaderSize - carried);
  // Taken after the last Reserve, since an earlier pointer could refer to storage that has been
  // given up.
  uint8_t* header = buffer_.data();
  std::memcpy(header, engine.EngineSignatureDigest().data(), kMD5DigestSize);
  PutUint32(header + 16, static_cast<uint32_t>(total));
  // Records both the level used and the level asked, because FrameCompressionLevel may have
  // lowered the latter.
  header[20] = CompressionByte(used, asked_level);
  PutUint16(header + 21, code);
  // This is the length after compression and without padding. Unpack relies on it to find where
  // the real bytes end.
  PutUint32(header + 23, static_cast<uint32_t>(carried));
  // Copied before enciphering, which overwrites the header from byte 20 on.
  std::memcpy(last_header_.data(), header, kFrameHeaderSize);
  frame_length_ = total;
  if (cipher != nullptr) CipherFrame(engine, *cipher, buffer_.data(), total, true);
}

void TFrameWriter::Wipe() {
  std::fill(buffer_.begin(), buffer_.begin() + std::max(length_, frame_length_), 0);
  std::fill(scratch_.begin(), scratch_.end(), 0);
}

void TFrameWriter::Shrink() {
  ShrinkBuffers(buffer_, scratch_);
}

// ---- TFrameReader

// Nothing is allocated until a frame arrives: every local cursor holds a
// reader it never uses, and a company's creation opens hundreds of them.
TFrameReader::TFrameReader() = default;

// Hands out room for a whole frame that the caller then fills. The position and the end both sit
// behind the header, so no item can be read until Unpack has accepted the frame.
uint8_t* TFrameReader::Prepare(size_t total) {
  if (total > buffer_.size() || buffer_.empty())
    buffer_.resize(RoundUpStep(std::max<size_t>(total, 1)));
  frame_length_ = total;
  position_ = end_ = kFrameHeaderSize;
  return buffer_.data();
}

// Reports failure in two ways: false when the lengths do not fit the frame, an engine error when
// decompression fails. Deciphering happens in place, so a frame cannot be unpacked a second time.
bool TFrameReader::Unpack(const TDataEngine& engine, TCipherContext* cipher, size_t max_payload) {
  if (frame_length_ < kFrameHeaderSize) return false;
  uint8_t* frame = buffer_.data();
  if (cipher != nullptr) CipherFrame(engine, *cipher, frame, frame_length_, false);
  compression_byte_ = frame[20];
  code_ = static_cast<uint16_t>(frame[21] | frame[22] << 8);
  const size_t carried = GetUint32(frame + 23);
  // The earlier size check keeps the subtraction from wrapping. Without this test a carried length
  // beyond the frame would expose bytes left in the buffer by an earlier, longer frame.
  if (carried > frame_length_ - kFrameHeaderSize) return false;
  size_t payload = carried;
  if (FrameCompressed(compression_byte_)) {
    bool done = false;
    try {
      // A hook's output passes two limits, the engine's own inside DecompressBuffer and then the
      // caller's here. The built-in routine is handed max_payload directly. A payload that was not
      // compressed is bounded by the frame length instead.
      if (engine.Hooks.OnDecompress) {
        engine.DecompressBuffer(frame + kFrameHeaderSize, carried, scratch_);
        done = scratch_.size() <= max_payload;
      } else {
        done = ZlibDecompressBuffer(frame + kFrameHeaderSize, carried, max_payload, scratch_);
      }
    } catch (...) {
      done = false;
    }
    // As in the engine's buffer routines, the error is raised outside the try block so that the
    // catch-all cannot swallow it.
    if (!done) {
      scratch_.clear();
      RaiseError(MOVARI_UNCOMPRESS);
    }
    // The expanded bytes go through the scratch buffer because the compressed input still occupies
    // their place in the frame. From here on the frame pointer may be stale, since the buffer can
    // move when it grows.
    payload = scratch_.size();
    if (kFrameHeaderSize + payload > buffer_.size())
      buffer_.resize(RoundUpStep(kFrameHeaderSize + payload));
    std::memcpy(buffer_.data() + kFrameHeaderSize, scratch_.data(), payload);
  }
  position_ = kFrameHeaderSize;
  // The end excludes the padding, so a reader cannot take the trailing zeros for an item.
  end_ = kFrameHeaderSize + payload;
  return true;
}

bool TFrameReader::Load(const TDataEngine& engine, const uint8_t* frame, size_t total,
                        TCipherContext* cipher, size_t max_payload) {
  // Prepare may reallocate the buffer, so the source frame must not point into this reader.
  std::memcpy(Prepare(total), frame, total);
  return Unpack(engine, cipher, max_payload);
}

// Copies the unpacked bytes up to the end of the payload together with the reading position, so
// the two readers go on independently from the same item. The scratch buffer is left out, as the
// payload has already been moved from it.
void TFrameReader::Assign(const TFrameReader& other) {
  // A reader that never held a frame has no bytes to copy, only its position.
  if (!other.buffer_.empty()) {
    if (other.end_ > buffer_.size()) buffer_.resize(RoundUpStep(other.end_));
    std::memcpy(buffer_.data(), other.buffer_.data(), other.end_);
  }
  frame_length_ = other.frame_length_;
  position_ = other.position_;
  end_ = other.end_;
  code_ = other.code_;
  compression_byte_ = other.compression_byte_;
}

// The view points into the frame buffer and is good until the reader takes or is assigned another
// frame, or shrinks. Callers that keep the bytes must copy them, as ReadParam and ReadText do.
std::string_view TFrameReader::ReadItem() {
  if (end_ - position_ < 4) RaiseItemError();
  const size_t length = GetUint32(buffer_.data() + position_);
  // The remaining room is compared by subtraction, which the check above keeps from wrapping.
  // Adding the peer's length to the position could overflow a 32-bit size and let a huge length
  // pass.
  if (length > end_ - position_ - 4) RaiseItemError();
  const char* data = reinterpret_cast<const char*>(buffer_.data() + position_ + 4);
  position_ += 4 + length;
  return {data, length};
}

size_t TFrameReader::ReadParam(void* dest, size_t capacity) {
  // When the item is too large, the position goes back so that the same item can be read again
  // with more room. ReadInteger and ReadText do not do this: after their errors the item is
  // already consumed.
  const size_t saved = position_;
  const std::string_view item = ReadItem();
  if (item.size() > capacity) {
    position_ = saved;
    RaiseItemError();
  }
  if (!item.empty()) std::memcpy(dest, item.data(), item.size());
  return item.size();
}

uint8_t TFrameReader::ReadByte() {
  uint8_t value = 0;
  // An empty item is refused as well; otherwise it would pass as the value 0.
  if (ReadParam(&value, 1) != 1) RaiseItemError();
  return value;
}

// The item's own length chooses the width, so a caller need not know which integer the peer wrote.
// One byte reads as unsigned, wider items as signed: FF gives 255, but FF FF gives -1.
int64_t TFrameReader::ReadInteger() {
  const std::string_view item = ReadItem();
  const auto* p = reinterpret_cast<const uint8_t*>(item.data());
  switch (item.size()) {
    case 1:
      return p[0];
    case 2:
      return static_cast<int16_t>(p[0] | p[1] << 8);
    case 4:
      return static_cast<int32_t>(GetUint32(p));
    case 8:
      return static_cast<int64_t>(GetUint32(p) | static_cast<uint64_t>(GetUint32(p + 4)) << 32);
    default:
      RaiseItemError();
  }
}

std::string TFrameReader::ReadText() {
  const std::string_view item = ReadItem();
  if (item.size() > kMaxItemText) RaiseItemError();
  return std::string(item);
}

void TFrameReader::Shrink() {
  ShrinkBuffers(buffer_, scratch_);
}

// ---- Digests and error replies

bool AcceptedFrameDigest(const TDataEngine& engine, const uint8_t* digest) {
  // Either of two signatures is enough on arrival, while Pack always writes the engine's own.
  return SameMD5Digest(digest, engine.EngineSignatureDigest().data()) ||
         SameMD5Digest(digest, FixedFrameDigest().data());
}

// Items carry no names, so their order is the format and must match ReadErrorReply line for line.
// Each text is cut to 255 bytes by WriteText.
void WriteErrorReply(TFrameWriter& writer, const ErrorContext& context, int64_t peer_version) {
  writer.WriteText(context.user_name);
  writer.WriteText(context.database_name);
  writer.WriteText(context.table_name);
  writer.WriteText(context.field_name);
  writer.WriteText(context.index_name);
  writer.WriteText(context.message);
  writer.WriteText(context.procedure_name);
  writer.WriteText(context.event_name);
  if (peer_version >= kVersionErrorLineColumn) {
    writer.WriteInt32(context.line);
    writer.WriteInt32(context.column);
  }
}

ErrorContext ReadErrorReply(TFrameReader& reader, int64_t peer_version) {
  ErrorContext context;
  context.user_name = reader.ReadText();
  context.database_name = reader.ReadText();
  context.table_name = reader.ReadText();
  context.field_name = reader.ReadText();
  context.index_name = reader.ReadText();
  context.message = reader.ReadText();
  context.procedure_name = reader.ReadText();
  context.event_name = reader.ReadText();
  // Both ends must judge the version alike. If the writer left these two out, reading them would
  // run past the payload and raise; if it sent them to a reader that does not expect them, they
  // would stay unread.
  if (peer_version >= kVersionErrorLineColumn) {
    context.line = reader.ReadInt32();
    context.column = reader.ReadInt32();
  }
  return context;
}

// ---- TDataSocket

namespace {

// Enough for the frames of ordinary requests and replies; larger frames are
// read straight into the caller's buffer past what is held.
constexpr size_t kSocketReadBuffer = 16384;
// How long a wait looks for a frame before it sleeps: on loopback a served
// lookup answers within about half of it, and a client's next request of a
// run follows as soon, while waking a sleeping thread costs about as much
// again.
constexpr auto kFrameLook = std::chrono::microseconds(50);
// Caps the pause after repeated misses. The seventh miss in a row gives 1 << 6 = 64, which is the
// cap.
constexpr int kMaxLookSkips = 64;
// A yield that returns later than this ran another thread meanwhile.
constexpr auto kYieldGiven = std::chrono::microseconds(5);

}  // namespace

// The host name wins over the address, and the service name over the port number. Both are copied
// into strings because getaddrinfo needs terminated text.
bool TDataSocket::Open(std::string_view host, std::string_view address, int32_t port,
                       std::string_view service) {
  // Drops an earlier connection with its buffered bytes, which would otherwise be read as the
  // start of the new one.
  Close();
  const std::string node(host.empty() ? address : host);
  const std::string port_text = service.empty() ? std::to_string(port) : std::string(service);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(node.c_str(), port_text.c_str(), &hints, &found) != 0 || found == nullptr) {
    SetCapturedSocketError(errno);
    return false;
  }
  int last_error = 0;
  // A name can resolve to several addresses, IPv4 and IPv6 alike. They are tried in the order
  // given until one connects, and if none does, the last failure is the one reported.
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      const int on = 1;
      // Without this, Nagle's algorithm could hold back a small frame until earlier data is
      // acknowledged, which delays each short request and reply.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      handle_ = fd;
      break;
    }
    last_error = errno;
    ::close(fd);
  }
  freeaddrinfo(found);
  if (handle_ < 0) SetCapturedSocketError(last_error);
  return handle_ >= 0;
}

void TDataSocket::Close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = -1;
  }
  // All of this describes the old connection. The remembered receive time-out matters too: a new
  // descriptor has none set, and a stale value would make WaitReadable skip setting it and then
  // block without limit.
  in_position_ = in_end_ = 0;
  read_end_ = 0;
  last_wait_ms_ = receive_timeout_ms_ = 0;
  look_misses_ = look_skips_ = 0;
}

// True means that the wait is over, with bytes in the buffer or an end noted for Receive; false
// means that the caller still has to wait. It must start with an empty buffer, since the read
// overwrites it from the front.
bool TDataSocket::LookBeforeSleeping() {
  if (look_skips_ > 0) {
    --look_skips_;
    return false;
  }
  if (in_.size() < kSocketReadBuffer) in_.resize(kSocketReadBuffer);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + kFrameLook;
  const auto missed = [this] {
    // Each miss in a row roughly doubles the number of waits that skip the look: 0 after the
    // first, then 1, 3, 7 and so on up to 63. A find that counts as a hit sets the run back to
    // zero.
    look_misses_ = std::min(look_misses_ + 1, 7);
    look_skips_ = std::min(1 << (look_misses_ - 1), kMaxLookSkips) - 1;
  };
  bool processor_given = false;
  do {
    // The socket itself is a blocking one, so the flag makes just this read return at once when
    // nothing has arrived.
    const ssize_t n = ::recv(handle_, in_.data(), in_.size(), MSG_DONTWAIT);
    if (n > 0) {
      in_position_ = 0;
      in_end_ = static_cast<size_t>(n);
      // A frame found late in a look that had to give its processor away
      // came no sooner than a wake-up would have brought it: the peer
      // waited for a processor, and looking took one from the busy machine.
      // Such a find counts as a miss. On an idle machine a late frame is a
      // slow answer, and sleeping would only add the wake-up to it.
      if (processor_given && std::chrono::steady_clock::now() - start > kFrameLook / 2)
        missed();
      else
        look_misses_ = 0;
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // The field holds 0 for nothing, -1 for an orderly close and a positive errno for a failure.
      // The read has already consumed the event, so it must be kept for Receive to report.
      read_end_ = n == 0 ? -1 : errno;
      return true;
    }
    // The peer may be waiting for this very processor. A yield that comes
    // back only after a while ran another thread: the machine is busy.
    const auto before = std::chrono::steady_clock::now();
    sched_yield();
    if (std::chrono::steady_clock::now() - before > kYieldGiven) processor_given = true;
  } while (std::chrono::steady_clock::now() < until);
  missed();
  return false;
}

// Returns 1 when Receive has something to deliver, be it bytes, a close or an error, 0 on a
// time-out and -1 when the wait itself fails.
int TDataSocket::WaitReadable(int timeout_ms) {
  if (handle_ < 0) return -1;
  // Bytes already taken from the kernel are invisible to poll, so without this test a frame
  // sitting in the buffer could be waited for until the time-out.
  if (Buffered() > 0 || read_end_ != 0) return 1;
  if (looks_before_sleeping_ && timeout_ms > 0 && LookBeforeSleeping()) return 1;
  // A connection waits the same time for each request or reply: that time
  // is set on the socket once, and the wait becomes the read itself.
  if (timeout_ms > 0 && timeout_ms == last_wait_ms_) {
    // The first wait with a given time goes through poll and is remembered below; the second with
    // the same time sets the option, and later ones reuse it. The option stays on the socket, so
    // it also bounds the blocking reads in Receive.
    if (timeout_ms != receive_timeout_ms_) {
      // Split into seconds and microseconds: 1500 ms becomes 1 and 500,000.
      const timeval t{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
      if (setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) == 0)
        receive_timeout_ms_ = timeout_ms;
    }
    // Not true if the option could not be set; the wait then falls through to poll.
    if (timeout_ms == receive_timeout_ms_) {
      if (in_.size() < kSocketReadBuffer) in_.resize(kSocketReadBuffer);
      for (;;) {
        const ssize_t n = ::recv(handle_, in_.data(), in_.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // With a receive time-out set, a blocking read reports its expiry as EAGAIN, which here
        // means that nothing came in time.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n > 0) {
          in_position_ = 0;
          in_end_ = static_cast<size_t>(n);
        } else {
          // A close or an error is readable, as a poll reports it; the next
          // Receive returns it.
          read_end_ = n == 0 ? -1 : errno;
        }
        return 1;
      }
    }
  }
  // Remembered so that the next wait of equal length can take the direct read above.
  last_wait_ms_ = timeout_ms;
  pollfd p{handle_, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetCapturedSocketError(errno);
      return -1;
    }
    return n == 0 ? 0 : 1;
  }
}

// May take fewer bytes than offered, so the caller must go on with the rest, as TransmitFrame
// does.
long TDataSocket::Send(const void* data, size_t length) {
  if (handle_ < 0) return -1;
  for (;;) {
    // Writing to a connection that the peer has closed would raise SIGPIPE and by default end the
    // process. The flag turns that into an ordinary error.
    const ssize_t n = ::send(handle_, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) SetCapturedSocketError(errno);
    return static_cast<long>(n);
  }
}

long TDataSocket::Receive(void* data, size_t length) {
  if (handle_ < 0) return -1;
  if (length == 0) return 0;
  // Buffered bytes are delivered before the end that followed them. The note is cleared as it is
  // reported, so a later call asks the kernel again.
  if (Buffered() == 0 && read_end_ != 0) {
    const int end = std::exchange(read_end_, 0);
    if (end < 0) return 0;
    SetCapturedSocketError(end);
    return -1;
  }
  // A small request reads as much as the buffer holds, so the 20-byte head and the rest of a short
  // frame usually cost one system call. With the buffer empty, a request of 16,384 bytes or more
  // skips the extra copy and reads straight into the caller's memory.
  if (Buffered() == 0 && length < kSocketReadBuffer) {
    if (in_.size() < kSocketReadBuffer) in_.resize(kSocketReadBuffer);
    for (;;) {
      const ssize_t n = ::recv(handle_, in_.data(), in_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) SetCapturedSocketError(errno);
        return static_cast<long>(n);
      }
      in_position_ = 0;
      in_end_ = static_cast<size_t>(n);
      break;
    }
  }
  if (Buffered() > 0) {
    // Hands over what is held without waiting for more, so the result can be shorter than asked.
    // After a 300-byte read, the 20 bytes of a head leave 280 for the next call.
    const size_t taken = std::min(length, Buffered());
    std::memcpy(data, in_.data() + in_position_, taken);
    in_position_ += taken;
    return static_cast<long>(taken);
  }
  for (;;) {
    const ssize_t n = ::recv(handle_, data, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) SetCapturedSocketError(errno);
    return static_cast<long>(n);
  }
}

// ---- Transfer

bool TransmitFrame(TDataSocket& socket, const uint8_t* frame, size_t total, int step_percent,
                   const TTransferProgress& progress) {
  if (progress) progress(0, 0);
  size_t done = 0;
  int reported = 0;
  while (done < total && socket.Connected()) {
    // Sending in chunks gives the loop a chance to report progress and to notice a lost connection
    // between them.
    const size_t chunk = std::min(kNetworkChunkSize, total - done);
    const long sent = socket.Send(frame + done, chunk);
    if (sent <= 0) break;
    done += static_cast<size_t>(sent);
    const int percent = Percent(done, total);
    // Steps count from the last value reported: with a step of 10, a report at 12 percent is
    // followed by one at 22 or later. The completed transfer is left out here, as the call after
    // the loop reports 100.
    if (progress && done < total && percent >= reported + step_percent) {
      reported = percent;
      progress(static_cast<int64_t>(done), percent);
    }
  }
  // A short count means that the peer holds part of a frame, so the stream cannot carry another
  // frame after this.
  if (done != total) return false;
  if (progress) progress(static_cast<int64_t>(total), 100);
  return true;
}

namespace {

// Reads exactly `length` bytes, each wait up to the time-out (none before
// the first read when the caller saw the socket readable). False when the
// peer closes, an error occurs or the bytes stop coming.
bool ReceiveExactly(TDataSocket& socket, uint8_t* into, size_t length, int timeout_ms,
                    bool ready = false) {
  size_t done = 0;
  while (done < length) {
    // The flag is used up by the first pass, so each later read waits with the time-out again.
    // Receive can return fewer bytes than asked, hence the loop.
    if (!std::exchange(ready, false) && socket.WaitReadable(timeout_ms) != 1) return false;
    const long got = socket.Receive(into + done, length - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

TReceiveResult ReceiveFrame(TDataSocket& socket, const TDataEngine& engine, int timeout_ms,
                            size_t max_total, TFrameReader& reader, int step_percent,
                            const TTransferProgress& progress) {
  try {
    const int ready = socket.WaitReadable(timeout_ms);
    // A time-out is reported only while no byte of the frame has been read. Once the head has
    // begun, a stall returns rrLost, because the stream is then in the middle of a frame and
    // cannot be picked up again.
    if (ready == 0) return rrTimeout;
    if (ready < 0) return rrLost;
    // The part that is never enciphered: 16 bytes of digest and the 4-byte total length.
    uint8_t head[20];
    if (!ReceiveExactly(socket, head, sizeof head, timeout_ms, true)) return rrLost;
    if (!AcceptedFrameDigest(engine, head)) return rrLost;
    const size_t total = GetUint32(head + 16);
    // Checked before anything is allocated for it.
    if (total < kFrameHeaderSize || total > max_total) return rrLost;
    // Prepare makes room for the whole frame, and the head is copied back so that the reader holds
    // it complete. The frame is still packed on return; the caller runs Unpack with its cipher and
    // payload limit.
    uint8_t* frame = reader.Prepare(total);
    std::memcpy(frame, head, sizeof head);
    if (progress) progress(0, 0);
    size_t done = sizeof head;
    int reported = 0;
    while (done < total) {
      const size_t chunk = std::min(kNetworkChunkSize, total - done);
      if (!ReceiveExactly(socket, frame + done, chunk, timeout_ms)) return rrLost;
      done += chunk;
      const int percent = Percent(done, total);
      if (progress && done < total && percent >= reported + step_percent) {
        reported = percent;
        progress(static_cast<int64_t>(done), percent);
      }
    }
    if (progress) progress(static_cast<int64_t>(total), 100);
    return rrFrame;
  } catch (...) {
    // Covers a failed allocation and a progress callback that throws. Either can leave the frame
    // half read, so the connection counts as lost.
    return rrLost;
  }
}

}  // namespace kt7

namespace kt7 {
std::string_view TDataEngine::RequestName(uint16_t code) {
  // The qualified name reaches the free function; unqualified, it would find this member again and
  // recurse without end.
  return kt7::RequestName(code);
}
}  // namespace kt7
