// Salted slow hashes of the server's user passwords, so that the
// configuration file alone does not reveal a password.
//
// Stored form (a text of at most 255 characters):
//   "$pbkdf2-sha256$" rounds "$" salt (32 hex digits) "$" hash (64 hex digits)
//
// Must never: compare a password in variable time or keep its text longer
// than the call.
#pragma once

#include <string>
#include <string_view>

namespace kt7 {

inline constexpr int kServerPasswordRounds = 20000;

// The stored form of a password with a fresh random salt.
std::string HashServerPassword(std::string_view password, int rounds = kServerPasswordRounds);
// Whether the text is a stored form (anything else is an older plain password).
bool IsServerPasswordHash(std::string_view stored);
// Whether the password gives the stored form; false for a text that is no hash.
bool VerifyServerPassword(std::string_view password, std::string_view stored);

}  // namespace kt7
