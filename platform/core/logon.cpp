// The user's logon name from the password database (getpwuid_r).
//
// The system gives the name in UTF-8; the program works in CP1252. Only the
// Latin-1 range converts here (user names outside it are vanishingly rare);
// anything else makes the name empty rather than garbled, which the login
// dialog shows as no preset name. Never raises.
#include "platform/core/logon.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace kt7 {
namespace {

// UTF-8 to CP1252 for ASCII and U+00A0..U+00FF (the same bytes in both);
// false for anything else.
bool Latin1FromUtf8(const std::string& utf8, std::string& out) {
  out.clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if ((c & 0xE0) != 0xC0 || i + 1 >= utf8.size()) return false;
    auto c2 = static_cast<unsigned char>(utf8[i + 1]);
    if ((c2 & 0xC0) != 0x80) return false;
    unsigned cp = ((c & 0x1Fu) << 6) | (c2 & 0x3Fu);
    if (cp < 0xA0 || cp > 0xFF) return false;
    out += static_cast<char>(cp);
    ++i;
  }
  return true;
}

}  // namespace

std::string LogonName() {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_name == nullptr) {
    return std::string();
  }
  std::string name;
  return Latin1FromUtf8(result->pw_name, name) ? name : std::string();
}

}  // namespace kt7
