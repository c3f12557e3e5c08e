// The settings file of the program ("KT7.ini"): sections and keys read and
// written one call at a time, with the original platform's matching rules.
//
// Relies on POSIX file calls only. Every call parses the whole file (it is a
// few dozen lines); a write rebuilds the text and replaces the file through a
// temporary file and rename, so a crash mid-write never leaves half a file.
// Nothing here may raise: a settings file that cannot be read or written
// must never stop the program.
#include "platform/core/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/core/format.h"

namespace kt7 {
namespace {

// One line of the file as parsed. Kinds:
//   kSection  "[name]"          name holds the trimmed name
//   kKey      "key=value"       name holds the trimmed key, value the raw
//                               text after "=" (trimmed)
//   kOther    blank lines, comments (";..."), lines without "="
struct IniLine {
  enum Kind { kSection, kKey, kOther } kind = kOther;
  std::string text;  // the line as it stands in the file, without its line break
  std::string name;
  std::string value;
};

struct IniText {
  std::vector<IniLine> lines;
  std::string line_break = "\n";  // kept as the file has it
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

IniLine ParseLine(std::string text) {
  IniLine line;
  std::string trimmed = TrimBlanks(text);
  if (!trimmed.empty() && trimmed[0] == '[') {
    size_t close = trimmed.rfind(']');
    size_t end = close == std::string::npos || close == 0 ? trimmed.size() : close;
    line.kind = IniLine::kSection;
    line.name = TrimBlanks(std::string_view(trimmed).substr(1, end - 1));
  } else if (!trimmed.empty() && trimmed[0] != ';') {
    size_t eq = trimmed.find('=');
    if (eq != std::string::npos && eq > 0) {
      line.kind = IniLine::kKey;
      line.name = TrimBlanks(std::string_view(trimmed).substr(0, eq));
      line.value = TrimBlanks(std::string_view(trimmed).substr(eq + 1));
      if (line.name.empty()) line.kind = IniLine::kOther;
    }
  }
  line.text = std::move(text);
  return line;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

IniText Load(const std::string& path) {
  IniText ini;
  std::string data;
  if (!ReadWholeFile(path, data)) return ini;
  if (data.find("\r\n") != std::string::npos) ini.line_break = "\r\n";
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t end = nl == std::string::npos ? data.size() : nl;
    size_t text_end = end;
    if (text_end > pos && data[text_end - 1] == '\r') --text_end;
    ini.lines.push_back(ParseLine(data.substr(pos, text_end - pos)));
    pos = nl == std::string::npos ? data.size() : nl + 1;
  }
  return ini;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file's contents. An existing file is replaced by rename of a
// finished temporary file (keeping its permission bits); a new file is
// created under the process's umask.
void Save(const std::string& path, const IniText& ini) {
  std::string data;
  for (const IniLine& line : ini.lines) {
    data += line.text;
    data += ini.line_break;
  }
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return;
    target = resolved;
  }
  if (::stat(target.c_str(), &st) != 0) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    bool ok = WriteAll(fd, data);
    ::close(fd);
    if (!ok) ::unlink(target.c_str());
    return;
  }
  std::string temp = target + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

// Index of the first header of the section, or -1.
int FindSection(const IniText& ini, const std::string& section) {
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    const IniLine& line = ini.lines[i];
    if (line.kind == IniLine::kSection && SameText(line.name, section)) return static_cast<int>(i);
  }
  return -1;
}

// One past the last line of the section that starts at `header`.
size_t SectionEnd(const IniText& ini, int header) {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < ini.lines.size() && ini.lines[i].kind != IniLine::kSection) ++i;
  return i;
}

// Index of the key's line in the first section of that name, or -1.
int FindKey(const IniText& ini, const std::string& section, const std::string& key) {
  int header = FindSection(ini, section);
  if (header < 0) return -1;
  size_t end = SectionEnd(ini, header);
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    const IniLine& line = ini.lines[i];
    if (line.kind == IniLine::kKey && SameText(line.name, key)) return static_cast<int>(i);
  }
  return -1;
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// Whether a write of these texts keeps the file's structure as it is.
bool WritableEntry(const std::string& section, const std::string& key, const std::string& value) {
  std::string trimmed_key = TrimBlanks(key);
  std::string trimmed_section = TrimBlanks(section);
  if (trimmed_key.empty() || trimmed_section.empty()) return false;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (trimmed_section.find(']') != std::string::npos) return false;
  if (key.find('=') != std::string::npos) return false;
  return trimmed_key[0] != '[' && trimmed_key[0] != ';';
}

}  // namespace

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& default_value) const {
  IniText ini = Load(file_name_);
  int i = FindKey(ini, section, key);
  return i < 0 ? default_value : Unquote(ini.lines[static_cast<size_t>(i)].value);
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  if (!WritableEntry(section, key, value)) return;
  IniText ini = Load(file_name_);
  int i = FindKey(ini, section, key);
  if (i >= 0) {
    IniLine& line = ini.lines[static_cast<size_t>(i)];
    line.value = value;
    line.text = line.name + "=" + value;
  } else {
    IniLine entry = ParseLine(TrimBlanks(key) + "=" + value);
    int header = FindSection(ini, section);
    if (header >= 0) {
      // After the section's last non-blank line, so that the blank line
      // before the next section stays where it is.
      size_t at = SectionEnd(ini, header);
      while (at > static_cast<size_t>(header) + 1 && TrimBlanks(ini.lines[at - 1].text).empty()) {
        --at;
      }
      ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    } else {
      if (!ini.lines.empty() && !TrimBlanks(ini.lines.back().text).empty()) {
        ini.lines.push_back(ParseLine(""));
      }
      ini.lines.push_back(ParseLine("[" + TrimBlanks(section) + "]"));
      ini.lines.push_back(std::move(entry));
    }
  }
  Save(file_name_, ini);
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                             int32_t default_value) const {
  std::string text = ReadString(section, key, "");
  int32_t value;
  return !text.empty() && TryStrToInt(text, value) ? value : default_value;
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}

