// The network protocol of remote sessions: frames, items, compression and
// encryption, the request codes and their names. The client session and the
// database server both build and read their frames here, so the two sides
// agree byte for byte.
//
// Frame (all integers little-endian):
//
//   offset  size  field
//   0       16    MD5 digest of the sender's engine signature
//   16      4     total frame length: 27 + carried payload, rounded up to 8
//   20      1     compression byte: u when u = w, else u + 10 * w
//                 (u the level used for this payload, w the level asked)
//   21      2     request code (request) or reply code (reply)
//   23      4     payload length as carried (after compression)
//   27      n     payload: items (int32 length n, then n bytes), padding
//
// An encrypted frame (not a connect or reconnect frame) is enciphered from
// byte 20 in whole 8-byte blocks, so its last 4 bytes stay plain.
//
// Must never: size a buffer or a loop from a peer's number before checking
// it against what arrived and against the frame cap.
//
// Threads: writers, readers and sockets are used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/support/engine_error.h"

namespace kt7 {

class TDataEngine;

inline constexpr size_t kFrameHeaderSize = 27;
// Buffers grow in these steps and shrink back to one step after an exchange.
inline constexpr size_t kNetworkBufferStep = 65536;
// Socket reads and writes go in chunks of at most this many bytes.
inline constexpr size_t kNetworkChunkSize = 65536;

// This engine's version number (4.26: major * 10,000 + minor * 100).
inline constexpr int64_t kEngineVersionNumber = 42600;
// Peer versions from which the protocol changes.
inline constexpr int64_t kVersionStartTransTables = 40600;
inline constexpr int64_t kVersionErrorLineColumn = 40900;
inline constexpr int64_t kVersionCompressionThresholds = 41100;
inline constexpr int64_t kVersionTablePasswordName = 41600;
inline constexpr int64_t kVersionKeepTablesOpen = 41700;
inline constexpr int64_t kVersionConnectExtra = 42300;

// Protocol features, as bits of an int32 that a client of ours ends its
// CONNECTPARAMS with; a server that reads it ends its reply (after the
// edition) with the bits of those it speaks too. Older servers ignore the
// item and older clients never send it: their replies stay as they were.
// A GETNEXTRECORD may end with a byte kReadFromBegin: the cursor goes to
// the beginning first (a move to the beginning sent with the read after it).
inline constexpr int32_t kFeatureReadFromBegin = 1;
// A FIND may end, after its read-ahead count, with a byte kFindLocks: the
// record found is then read with a lock too (see REQUEST_FIND).
inline constexpr int32_t kFeatureFindLocks = 2;
// A STARTTRANS may end, after its table names, with a byte kStartRides: it
// goes in the same write as the request after it and gets no reply of its
// own. A start that fails answers that next request with its error instead
// of serving it, and refuses every request that changes stored data until
// the directory's COMMITTRANS (answered with the error too), ROLLBACKTRANS
// (served), another STARTTRANS or CLOSEDATADIR.
inline constexpr int32_t kFeatureStartRides = 4;
// APPENDRECORD and MODIFYRECORD requests made inside a transaction may go in
// the same write ahead of the request after them, unchanged: the server
// serves and answers each frame in turn, as it reads them. Nothing else
// changes on the wire; the bit says the server reads its frames as a stream.
inline constexpr int32_t kFeatureWritesRide = 8;
// A COMMITTRANS may end, after its flush flag, with an int32 count of the
// requests that went in the same write just ahead of it: the commit is then
// made only if the server answered each of them without an error; otherwise
// it is answered with the last error and the transaction stays open.
inline constexpr int32_t kFeatureCommitAfterWrites = 16;
inline constexpr int32_t kClientFeatures = kFeatureReadFromBegin | kFeatureFindLocks |
                                           kFeatureStartRides | kFeatureWritesRide |
                                           kFeatureCommitAfterWrites;
inline constexpr int32_t kServerFeatures = kFeatureReadFromBegin | kFeatureFindLocks |
                                           kFeatureStartRides | kFeatureWritesRide |
                                           kFeatureCommitAfterWrites;
inline constexpr uint8_t kReadFromBegin = 1;
inline constexpr uint8_t kStartRides = 1;

// The signature text whose digest every engine accepts as a frame head,
// whatever its own signature.
inline constexpr std::string_view kFixedFrameSignature = "MOVARI_SIG";

// Callback kinds of reply code 11284.
inline constexpr int16_t kCallbackPassword = 0;
inline constexpr int16_t kCallbackFilter = 1;
inline constexpr int16_t kCallbackProgress = 2;
inline constexpr int16_t kCallbackProgressAbort = 3;
inline constexpr int16_t kCallbackStepProgress = 4;
inline constexpr int16_t kCallbackLog = 5;
inline constexpr int16_t kCallbackDataLost = 6;
inline constexpr int16_t kCallbackProcedureProgress = 7;
inline constexpr int16_t kCallbackCachedUpdateError = 8;
// A login waiting for its turn: int32 milliseconds left. Unanswered; sent only
// to a client that asked for it with its LOGIN.
inline constexpr int16_t kCallbackLoginWait = 9;

// Request codes.
inline constexpr uint16_t REQUEST_CONNECTPARAMS = 0;
inline constexpr uint16_t REQUEST_PING = 1;
inline constexpr uint16_t REQUEST_RECONNECT = 10;
inline constexpr uint16_t REQUEST_LOGIN = 20;
inline constexpr uint16_t REQUEST_LOGOUT = 30;
inline constexpr uint16_t REQUEST_SESSIONPARAMS = 40;
inline constexpr uint16_t REQUEST_DELALLMEMTABLES = 41;
inline constexpr uint16_t REQUEST_GETTABLENAMES = 50;
inline constexpr uint16_t REQUEST_OPENDATADIR = 60;
inline constexpr uint16_t REQUEST_CLOSEDATADIR = 70;
inline constexpr uint16_t REQUEST_ADDPASSWORD = 80;
inline constexpr uint16_t REQUEST_DELPASSWORD = 90;
inline constexpr uint16_t REQUEST_DELALLPASSWORDS = 100;
inline constexpr uint16_t REQUEST_STARTTRANS = 110;
inline constexpr uint16_t REQUEST_COMMITTRANS = 120;
inline constexpr uint16_t REQUEST_ROLLBACKTRANS = 130;
inline constexpr uint16_t REQUEST_BACKUP = 131;
inline constexpr uint16_t REQUEST_BACKUPINFO = 132;
inline constexpr uint16_t REQUEST_RESTORE = 133;
inline constexpr uint16_t REQUEST_CREATECURSOR = 140;
inline constexpr uint16_t REQUEST_OPENCURSOR = 150;
inline constexpr uint16_t REQUEST_CLOSECURSOR = 160;
inline constexpr uint16_t REQUEST_FREECURSOR = 170;
inline constexpr uint16_t REQUEST_SETINDEXNAME = 180;
inline constexpr uint16_t REQUEST_SETTOBEGIN = 190;
inline constexpr uint16_t REQUEST_SETTOEND = 200;
inline constexpr uint16_t REQUEST_SETTORECNO = 210;
inline constexpr uint16_t REQUEST_SETTOCURSOR = 220;
inline constexpr uint16_t REQUEST_GETCURRECORD = 230;
inline constexpr uint16_t REQUEST_CLONECURRECORD = 240;
inline constexpr uint16_t REQUEST_GETNEXTRECORD = 250;
inline constexpr uint16_t REQUEST_GETPRIORRECORD = 260;
inline constexpr uint16_t REQUEST_APPENDRECORD = 270;
inline constexpr uint16_t REQUEST_MODIFYRECORD = 280;
// The byte an APPENDRECORD or MODIFYRECORD request may end with: send the
// record the cursor then stands on. The reply then ends with what a
// GETCURRECORD without a lock would bring (int16 result, state, record),
// unless reading it moved the cursor. Without the byte (older clients) the
// reply is the state alone; older servers ignore the byte. After the byte an
// int32 n may follow (a client reading on): the reply then ends with up to n
// groups of the records after the one written, as a GETNEXTRECORD of n
// brings them.
inline constexpr uint8_t kWriteSendsRecordBack = 1;
inline constexpr uint16_t REQUEST_DELETERECORD = 290;
inline constexpr uint16_t REQUEST_CANCELRECORD = 300;
inline constexpr uint16_t REQUEST_FLUSHBUFFERS = 310;
inline constexpr uint16_t REQUEST_FLUSHOSBUFFERS = 320;
inline constexpr uint16_t REQUEST_REFRESH = 330;
inline constexpr uint16_t REQUEST_SETTOBOOKMARK = 340;
// A FIND may end with an int32 n (newer clients, after a search for the
// nearest key): when the record is found and wanted, the reply ends with up
// to n groups of the records after it, as a GETNEXTRECORD of n brings them.
// After n a byte kFindLocks may follow (a search made for an edit, sent
// only to servers that speak kFeatureFindLocks): when the record is found
// and wanted, the reply ends with a byte, 1 when the locking read was made
// and then what a GETCURRECORD with a lock brings (int16 result, state,
// record), 0 when it was not (no write right, or the lock failed): the
// client then asks with a GETCURRECORD and hears the error there.
inline constexpr uint16_t REQUEST_FIND = 350;
inline constexpr uint8_t kFindLocks = 1;
inline constexpr uint16_t REQUEST_LOCATE = 360;
inline constexpr uint16_t REQUEST_SETRANGE = 370;
inline constexpr uint16_t REQUEST_RESETRANGE = 380;
// The byte a SETRANGE request may end with: which of its keys are bounds. A
// key of NULL values is all zeros, as an open end's is; without the byte
// (older clients) all zeros mean open.
inline constexpr uint8_t kRangeStartGiven = 1;
inline constexpr uint8_t kRangeEndGiven = 2;
inline constexpr uint16_t REQUEST_LOCKTABLE = 390;
inline constexpr uint16_t REQUEST_UNLOCKTABLE = 400;
inline constexpr uint16_t REQUEST_UNLOCKRECORD = 410;
inline constexpr uint16_t REQUEST_LOCKSEMAPHORE = 420;
inline constexpr uint16_t REQUEST_UNLOCKSEMAPHORE = 430;
inline constexpr uint16_t REQUEST_GETDATAHEADER = 440;
inline constexpr uint16_t REQUEST_TABLEEXISTS = 450;
inline constexpr uint16_t REQUEST_TABLESIZE = 451;
inline constexpr uint16_t REQUEST_CREATETABLE = 470;
inline constexpr uint16_t REQUEST_ALTERTABLE = 480;
inline constexpr uint16_t REQUEST_REPAIRTABLE = 490;
inline constexpr uint16_t REQUEST_UPGRADETABLE = 500;
inline constexpr uint16_t REQUEST_EMPTYTABLE = 510;
inline constexpr uint16_t REQUEST_DELETETABLE = 520;
inline constexpr uint16_t REQUEST_RENAMETABLE = 530;
inline constexpr uint16_t REQUEST_OPTIMIZETABLE = 540;
inline constexpr uint16_t REQUEST_COPYTABLE = 550;
inline constexpr uint16_t REQUEST_IMPORTTABLE = 560;
inline constexpr uint16_t REQUEST_EXPORTTABLE = 570;
inline constexpr uint16_t REQUEST_LOADFROMSTREAM = 580;
inline constexpr uint16_t REQUEST_SAVETOSTREAM = 590;
inline constexpr uint16_t REQUEST_ADDPRIMARYINDEX = 600;
inline constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 610;
inline constexpr uint16_t REQUEST_DELETEINDEX = 620;
inline constexpr uint16_t REQUEST_DELETEALLINDEXES = 630;
inline constexpr uint16_t REQUEST_OPENBLOB = 640;
inline constexpr uint16_t REQUEST_FREEBLOB = 650;
inline constexpr uint16_t REQUEST_FREEALLBLOBS = 660;
inline constexpr uint16_t REQUEST_GETBLOB = 670;
inline constexpr uint16_t REQUEST_PUTBLOB = 680;
inline constexpr uint16_t REQUEST_TRUNCATEBLOB = 690;
inline constexpr uint16_t REQUEST_GETBLOBSIZE = 700;
inline constexpr uint16_t REQUEST_TEXTINDEXPARAMS = 710;
inline constexpr uint16_t REQUEST_ADDEXPRFILTER = 720;
inline constexpr uint16_t REQUEST_ADDCALLBACKFILTER = 730;
inline constexpr uint16_t REQUEST_DROPFILTER = 740;
inline constexpr uint16_t REQUEST_ACTIVATEFILTER = 750;
inline constexpr uint16_t REQUEST_DEACTIVATEFILTER = 760;
inline constexpr uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 770;
inline constexpr uint16_t REQUEST_CALLBACKRESPONSE = 780;
inline constexpr uint16_t REQUEST_CREATESTMT = 790;
inline constexpr uint16_t REQUEST_PREPARESTMT = 800;
inline constexpr uint16_t REQUEST_EXECUTESTMT = 810;
inline constexpr uint16_t REQUEST_FREESTMT = 820;
inline constexpr uint16_t REQUEST_SAVERESULT = 830;
inline constexpr uint16_t REQUEST_GETUSERNAMES = 850;
inline constexpr uint16_t REQUEST_ADDUSER = 860;
inline constexpr uint16_t REQUEST_MODIFYUSER = 870;
inline constexpr uint16_t REQUEST_DELETEUSER = 880;
inline constexpr uint16_t REQUEST_GETUSER = 890;
inline constexpr uint16_t REQUEST_GETDBNAMES = 900;
inline constexpr uint16_t REQUEST_GETPROCNAMES = 901;
inline constexpr uint16_t REQUEST_ADDDB = 910;
inline constexpr uint16_t REQUEST_ADDPROC = 911;
inline constexpr uint16_t REQUEST_MODIFYDB = 920;
inline constexpr uint16_t REQUEST_MODIFYPROC = 921;
inline constexpr uint16_t REQUEST_DELETEDB = 930;
inline constexpr uint16_t REQUEST_DELETEPROC = 931;
inline constexpr uint16_t REQUEST_GETDB = 940;
inline constexpr uint16_t REQUEST_GETPROC = 941;
inline constexpr uint16_t REQUEST_GETDBUSERNAMES = 950;
inline constexpr uint16_t REQUEST_GETPROCUSERNAMES = 951;
inline constexpr uint16_t REQUEST_ADDDBUSER = 960;
inline constexpr uint16_t REQUEST_ADDPROCUSER = 961;
inline constexpr uint16_t REQUEST_MODIFYDBUSER = 970;
inline constexpr uint16_t REQUEST_MODIFYPROCUSER = 971;
inline constexpr uint16_t REQUEST_DELETEDBUSER = 980;
inline constexpr uint16_t REQUEST_DELETEPROCUSER = 981;
inline constexpr uint16_t REQUEST_GETDBUSER = 990;
inline constexpr uint16_t REQUEST_GETPROCUSER = 991;
inline constexpr uint16_t REQUEST_GETEVENTNAMES = 1000;
inline constexpr uint16_t REQUEST_ADDEVENT = 1010;
inline constexpr uint16_t REQUEST_MODIFYEVENT = 1020;
inline constexpr uint16_t REQUEST_DELETEEVENT = 1030;
inline constexpr uint16_t REQUEST_GETEVENT = 1040;
inline constexpr uint16_t REQUEST_MODIFYCONFIG = 1050;
inline constexpr uint16_t REQUEST_GETCONFIG = 1060;
inline constexpr uint16_t REQUEST_GETLOGCOUNT = 1070;
inline constexpr uint16_t REQUEST_GETLOGRECORD = 1080;
inline constexpr uint16_t REQUEST_GETSERVERNAME = 1090;
inline constexpr uint16_t REQUEST_GETSERVERDESC = 1100;
inline constexpr uint16_t REQUEST_STARTSERVER = 1110;
inline constexpr uint16_t REQUEST_STOPSERVER = 1120;
inline constexpr uint16_t REQUEST_GETUPTIME = 1130;
inline constexpr uint16_t REQUEST_GETMEMORYUSAGE = 1140;
inline constexpr uint16_t REQUEST_GETMAINPORT = 1150;
inline constexpr uint16_t REQUEST_GETADMINPORT = 1160;
inline constexpr uint16_t REQUEST_GETMAINADDRESS = 1170;
inline constexpr uint16_t REQUEST_GETMAINTHREADCACHESIZE = 1171;
inline constexpr uint16_t REQUEST_GETADMINADDRESS = 1180;
inline constexpr uint16_t REQUEST_GETADMINTHREADCACHESIZE = 1181;
inline constexpr uint16_t REQUEST_GETSESSIONS = 1190;
inline constexpr uint16_t REQUEST_GETCONNECTEDSESSIONS = 1200;
inline constexpr uint16_t REQUEST_GETSESSIONINFO = 1210;
inline constexpr uint16_t REQUEST_DISCONNECTSESSION = 1220;
inline constexpr uint16_t REQUEST_REMOVESESSION = 1230;
inline constexpr uint16_t REQUEST_GETDATETIME = 1240;
inline constexpr uint16_t REQUEST_GETUTCDATETIME = 1250;
inline constexpr uint16_t REQUEST_PROCEDURE = 1251;
inline constexpr uint16_t REQUEST_READNEXTRECORDBLOCK = 1270;
inline constexpr uint16_t REQUEST_READPRIORRECORDBLOCK = 1280;
inline constexpr uint16_t REQUEST_READFIRSTRECORDBLOCK = 1290;
inline constexpr uint16_t REQUEST_READLASTRECORDBLOCK = 1300;
inline constexpr uint16_t REQUEST_READABSOLUTERECORDBLOCK = 1310;
inline constexpr uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 1320;
inline constexpr uint16_t REQUEST_REFRESHRECORDBLOCK = 1330;
inline constexpr uint16_t REQUEST_ADDRECORDBLOCK = 1340;
inline constexpr uint16_t REQUEST_UPDATERECORDBLOCK = 1350;
inline constexpr uint16_t REQUEST_DELETERECORDBLOCK = 1360;

// The constant name of a request code; empty for any other code.
std::string_view RequestName(uint16_t code);

// Whether a request writes records, BLOBs, tables, indexes or streams,
// imports, runs a backup or restore, or starts or ends a transaction: such a
// request, once fully sent, is never sent a second time.
bool RequestChangesStoredData(uint16_t code);

// Whether a request makes, frees or locks something of the session at the
// server (a database, cursor, BLOB, filter or statement handle, a table,
// record or semaphore lock), or reads on from where the server's cursor
// stands with no position of the client's: sent a second time, it would not
// get the answer the first one had, so a client that lost its reply reports
// the loss rather than send it again.
bool RequestChangesSessionState(uint16_t code);

// The level used for a payload: from peers of 41100 on, payloads of at most
// 16 bytes go plain and those of at most 1,024 bytes at level 1.
uint8_t FrameCompressionLevel(size_t payload_length, uint8_t asked, int64_t peer_version);
// The header's compression byte for level `used` when `asked` was asked.
inline uint8_t CompressionByte(uint8_t used, uint8_t asked) {
  return used == asked ? used : static_cast<uint8_t>(used + 10 * asked);
}
// Whether a frame with this compression byte carries a compressed payload.
inline bool FrameCompressed(uint8_t byte) {
  return (byte < 10 ? byte : byte % 10) != 0;
}
// The level a request asked for: its reply is compressed at that level.
inline uint8_t AskedCompressionLevel(uint8_t byte) {
  return byte < 10 ? byte : static_cast<uint8_t>(byte / 10);
}

// Builds one frame: Begin, the items, then Pack. The buffer is kept between
// frames and grows in 65,536-byte steps.
class TFrameWriter {
 public:
  TFrameWriter();
  // An empty payload after room for the header.
  void Begin();
  // One item: its length, then its bytes.
  void WriteParam(const void* data, size_t length);
  void WriteByte(uint8_t value) { WriteParam(&value, 1); }
  void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
  void WriteInt16(int16_t value);
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  // A text goes as its characters, cut to 255.
  void WriteText(std::string_view text);
  size_t PayloadLength() const { return length_ - kFrameHeaderSize; }
  // Drops the items written after the payload was `length` bytes long.
  void CutPayload(size_t length) {
    if (length < PayloadLength()) length_ = kFrameHeaderSize + length;
  }

