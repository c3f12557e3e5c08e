// PBKDF2-HMAC-SHA256 through OpenSSL; see password_hash.h for the form.
#include "engine/server/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <stdexcept>

namespace kt7 {
namespace {

constexpr std::string_view kPrefix = "$pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Bounds the work a stored text can demand, since verification runs as many rounds as the text
// names.
constexpr int kMaxRounds = 10'000'000;

std::string Hex(const uint8_t* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

// Accepts exactly two digits per byte and only the lowercase digits that Hex writes; "3f" gives 3
// << 4 | 15 = 63. On false, out may be partly written.
bool Unhex(std::string_view text, uint8_t* out, size_t length) {
  if (text.size() != length * 2) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < length; ++i) {
    const int hi = value(text[2 * i]);
    const int lo = value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

void Derive(std::string_view password, const uint8_t* salt, int rounds, uint8_t* out) {
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, kSaltBytes,
                        rounds, EVP_sha256(), kHashBytes, out) != 1)
    throw std::runtime_error("password hashing failed");
}

struct Parsed {
  int rounds = 0;
  std::array<uint8_t, kSaltBytes> salt{};
  std::array<uint8_t, kHashBytes> hash{};
};

// Splits the text after the prefix at the next two dollar signs. A third one would land in the
// hash part and fail in Unhex, as would a part of the wrong length. On false, parsed may be partly
// filled.
bool Parse(std::string_view stored, Parsed& parsed) {
  if (!stored.starts_with(kPrefix)) return false;
  stored.remove_prefix(kPrefix.size());
  const size_t first = stored.find('$');
  if (first == std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(stored.data(), stored.data() + first, parsed.rounds);
  // The number must fill the whole part, so "20000x" is refused although from_chars reads 20000
  // from it.
  if (error != std::errc() || end != stored.data() + first || parsed.rounds < 1 ||
      parsed.rounds > kMaxRounds)
    return false;
  stored.remove_prefix(first + 1);
  const size_t second = stored.find('$');
  if (second == std::string_view::npos) return false;
  return Unhex(stored.substr(0, second), parsed.salt.data(), kSaltBytes) &&
         Unhex(stored.substr(second + 1), parsed.hash.data(), kHashBytes);
}

}  // namespace

// Rounds must lie within 1 to kMaxRounds, or Parse refuses the resulting text. With 20000 rounds
// the text has 15 + 5 + 1 + 32 + 1 + 64 = 118 characters. The fresh salt gives equal passwords
// different texts.
std::string HashServerPassword(std::string_view password, int rounds) {
  std::array<uint8_t, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), kSaltBytes) != 1) throw std::runtime_error("no random salt");
  std::array<uint8_t, kHashBytes> hash{};
  Derive(password, salt.data(), rounds, hash.data());
  std::string out(kPrefix);
  out += std::to_string(rounds);
  out += '$';
  out += Hex(salt.data(), kSaltBytes);
  out += '$';
  out += Hex(hash.data(), kHashBytes);
  return out;
}

bool IsServerPasswordHash(std::string_view stored) {
  Parsed parsed;
  return Parse(stored, parsed);
}

bool VerifyServerPassword(std::string_view password, std::string_view stored) {
  Parsed parsed;
  if (!Parse(stored, parsed)) return false;
  std::array<uint8_t, kHashBytes> hash{};
  // Salt and rounds come from the stored text, so hashes made with another round count still
  // verify after the default changes.
  Derive(password, parsed.salt.data(), parsed.rounds, hash.data());
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of the hash matched.
  const bool same = CRYPTO_memcmp(hash.data(), parsed.hash.data(), kHashBytes) == 0;
  // OPENSSL_cleanse is used because a plain memset before the return could be optimized away.
  OPENSSL_cleanse(hash.data(), hash.size());
  return same;
}

}  // namespace kt7
