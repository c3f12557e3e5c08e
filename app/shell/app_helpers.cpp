// The shared helpers of the application's windows: amount rounding, typed
// dates with two-digit years, the database folder copy and directory helpers.
//
// Relies on the platform's date reading and clock seam (platform/core) and on
// the engine's operating-system layer for paths in the engine's form ("\"
// delimiters, parts found ignoring case). No Qt here, and nothing here may
// leave a half-written file behind that looks like a finished copy.
#include "app/shell/app_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include "engine/support/os_layer.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {

// ---- Rounding ---------------------------------------------------------------

long double RoundHalfAwayFromZero(long double x) {
  // Snap to 7 decimals first (halves away from zero), so that a value such as
  // 200.4999999999 that stands for 200.5 rounds as 200.5 does. A value too
  // large to scale keeps its own value.
  constexpr long double kSnap = 10000000.0L;
  const long double a = x * kSnap;
  if (std::isfinite(a)) {
    const long double whole = std::trunc(a);
    if (a > 0)
      x = (std::trunc(a + 0.5L) > whole ? whole + 1 : whole) / kSnap;
    else
      x = (std::trunc(a - 0.5L) >= whole ? whole : whole - 1) / kSnap;
  }
  const long double whole = std::trunc(x);
  if (x > 0) return std::trunc(x + 0.5L) > whole ? whole + 1 : whole;
  return std::trunc(x - 0.5L) >= whole ? whole : whole - 1;
}

// ---- Dates --------------------------------------------------------------------

namespace {

enum class DateOrder { kMDY, kDMY, kYMD };

// The order in which the platform's date reading takes the numbers: the
// first d, M or y of the short date format outside quotes.
DateOrder ShortDateOrder(const TFormatSettings& fs) {
  char quote = 0;
  for (char c : fs.ShortDateFormat) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    switch (AnsiUpperChar(c)) {
      case 'D':
        return DateOrder::kDMY;
      case 'Y':
        return DateOrder::kYMD;
      case 'M':
        return DateOrder::kMDY;
      default:
        break;
    }
  }
  return DateOrder::kMDY;
}

std::string JoinDate(DateOrder order, std::string_view year, std::string_view month,
                     std::string_view day, char separator) {
  std::string text;
  auto add = [&](std::string_view part) {
    if (!text.empty()) text += separator;
    text.append(part);
  };
  switch (order) {
    case DateOrder::kDMY:
      add(day), add(month), add(year);
      break;
    case DateOrder::kYMD:
      add(year), add(month), add(day);
      break;
    case DateOrder::kMDY:
      add(month), add(day), add(year);
      break;
  }
  return text;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The platform's date reading windows short years and supplies a missing
// year from the system clock. Writing the year out in full from the clock
// seam first makes the result follow a clock that a test fixed. Texts that
// are not plain numbers and separators pass unchanged, for the reading to
// judge.
std::string WithYearFromClock(std::string_view text, const TFormatSettings& fs) {
  std::string_view parts[3];
  size_t count = 0;
  std::string_view rest = text;
  while (true) {
    if (count == 3) return std::string(text);
    size_t sep = rest.find(fs.DateSeparator);
    parts[count] = TrimBlanks(rest.substr(0, sep));
    if (!AllDigits(parts[count])) return std::string(text);
    ++count;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  if (count < 2) return std::string(text);

  int year, month, day;
  DecodeDate(ClockToday(), year, month, day);
  const DateOrder order = ShortDateOrder(fs);
  if (count == 2) {
    // Two numbers: day and month in the locale's order (month first unless
    // the day leads), in the current year.
    std::string_view first = parts[0], second = parts[1];
    std::string y = std::to_string(year);
    return order == DateOrder::kDMY ? JoinDate(order, y, second, first, fs.DateSeparator)
                                    : JoinDate(order, y, first, second, fs.DateSeparator);
  }
  std::string_view& year_part = order == DateOrder::kYMD ? parts[0] : parts[2];
  if (year_part.size() > 2) return std::string(text);
  const int window = fs.TwoDigitYearCenturyWindow;
  const int base = year - window;
  int full = (year_part[0] - '0');
  if (year_part.size() == 2) full = full * 10 + (year_part[1] - '0');
  full += (base / 100) * 100;
  if (window > 0 && full < base) full += 100;
  const std::string y = std::to_string(full);
  year_part = y;
  std::string out;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) out += fs.DateSeparator;
    out.append(parts[i]);
  }
  return out;
}

// One run of digits or of letters in a typed date; anything else between
// runs separates them.
struct DatePart {
  std::string_view text;
  bool digits;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return AnsiUpperChar(c) != AnsiLowerChar(c);
}

// 1..12 for a month's short or long name (any letter case), 0 otherwise.
int MonthOfName(std::string_view name, const TFormatSettings& fs) {
  for (int m = 0; m < 12; ++m)
    if (SameText(name, fs.ShortMonthNames[m]) || SameText(name, fs.LongMonthNames[m])) return m + 1;
  return 0;
}