  // Finishes the frame: compresses the payload at the level FrameCompressionLevel
  // gives, writes the header (signature digest of `engine`) and enciphers it
  // with `cipher` when one is given. 15001 when compression fails.
  void Pack(const TDataEngine& engine, uint16_t code, uint8_t asked_level, int64_t peer_version,
            TCipherContext* cipher);
  const uint8_t* Frame() const { return buffer_.data(); }
  size_t FrameLength() const { return frame_length_; }
  // The plain header of the last packed frame.
  const std::array<uint8_t, kFrameHeaderSize>& LastHeader() const { return last_header_; }
  // Wipes the bytes written (a frame that carried a secret), keeping the size.
  void Wipe();
  // Gives the buffer back to one step.
  void Shrink();

 private:
  void Reserve(size_t needed);

  std::vector<uint8_t> buffer_;
  size_t length_ = kFrameHeaderSize;  // write position
  size_t frame_length_ = 0;           // total of the packed frame
  std::array<uint8_t, kFrameHeaderSize> last_header_{};
  std::vector<uint8_t> scratch_;  // the compressed payload
};

// Holds one received frame and reads its items in order. Every item must
// lie within the payload and fit its destination; anything else raises 15002.
class TFrameReader {
 public:
  TFrameReader();
  // Room for a frame of `total` bytes (checked by the caller); the bytes go
  // to Data().
  uint8_t* Prepare(size_t total);
  // Deciphers (with `cipher` when given), checks the carried payload length
  // and decompresses. False for a frame that cannot be what its header says
  // (payload beyond the frame); 15002 when decompression fails or passes
  // `max_payload`.
  bool Unpack(const TDataEngine& engine, TCipherContext* cipher, size_t max_payload);
  // Takes a frame built in memory (a writer's, or a test's), unpacked.
  bool Load(const TDataEngine& engine, const uint8_t* frame, size_t total, TCipherContext* cipher,
            size_t max_payload);

