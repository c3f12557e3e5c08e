// The Blowfish block cipher (16 rounds, key schedule and tables as its
// designer published them) and the cipher-block chaining mode the engine
// uses for encrypted tables and encrypted network traffic when the host
// program supplies no cipher of its own.
//
// The engine keys it with the 16-byte MD5 digest of a password and no
// initialisation vector, enciphers each buffer (record, index page, BLOB
// block, header, network frame from its byte 20) as whole 8-byte blocks from
// its start, leaves the bytes after the last whole block plain, and resets
// the chain after every buffer so each buffer deciphers on its own.
//
// A context is used by one thread at a time: the CBC operations update its
// chaining value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt7 {

inline constexpr size_t kBlowfishBlockSize = 8;
inline constexpr size_t kBlowfishContextSize = 4184;

// Cipher context, 4,184 bytes:
//   offset  size  meaning
//        0     8  initialisation vector
//        8     8  chaining value
//       16  4096  S-boxes, 4 x 256 32-bit words
//     4112    72  P-array, 18 32-bit words
struct TBlowfishContext {
  uint8_t iv[kBlowfishBlockSize];
  uint8_t chain[kBlowfishBlockSize];
  uint32_t s[4][256];
  uint32_t p[18];
};
static_assert(sizeof(TBlowfishContext) == kBlowfishContextSize);

// Keys the context with `key_length` bytes of `key` (the schedule uses at
// most 72; an empty key leaves the tables as published). Without `iv`, the
// vector and the chaining value are 8 zero bytes; with it, both take its 8
// bytes.
void BlowfishInit(TBlowfishContext& context, const void* key, size_t key_length,
                  const uint8_t* iv = nullptr);

// One 8-byte block in place, read as two big-endian 32-bit halves; no chaining.
void BlowfishEncryptBlock(const TBlowfishContext& context, uint8_t* block);
void BlowfishDecryptBlock(const TBlowfishContext& context, uint8_t* block);

// Chaining mode, one 8-byte block in place. Encrypt: XOR with the chaining
// value, encipher, and the result becomes the chaining value. Decrypt:
// decipher, XOR with the chaining value, and the incoming cipher block
// becomes the chaining value.
void BlowfishEncryptCBC(TBlowfishContext& context, uint8_t* block);
void BlowfishDecryptCBC(TBlowfishContext& context, uint8_t* block);

// Sets the chaining value back to the initialisation vector.
void BlowfishResetChain(TBlowfishContext& context);

// dest[i] ^= src[i] for i in 0..count-1.
void XorBytes(uint8_t* dest, const uint8_t* src, size_t count);

// One whole buffer in place: the whole 8-byte blocks from its start in
// chaining mode, the last count % 8 bytes left plain, then the chain reset.
void BlowfishEncryptBuffer(TBlowfishContext& context, uint8_t* data, size_t count);
void BlowfishDecryptBuffer(TBlowfishContext& context, uint8_t* data, size_t count);

}  // namespace kt7
