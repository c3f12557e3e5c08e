// The server configuration and its file. The file is the engine's own
// external format; its layout sits beside the code that reads it.
//
// File (little-endian):
//   offset  size  field
//   0       8     version, int64; written as 42600
//   8       rest  body, compressed (zlib, level 9) then enciphered with the
//                 MD5 digest of the configuration password (whole 8-byte
//                 blocks, a shorter tail plain)
//
// Body (texts are an int32 length and at most 255 bytes):
//   int32 n, n allowed patterns; int32 n, n blocked patterns;
//   deny logins u8; max connections u16; time-out u16; dead interval u16;
//   dead expiry u16; max dead u16; temporary folder text;
//   int32 n users: name, reserved, password, description, admin u8,
//       max connections u16 (from 40900);
//   int32 n databases: name, description (from 42200), directory,
//       int32 n entries: pattern, rights int32;
//   int32 n procedures (after 40400): name, description (from 42300),
//       int32 n entries: pattern, rights int32;
//   int32 n events: name, description, run kind u8, start date, end date,
//       start time, end time (doubles), interval u16 + 2 bytes (a copy of
//       the first two weekday flags), 7 weekday flags, day u8, ordinal u8,
//       12 month flags, last run double.
#include "engine/server/server_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/server/password_hash.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

// Longest text the file may hold, in bytes. The setters and PutText cut to it and BodyReader::Text
// treats anything longer as damage, so lowering it would make files saved earlier unreadable.
constexpr size_t kMaxText = 255;
// LoadFromFile treats a version number below this as damage. There is no upper bound: a higher
// number than SaveToFile writes is parsed with the newest layout.
constexpr int64_t kOldestReadable = 40000;

// Case folding goes by the Windows-1252 table, one byte per character, so the result does not
// depend on the process locale and keeps its length.
std::string Upper(std::string_view text) {
  std::string out(text);
  Cp1252UpperCase(out);
  return out;
}

// Case-insensitive byte order: punctuation such as "*" sorts before letters
// and digits, so a catch-all pattern comes first.
bool NameLess(std::string_view a, std::string_view b) {
  // TConfigList keeps its entries in this order, and rights look-ups take the first match in it,
  // so a change here also changes which rights a user gets.
  return Upper(a) < Upper(b);
}

// Equality that agrees with NameLess: two names are the same exactly when neither sorts before the
// other. The length test comes first because it settles most mismatches without building two
// upper-case copies.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Upper(a) == Upper(b);
}

// Both address patterns and the user patterns of rights entries are tested through here, so the
// two follow one set of wildcard rules.
bool MatchPattern(std::string_view text, std::string_view pattern) {
  return MatchWildcardPattern(text, pattern, false, false, {});
}

// An engine path ("\" delimiters) made absolute against the current folder.
std::string ExpandPath(std::string_view path) {
  namespace fs = std::filesystem;
  // The error_code overload keeps a failing look-up of the current folder from throwing; the path
  // is then used as it was given.
  std::error_code error;
  fs::path native(NativePath(NormalizePathDelimiters(path)));
  fs::path full = fs::absolute(native, error);
  if (error) full = native;
  // lexically_normal removes "." and ".." by text alone, so the folder need not exist yet and
  // symbolic links are not resolved. The result goes back to the engine's own delimiters.
  return NormalizePathDelimiters(full.lexically_normal().string());
}

// Makes the folder with any missing parents and tells whether it is there at the end. Failures
// come back as false, since both calls use the error_code forms.
bool EnsureFolder(std::string_view path) {
  std::error_code error;
  const std::filesystem::path native(NativePath(NormalizePathDelimiters(path)));
  if (std::filesystem::is_directory(native, error)) return true;
  std::filesystem::create_directories(native, error);
  // The result of create_directories is no use here: it is also false when the folder already
  // exists. The error code and a second look at the disk decide instead.
  return !error && std::filesystem::is_directory(native, error);
}

// ---- Body writer and reader

void PutRaw(std::vector<uint8_t>& out, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + length);
}
// The width written is that of T, so callers spell the type out: Put<int32_t> writes four bytes
// whatever the argument's own type is. The matching Get<T> must name the same type.
template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian host
  PutRaw(out, bytes, sizeof(T));
}
void PutText(std::vector<uint8_t>& out, std::string_view text) {
  // Cutting here guarantees that a saved text can be loaded again, because BodyReader::Text
  // refuses a length above kMaxText.
  text = text.substr(0, kMaxText);
  Put<int32_t>(out, static_cast<int32_t>(text.size()));
  PutRaw(out, text.data(), text.size());
}

// Leaves the parse from any depth. LoadFromFile catches it, drops what was read so far and falls
// back to the defaults.
[[noreturn]] void Damaged() {
  throw std::runtime_error("damaged configuration body");
}

// Reads the body front to back with a bounds check on each step, so a cut or garbled body ends in
// Damaged() and not in a read past the end. It keeps a reference: the vector must outlive the
// reader and must not be resized meanwhile.
class BodyReader {
 public:
  BodyReader(const std::vector<uint8_t>& body) : body_(body) {}
  void Raw(void* out, size_t length) {
    // position_ never passes the size, so the subtraction cannot wrap. Testing position_ + length
    // against the size instead could overflow for a huge length.
    if (length > body_.size() - position_) Damaged();
    std::memcpy(out, body_.data() + position_, length);
    position_ += length;
  }
  template <typename T>
  T Get() {
    T value;
    Raw(&value, sizeof(T));
    return value;
  }
  std::string Text() {
    const int32_t length = Get<int32_t>();
    // The sign is tested before the cast, as -1 would turn into a huge size_t. The limit also
    // keeps a garbled length from causing a large allocation.
    if (length < 0 || static_cast<size_t>(length) > kMaxText) Damaged();
    std::string text(static_cast<size_t>(length), '\0');
    Raw(text.data(), text.size());
    return text;
  }
  // A list count, checked against what can still follow (each entry takes
  // at least four bytes).
  size_t Count() {
    const int32_t count = Get<int32_t>();
    // With 40 bytes left, a count of 10 passes and 11 is damage. This bounds the loops in
    // ParseBody before they start.
    if (count < 0 || static_cast<size_t>(count) > (body_.size() - position_) / 4) Damaged();
    return static_cast<size_t>(count);
  }

