// Users, login and access rights: the login loop, the access check, the
// Security closing rule and the salted password hash.
//
// Relies on the dataset framework for the Users table (the main window's
// table component), the dialogs service for the login and every message,
// and the support library's MD5 for the hash. Never keeps a typed password
// longer than the comparison, and never shows or stores one in the clear.
#include "app/shell/users.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include "app/shell/company_hooks.h"
#include "app/shell/main_window.h"
#include "engine/components/movari_dataset.h"
#include "engine/support/md5.h"
#include "platform/core/dialogs.h"
#include "platform/core/logon.h"
#include "platform/core/variant.h"
#include "platform/data/dataset.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// A stored hash is 30 characters: the mark in characters 0 and 1, the encoded salt in 2 to 9 and
// the encoded digest in 10 to 29. Six and fifteen bytes are multiples of three, so both encode to
// whole groups without padding.
constexpr char kHashMark[] = "$H";
constexpr size_t kMarkLength = 2;
constexpr size_t kSaltBytes = 6;
constexpr size_t kSaltLength = 8;     // characters
constexpr size_t kDigestBytes = 15;   // of the 16 MD5 gives
constexpr size_t kDigestLength = 20;  // characters
static_assert(kMarkLength + kSaltLength + kDigestLength == kPasswordHashLength);

// A character's position is its value: '.' is 0, '0' is 2, 'A' is 12 and 'z' is 63. Reordering
// these would make every hash already stored unreadable.
constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Gives -1 for a character outside the alphabet. The test for '\0' is needed because strchr also
// finds the terminator, which would give 64.
int AlphabetValue(char c) {
  const char* p = std::strchr(kAlphabet, c);
  return c != '\0' && p != nullptr ? static_cast<int>(p - kAlphabet) : -1;
}

// Three bytes to four characters, most significant bits first.
void Encode(const uint8_t* bytes, size_t count, std::string& out) {
  // Only whole groups are written, so one or two leftover bytes would be dropped; callers pass 6
  // or 15 bytes. The bytes 0, 0, 1 become ".../".
  for (size_t i = 0; i + 3 <= count; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
}

// Reverses Encode, writing three bytes for every four characters; the caller must check the length
// first so that the buffer fits. On false, earlier groups have already been written.
bool Decode(std::string_view text, uint8_t* bytes) {
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int d = AlphabetValue(text[i + k]);
      if (d < 0) return false;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    bytes[i / 4 * 3] = static_cast<uint8_t>(v >> 16);
    bytes[i / 4 * 3 + 1] = static_cast<uint8_t>(v >> 8);
    bytes[i / 4 * 3 + 2] = static_cast<uint8_t>(v);
  }
  return true;
}

