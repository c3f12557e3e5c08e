// The engine's character set: single-byte Windows-1252. Case tables for the
// byte-order locale (locale 0) and the conversions to and from Unicode that
// the ICU collators and the Qt boundary need.
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 control code points of the same value, so every byte
// survives a round trip through Unicode unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kt7 {

// Fixed case tables of locale 0. Letters without a single-byte partner
// (ß, µ, ƒ) map to themselves.
extern const uint8_t kCp1252UpperTable[256];
extern const uint8_t kCp1252LowerTable[256];
// The Unicode code point (BMP) of each byte.
extern const char16_t kCp1252ToUnicodeTable[256];

inline char Cp1252Upper(char c) {
  return static_cast<char>(kCp1252UpperTable[static_cast<uint8_t>(c)]);
}
inline char Cp1252Lower(char c) {
  return static_cast<char>(kCp1252LowerTable[static_cast<uint8_t>(c)]);
}
inline char16_t Cp1252ToUnicode(char c) {
  return kCp1252ToUnicodeTable[static_cast<uint8_t>(c)];
}

// In-place casing with the fixed tables. The char* forms stop at the terminator.
void Cp1252UpperCase(std::string& text);
void Cp1252LowerCase(std::string& text);
void Cp1252UpperCase(char* text);
void Cp1252LowerCase(char* text);
std::string Cp1252UpperCopy(std::string_view text);
std::string Cp1252LowerCopy(std::string_view text);

// Byte order after upper-casing both sides with the fixed table; -1, 0 or 1.
// A text that is a prefix of the other sorts first.
int CompareCp1252NoCase(std::string_view a, std::string_view b);
bool SameCp1252NoCase(std::string_view a, std::string_view b);

// Whether the Unicode code point has a Windows-1252 byte, and which.
bool IsCp1252Representable(char32_t code_point);
// Stores the byte in *out and returns true, or returns false and leaves *out.
bool UnicodeToCp1252(char32_t code_point, char* out);

// Windows-1252 to Unicode never fails.
std::u16string Cp1252ToUtf16(std::string_view text);
std::string Cp1252ToUtf8(std::string_view text);
// Appends to out (no allocation beyond out's growth); used on hot paths.
void AppendCp1252AsUtf16(std::string_view text, std::u16string& out);

// Unicode to Windows-1252. A character Windows-1252 cannot hold, or a malformed
// sequence (bad UTF-8, lone surrogate), is refused: the result is false, out
// holds the bytes converted before it and *bad_offset (when given) the offset
// of the offending unit in the input (bytes for UTF-8, code units for UTF-16).
// Nothing is ever replaced silently.
bool Utf8ToCp1252(std::string_view utf8, std::string& out, size_t* bad_offset = nullptr);
bool Utf16ToCp1252(std::u16string_view utf16, std::string& out, size_t* bad_offset = nullptr);

}  // namespace kt7
