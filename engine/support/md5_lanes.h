// MD5 digests of several messages of one length at once, one message per
// lane of the machine's vector registers. Record digests of a result are
// taken this way, a batch of rows at a time: every row of a table has the
// same length, so the lanes stay in step block for block. Each digest is the
// one MD5DigestOfBuffer gives for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt7 {

// Messages one call digests together.
inline constexpr size_t kMD5Lanes = 8;

// Writes to digests[i] (16 bytes each) the MD5 digest of the `count` bytes at
// messages[i], for i < n. Requires: 1 <= n <= kMD5Lanes; the messages do not
// overlap the digests.
void MD5DigestsOfEqualBuffers(const uint8_t* const* messages, size_t count, size_t n,
                              uint8_t* const* digests);

}  // namespace kt7