 private:
  const std::vector<uint8_t>& body_;
  size_t position_ = 0;
};

// Whole-file write through a private temporary file: never a half-written
// configuration, never readable by others.
void WriteFileAtomically(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string native = NativePath(name);
  // The temporary file sits beside the target, so the rename stays within one file system, where
  // it replaces the target in one step. The name is fixed, so two writers of one file must not
  // overlap; SaveToFile holds lock_ around its calls.
  const std::string temp = native + ".tmp";
  ::unlink(temp.c_str());
  // O_EXCL insists on a newly created file, which is why a leftover from an interrupted save is
  // unlinked first. Only a new file is certain to get mode 0600; an existing one would keep its
  // old mode.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + temp + ": " + std::strerror(errno));
  size_t done = 0;
  bool ok = true;
  // write may take only part of the data or be interrupted by a signal, so the loop goes on from
  // the bytes already done and repeats on EINTR.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  const int saved = errno;
  // The data must reach the disk before the rename. Otherwise a power loss could leave the final
  // name pointing at a file whose contents were never stored.
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  // Until the rename succeeds the old file is untouched. On any failure the temporary file is
  // removed and the caller gets an exception.
  if (!ok || ::rename(temp.c_str(), native.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + name + ": " + std::strerror(ok ? errno : saved));
  }
}

// False when the file cannot be opened or its size is out of range; `bytes` is then left as it
// was.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  const int fd = ::open(NativePath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Sizes above 1 GiB (1 << 30 bytes) are refused before the buffer is allocated.
  if (::fstat(fd, &info) != 0 || info.st_size < 0 || info.st_size > (1 << 30)) {
    ::close(fd);
    return false;
  }
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The file may have become shorter since fstat. Cutting to the bytes read keeps a tail of zeros
  // from passing as file content.
  bytes.resize(done);
  return true;
}

}  // namespace

// Gives code outside this file the same name comparison the configuration lists use.
bool SameNameIgnoreCase(std::string_view a, std::string_view b) {
  return SameName(a, b);
}

// ---- Lists

template <typename T>
T* TConfigList<T>::Find(std::string_view name) const {
  // A linear scan under the case-insensitive rule. The pointer leads to the entry's own heap
  // object, so adding other entries does not move it; removing this entry or clearing the list
  // ends its life. Callers therefore use it only while they hold lock_.
  for (const Entry& entry : entries_)
    if (SameName(entry.first, name)) return entry.second.get();
  return nullptr;
}

// Returns the new default-constructed value for the caller to fill in, or nullptr when the name is
// already there in any case: after "Admin", adding "ADMIN" fails.
template <typename T>
T* TConfigList<T>::Add(std::string_view name) {
  if (Find(name) != nullptr) return nullptr;
  // The binary search needs entries_ to be sorted already, and inserting at the place it finds
  // keeps it so. The name listings, the saved file and the first match in RightsOf all follow this
  // order.
  auto at =
      std::upper_bound(entries_.begin(), entries_.end(), name,
                       [](std::string_view n, const Entry& e) { return NameLess(n, e.first); });
  at = entries_.insert(at, Entry(std::string(name.substr(0, kMaxText)), std::make_unique<T>()));
  return at->second.get();
}

// Destroys the value along with its entry, so pointers from Find or Add to it are dead afterwards.
// False when no entry has the name.
template <typename T>
bool TConfigList<T>::Remove(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (SameName(it->first, name)) {
      entries_.erase(it);
      return true;
    }
  return false;
}

// Returns copies, so the caller can walk the names after the lock is released; a name may be gone
// by the time it is used.
template <typename T>
std::vector<std::string> TConfigList<T>::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.first);
  return names;
}

// The member templates are defined in this file only, so other files can link just the
// instantiations listed here. A new kind of list needs its own line, or its users fail at link
// time.
template class TConfigList<TConfigUser>;
template class TConfigList<TConfigDatabase>;
template class TConfigList<TConfigDatabaseUser>;
template class TConfigList<TConfigProcedure>;
template class TConfigList<TConfigProcedureUser>;
template class TConfigList<TConfigEvent>;

namespace {
// The entry names are patterns matched against the user. The first match in list order decides
// alone and rights are not combined: with "*" and "Bob" listed, Bob gets the rights of "*", which
// sorts first. No match gives 0, no rights.
template <typename List>
int32_t RightsOf(const List& users, std::string_view user) {
  for (const auto& entry : users.Entries())
    if (MatchPattern(user, entry.first)) return entry.second->Rights;
  return 0;
}
}  // namespace

int32_t TConfigDatabase::GetUserRights(std::string_view user) const {
  return RightsOf(Users, user);
}
int32_t TConfigProcedure::GetUserRights(std::string_view user) const {
  return RightsOf(Users, user);
}

// ---- Construction

TConfiguration::TConfiguration(TDataEngine& engine) : engine_(engine) {
  DefaultAdminPassword = engine.DefaultRemotePassword;
  password_ = engine.DefaultEncryptionPassword;
  // The cipher is keyed with the digest of the password, not with the password itself. SetPassword
  // derives it the same way, and loading and saving share the one cipher_.
  const TMD5Digest digest = MD5DigestOfString(password_);
  cipher_ = engine_.CryptoInit(digest.data(), digest.size());
  settings_.TempDirectory = GetTempDirectory();
}

TConfiguration::~TConfiguration() = default;