  // Takes a copy of another reader's unpacked frame and read position.
  void Assign(const TFrameReader& other);

  uint16_t Code() const { return code_; }
  uint8_t CompressionByte() const { return compression_byte_; }
  size_t FrameLength() const { return frame_length_; }
  // Rewinds to the first item.
  void Rewind() { position_ = kFrameHeaderSize; }
  bool AtEnd() const { return position_ >= end_; }
  size_t Remaining() const { return end_ - position_; }

  // The next item copied into `dest`; returns its length.
  size_t ReadParam(void* dest, size_t capacity);
  // The next item in place (valid until the next frame).
  std::string_view ReadItem();
  uint8_t ReadByte();
  bool ReadBool() { return ReadByte() != 0; }
  // An integer item read by its own width: 1 byte unsigned, 2, 4 or 8 bytes
  // signed.
  int64_t ReadInteger();
  int16_t ReadInt16() { return static_cast<int16_t>(ReadInteger()); }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadInteger()); }
  int64_t ReadInt64() { return ReadInteger(); }
  std::string ReadText();
  void Shrink();

  uint8_t* Data() { return buffer_.data(); }

 private:
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> scratch_;
  size_t frame_length_ = 0;
  size_t position_ = kFrameHeaderSize;
  size_t end_ = kFrameHeaderSize;
  uint16_t code_ = 0;
  uint8_t compression_byte_ = 0;
};

