// Seeds of the generated tests. Each such test reads its seed from an
// environment variable of its own and names it on a failure, so that setting
// the variable to the seed a failure names runs the same cases again.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace kt7::testsupport {

// The seed `variable` holds, or `fallback` where it is unset or empty. The
// text is read as strtoul reads a decimal number, which seeds printed by
// earlier runs rely on: leading blanks and a sign are taken, reading stops at
// the first other character ("12ab" is 12, "ab" is 0), and the value is
// taken modulo 2^32 ("-1" is 4294967295).
inline uint32_t SeedFromEnvironment(const char* variable, uint32_t fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// For a test that runs several seeds by default: the one seed `variable`
// holds, read as above, or all of `fallbacks` in their order where it is
// unset or empty.
inline std::vector<uint32_t> SeedsFromEnvironment(const char* variable,
                                                  std::initializer_list<uint32_t> fallbacks) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return std::vector<uint32_t>(fallbacks);
  return {SeedFromEnvironment(variable, 0)};
}

// How a failure names its seed: "KT7_X_SEED=123", ready to be put in front of
// the command that runs the test again.
inline std::string SeedTrace(const char* variable, uint32_t seed) {
  return std::string(variable) + "=" + std::to_string(seed);
}

// A generated test's size (steps, rounds, rows) from `variable`, or
// `fallback` where it is unset, empty or not wholly a decimal number.
inline long NumberFromEnvironment(const char* variable, long fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' ? value : fallback;
}

}  // namespace kt7::testsupport