// Only sets the name that later loads and saves use; nothing is read or written here.
void TConfiguration::SetFileName(std::string_view name) {
  std::lock_guard guard(lock_);
  file_name_ = std::string(name);
}

// Replaces the cipher for later loads and saves. The file on disk stays enciphered with the former
// password until the next save, so a password meant for an existing file has to be set before
// LoadFromFile.
void TConfiguration::SetPassword(std::string_view password) {
  std::lock_guard guard(lock_);
  if (SameName(password, password_)) return;
  const TMD5Digest digest = MD5DigestOfString(password);
  cipher_ = engine_.CryptoInit(digest.data(), digest.size());
  password_ = std::string(password);
}

std::string TConfiguration::BackupFileName(std::string_view file_name) {
  return ReplaceOrAppendFileExtension(file_name, ".scf", ".scb");
}

// Empties the lists and resets the settings, but leaves the file name, password and cipher alone,
// since LoadFromFile calls it just before it needs them. It takes no lock itself; the caller holds
// it.
void TConfiguration::Clear() {
  users_.Clear();
  databases_.Clear();
  procedures_.Clear();
  events_.Clear();
  settings_ = TConfigSettings{};
  settings_.TempDirectory = GetTempDirectory();
}

// Fills gaps only: "*" goes in when no address pattern is set, since an empty list would admit
// nobody, and Add returns nullptr for an existing "Admin", which keeps its password. It does not
// mark the configuration modified, so nothing is saved.
void TConfiguration::LoadDefaults() {
  std::lock_guard guard(lock_);
  if (settings_.AllowedAddresses.empty()) settings_.AllowedAddresses.push_back("*");
  if (TConfigUser* admin = users_.Add("Admin")) {
    admin->Reserved = "Server Administrator";
    admin->Password = HashServerPassword(DefaultAdminPassword);
    admin->Description =
        "Default Administrator - For security reasons please remove after establishing existing "
        "users and administrators";
    admin->Administrator = true;
    admin->MaxConnections = 100;
  }
}

// Each successful edit ends here and is written out at once. Callers already hold lock_ and
// SaveToFile takes it again, so lock_ must be a mutex the same thread can lock repeatedly.
void TConfiguration::Changed() {
  modified_ = true;
  SaveToFile();
}

// Lets an edit that yields a bool save only when it changed something, and passes the result on as
// the caller's return value.
bool TConfiguration::Commit(bool changed) {
  if (changed) Changed();
  return changed;
}

// ---- File

bool TConfiguration::LoadFromFile() {
  // Held for the whole load, so other threads see either the earlier configuration or the finished
  // new one, never a half-filled list.
  std::lock_guard guard(lock_);
  Clear();
  std::vector<uint8_t> bytes;
  // A missing file is a normal first start: the defaults apply and the result is true. No file is
  // created until something changes.
  if (!FileExistsOnDisk(file_name_)) {
    LoadDefaults();
    modified_ = false;
    return true;
  }
  // Set when a password in the file was stored as plain text and has been hashed in memory, which
  // calls for an immediate save below.
  bool hashed_plain = false;
  try {
    // A file that is there but cannot be read is no reason for the defaults.
    if (!ReadWholeFile(file_name_, bytes)) Damaged();
    if (bytes.size() < 8) Damaged();
    // The version is the one part of the file that is not enciphered. It is read first because it
    // decides which fields ParseBody expects.
    int64_t version = 0;
    std::memcpy(&version, bytes.data(), 8);
    if (version < kOldestReadable) Damaged();
    std::vector<uint8_t> body(bytes.begin() + 8, bytes.end());
    // Undoes SaveToFile in reverse order: decipher, then decompress. A wrong password shows up as
    // a failure in decompression or in ParseBody and ends in the handler below.
    engine_.DecryptBuffer(cipher_, body.data(), body.size());
    engine_.DecompressBuffer(body.data(), body.size(), buffer_);
    ParseBody(version);
    for (const auto& [name, user] : users_.Entries())
      if (!IsServerPasswordHash(user->Password)) {
        user->Password = HashServerPassword(user->Password);
        hashed_plain = true;
      }
  } catch (...) {
    // buffer_ held the deciphered configuration, password entries included. clear() alone would
    // leave those bytes in the vector's storage, so they are overwritten first.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    buffer_.clear();
    // ParseBody fills the live lists directly, so a failure halfway leaves part of the file in
    // them. They are emptied before the defaults go in.
    Clear();
    LoadDefaults();
    // Nothing counts as changed, so the unreadable file is not overwritten by this load.
    modified_ = false;
    if (OnLog) OnLog(2, "Configuration file corrupted or invalid, server not started");
    return false;
  }
  std::fill(buffer_.begin(), buffer_.end(), 0);
  buffer_.clear();
  modified_ = false;
  if (hashed_plain) {
    // Plain passwords must not stay on disk, in the file or its backup.
    rewrite_backup_ = true;
    Changed();
  }
  return true;
}