// A date typed in any form a date box shows or takes, rewritten as the
// short date (numbers in the settings' order, joined by its separator) for
// the windowed reading below:
//  - the short date, blanks around its parts left out;
//  - the masked form: the mask's blanks ("_" or " ") around the numbers are
//    left out; the six or eight digits of a mask that keeps no literals are
//    split two by two (the year part two or four digits);
//  - the shown form, a month's name among the numbers ("10 Dec 26",
//    "10Dec26", "10-Dec-2026", "Dec 10 2026", "2026 Dec 10"): the day comes
//    before the year unless the first number has four digits.
// Nothing that is not one of these forms is rewritten, so the reading
// refuses it with the typed text.
std::string NormalizeTypedDate(std::string_view text, const TFormatSettings& fs) {
  std::vector<DatePart> parts;
  const std::string_view s = text;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (!IsDigit(c) && !IsLetter(c)) {
      ++i;
      continue;
    }
    const bool digits = IsDigit(c);
    size_t j = i;
    while (j < s.size() && (digits ? IsDigit(s[j]) : IsLetter(s[j]) && !IsDigit(s[j]))) ++j;
    parts.push_back({s.substr(i, j - i), digits});
    i = j;
  }
  const DateOrder order = ShortDateOrder(fs);
  std::vector<std::string_view> numbers;
  int month = 0;
  bool name_first = false;
  for (const DatePart& part : parts) {
    if (part.digits) {
      numbers.push_back(part.text);
    } else {
      if (month != 0) return std::string(text);
      month = MonthOfName(part.text, fs);
      if (month == 0) return std::string(text);
      name_first = numbers.empty();
    }
  }
  const std::string sep(1, fs.DateSeparator);
  if (month != 0) {
    if (numbers.empty() || numbers.size() > 2) return std::string(text);
    std::string_view day = numbers[0], year;
    if (numbers.size() == 2) {
      year = numbers[1];
      if (!name_first && numbers[0].size() == 4) std::swap(day, year);
    }
    const std::string m = std::to_string(month);
    if (year.empty())
      return order == DateOrder::kDMY ? std::string(day) + sep + m : m + sep + std::string(day);
    return JoinDate(order, year, m, day, fs.DateSeparator);
  }
  for (char c : text)
    if (!IsDigit(c) && c != fs.DateSeparator && c != ' ' && c != '_') return std::string(text);
  if (numbers.size() == 1 && (numbers[0].size() == 6 || numbers[0].size() == 8)) {
    const std::string_view n = numbers[0];
    if (order == DateOrder::kYMD) {
      const size_t y = n.size() - 4;
      return std::string(n.substr(0, y)) + sep + std::string(n.substr(y, 2)) + sep +
             std::string(n.substr(y + 2));
    }
    return std::string(n.substr(0, 2)) + sep + std::string(n.substr(2, 2)) + sep +
           std::string(n.substr(4));
  }
  // Every part between two separators must hold digits: "12/__/26" is a day
  // not typed, not a day and month.
  size_t count = 1;
  for (char c : text) count += c == fs.DateSeparator;
  if (count != numbers.size() || count < 2) return std::string(text);
  std::string out;
  for (std::string_view n : numbers) {
    if (!out.empty()) out += sep;
    out.append(n);
  }
  return out;
}

TDateTime ReadDate(const std::string& candidate, std::string_view typed,
                   const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToDate(candidate, value, fs))
    throw EConvertError("'" + std::string(typed) + "' is not a valid date");
  return value;
}

}  // namespace

TDateTime StrToDateWindowed(std::string_view typed, const TFormatSettings& fs) {
  const char s = fs.DateSeparator;
  const std::string normal = NormalizeTypedDate(typed, fs);
  const std::string_view text = normal;
  // 29 February of a short year 00 is always 2000, whatever the window says
  // (2100 has no 29 February).
  const std::string feb29 = std::string("02") + s + "29" + s + "00";
  const std::string day29 = std::string("29") + s + "02" + s + "00";
  if (text == feb29) return ReadDate(std::string("02") + s + "29" + s + "2000", typed, fs);
  if (text == day29) return ReadDate(std::string("29") + s + "02" + s + "2000", typed, fs);

  const TDateTime first = ReadDate(WithYearFromClock(text, fs), typed, fs);
  int year, month, day;
  DecodeDate(first, year, month, day);
  if (year >= 1900 && year <= 1949)
    year += 100;
  else if (year > 2050)
    year -= 100;
  else
    return first;
  // Rebuilt in the order the reading takes the numbers, so the new text reads
  // back as the same day and month.
  return ReadDate(JoinDate(ShortDateOrder(fs), std::to_string(year), std::to_string(month),
                           std::to_string(day), s),
                  typed, fs);
}

// ---- Files and folders -----------------------------------------------------------