// Whether 16 bytes head a frame this engine accepts: its own signature's
// digest, or the digest of the fixed signature.
bool AcceptedFrameDigest(const TDataEngine& engine, const uint8_t* digest);

// The error reply of a reply code: eight texts (user, database, table,
// field, index, message, procedure, event), then from peers of 40900 on the
// line and the column.
void WriteErrorReply(TFrameWriter& writer, const ErrorContext& context, int64_t peer_version);
ErrorContext ReadErrorReply(TFrameReader& reader, int64_t peer_version);

// One blocking TCP stream socket. Reads go through a small buffer: one
// receive takes a whole small frame (header and payload) that callers then
// take in parts, so a request or reply costs one wait and one read.
class TDataSocket {
 public:
  TDataSocket() = default;
  // Adopts a connected socket (a server's accepted connection).
  explicit TDataSocket(int handle) : handle_(handle) {}
  ~TDataSocket() { Close(); }
  TDataSocket(const TDataSocket&) = delete;
  TDataSocket& operator=(const TDataSocket&) = delete;

  // Connects to the host (a name), else the address, at the port, or at the
  // service when one is named. False on failure, the socket error recorded
  // for the next raise.
  bool Open(std::string_view host, std::string_view address, int32_t port,
            std::string_view service);
  void Close();
  bool Connected() const { return handle_ >= 0; }
  int Handle() const { return handle_; }
  // 1 readable (bytes buffered, or closed by the peer), 0 nothing within
  // the time, -1 error.
  int WaitReadable(int timeout_ms);
  // Bytes moved, 0 at the peer's close, -1 on error (the socket error recorded).
  long Send(const void* data, size_t length);
  // Buffered bytes first; else one read of what has arrived. Blocks only
  // when nothing has.
  long Receive(void* data, size_t length);
  size_t Buffered() const { return in_end_ - in_position_; }
  // For a connection whose next frame usually comes within a few tens of
  // microseconds when the peer is near: a client's reply, or a server's
  // next request in a run of them. A wait first looks at the socket without
  // sleeping for that long, since a near peer's frame comes sooner than a
  // sleeping thread is woken for it. A wait that finds nothing so stops
  // looking for the next few waits (up to 64 after repeated misses), so a
  // far or idle peer costs next to nothing.
  void SetLooksBeforeSleeping(bool on) { looks_before_sleeping_ = on; }