// Reads buffer_ straight into the live lists, in the exact order SaveToBuffer writes. Fields that
// came with later versions are read only when the version has them: a 42250 file has database
// descriptions but no procedure descriptions. Throws through BodyReader on damage; LoadFromFile
// cleans up.
void TConfiguration::ParseBody(int64_t version) {
  BodyReader in(buffer_);
  const bool has_procedures = version > 40400;
  const bool user_max = version >= 40900;
  const bool database_description = version >= 42200;
  const bool procedure_description = version >= 42300;

  for (size_t n = in.Count(); n > 0; --n) settings_.AllowedAddresses.push_back(in.Text());
  for (size_t n = in.Count(); n > 0; --n) settings_.BlockedAddresses.push_back(in.Text());
  settings_.DenyLogins = in.Get<uint8_t>() != 0;
  settings_.MaxConnections = in.Get<uint16_t>();
  settings_.ConnectionTimeout = in.Get<uint16_t>();
  settings_.DeadSessionInterval = in.Get<uint16_t>();
  settings_.DeadSessionExpiry = in.Get<uint16_t>();
  settings_.MaxDeadSessions = in.Get<uint16_t>();
  settings_.TempDirectory = in.Text();

  for (size_t n = in.Count(); n > 0; --n) {
    TConfigUser user;
    const std::string name = in.Text();
    user.Reserved = in.Text();
    user.Password = in.Text();
    user.Description = in.Text();
    user.Administrator = in.Get<uint8_t>() != 0;
    // Older files have no such field, and the user then keeps the default of TConfigUser.
    if (user_max) user.MaxConnections = in.Get<uint16_t>();
    // Add returns nullptr for a name already read, so the first of two equal users wins. The
    // record was read in full beforehand, which keeps the reader in step with the body.
    if (TConfigUser* added = users_.Add(name)) *added = std::move(user);
  }
  for (size_t n = in.Count(); n > 0; --n) {
    const std::string name = in.Text();
    std::string description = database_description ? in.Text() : std::string();
    std::string directory = in.Text();
    TConfigDatabase* database = databases_.Add(name);
    // Takes the place of a database whose name is a duplicate. Its entries must still be read to
    // reach the next record, and they vanish with this local at the end of the turn.
    TConfigDatabase ignored;
    if (database == nullptr) database = &ignored;
    database->Description = std::move(description);
    database->Directory = std::move(directory);
    for (size_t m = in.Count(); m > 0; --m) {
      const std::string pattern = in.Text();
      const int32_t rights = in.Get<int32_t>();
      if (TConfigDatabaseUser* entry = database->Users.Add(pattern)) entry->Rights = rights;
    }
  }
  if (has_procedures) {
    for (size_t n = in.Count(); n > 0; --n) {
      const std::string name = in.Text();
      std::string description = procedure_description ? in.Text() : std::string();
      TConfigProcedure* procedure = procedures_.Add(name);
      TConfigProcedure ignored;
      if (procedure == nullptr) procedure = &ignored;
      procedure->Description = std::move(description);
      for (size_t m = in.Count(); m > 0; --m) {
        const std::string pattern = in.Text();
        const int32_t rights = in.Get<int32_t>();
        if (TConfigProcedureUser* entry = procedure->Users.Add(pattern)) entry->Rights = rights;
      }
    }
  }
  for (size_t n = in.Count(); n > 0; --n) {
    TConfigEvent event;
    const std::string name = in.Text();
    event.Description = in.Text();
    event.RunKind = in.Get<uint8_t>();
    event.StartDate = in.Get<double>();
    event.EndDate = in.Get<double>();
    event.StartTime = in.Get<double>();
    event.EndTime = in.Get<double>();
    event.Interval = in.Get<uint16_t>();
    in.Get<uint16_t>();  // a copy of the first two weekday flags, read again below
    // Copied as raw bytes, seven flags in a row. The flag of a weekday is at index weekday - 1
    // with Sunday as 1, which is how the schedule test looks it up.
    in.Raw(event.Weekdays.data(), event.Weekdays.size());
    event.Day = in.Get<uint8_t>();
    event.OrdinalWeekday = in.Get<uint8_t>();
    in.Raw(event.Months.data(), event.Months.size());
    event.LastRun = in.Get<double>();
    if (TConfigEvent* added = events_.Add(name)) *added = std::move(event);
  }
}

// Writes the newest layout and no other. ParseBody must read the same fields in the same order, so
// a new field needs a higher file version and a version test there. Run-time state such as
// CurrentConnections, Running and PendingRun is left out and does not survive a restart. The
// result is neither compressed nor enciphered.
std::vector<uint8_t> TConfiguration::SaveToBuffer() const {
  std::lock_guard guard(lock_);
  std::vector<uint8_t> out;
  Put<int32_t>(out, static_cast<int32_t>(settings_.AllowedAddresses.size()));
  for (const std::string& pattern : settings_.AllowedAddresses) PutText(out, pattern);
  Put<int32_t>(out, static_cast<int32_t>(settings_.BlockedAddresses.size()));
  for (const std::string& pattern : settings_.BlockedAddresses) PutText(out, pattern);
  Put<uint8_t>(out, settings_.DenyLogins ? 1 : 0);
  Put<uint16_t>(out, settings_.MaxConnections);
  Put<uint16_t>(out, settings_.ConnectionTimeout);
  Put<uint16_t>(out, settings_.DeadSessionInterval);
  Put<uint16_t>(out, settings_.DeadSessionExpiry);
  Put<uint16_t>(out, settings_.MaxDeadSessions);
  PutText(out, settings_.TempDirectory);

  Put<int32_t>(out, static_cast<int32_t>(users_.Entries().size()));
  for (const auto& [name, user] : users_.Entries()) {
    PutText(out, name);
    PutText(out, user->Reserved);
    PutText(out, user->Password);
    PutText(out, user->Description);
    Put<uint8_t>(out, user->Administrator ? 1 : 0);
    Put<uint16_t>(out, user->MaxConnections);
  }
  Put<int32_t>(out, static_cast<int32_t>(databases_.Entries().size()));
  for (const auto& [name, database] : databases_.Entries()) {
    PutText(out, name);
    PutText(out, database->Description);
    PutText(out, database->Directory);
    Put<int32_t>(out, static_cast<int32_t>(database->Users.Entries().size()));
    for (const auto& [pattern, entry] : database->Users.Entries()) {
      PutText(out, pattern);
      Put<int32_t>(out, entry->Rights);
    }
  }
  Put<int32_t>(out, static_cast<int32_t>(procedures_.Entries().size()));
  for (const auto& [name, procedure] : procedures_.Entries()) {
    PutText(out, name);
    PutText(out, procedure->Description);
    Put<int32_t>(out, static_cast<int32_t>(procedure->Users.Entries().size()));
    for (const auto& [pattern, entry] : procedure->Users.Entries()) {
      PutText(out, pattern);
      Put<int32_t>(out, entry->Rights);
    }
  }
  Put<int32_t>(out, static_cast<int32_t>(events_.Entries().size()));
  for (const auto& [name, event] : events_.Entries()) {
    PutText(out, name);
    PutText(out, event->Description);
    Put<uint8_t>(out, event->RunKind);
    Put<double>(out, event->StartDate);
    Put<double>(out, event->EndDate);
    Put<double>(out, event->StartTime);
    Put<double>(out, event->EndTime);
    Put<uint16_t>(out, event->Interval);
    // Two filler bytes that ParseBody skips. They must stay, because all later event fields are
    // found by their position.
    PutRaw(out, event->Weekdays.data(), 2);
    PutRaw(out, event->Weekdays.data(), event->Weekdays.size());
    Put<uint8_t>(out, event->Day);
    Put<uint8_t>(out, event->OrdinalWeekday);
    PutRaw(out, event->Months.data(), event->Months.size());
    Put<double>(out, event->LastRun);
  }
  return out;
}

