// A client that sends frames the server cannot unpack, as fast as it can,
// cannot flood the log: each kind of entry they make is written at most
// once a second, with the count of those left out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/qthost_harness.h"

namespace kt7 {
namespace {

using namespace kt7::test;

// A frame by hand: digest, total, compression byte, code, carried length
// and the payload's bytes.
std::vector<uint8_t> HandFrame(uint8_t compression, const std::vector<uint8_t>& payload) {
  const uint32_t total = static_cast<uint32_t>((kFrameHeaderSize + payload.size() + 7) / 8 * 8);
  std::vector<uint8_t> frame(kFrameHeaderSize);
  std::memcpy(frame.data(), Engine().EngineSignatureDigest().data(), 16);
  std::memcpy(frame.data() + 16, &total, 4);
  frame[20] = compression;
  const uint16_t code = REQUEST_CONNECTPARAMS;
  std::memcpy(frame.data() + 21, &code, 2);
  const uint32_t carried = static_cast<uint32_t>(payload.size());
  std::memcpy(frame.data() + 23, &carried, 4);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.resize(total);
  return frame;
}

size_t LinesWith(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  size_t count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) ++count;
  return count;
}

TEST(LogBursts, FramesThatDoNotUnpackAreSummedUpInTheLog) {
  const fs::path folder = ScratchFolder("logburst");
  WriteServerConfig(folder);
  QtHost host;
  ASSERT_TRUE(host.Start(folder)) << host.Stderr();
  std::mt19937 random(20261218);
  constexpr int kFrames = 300;
  const auto began = std::chrono::steady_clock::now();
  const auto send_bad_frame = [&] {
    // Unknown compression bytes (a level past 9 asked for the reply) over
    // bytes that do not decompress.
    std::vector<uint8_t> payload(8 + random() % 40);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> frame =
        HandFrame(static_cast<uint8_t>(100 + random() % 156), payload);
    RawClient client;
    ASSERT_TRUE(client.Connect(host.MainPort()));
    ASSERT_TRUE(client.SendBytes(frame.data(), frame.size()));
    client.Receive(1000);
  };
  for (int i = 0; i < kFrames; ++i) send_bad_frame();
  // One more once the second is over: its entry counts those left out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  send_bad_frame();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
          .count();
  // The last entries are in before a fresh client is served.
  RawClient fresh;
  ASSERT_TRUE(fresh.Connect(host.MainPort()));
  EXPECT_EQ(fresh.ConnectParams(), 0);
  const std::string log = host.Stderr();
  const size_t bound = static_cast<size_t>(seconds) + 2;
  EXPECT_LE(LinesWith(log, "Error compressing data"), bound) << log.substr(0, 2000);
  EXPECT_LE(LinesWith(log, "Error uncompressing data"), bound) << log.substr(0, 2000);
  // The entries say how many they stand for.
  EXPECT_NE(log.find("more since the last entry"), std::string::npos);
  EXPECT_EQ(host.Stop(), 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kt7
