// Frames and items of the network protocol, byte for byte.
#include "engine/core/remote_protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

TEST(RemoteProtocolTest, EmptyPayloadIsOne32ByteFrame) {
  TDataEngine engine;
  engine.SetEngineSignature("Test signature");
  TFrameWriter writer;
  writer.Begin();
  writer.Pack(engine, REQUEST_PING, 0, kEngineVersionNumber, nullptr);
  ASSERT_EQ(writer.FrameLength(), 32u);
  const uint8_t* f = writer.Frame();
  EXPECT_EQ(std::memcmp(f, engine.EngineSignatureDigest().data(), 16), 0);
  EXPECT_EQ(U32(f + 16), 32u);
  EXPECT_EQ(f[20], 0);
  EXPECT_EQ(f[21] | f[22] << 8, REQUEST_PING);
  EXPECT_EQ(U32(f + 23), 0u);
  const std::vector<uint8_t> plain(f, f + 32);

  // Encrypted: bytes 20-27 are the one block, 28-31 stay plain.
  const TMD5Digest key = MD5DigestOfString("secret");
  TCipherContext cipher = engine.CryptoInit(key.data(), key.size());
  writer.Begin();
  writer.Pack(engine, REQUEST_PING, 0, kEngineVersionNumber, &cipher);
  const uint8_t* e = writer.Frame();
  EXPECT_EQ(std::memcmp(e, plain.data(), 20), 0);
  EXPECT_NE(std::memcmp(e + 20, plain.data() + 20, 8), 0);
  EXPECT_EQ(std::memcmp(e + 28, plain.data() + 28, 4), 0);
  TFrameReader reader;
  ASSERT_TRUE(reader.Load(engine, e, 32, &cipher, 1 << 20));
  EXPECT_EQ(reader.Code(), REQUEST_PING);
  EXPECT_TRUE(reader.AtEnd());
}

TEST(RemoteProtocolTest, CompressionByteAndThresholds) {
  struct Case {
    size_t payload;
    uint8_t asked;
    int64_t peer;
    uint8_t byte;
    bool compressed;
  };
  const Case cases[] = {
      {5, 6, 42600, 60, false},  // small payloads go plain to new peers
      {2000, 6, 42600, 6, true},  {500, 6, 42600, 61, true},  // up to 1,024 bytes only at level 1
      {5, 6, 41000, 6, true},                                 // older peers: the level asked
      {2000, 0, 42600, 0, false},
  };
  TDataEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.payload << " bytes, level " << int(c.asked) << ", peer " << c.peer);
    std::vector<uint8_t> data(c.payload - 4);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 7);
    TFrameWriter writer;
    writer.Begin();
    writer.WriteParam(data.data(), data.size());
    writer.Pack(engine, REQUEST_GETCURRECORD, c.asked, c.peer, nullptr);
    EXPECT_EQ(writer.Frame()[20], c.byte);
    EXPECT_EQ(U32(writer.Frame() + 23) != c.payload, c.compressed);
    EXPECT_EQ(writer.FrameLength() % 8, 0u);
    TFrameReader reader;
    ASSERT_TRUE(reader.Load(engine, writer.Frame(), writer.FrameLength(), nullptr, 1 << 20));
    EXPECT_EQ(AskedCompressionLevel(reader.CompressionByte()), c.asked);
    const std::string_view item = reader.ReadItem();
    EXPECT_EQ(std::vector<uint8_t>(item.begin(), item.end()), data);
  }
}

TEST(RemoteProtocolTest, FixedSignatureIsAcceptedWhateverTheEngineSignature) {
  TDataEngine engine;
  engine.SetEngineSignature("Changed signature");
  const TMD5Digest fixed = MD5DigestOfString("MOVARI_SIG");
  const TMD5Digest other = MD5DigestOfString("Another engine");
  EXPECT_TRUE(AcceptedFrameDigest(engine, fixed.data()));
  EXPECT_TRUE(AcceptedFrameDigest(engine, engine.EngineSignatureDigest().data()));
  EXPECT_FALSE(AcceptedFrameDigest(engine, other.data()));
}

TEST(RemoteProtocolTest, ErrorReplyLineAndColumnOnlyFromVersion40900) {
  TDataEngine engine;
  const ErrorContext sent{.table_name = "Customer", .message = "bad", .line = 3, .column = 9};
  for (int64_t version : {40800, 40900}) {
    TFrameWriter writer;
    writer.Begin();
    WriteErrorReply(writer, sent, version);
    writer.Pack(engine, 10258, 0, version, nullptr);
    TFrameReader reader;
    ASSERT_TRUE(reader.Load(engine, writer.Frame(), writer.FrameLength(), nullptr, 1 << 20));
    const ErrorContext got = ReadErrorReply(reader, version);
    EXPECT_EQ(got.table_name, "Customer");
    EXPECT_EQ(got.message, "bad");
    EXPECT_EQ(got.line, version >= 40900 ? 3 : 0);
    EXPECT_EQ(got.column, version >= 40900 ? 9 : 0);
    EXPECT_TRUE(reader.AtEnd());
  }
}

