// The MD5 message digest (RFC 1321), the engine's fingerprint function: the
// digest of the engine signature heads table files, backups, streams and
// network frames; the digest of a record's bytes is its change-detection
// hash; the digest of a password is its identity and the cipher key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kt7 {

inline constexpr size_t kMD5DigestSize = 16;

using TMD5Digest = std::array<uint8_t, kMD5DigestSize>;

// Incremental state. Plain data: callers may keep it on the stack or inside
// another object; MD5Final wipes it.
struct TMD5Context {
  uint32_t state[4];   // A, B, C, D
  uint64_t count;      // bytes hashed so far
  uint8_t buffer[64];  // the partial block not yet hashed
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* data, size_t count);
// Writes the 16-byte digest to `digest` and wipes the context.
void MD5Final(TMD5Context& context, uint8_t* digest);

// One-shot forms; `digest` is a caller's 16-byte buffer.
void MD5DigestOfBuffer(const void* data, size_t count, uint8_t* digest);
// The digest of the text's characters, without any terminator.
void MD5DigestOfString(std::string_view text, uint8_t* digest);

inline TMD5Digest MD5DigestOfBuffer(const void* data, size_t count) {
  TMD5Digest digest;
  MD5DigestOfBuffer(data, count, digest.data());
  return digest;
}
inline TMD5Digest MD5DigestOfString(std::string_view text) {
  TMD5Digest digest;
  MD5DigestOfString(text, digest.data());
  return digest;
}

// Compares two 16-byte digests (as four 32-bit words).
bool SameMD5Digest(const uint8_t* a, const uint8_t* b);

}  // namespace kt7