// Does nothing until a change has been marked. The order is body, compression, encryption, backup,
// then the file itself. A standard exception is logged and not passed on, so the edit stays in
// memory and the calling method still reports success.
void TConfiguration::SaveToFile() {
  std::lock_guard guard(lock_);
  if (!modified_) return;
  try {
    std::vector<uint8_t> body = SaveToBuffer();
    std::vector<uint8_t> compressed;
    // Compression has to come before encryption, as enciphered data has no patterns left to
    // compress.
    engine_.CompressBuffer(body.data(), body.size(), 9, compressed);
    // The body holds the whole configuration in the clear, password hashes included, and is
    // overwritten once it has been compressed.
    std::fill(body.begin(), body.end(), 0);
    std::vector<uint8_t> file(8);
    const int64_t version = kConfigFileVersion;
    std::memcpy(file.data(), &version, 8);
    engine_.EncryptBuffer(cipher_, compressed.data(), compressed.size());
    file.insert(file.end(), compressed.begin(), compressed.end());
    const std::string backup = BackupFileName(file_name_);
    // Normally the backup receives the previous file. After plain passwords were hashed that would
    // keep them on disk, so the backup then gets the new contents as well.
    if (rewrite_backup_) {
      WriteFileAtomically(backup, file);
    } else {
      std::vector<uint8_t> old;
      // On the first save there is no previous file, and the backup is left alone.
      if (FileExistsOnDisk(file_name_) && ReadWholeFile(file_name_, old))
        WriteFileAtomically(backup, old);
    }
    // Written after the backup: if the backup fails, the exception skips this line and the current
    // file stays as it is.
    WriteFileAtomically(file_name_, file);
    // Cleared only when both files are written, so a failed attempt is repeated in the same way by
    // the next save.
    rewrite_backup_ = false;
  } catch (const std::exception& e) {
    if (OnLog)
      OnLog(2, std::string("Server could not save configuration file to disk - ") + e.what());
  }
}

// ---- Checks

bool TConfiguration::IsAddressAllowed(std::string_view address) const {
  std::lock_guard guard(lock_);
  const auto matches = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return MatchPattern(address, p); });
  };
  return matches(settings_.AllowedAddresses) && !matches(settings_.BlockedAddresses);
}

// Copies the stored hash under the lock and verifies the copy, so the user may be changed or
// deleted meanwhile without harm. An unknown name gives false.
bool TConfiguration::CheckUserPassword(std::string_view name, std::string_view password) const {
  std::string stored;
  {
    std::lock_guard guard(lock_);
    const TConfigUser* user = users_.Find(name);
    if (user == nullptr) return false;
    stored = user->Password;
  }
  // The slow hash runs outside the lock: a burst of logins would otherwise
  // hold up every handshake and administration request, one hash after
  // another.
  return VerifyServerPassword(password, stored);
}

bool TConfiguration::IsAdminUser(std::string_view name) const {
  std::lock_guard guard(lock_);
  const TConfigUser* user = users_.Find(name);
  return user != nullptr && user->Administrator;
}

bool TConfiguration::AddUserConnection(std::string_view name) {
  std::lock_guard guard(lock_);
  TConfigUser* user = users_.Find(name);
  // With a maximum of 100, the 100th connection passes (99 + 1 is not above 100) and the 101st is
  // refused. A maximum of 0 admits none. Test and increment share one lock, so two logins cannot
  // both take the last place.
  if (user == nullptr || user->CurrentConnections + 1 > user->MaxConnections) return false;
  ++user->CurrentConnections;
  return true;
}

// The counterpart of a successful AddUserConnection, to be called once for each. The test for zero
// matters when a user was deleted and added again while connected: the new record starts its count
// afresh and must not fall below zero.
void TConfiguration::RemoveUserConnection(std::string_view name) {
  std::lock_guard guard(lock_);
  TConfigUser* user = users_.Find(name);
  if (user != nullptr && user->CurrentConnections > 0) --user->CurrentConnections;
}

int32_t TConfiguration::GetDatabaseRights(std::string_view user, std::string_view database) const {
  std::lock_guard guard(lock_);
  // Administrators are tested before the database is looked up, so they get all rights even for a
  // name that is not configured. For others an unknown database gives 0.
  if (IsAdminUser(user)) return kAllRights;
  const TConfigDatabase* found = databases_.Find(database);
  return found == nullptr ? 0 : found->GetUserRights(user);
}

// False both for an unknown database and for one the user may not read, so the caller cannot tell
// the two apart; `directory` is then untouched. A relative directory is made absolute on each
// call, against the current folder of that moment.
bool TConfiguration::GetDatabaseDirectory(std::string_view user, std::string_view database,
                                          std::string& directory) const {
  std::lock_guard guard(lock_);
  const TConfigDatabase* found = databases_.Find(database);
  if (found == nullptr) return false;
  if (!IsAdminUser(user) && (found->GetUserRights(user) & kRightRead) == 0) return false;
  directory = ExpandPath(found->Directory);
  return true;
}

