// IniFile: the program's settings file of "[Section]" headers and "Key=Value"
// lines, read and written the way the original platform's ini files behave.
//
//  - Sections and keys match ignoring case (CP1252 case table); a key keeps
//    its spelling, spaces inside a key ("Sample Data") are part of it.
//  - Every call reads the file afresh, and every write rewrites it at once:
//    nothing is cached, so two windows (or two programs) see each other's
//    writes.
//  - Sections and keys are listed in file order; a write to a missing
//    section appends the section at the end of the file.
//  - Booleans are written "1" and "0"; any integer other than 0 reads true,
//    a text that is no integer reads as the default.
//  - Failures are silent: a missing or unreadable file reads as defaults, a
//    write that cannot be done is dropped.
//
// A write whose section, key or value would change the file's structure (a
// line break anywhere, "=" in a key, "]" in a section, a key starting with
// "[" or ";") is dropped like any failed write, so that typed text (a company
// name) can never plant keys or sections.
//
// Threads: an IniFile is a path and holds no state; any thread may use one,
// but concurrent writers to one file race as they would on the original.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt7 {

class IniFile {
 public:
  explicit IniFile(std::string file_name) : file_name_(std::move(file_name)) {}

  const std::string& FileName() const { return file_name_; }

  // Leading and trailing blanks of the value are dropped, and one pair of
  // matching quotes around it ("..." or '...').
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  // Decimal, or hexadecimal after "$" or "0x"; anything else reads as default.
  int32_t ReadInteger(const std::string& section, const std::string& key,
                      int32_t default_value) const;
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  bool ReadBool(const std::string& section, const std::string& key, bool default_value) const;
  void WriteBool(const std::string& section, const std::string& key, bool value);

  // The section's keys, in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // Every section name, in file order.
  std::vector<std::string> ReadSections() const;
  // The section's lines as "Key=Value", in file order.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;

  // Removes the section with its keys; nothing happens when it is missing.
  void EraseSection(const std::string& section);
  // Removes one key; nothing happens when it is missing.
  void DeleteKey(const std::string& section, const std::string& key);

 private:
  std::string file_name_;
};

}  // namespace kt7
