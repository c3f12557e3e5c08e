// A whole replace marker says the rewrite's files count. When a new file it
// names is neither beside the table nor under the table's own name, the file
// is lost: the open must keep the marker as the trace of it and refuse the
// table, naming the missing file, rather than delete the marker and go on.
// A lost index file is made anew from the records instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/damaged_table_fixture.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::ReadAll;
using test::WriteAll;

class ReplaceMarkerTest : public test::DamagedTableTest {
 protected:
  void SetUp() override { MakeTable("kt7replacemarker", false); }
};

TEST_F(ReplaceMarkerTest, AReadyMarkerWhoseNewFileIsLostIsKeptAndTheTableRefused) {
  // Line 1 the rewrite, line 2 no backups, line 3 all three files are new.
  const std::string text = "t00rw1\n0\n111\n";
  const std::vector<uint8_t> marker(text.begin(), text.end());
  struct Case {
    const char* lost;
    bool opens;
  };
  for (const Case& c : {Case{".dat", false}, Case{".blb", false}, Case{".idx", true}}) {
    SCOPED_TRACE(c.lost);
    Restore();
    directory_.reset();
    WriteAll(File(".rpl"), marker);
    fs::remove(File(c.lost));
    std::map<std::string, std::vector<uint8_t>> left;
    for (const char* extension : {".dat", ".idx", ".blb"})
      if (fs::exists(File(extension))) left[extension] = ReadAll(File(extension));
    OpenDirectory();
    if (c.opens) {
      Rows rows;
      // As any lost index file: the secondary definitions go with it.
      EXPECT_EQ(CodeOf([&] { rows = Read(false); }), 0);
      EXPECT_EQ(rows, expected_);
      EXPECT_FALSE(fs::exists(File(".rpl")));
      continue;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
      try {
        Read();
        ADD_FAILURE() << "the table opened without its " << c.lost << " file";
      } catch (const EMOVARIEngineError& e) {
        EXPECT_EQ(e.ErrorCode, MOVARI_OSENOENT);
        EXPECT_NE(std::string(e.what()).find(std::string("t") + c.lost), std::string::npos)
            << e.what();
      }
      ASSERT_TRUE(fs::exists(File(".rpl"))) << "attempt " << attempt;
      EXPECT_EQ(ReadAll(File(".rpl")), marker);
      for (const auto& [extension, bytes] : left)
        EXPECT_EQ(ReadAll(File(extension)), bytes) << extension << " changed";
    }
    // A verify or repair meets the same refusal, and leaves the marker too.
    bool verdict = false;
    EXPECT_EQ(Run(false, verdict), MOVARI_OSENOENT);
    EXPECT_TRUE(fs::exists(File(".rpl")));
    directory_.reset();
    fs::remove(File(".rpl"));
  }
}

}  // namespace
}  // namespace kt7