// HMAC-MD5 with the key's inner and outer states computed once, so that each
// round costs two compressions of the short message only.
class HmacMD5 {
 public:
  explicit HmacMD5(std::string_view key) {
    std::array<uint8_t, 64> block{};
    // HMAC works on a 64-byte key block: a longer key is replaced by its digest, a shorter one is
    // filled up with zeros.
    if (key.size() > block.size()) {
      MD5DigestOfString(key, block.data());
    } else {
      std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<uint8_t, 64> pad;
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
    MD5Init(inner_);
    MD5Update(inner_, pad.data(), pad.size());
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5c;
    MD5Init(outer_);
    MD5Update(outer_, pad.data(), pad.size());
    block.fill(0);
    pad.fill(0);
  }
  ~HmacMD5() {
    std::memset(&inner_, 0, sizeof inner_);
    std::memset(&outer_, 0, sizeof outer_);
  }
  // A copy would be a second set of states derived from the password.
  HmacMD5(const HmacMD5&) = delete;
  HmacMD5& operator=(const HmacMD5&) = delete;

  // Starts from copies of the two prepared states, so one object serves any number of rounds. The
  // input is used up before the digest is written, so both may be the same buffer, as Pbkdf2MD5
  // relies on.
  void Mac(const uint8_t* data, size_t count, uint8_t* digest) const {
    TMD5Context context = inner_;
    MD5Update(context, data, count);
    uint8_t inner_digest[kMD5DigestSize];
    MD5Final(context, inner_digest);
    context = outer_;
    MD5Update(context, inner_digest, sizeof inner_digest);
    MD5Final(context, digest);
  }

 private:
  TMD5Context inner_;
  TMD5Context outer_;
};

// The first block of PBKDF2 with HMAC-MD5.
TMD5Digest Pbkdf2MD5(std::string_view password, const uint8_t* salt, size_t salt_size) {
  const HmacMD5 mac(password);
  // Holds the salt followed by a four-byte block number, so salt_size must not exceed kSaltBytes.
  // With six salt bytes, the number fills bytes 6 to 9 as 0, 0, 0, 1.
  std::array<uint8_t, kSaltBytes + 4> first{};
  std::memcpy(first.data(), salt, salt_size);
  first[salt_size + 3] = 1;  // block index 1, big-endian
  TMD5Digest u;
  mac.Mac(first.data(), salt_size + 4, u.data());
  TMD5Digest result = u;
  // Starts at 1 because the first round is already in result. The round count is not part of the
  // stored text, so changing it would stop existing hashes from matching.
  for (int round = 1; round < kPasswordHashRounds; ++round) {
    // Each round hashes the previous round's output, in place, and is then folded into result by
    // XOR.
    mac.Mac(u.data(), u.size(), u.data());
    for (size_t i = 0; i < result.size(); ++i) result[i] ^= u[i];
  }
  return result;
}

// Goes through every byte instead of stopping at the first difference, so the time taken does not
// show where two values part.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t count) {
  uint8_t diff = 0;
  for (size_t i = 0; i < count; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

std::string SecurityCaption() {
  return ApplicationTitle() + " Security";
}

void EnsureOpen(TDataSet& users) {
  if (!users.Active()) users.Open();
}

// Replaces a plain password of the current row by its hash. A row that
// cannot be written now keeps its plain value until the next login.
void StoreHashed(TDataSet& users, std::string_view password) {
  try {
    users.Edit();
    users.FieldByName("Password")->SetAsString(HashPassword(password));
    users.Post();
    // Only a table of this class is flushed; any other dataset is left at Post.
    if (auto* table = dynamic_cast<TMOVARIDataSet*>(&users)) table->FlushBuffers();
  } catch (...) {
    // Leaves edit mode after a failure so that no half-made change stays pending. A failing Cancel
    // is ignored too, because the login goes on regardless.
    try {
      users.Cancel();
    } catch (...) {
    }
  }
}

// Overwrites the characters first, since clear alone only resets the length.
void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// ---- Stored passwords -------------------------------------------------------------------------

std::string HashPassword(std::string_view password, std::string_view salt) {
  uint8_t salt_bytes[kSaltBytes];
  // The length test must come first: Decode would write past the six-byte array for a longer salt.
  if (salt.size() != kSaltLength || !Decode(salt, salt_bytes)) {
    throw Exception("Invalid password salt");
  }
  const TMD5Digest digest = Pbkdf2MD5(password, salt_bytes, kSaltBytes);
  std::string out(kHashMark);
  out.reserve(kPasswordHashLength);
  out.append(salt);
  // Encodes the first 15 digest bytes and leaves out the sixteenth, which brings the text to
  // exactly 30 characters.
  Encode(digest.data(), kDigestBytes, out);
  return out;
}

std::string HashPassword(std::string_view password) {
  std::random_device random;
  uint8_t salt_bytes[kSaltBytes];
  for (uint8_t& b : salt_bytes) b = static_cast<uint8_t>(random());
  std::string salt;
  // The salt goes through its text form, so the characters stored are exactly those MatchPassword
  // later cuts out to repeat the calculation.
  Encode(salt_bytes, kSaltBytes, salt);
  return HashPassword(password, salt);
}

// Decides by form alone: length, mark, then alphabet. A plain "$Hello" has 6 characters instead of
// 30 and so counts as plain text.
bool IsPasswordHash(std::string_view stored) {
  if (stored.size() != kPasswordHashLength || stored.substr(0, kMarkLength) != kHashMark) {
    return false;
  }
  return std::all_of(stored.begin() + kMarkLength, stored.end(),
                     [](char c) { return AlphabetValue(c) >= 0; });
}

TPasswordMatch MatchPassword(std::string_view stored, std::string_view typed) {
  // Text that is not in hash form is compared exactly, including case. The separate result tells
  // LoginUser to replace it by a hash.
  if (!IsPasswordHash(stored)) {
    return stored == typed ? TPasswordMatch::pmPlainMatch : TPasswordMatch::pmNoMatch;
  }
  // The salt's characters were checked by IsPasswordHash, so HashPassword cannot reject them here.
  const std::string computed = HashPassword(typed, stored.substr(kMarkLength, kSaltLength));
  const bool same = SameBytes(reinterpret_cast<const uint8_t*>(computed.data()),
                              reinterpret_cast<const uint8_t*>(stored.data()), kPasswordHashLength);
  return same ? TPasswordMatch::pmMatch : TPasswordMatch::pmNoMatch;
}

// ---- Rights -----------------------------------------------------------------------------------

namespace {

// The third text of each row in kRights repeats one of these names, so a tab must be renamed in
// both places.
constexpr const char* kTabs[] = {"General",       "AP", "AR", "GL", "Inventory", "Time Billing",
                                 "Sales Analysis"};

// Each row holds the field name in the users table, the text shown and the tab. The field name is
// what CheckUserAccess looks up and can differ from the text: GLBalances is shown as "GL Totals".
constexpr TUserRight kRights[] = {
    {"YourCompany", "Your Company", "General"},
    {"Banks", "Banks", "General"},
    {"BankBook", "Bank Book", "General"},
    {"BankRec", "Bank Reconciliation", "General"},
    {"Currencies", "Currencies", "General"},
    {"PackRepair", "Pack/Repair", "General"},
    {"Import", "Import", "General"},
    {"Security", "Security", "General"},
    {"Vendors", "Vendors", "AP"},
    {"APInvoices", "AP Invoices", "AP"},
    {"APCheques", "AP Cheques", "AP"},
    {"APReports", "AP Reports", "AP"},
    {"VendorTypes", "Vendor Types", "AP"},
    {"Customers", "Customers", "AR"},
    {"ARInvoices", "AR Invoices", "AR"},
    {"ARPayments", "AR Payments", "AR"},
    {"ARReports", "AR Reports", "AR"},
    {"Salesmen", "Salesmen", "AR"},
    {"CustomerTypes", "Customer Types", "AR"},
    {"Taxes", "Taxes", "AR"},
    {"GLAccounts", "GL Accounts", "GL"},
    {"JVs", "JVs", "GL"},
    {"GLBudget", "GL Budget", "GL"},
    {"GLReports", "GL Reports", "GL"},
    {"GLBalances", "GL Totals", "GL"},
    {"GLHistory", "GL History", "GL"},
    {"Items", "Items", "Inventory"},
    {"InvReceipts", "Receipts", "Inventory"},
    {"InvAdjustments", "Adjustments", "Inventory"},
    {"InvReports", "Inventory Reports", "Inventory"},
    {"ItemTypes", "Item Types", "Inventory"},
    {"Warehouses", "Warehouses", "Inventory"},
    {"InvTotals", "Inventory Totals", "Inventory"},
    {"InvHistory", "Inventory History", "Inventory"},
    {"Jobs", "Jobs", "Time Billing"},
    {"TimeSheets", "Time Sheets", "Time Billing"},
    {"TimeReports", "Time Reports", "Time Billing"},
    {"Employees", "Employees", "Time Billing"},
    {"TaskTypes", "Task Types", "Time Billing"},
    {"SalesHistory", "Sales History", "Sales Analysis"},
    {"SalesReports", "Sales Reports", "Sales Analysis"},
};
// The array takes its size from its rows, so this stops a build where a right was added or removed
// without changing kUserRightCount, which also sizes the User window's check boxes.
static_assert(std::size(kRights) == kUserRightCount);

}  // namespace

// The span views a constant array, so it stays valid for the whole run.
std::span<const TUserRight> UserRights() {
  return kRights;
}

std::span<const char* const> UserRightTabs() {
  return kTabs;
}

// ---- Login and access -------------------------------------------------------------------------

bool LoginUser(const TUserSecurity& security) {
  TDataSet& users = *security.Users;
  // These references write straight into the caller's state, so the outcome is visible there
  // without being returned. All three pointers must be set.
  bool& active = *security.SecurityActive;
  std::string& current = *security.CurrentUserName;
  EnsureOpen(users);
  users.First();
  // A company without users needs no login: security is switched off and no dialog appears.
  if (users.IsEmpty()) {
    active = false;
    return true;
  }
  active = true;
  current = GetWindowsUserName();
  // Repeats until a login succeeds or the dialog is cancelled; there is no limit on attempts.
  for (;;) {
    LoginRequest request;
    request.database = security.Database;
    request.user_name = current;
    if (!Dialogs().Login(request)) {
      Wipe(request.password);
      // Nobody is logged in: the access check refuses every right.
      current.clear();
      return false;
    }
    // Kept even if the login fails, so the next dialog opens with the name just typed.
    current = request.user_name;
    // Exact match: the key is case-sensitive, and an empty name is nobody.
    if (!current.empty() && users.Locate("UserName", Variant(current), {}) &&
        users.FieldByName("UserName")->AsString() == current) {
      const TPasswordMatch match =
          MatchPassword(users.FieldByName("Password")->AsString(), request.password);
      // Works on the row Locate has just found, so nothing may move the table in between.
      if (match == TPasswordMatch::pmPlainMatch) StoreHashed(users, request.password);
      if (match != TPasswordMatch::pmNoMatch) {
        Wipe(request.password);
        return true;
      }
    }
    Wipe(request.password);
    MessageBox(SecurityCaption(), "Invalid User Name or Password.", TMsgDlgType::mtError, mbOK);
  }
}

bool CheckUserAccess(const TUserSecurity& security, const std::string& right,
                     const std::string& title) {
  if (!*security.SecurityActive) return true;
  TDataSet& users = *security.Users;
  EnsureOpen(users);
  const std::string& current = *security.CurrentUserName;
  if (!current.empty()) {
    // The right is read at each check, not remembered from login. A missing user or an empty field
    // gives a clear value, which counts as no right.
    const Variant value = users.Lookup("UserName", Variant(current), right);
    if (!value.IsClear() && value.AsBoolean()) return true;
  }
  // Security switched on at login stays on while users remain; with none
  // left (all deleted since), everything is open again.
  if (users.IsEmpty()) return true;
  MessageBox(SecurityCaption(),
             current + " is not allowed access to " + (title.empty() ? right : title) + ".",
             TMsgDlgType::mtError, mbOK);
  return false;
}

bool SecurityAdminExists(TDataSet& users) {
  EnsureOpen(users);
  users.First();
  // Without users security is not in force, so nobody has to hold the right.
  if (users.IsEmpty()) return true;
  TField* security = users.FieldByName("Security");
  // Moves the table's current row: it stops at the first user holding Security, or at the end if
  // there is none.
  for (; !users.Eof(); users.Next()) {
    if (!security->IsNull() && security->AsBoolean()) return true;
  }
  MessageBox(ApplicationTitle(),
             "Exit not allowed yet...\r\rIf security is active (one or more users specified), "
             "then at least one user must be allowed access to Security.",
             TMsgDlgType::mtError, mbOK);
  return false;
}

void tblUsersBeforeDelete(TDataSet* DataSet) {
  const std::string name = DataSet->FieldByName("UserName")->AsString();
  if (MessageBox(ApplicationTitle(), "Delete '" + name + "'?", TMsgDlgType::mtConfirmation,
                 mbOKCancel) != mrOk) {
    // Raises the silent exception that makes the dataset give up the delete before the row is
    // removed. Any answer but OK leads here.
    Abort();
  }
}

// ---- On the main window's state ---------------------------------------------------------------

TUserSecurity MainWindowSecurity() {
  // The functions taking a TUserSecurity use its pointers unchecked, so a missing window or table
  // has to stop here.
  if (frmKT7 == nullptr || frmKT7->tblUsers == nullptr) {
    throw Exception("The users table is not available.");
  }
  // The pointers lead to the main window's own members, so the result must not be kept beyond that
  // window's life.
  return {frmKT7->tblUsers, &frmKT7->SecurityActive, &frmKT7->CurrentUserName,
          frmKT7->CurrentDatabase};
}

bool LoginUser() {
  return LoginUser(MainWindowSecurity());
}

bool CheckUserAccess(const std::string& right, const std::string& title) {
  // Answered before MainWindowSecurity is called, so with security off the check needs no users
  // table. Without a main window the call below throws.
  if (frmKT7 != nullptr && !frmKT7->SecurityActive) return true;
  return CheckUserAccess(MainWindowSecurity(), right, title);
}

bool SecurityAdminExists() {
  return SecurityAdminExists(*MainWindowSecurity().Users);
}

std::string GetWindowsUserName() {
  std::string name = LogonName();
  // LoginUser offers this as the first user name; a longer logon name is cut to its first 30
  // characters.
  if (name.size() > 30) name.resize(30);
  return name;
}

void InstallUserHooks() {
  CompanyHooks& hooks = ShellCompanyHooks();
  // Both hooks call the overloads without arguments, which find the main window at the time of the
  // call, so they can be installed before it exists.
  hooks.LoginUser = [] { return LoginUser(); };
  hooks.SecurityAdminExists = [] { return SecurityAdminExists(); };
}

}  // namespace kt7