bool TConfiguration::CanExecuteProcedure(std::string_view user, std::string_view procedure) const {
  std::lock_guard guard(lock_);
  const TConfigProcedure* found = procedures_.Find(procedure);
  // Unlike the database rights, the procedure must be configured even for an administrator.
  return found != nullptr &&
         (IsAdminUser(user) || (found->GetUserRights(user) & kRightExecute) != 0);
}

std::vector<std::string> TConfiguration::GetDatabaseNames(std::string_view user,
                                                          bool only_accessible) const {
  std::lock_guard guard(lock_);
  // The rights filter is skipped when the caller wants all names or the user is an administrator.
  // Otherwise only databases with the read right are listed.
  const bool all = !only_accessible || IsAdminUser(user);
  std::vector<std::string> names;
  for (const auto& [name, database] : databases_.Entries())
    if (all || (database->GetUserRights(user) & kRightRead) != 0) names.push_back(name);
  return names;
}

std::vector<std::string> TConfiguration::GetProcedureNames(std::string_view user,
                                                           bool only_executable) const {
  std::lock_guard guard(lock_);
  const bool all = !only_executable || IsAdminUser(user);
  std::vector<std::string> names;
  for (const auto& [name, procedure] : procedures_.Entries())
    if (all || (procedure->GetUserRights(user) & kRightExecute) != 0) names.push_back(name);
  return names;
}

// ---- Users

std::vector<std::string> TConfiguration::GetUserNames() const {
  std::lock_guard guard(lock_);
  return users_.Names();
}

// False when the name is taken, compared without regard to case. Only the hash of the password is
// stored.
bool TConfiguration::AddUser(std::string_view name, std::string_view password,
                             uint16_t max_connections, bool administrator,
                             std::string_view description) {
  std::lock_guard guard(lock_);
  if (users_.Find(name) != nullptr) return false;
  TConfigUser* user = users_.Add(name);
  user->Password = HashServerPassword(password.substr(0, kMaxText));
  user->MaxConnections = max_connections;
  user->Administrator = administrator;
  user->Description = std::string(description.substr(0, kMaxText));
  Changed();
  return true;
}

// Changes the record in place, so the count of current connections carries on. A lower maximum
// does not end connections; it only stops new ones in AddUserConnection.
bool TConfiguration::ModifyUser(std::string_view name, std::string_view password,
                                uint16_t max_connections, bool administrator,
                                std::string_view description) {
  std::lock_guard guard(lock_);
  TConfigUser* user = users_.Find(name);
  if (user == nullptr) return false;
  // An empty password keeps the stored one: administrators never see it.
  if (!password.empty()) user->Password = HashServerPassword(password.substr(0, kMaxText));
  user->MaxConnections = max_connections;
  user->Administrator = administrator;
  user->Description = std::string(description.substr(0, kMaxText));
  Changed();
  return true;
}

bool TConfiguration::ModifyUserPassword(std::string_view name, std::string_view password) {
  std::lock_guard guard(lock_);
  TConfigUser* user = users_.Find(name);
  if (user == nullptr) return false;
  user->Password = HashServerPassword(password.substr(0, kMaxText));
  Changed();
  return true;
}

bool TConfiguration::DeleteUser(std::string_view name) {
  std::lock_guard guard(lock_);
  return Commit(users_.Remove(name));
}

// Hands out a copy, password hash included, because a pointer into the list would not be protected
// once the lock is released.
bool TConfiguration::GetUser(std::string_view name, TConfigUser& user) const {
  std::lock_guard guard(lock_);
  const TConfigUser* found = users_.Find(name);
  if (found == nullptr) return false;
  user = *found;
  return true;
}

// ---- Databases

namespace {
// A non-empty directory must exist or be made; false when it cannot.
bool PrepareDirectory(std::string_view directory) {
  // An empty directory counts as prepared and is stored as it is. The path is expanded first, so a
  // relative one is created where GetDatabaseDirectory will later point, provided the current
  // folder is the same.
  return directory.empty() || EnsureFolder(ExpandPath(directory));
}
}  // namespace

