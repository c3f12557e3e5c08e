// Users, login and access rights of a company: the login at each company
// open, the check of one right before a function runs, the rule that keeps
// at least one user able to reach Security, and the stored form of a
// password.
//
// A company with an empty Users table is open to everybody. Once a user
// exists (security active), every function needs a successful login and
// the right named after it; an empty or failed login holds no rights.
//
// Stored password (the 30-character Users.Password field):
//
//   offset  size  content
//   0       2     "$H", the mark of a hashed value
//   2       8     salt: 6 random bytes in the hash alphabet (4 characters per 3 bytes)
//   10      20    the first 15 bytes of PBKDF2-HMAC-MD5(password, salt bytes,
//                 kPasswordHashRounds rounds), in the hash alphabet
//
// Hash alphabet, value 0..63: "./0-9A-Za-z"; bytes are taken three at a
// time, most significant bits first. Any other stored value is a plain
// password from an older company: it is compared exactly, once, and then
// replaced by its hash.
//
// The functions without a table argument work on the main window's users
// table and its SecurityActive and CurrentUserName; they require frmKT7.
// Threads: the main thread only.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kt7 {

class TDataSet;

// ---- Stored passwords

inline constexpr size_t kPasswordHashLength = 30;
inline constexpr int kPasswordHashRounds = 10000;

// The stored form of a password with a fresh random salt.
std::string HashPassword(std::string_view password);
// The same with a given 8-character salt in the hash alphabet.
std::string HashPassword(std::string_view password, std::string_view salt);
// Whether a stored value has the hashed form (mark, length, alphabet).
bool IsPasswordHash(std::string_view stored);

enum class TPasswordMatch { pmNoMatch, pmMatch, pmPlainMatch };
// Compares a typed password with a stored value: by hash when the value is
// hashed, else exactly (pmPlainMatch, and the caller stores the hash).
TPasswordMatch MatchPassword(std::string_view stored, std::string_view typed);

// ---- Rights

// One right of the Users table and where the User window shows it.
struct TUserRight {
  const char* Field;    // the field of the Users table
  const char* Caption;  // of its check box
  const char* Tab;      // the User window's tab
};
inline constexpr int kUserRightCount = 41;
// The 41 rights in the order of the User window's tabs and groups.
std::span<const TUserRight> UserRights();
// The User window's tabs in order.
std::span<const char* const> UserRightTabs();

// ---- Login and access, on a given users table

// The users table and the security state that the login sets and the
// access check reads.
struct TUserSecurity {
  TDataSet* Users = nullptr;
  bool* SecurityActive = nullptr;
  std::string* CurrentUserName = nullptr;
  std::string Database;  // shown in the login dialog
};

// True when the company needs no login or the login succeeded. Cancelling
// leaves no user logged in. A matching plain password is stored hashed.
bool LoginUser(const TUserSecurity& security);
// True when `right` (a field of the Users table) is open to the logged-in
// user; else shows "<user> is not allowed access to <title or right>." and
// returns false.
bool CheckUserAccess(const TUserSecurity& security, const std::string& right,
                     const std::string& title = {});
// True when the table is empty or a user holds Security; else shows
// "Exit not allowed yet..." and returns false. The cursor stays on the row
// found, or at the end.
bool SecurityAdminExists(TDataSet& users);
// The confirmation of a user's deletion: anything but OK aborts silently.
void tblUsersBeforeDelete(TDataSet* DataSet);

// ---- The same on the main window's state (requires frmKT7)

TUserSecurity MainWindowSecurity();
bool LoginUser();
bool CheckUserAccess(const std::string& right, const std::string& title = {});
bool SecurityAdminExists();

// The logon name of the current user, at most 30 characters; empty when it
// cannot be read.
std::string GetWindowsUserName();

// Fills the login and Security hooks of the company functions.
void InstallUserHooks();

}  // namespace kt7