// Items are read by their own width; anything past the payload or larger
// than its destination is 15002, and the read position stays put.
TEST(RemoteProtocolTest, ItemsAreBoundedByThePayloadAndTheirDestination) {
  TDataEngine engine;
  TFrameWriter writer;
  writer.Begin();
  writer.WriteByte(200);
  writer.WriteInt16(-5);
  writer.WriteInt32(-70000);
  writer.WriteInt64(int64_t{1} << 40);
  writer.WriteText(std::string(300, 'x'));
  writer.WriteParam("abc", 3);
  writer.Pack(engine, 0, 0, kEngineVersionNumber, nullptr);
  TFrameReader reader;
  ASSERT_TRUE(reader.Load(engine, writer.Frame(), writer.FrameLength(), nullptr, 1 << 20));
  EXPECT_EQ(reader.ReadInteger(), 200);
  EXPECT_EQ(reader.ReadInteger(), -5);
  EXPECT_EQ(reader.ReadInteger(), -70000);
  EXPECT_EQ(reader.ReadInteger(), int64_t{1} << 40);
  EXPECT_EQ(reader.ReadText().size(), 255u);  // texts are counted texts
  char small[2];
  try {
    reader.ReadParam(small, sizeof small);
    FAIL();
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 15002u);
  }
  char fits[3];
  EXPECT_EQ(reader.ReadParam(fits, sizeof fits), 3u);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_THROW(reader.ReadByte(), EMOVARIEngineError);

  // An item whose length runs past the payload.
  std::vector<uint8_t> frame(writer.Frame(), writer.Frame() + writer.FrameLength());
  frame[30] = 0x7F;
  ASSERT_TRUE(reader.Load(engine, frame.data(), frame.size(), nullptr, 1 << 20));
  EXPECT_THROW(reader.ReadItem(), EMOVARIEngineError);
  // A payload length beyond the frame is no frame at all.
  frame[23] = 0xF0;
  EXPECT_FALSE(reader.Load(engine, frame.data(), frame.size(), nullptr, 1 << 20));
}

// A reader holds no room until its first frame (every local cursor has one
// it never uses); until then it reads nothing, and copies to and from it
// carry only what was received.
TEST(RemoteProtocolTest, AReaderThatNeverHeldAFrameReadsNothing) {
  TDataEngine engine;
  TFrameWriter writer;
  writer.Begin();
  writer.WriteInt32(42);
  writer.WriteText("kept");
  writer.Pack(engine, REQUEST_PING, 0, kEngineVersionNumber, nullptr);

  TFrameReader unused;
  EXPECT_TRUE(unused.AtEnd());
  EXPECT_EQ(unused.Remaining(), 0u);
  EXPECT_THROW(unused.ReadItem(), EMOVARIEngineError);
  unused.Shrink();
  EXPECT_THROW(unused.ReadByte(), EMOVARIEngineError);

  // Frames too short to be one are refused, also as the first.
  for (const size_t total : {size_t{0}, size_t{1}, kFrameHeaderSize - 1}) {
    TFrameReader fresh;
    EXPECT_FALSE(fresh.Load(engine, writer.Frame(), total, nullptr, 1 << 20)) << total;
    EXPECT_TRUE(fresh.AtEnd()) << total;
  }

  // An unused reader copied into one that holds a frame leaves nothing to read.
  TFrameReader used;
  ASSERT_TRUE(used.Load(engine, writer.Frame(), writer.FrameLength(), nullptr, 1 << 20));
  used.Assign(unused);
  EXPECT_TRUE(used.AtEnd());
  EXPECT_THROW(used.ReadItem(), EMOVARIEngineError);

  // A received frame copied into an unused reader reads whole, from where
  // the source stood.
  ASSERT_TRUE(used.Load(engine, writer.Frame(), writer.FrameLength(), nullptr, 1 << 20));
  EXPECT_EQ(used.ReadInt32(), 42);
  TFrameReader copy;
  copy.Assign(used);
  EXPECT_EQ(copy.Code(), REQUEST_PING);
  EXPECT_EQ(copy.ReadText(), "kept");
  EXPECT_TRUE(copy.AtEnd());
  copy.Rewind();
  EXPECT_EQ(copy.ReadInt32(), 42);
}