// directory_failed separates the two reasons for false: it is true when the folder cannot be made
// and false when the name is taken. The name is tested first, so a duplicate creates no folder,
// and the folder is made before the entry, so a failure leaves the list unchanged.
bool TConfiguration::AddDatabase(std::string_view name, std::string_view description,
                                 std::string_view directory, bool& directory_failed) {
  std::lock_guard guard(lock_);
  directory_failed = false;
  if (databases_.Find(name) != nullptr) return false;
  if (!PrepareDirectory(directory)) {
    directory_failed = true;
    return false;
  }
  TConfigDatabase* database = databases_.Add(name);
  database->Description = std::string(description.substr(0, kMaxText));
  database->Directory = NormalizePathDelimiters(directory.substr(0, kMaxText));
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabase(std::string_view name, std::string_view description,
                                    std::string_view directory, bool& directory_failed) {
  std::lock_guard guard(lock_);
  directory_failed = false;
  TConfigDatabase* database = databases_.Find(name);
  if (database == nullptr) return false;
  // Tested before any field is assigned, so a folder that cannot be made leaves the old
  // description and directory in place. The rights entries are not affected by a change either
  // way.
  if (!PrepareDirectory(directory)) {
    directory_failed = true;
    return false;
  }
  database->Description = std::string(description.substr(0, kMaxText));
  database->Directory = NormalizePathDelimiters(directory.substr(0, kMaxText));
  Changed();
  return true;
}

// Removes the entry with its rights; the directory on disk and its files stay.
bool TConfiguration::DeleteDatabase(std::string_view name) {
  std::lock_guard guard(lock_);
  return Commit(databases_.Remove(name));
}

bool TConfiguration::GetDatabase(std::string_view name, std::string& description,
                                 std::string& directory) const {
  std::lock_guard guard(lock_);
  const TConfigDatabase* database = databases_.Find(name);
  if (database == nullptr) return false;
  description = database->Description;
  directory = database->Directory;
  return true;
}

namespace {
// The entry operations are the same for databases and procedures.
template <typename Owner>
bool EntryNames(const Owner* owner, std::vector<std::string>& list) {
  if (owner == nullptr) return false;
  list = owner->Users.Names();
  return true;
}
// The owner is the result of a Find and is null for an unknown database or procedure, which gives
// false. `user` is stored as a pattern, and one that is already listed is refused, not
// overwritten.
template <typename Owner>
bool AddEntry(Owner* owner, std::string_view user, int32_t rights) {
  if (owner == nullptr) return false;
  auto* entry = owner->Users.Add(user);
  if (entry == nullptr) return false;
  entry->Rights = rights;
  return true;
}
// `user` must be the entry's own text: "*" changes the entry "*" and no other. Wildcards are
// matched only when rights are looked up, so the rights in force for a user may come from a
// different entry.
template <typename Owner>
bool ModifyEntry(Owner* owner, std::string_view user, int32_t rights) {
  auto* entry = owner == nullptr ? nullptr : owner->Users.Find(user);
  if (entry == nullptr) return false;
  entry->Rights = rights;
  return true;
}
template <typename Owner>
bool GetEntry(const Owner* owner, std::string_view user, int32_t& rights) {
  const auto* entry = owner == nullptr ? nullptr : owner->Users.Find(user);
  if (entry == nullptr) return false;
  rights = entry->Rights;
  return true;
}
}  // namespace

bool TConfiguration::GetDatabaseUserNames(std::string_view database,
                                          std::vector<std::string>& list) const {
  std::lock_guard guard(lock_);
  return EntryNames(databases_.Find(database), list);
}

bool TConfiguration::AddDatabaseUser(std::string_view database, std::string_view user,
                                     int32_t rights) {
  std::lock_guard guard(lock_);
  return Commit(AddEntry(databases_.Find(database), user, rights));
}

bool TConfiguration::ModifyDatabaseUser(std::string_view database, std::string_view user,
                                        int32_t rights) {
  std::lock_guard guard(lock_);
  return Commit(ModifyEntry(databases_.Find(database), user, rights));
}

bool TConfiguration::DeleteDatabaseUser(std::string_view database, std::string_view user) {
  std::lock_guard guard(lock_);
  TConfigDatabase* found = databases_.Find(database);
  return Commit(found != nullptr && found->Users.Remove(user));
}

bool TConfiguration::GetDatabaseUser(std::string_view database, std::string_view user,
                                     int32_t& rights) const {
  std::lock_guard guard(lock_);
  return GetEntry(databases_.Find(database), user, rights);
}

// ---- Procedures

bool TConfiguration::AddProcedure(std::string_view name, std::string_view description) {
  std::lock_guard guard(lock_);
  TConfigProcedure* procedure = procedures_.Add(name);
  if (procedure == nullptr) return false;
  procedure->Description = std::string(description.substr(0, kMaxText));
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedure(std::string_view name, std::string_view description) {
  std::lock_guard guard(lock_);
  TConfigProcedure* procedure = procedures_.Find(name);
  if (procedure == nullptr) return false;
  procedure->Description = std::string(description.substr(0, kMaxText));
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedure(std::string_view name) {
  std::lock_guard guard(lock_);
  return Commit(procedures_.Remove(name));
}

bool TConfiguration::GetProcedure(std::string_view name, std::string& description) const {
  std::lock_guard guard(lock_);
  const TConfigProcedure* procedure = procedures_.Find(name);
  if (procedure == nullptr) return false;
  description = procedure->Description;
  return true;
}

bool TConfiguration::GetProcedureUserNames(std::string_view procedure,
                                           std::vector<std::string>& list) const {
  std::lock_guard guard(lock_);
  return EntryNames(procedures_.Find(procedure), list);
}

bool TConfiguration::AddProcedureUser(std::string_view procedure, std::string_view user,
                                      int32_t rights) {
  std::lock_guard guard(lock_);
  return Commit(AddEntry(procedures_.Find(procedure), user, rights));
}

bool TConfiguration::ModifyProcedureUser(std::string_view procedure, std::string_view user,
                                         int32_t rights) {
  std::lock_guard guard(lock_);
  return Commit(ModifyEntry(procedures_.Find(procedure), user, rights));
}

bool TConfiguration::DeleteProcedureUser(std::string_view procedure, std::string_view user) {
  std::lock_guard guard(lock_);
  TConfigProcedure* found = procedures_.Find(procedure);
  return Commit(found != nullptr && found->Users.Remove(user));
}

bool TConfiguration::GetProcedureUser(std::string_view procedure, std::string_view user,
                                      int32_t& rights) const {
  std::lock_guard guard(lock_);
  return GetEntry(procedures_.Find(procedure), user, rights);
}

// ---- Events

std::vector<std::string> TConfiguration::GetEventNames() const {
  std::lock_guard guard(lock_);
  return events_.Names();
}

bool TConfiguration::AddEvent(std::string_view name, const TConfigEventData& data) {
  std::lock_guard guard(lock_);
  TConfigEvent* event = events_.Add(name);
  if (event == nullptr) return false;
  // Assigning through the base type copies just the caller's part of the event; the fields
  // TConfigEvent itself adds are not touched by it.
  static_cast<TConfigEventData&>(*event) = data;
  event->Description = event->Description.substr(0, kMaxText);
  // Zero means the event has never completed; an event of the run-once kind is due only while this
  // is zero.
  event->LastRun = 0;
  Changed();
  return true;
}

bool TConfiguration::ModifyEvent(std::string_view name, const TConfigEventData& data) {
  std::lock_guard guard(lock_);
  TConfigEvent* event = events_.Find(name);
  if (event == nullptr) return false;
  // The entry is changed in place, so what TConfigEvent adds to the data keeps its value, and a
  // change does not count as a new event.
  static_cast<TConfigEventData&>(*event) = data;
  event->Description = event->Description.substr(0, kMaxText);
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(std::string_view name) {
  std::lock_guard guard(lock_);
  return Commit(events_.Remove(name));
}

bool TConfiguration::GetEvent(std::string_view name, TConfigEvent& event) const {
  std::lock_guard guard(lock_);
  const TConfigEvent* found = events_.Find(name);
  if (found == nullptr) return false;
  event = *found;
  return true;
}

// The scheduler sets the mark before it starts a run and clears it afterwards. False means the
// event has been deleted, and the scheduler then starts nothing. Nothing is saved here: the mark
// and the pending time live in memory only.
bool TConfiguration::SetEventRunning(std::string_view name, bool running, TDateTime now) {
  std::lock_guard guard(lock_);
  TConfigEvent* event = events_.Find(name);
  if (event == nullptr) return false;
  event->Running = running;
  // Clearing the mark ignores `now`, for which the scheduler passes 0, and leaves PendingRun as it
  // was.
  if (running) {
    // Kind 1 is ekHours, whose interval counts from the actual moment of the run, so the time is
    // taken as it is.
    if (event->RunKind == 1) {
      event->PendingRun = now;
    } else {
      const double today = static_cast<double>(static_cast<int64_t>(now));
      const double start_time =
          event->StartTime - static_cast<double>(static_cast<int64_t>(event->StartTime));
      const double time_now = now - today;
      // Other kinds count from the scheduled start, so a run begun late does not push the next one
      // back. With StartTime 0.25 (06:00), now = 45000.5 gives 45000.25. At 45000.125, before the
      // start, the run belongs to the previous day: 44999.25.
      event->PendingRun = (time_now < start_time ? today - 1 : today) + start_time;
    }
  }
  return true;
}

bool TConfiguration::SetEventCompleted(std::string_view name) {
  std::lock_guard guard(lock_);
  TConfigEvent* event = events_.Find(name);
  if (event == nullptr) return false;
  // Takes the time noted by SetEventRunning, so that call must come first. A run that fails never
  // gets here: LastRun keeps its old value and the event can be due again at the next check if its
  // window is still open.
  event->LastRun = event->PendingRun;
  Changed();
  return true;
}

// ---- Settings

TConfigSettings TConfiguration::GetSettings() const {
  std::lock_guard guard(lock_);
  return settings_;
}

#define KT7_SETTING(type, name)       \
  type TConfiguration::name() const { \
    std::lock_guard guard(lock_);     \
    return settings_.name;            \
  }
// Each getter reads one field under the lock and spares its caller the copy of both address lists
// that GetSettings makes.
KT7_SETTING(bool, DenyLogins)
KT7_SETTING(uint16_t, MaxConnections)
KT7_SETTING(uint16_t, ConnectionTimeout)
KT7_SETTING(uint16_t, DeadSessionInterval)
KT7_SETTING(uint16_t, DeadSessionExpiry)
KT7_SETTING(uint16_t, MaxDeadSessions)
#undef KT7_SETTING

void TConfiguration::SetSettings(const TConfigSettings& settings) {
  std::lock_guard guard(lock_);
  settings_ = settings;
  settings_.TempDirectory = settings_.TempDirectory.substr(0, kMaxText);
  Changed();
}

// Decides which folder EffectiveTempDirectory reports. A configured folder is used when it exists
// or can be made; an empty setting, the system folder itself or a folder that cannot be made leads
// to a per-account folder inside the system one.
void TConfiguration::CheckTempDirectory() {
  std::lock_guard guard(lock_);
  const std::string system = GetTempDirectory();
  std::string folder = settings_.TempDirectory;
  // Both paths are made absolute and given a closing delimiter before the comparison, so different
  // spellings of the system folder are recognised.
  const bool is_system = folder.empty() || SameName(AddTrailingBackslash(ExpandPath(folder)),
                                                    AddTrailingBackslash(ExpandPath(system)));
  if (!is_system && EnsureFolder(folder)) {
    effective_temp_ = AddTrailingBackslash(ExpandPath(folder));
    return;
  }
  // The unusable folder is replaced in memory only. The file keeps the configured name until some
  // other change is saved.
  if (!is_system) settings_.TempDirectory = system;
  // The shared system folder is open to every user: the sessions' scratch
  // files go to a folder only this account can enter.
  const std::string own = AddTrailingBackslash(ExpandPath(system)) + "qthost-" +
                          std::to_string(static_cast<unsigned>(::geteuid()));
  // The effective user id is part of the name, so servers under different accounts do not collide:
  // id 1000 gives "qthost-1000". The result of mkdir is ignored because the folder usually exists
  // from an earlier start; the test below decides.
  const std::string native = NativePath(own);
  ::mkdir(native.c_str(), 0700);
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link of that name fails the directory test. The
  // folder must also belong to this account and give group and others no permission: mode 0700
  // passes, while 0755 leaves 0055 after the mask and does not.
  if (::lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 0077) == 0)
    effective_temp_ = AddTrailingBackslash(own);
  else
    effective_temp_ = AddTrailingBackslash(ExpandPath(system));
}

// Before the first CheckTempDirectory nothing has been chosen, and the configured folder is
// returned without testing that it exists. Both branches end in a delimiter, so callers can append
// a file name directly.
std::string TConfiguration::EffectiveTempDirectory() const {
  std::lock_guard guard(lock_);
  return effective_temp_.empty() ? AddTrailingBackslash(ExpandPath(settings_.TempDirectory))
                                 : effective_temp_;
}

}  // namespace kt7
