/*
 * Tests IniFile on real files, mostly by comparing the exact bytes left on disk. Each test works
 * in its own temporary folder, usually writing a file, opening an IniFile on it, changing
 * something and reading the file back. No flush or close is called in between, so a write has to
 * reach the disk at once. The surrounding text, line endings, spelling and file permissions must
 * survive a change to one key.
 */
#include "platform/core/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kt7 {
namespace {

// Gives each test a new folder and the path of a KT7.ini inside it. The file itself is not
// created, so a test starts with a missing file unless it calls WriteFile().
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kt7_ini_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/KT7.ini";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // The unnamed stream is closed at the end of the statement, so the text is on disk before an
  // IniFile is made. Binary mode keeps CRLF as written.
  void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // Reads the file directly and not through IniFile, so that the exact bytes can be compared; a
  // missing file gives an empty string.
  std::string ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(IniFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("General", "System", "Time Billing"), "Time Billing");
  EXPECT_TRUE(ini.ReadBool("General", "ToolbarText", true));
  // Reading with a default must not add the section.
  EXPECT_FALSE(ini.SectionExists("General"));
  ini.WriteString("Companies", "Sample Data", "/opt/kt7/Data");
  EXPECT_EQ(ReadFile(), "[Companies]\nSample Data=/opt/kt7/Data\n");
}

TEST_F(IniFileTest, SectionsAndKeysMatchIgnoringCaseAndKeepTheirSpelling) {
  WriteFile("[general]\r\nviewCompanyName=0\r\n\r\n[Companies]\r\nSample Data = /data/x \r\n");
  IniFile ini(path_);
  // The default is true, so false shows that the stored 0 was found in spite of the different
  // case.
  EXPECT_FALSE(ini.ReadBool("General", "ViewCompanyName", true));
  EXPECT_EQ(ini.ReadString("COMPANIES", "sample data", ""), "/data/x");
  ini.WriteBool("GENERAL", "VIEWCOMPANYNAME", true);
  // Replaced in place under the file's own spelling; CRLF kept.
  EXPECT_EQ(ReadFile(),
            "[general]\r\nviewCompanyName=1\r\n\r\n[Companies]\r\nSample Data = /data/x \r\n");
}

TEST_F(IniFileTest, NewKeysJoinTheirSectionAndNewSectionsGoLast) {
  WriteFile("[General]\nSystem=AP\n\n[Companies]\nA=1\n");
  IniFile ini(path_);
  ini.WriteString("General", "Database", "/c/acme");
  ini.WriteString("Other", "K", "v");
  // The new key goes above the blank line that closes its section, and a new section is set off by
  // a blank line of its own.
  EXPECT_EQ(ReadFile(),
            "[General]\nSystem=AP\nDatabase=/c/acme\n\n[Companies]\nA=1\n\n[Other]\nK=v\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Companies", "Other"}));
  EXPECT_EQ(ini.ReadSection("general"), (std::vector<std::string>{"System", "Database"}));
  EXPECT_EQ(ini.ReadSectionValues("General"),
            (std::vector<std::string>{"System=AP", "Database=/c/acme"}));
}