bool IniFile::ReadBool(const std::string& section, const std::string& key,
                       bool default_value) const {
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  IniText ini = Load(file_name_);
  int header = FindSection(ini, section);
  if (header < 0) return keys;
  size_t end = SectionEnd(ini, header);
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (ini.lines[i].kind == IniLine::kKey) keys.push_back(ini.lines[i].name);
  }
  return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  IniText ini = Load(file_name_);
  for (const IniLine& line : ini.lines) {
    if (line.kind == IniLine::kSection) names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> IniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> lines;
  IniText ini = Load(file_name_);
  int header = FindSection(ini, section);
  if (header < 0) return lines;
  size_t end = SectionEnd(ini, header);
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    const IniLine& line = ini.lines[i];
    if (line.kind == IniLine::kKey) lines.push_back(line.name + "=" + Unquote(line.value));
  }
  return lines;
}

bool IniFile::SectionExists(const std::string& section) const {
  // A section without keys counts as missing, as on the original platform.
  return !ReadSection(section).empty();
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  IniText ini = Load(file_name_);
  return FindKey(ini, section, key) >= 0;
}

void IniFile::EraseSection(const std::string& section) {
  IniText ini = Load(file_name_);
  bool changed = false;
  for (int header = FindSection(ini, section); header >= 0; header = FindSection(ini, section)) {
    size_t end = SectionEnd(ini, header);
    ini.lines.erase(ini.lines.begin() + header,
                    ini.lines.begin() + static_cast<std::ptrdiff_t>(end));
    changed = true;
  }
  if (changed) Save(file_name_, ini);
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) {
  IniText ini = Load(file_name_);
  int i = FindKey(ini, section, key);
  if (i < 0) return;
  ini.lines.erase(ini.lines.begin() + i);
  Save(file_name_, ini);
}

}  // namespace kt7