 private:
  // The look before a wait sleeps: true when bytes, the peer's close or an
  // error came meanwhile.
  bool LookBeforeSleeping();

  int handle_ = -1;
  std::vector<uint8_t> in_;  // bytes read ahead of the caller
  size_t in_position_ = 0;
  size_t in_end_ = 0;
  int read_end_ = 0;            // a wait's read met: -1 the peer's close, else an error
  int last_wait_ms_ = 0;        // the time the last wait was asked for
  int receive_timeout_ms_ = 0;  // the socket's receive time-out, 0 none set
  bool looks_before_sleeping_ = false;
  int look_misses_ = 0;  // looks in a row that found nothing
  int look_skips_ = 0;   // waits left that sleep at once after a miss
};

// Progress of a transfer: bytes done and percent.
using TTransferProgress = std::function<void(int64_t done, int percent)>;

// Sends a whole frame in chunks, reporting progress at 0, after each chunk
// that reaches the next step, and at 100. False when not every byte went.
bool TransmitFrame(TDataSocket& socket, const uint8_t* frame, size_t total, int step_percent,
                   const TTransferProgress& progress);

enum TReceiveResult : int { rrTimeout = 0, rrFrame = 1, rrLost = 2 };
// Receives one frame into `reader` (not yet unpacked). rrTimeout when no
// frame starts within the time; rrLost for a closed connection, a foreign
// digest, a total outside 27..max_total, or a frame that stops arriving
// for the time-out part-way.
TReceiveResult ReceiveFrame(TDataSocket& socket, const TDataEngine& engine, int timeout_ms,
                            size_t max_total, TFrameReader& reader, int step_percent,
                            const TTransferProgress& progress);

}  // namespace kt7