TEST_F(IniFileTest, ValuesAreTrimmedAndUnquotedLikeTheOriginal) {
  WriteFile("; comment\n[S]\nA=  spaced  \nB=\"quoted \"\nC='x'\nD=\"half\nE=\nnot a key\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("S", "A", "?"), "spaced");
  // Blanks inside the quotes stay, while those around an unquoted value go. A quote without its
  // partner, as in D, is part of the value.
  EXPECT_EQ(ini.ReadString("S", "B", "?"), "quoted ");
  EXPECT_EQ(ini.ReadString("S", "C", "?"), "x");
  EXPECT_EQ(ini.ReadString("S", "D", "?"), "\"half");
  // A key with nothing after "=" still exists, so the default is not used.
  EXPECT_EQ(ini.ReadString("S", "E", "?"), "");
  EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  // Comments and stray lines survive a rewrite.
  ini.WriteString("S", "A", "new");
  EXPECT_NE(ReadFile().find("; comment\n"), std::string::npos);
  EXPECT_NE(ReadFile().find("not a key\n"), std::string::npos);
}

TEST_F(IniFileTest, BooleansAndIntegers) {
  WriteFile("[S]\nTwo=2\nMinus=-1\nZero=0\nHex=$1F\nWord=true\nEmpty=\n");
  IniFile ini(path_);
  // A boolean is read as an integer, with any value but 0 as true. Text that is not a number, such
  // as "true" or an empty value, gives the default, which is why Word appears with both defaults.
  struct Case {
    const char* key;
    bool default_value;
    bool expected;
  } cases[] = {
      {"Two", false, true},  {"Minus", false, true},  {"Zero", true, false},
      {"Hex", false, true},  {"Word", false, false},  {"Word", true, true},
      {"Empty", true, true}, {"Missing", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadBool("S", c.key, c.default_value), c.expected) << c.key;
  }
  // The "$" marks hexadecimal: 1 * 16 + 15 = 31.
  EXPECT_EQ(ini.ReadInteger("S", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("S", "Word", 7), 7);
  ini.WriteBool("S", "Flag", false);
  ini.WriteInteger("S", "N", -42);
  EXPECT_EQ(ini.ReadString("S", "Flag", ""), "0");
  EXPECT_EQ(ini.ReadString("S", "N", ""), "-42");
}

TEST_F(IniFileTest, DeleteKeyAndEraseSection) {
  WriteFile("[Companies]\nSample Data=/d\nAcme=/a\n[General]\nX=1\n[companies]\nLate=/l\n");
  IniFile ini(path_);
  ini.DeleteKey("Companies", "acme");
  ini.DeleteKey("Companies", "Nobody");  // no-op
  EXPECT_EQ(ini.ReadSection("Companies"), (std::vector<std::string>{"Sample Data"}));
  EXPECT_TRUE(ini.ValueExists("companies", "SAMPLE DATA"));
  ini.EraseSection("Companies");  // both spellings
  EXPECT_EQ(ReadFile(), "[General]\nX=1\n");
  EXPECT_FALSE(ini.SectionExists("Companies"));
}

TEST_F(IniFileTest, WritesThatWouldChangeTheStructureAreDropped) {
  IniFile ini(path_);
  ini.WriteString("Companies", "Acme", "ok");
  const std::string before = ReadFile();
  // These names and values would read back as something else: key "A=B" with value "/x" would
  // become key "A" with value "B=/x". Such a write is dropped whole, and the value already stored
  // stays.
  ini.WriteString("Companies", "Evil\r\n[General]\r\nDatabase", "/x");
  ini.WriteString("Companies", "A=B", "/x");
  ini.WriteString("Companies", "[Fake]", "/x");
  ini.WriteString("Companies", "Acme", "v\nInjected=1");
  ini.WriteString("Comp]anies", "K", "v");
  ini.WriteString("Companies", "  ", "v");
  EXPECT_EQ(ReadFile(), before);
  EXPECT_EQ(ini.ReadString("Companies", "Acme", ""), "ok");
}

TEST_F(IniFileTest, FailedWritesAreSilentAndLeaveNothingBehind) {
  // A folder that does not exist: nothing is created, reads give defaults.
  IniFile missing(dir_ + "/nowhere/KT7.ini");
  missing.WriteString("S", "K", "v");
  EXPECT_EQ(missing.ReadString("S", "K", "default"), "default");
  struct stat st {};
  EXPECT_NE(::stat((dir_ + "/nowhere").c_str(), &st), 0);
  // A name that is taken by a folder: the replacement fails after the
  // temporary file was written, and the temporary file is removed.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  IniFile blocked(path_);
  blocked.WriteString("S", "K", "v");
  EXPECT_EQ(blocked.ReadString("S", "K", "default"), "default");
  // ls -A lists hidden names as well, so a leftover temporary file would be counted; the single
  // entry is the folder called KT7.ini.
  std::string cmd = "test $(ls -A '" + dir_ + "' | wc -l) -eq 1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(IniFileTest, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  IniFile ini(path_);
  ini.WriteString("S", "K", "v");
  // A newly created file commonly gets 0644 or 0600, so 0640 shows whether the rewrite carries the
  // old mode over.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ini.WriteString("S", "K", "w");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string cmd = "test $(ls -A '" + dir_ + "' | wc -l) -eq 1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace kt7