namespace {

std::string SystemErrorText(int code) {
  return std::generic_category().message(code);
}

// Closes a descriptor on every path.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now; false (errno set) when the close reported a failure.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Writes all of count bytes; false with errno on failure.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

enum class CopyResult { kOk, kFailed, kCancelled };

// Copies one open file into another in chunks, reporting progress after each.
CopyResult CopyContents(int in, int out, uint64_t& done, uint64_t total,
                        const TCopyProgress& progress) {
  constexpr size_t kChunk = size_t{1} << 20;
  bool kernel_copy = true;  // copy_file_range until the file system refuses it
  bool first = true;
  std::vector<char> buffer;
  while (true) {
    ssize_t n;
    if (kernel_copy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (n < 0 && first &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel_copy = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(kChunk);
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n)))
        return CopyResult::kFailed;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return CopyResult::kFailed;
    }
    if (n == 0) return CopyResult::kOk;
    first = false;
    // A file that grew since the listing never takes the count past the total.
    done = std::min(done + static_cast<uint64_t>(n), total);
    if (progress && !progress(done, total)) return CopyResult::kCancelled;
  }
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

bool CopyDatabaseFiles(std::string_view source, std::string_view target,
                       const TCopyProgress& progress, std::string* error) {
  SetError(error, {});
  const size_t cut = source.find_last_of("\\/");
  const std::string_view folder_part =
      cut == std::string_view::npos ? std::string_view(".") : source.substr(0, cut == 0 ? 1 : cut);
  const std::string_view mask = cut == std::string_view::npos ? source : source.substr(cut + 1);
  if (mask.empty() || !DirectoryExists(folder_part)) {
    SetError(error, "Cannot find the folder '" + std::string(folder_part) + "'.");
    return false;
  }
  const std::string source_folder = NativePath(folder_part);

  std::vector<std::string> files;
  ListFilesMatching(files, source, /*keep_extension=*/true);

  std::string target_folder(target);
  while (target_folder.size() > 1 && (target_folder.back() == '\\' || target_folder.back() == '/'))
    target_folder.pop_back();
  if (target_folder.empty() || !ForceDirectories(target_folder)) {
    SetError(error, "Cannot create the folder '" + std::string(target) + "'.");
    return false;
  }

  struct Item {
    std::string from;
    std::string to;
    struct stat st;
  };
  std::vector<Item> items;
  items.reserve(files.size());
  uint64_t total = 0;
  for (const std::string& name : files) {
    Item item;
    item.from = source_folder + "/" + name;
    // The target name is looked up ignoring case, so that an older copy
    // spelled differently is replaced rather than joined by a twin.
    item.to = NativePath(target_folder + "\\" + name);
    if (::stat(item.from.c_str(), &item.st) != 0) continue;  // gone since the listing
    total += static_cast<uint64_t>(item.st.st_size);
    items.push_back(std::move(item));
  }

  uint64_t done = 0;
  if (progress && !progress(done, total)) return false;
  for (const Item& item : items) {
    ScopedFd in(::open(item.from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
      SetError(error, "Cannot read '" + item.from + "': " + SystemErrorText(errno));
      return false;
    }
    // Truncating the source itself would destroy it (same folder, or a link).
    struct stat existing;
    if (::stat(item.to.c_str(), &existing) == 0 && existing.st_dev == item.st.st_dev &&
        existing.st_ino == item.st.st_ino) {
      SetError(error, "Cannot copy '" + item.from + "' onto itself.");
      return false;
    }
    ScopedFd out(
        ::open(item.to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, item.st.st_mode & 0777));
    if (out.get() < 0) {
      SetError(error, "Cannot write '" + item.to + "': " + SystemErrorText(errno));
      return false;
    }
    CopyResult result = CopyContents(in.get(), out.get(), done, total, progress);
    if (result == CopyResult::kFailed)
      SetError(error, "Cannot copy '" + item.from + "': " + SystemErrorText(errno));
    if (result == CopyResult::kOk) {
      // A copy keeps the time its original was last written.
      const struct timespec times[2] = {item.st.st_atim, item.st.st_mtim};
      ::futimens(out.get(), times);
      if (!out.Close()) {
        SetError(error, "Cannot write '" + item.to + "': " + SystemErrorText(errno));
        result = CopyResult::kFailed;
      }
    }
    if (result != CopyResult::kOk) {
      out.Close();
      ::unlink(item.to.c_str());
      return false;
    }
  }
  return true;
}

bool DirectoryExists(std::string_view path) {
  if (path.empty()) return false;
  const std::string native = NativePath(path);
  struct stat st;
  return !native.empty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(std::string_view path) {
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return false;
  // Each level in turn, from the top; a level made meanwhile by another
  // process is as good as one made here.
  for (size_t slash = native.find('/', 1);; slash = native.find('/', slash + 1)) {
    const std::string level = native.substr(0, slash);
    struct stat st;
    if (::stat(level.c_str(), &st) != 0 && ::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
      return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CompanyTableExists(std::string_view folder) {
  if (folder.empty()) return false;
  std::string name(folder);
  if (name.back() != '\\' && name.back() != '/') name += '\\';
  return FileExistsOnDisk(name + "company.DAT");
}

std::string MaskedDate(TDateTime date) {
  std::string format;
  for (char c : FormatSettings.ShortDateFormat) {
    const char part = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((part == 'd' || part == 'm' || part == 'y') && format.find(part) == std::string::npos)
      format += std::string(format.empty() ? "" : "/") + part + part;
  }
  return FormatDateTime(format, date);
}

}  // namespace kt7