TEST(RemoteProtocolTest, DecompressionStopsAtTheCap) {
  TDataEngine engine;
  std::vector<uint8_t> data(100000, 'a');
  TFrameWriter writer;
  writer.Begin();
  writer.WriteParam(data.data(), data.size());
  writer.Pack(engine, 0, 9, kEngineVersionNumber, nullptr);
  ASSERT_LT(writer.FrameLength(), 2000u);
  TFrameReader reader;
  try {
    reader.Load(engine, writer.Frame(), writer.FrameLength(), nullptr, 50000);
    FAIL();
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 15002u);
  }
}

TEST(RemoteProtocolTest, RequestNames) {
  EXPECT_EQ(TDataEngine::RequestName(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(TDataEngine::RequestName(150), "REQUEST_OPENCURSOR");
  EXPECT_EQ(TDataEngine::RequestName(1360), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(TDataEngine::RequestName(5), "");
  EXPECT_TRUE(RequestChangesStoredData(REQUEST_APPENDRECORD));
  EXPECT_TRUE(RequestChangesStoredData(REQUEST_ADDSECONDARYINDEX));
  EXPECT_FALSE(RequestChangesStoredData(REQUEST_GETNEXTRECORD));
  EXPECT_FALSE(RequestChangesStoredData(REQUEST_SAVETOSTREAM));
}

// The socket reads ahead of its callers: frames that share one read, and
// frames cut anywhere across many, each come out whole and in order, and
// the peer's close after the last is seen as a lost connection, not a frame.
TEST(RemoteProtocolTest, FramesArriveWholeAndInOrderHoweverTheStreamIsCut) {
  const char* given = std::getenv("KT7_SEED");
  const uint32_t seed =
      given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("KT7_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  TDataEngine engine;
  // Payload sizes: empty, small, about the read buffer, and far beyond it.
  const std::vector<size_t> sizes = {0, 1, 40, 16300, 16384, 100000, 3, 70000, 12};
  std::vector<std::string> payloads;
  std::vector<uint8_t> stream;
  TFrameWriter writer;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string payload(sizes[i], '\0');
    for (char& c : payload) c = static_cast<char>(random());
    writer.Begin();
    writer.WriteParam(payload.data(), payload.size());
    writer.Pack(engine, static_cast<uint16_t>(1000 + i), 0, kEngineVersionNumber, nullptr);
    stream.insert(stream.end(), writer.Frame(), writer.Frame() + writer.FrameLength());
    payloads.push_back(std::move(payload));
  }
  // A client's socket looks for its reply before it sleeps: the same frames
  // must come whether the bytes were there, came during the look or after it.
  for (const auto& [awaits, cuts] :
       {std::pair{false, 1}, {false, 7}, {false, 400}, {true, 1}, {true, 7}, {true, 400}}) {
    SCOPED_TRACE("pieces " + std::to_string(cuts) + (awaits ? ", awaiting replies" : ""));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<size_t> ends;
    for (int i = 1; i < cuts; ++i) ends.push_back(random() % stream.size());
    ends.push_back(stream.size());
    std::sort(ends.begin(), ends.end());
    std::thread peer([&] {
      size_t from = 0;
      for (const size_t end : ends) {
        while (from < end) {
          const ssize_t n = ::send(pair[1], stream.data() + from, end - from, MSG_NOSIGNAL);
          if (n <= 0) break;
          from += static_cast<size_t>(n);
        }
        // Pauses shorter and longer than a client's look for its reply.
        if (random() % 8 == 0)
          std::this_thread::sleep_for(random() % 2 == 0 ? std::chrono::microseconds(20)
                                                        : std::chrono::microseconds(1000));
      }
      ::close(pair[1]);
    });
    TDataSocket socket(pair[0]);
    socket.SetLooksBeforeSleeping(awaits);
    TFrameReader reader;
    for (size_t i = 0; i < payloads.size(); ++i) {
      ASSERT_EQ(ReceiveFrame(socket, engine, 5000, 1 << 20, reader, 100, {}), rrFrame)
          << "frame " << i;
      ASSERT_TRUE(reader.Unpack(engine, nullptr, 1 << 20)) << "frame " << i;
      EXPECT_EQ(reader.Code(), 1000 + i);
      EXPECT_EQ(reader.ReadItem(), payloads[i]) << "frame " << i;
      EXPECT_TRUE(reader.AtEnd());
    }
    EXPECT_EQ(ReceiveFrame(socket, engine, 5000, 1 << 20, reader, 100, {}), rrLost);
    peer.join();
  }
}

}  // namespace
}  // namespace kt7
