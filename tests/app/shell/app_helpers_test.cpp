// The shared helpers: rounding, windowed dates under a fixed clock, the
// database folder copy on a scratch folder, and the directory helpers.
#include "app/shell/app_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// ---- RoundHalfAwayFromZero ---------------------------------------------------

TEST(RoundHalfAwayFromZeroTest, Table) {
  struct Case {
    long double in;
    long double out;
  };
  const Case cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {1.5, 2},
      {2.5, 3},
      {-2.5, -3},
      {2.4, 2},
      {-2.4, -2},
      {-2.6, -3},
      {0, 0},
      // The snap to 7 decimals decides: 0.4999999 stays below a half, while
      // 0.49999999 snaps to 0.5 first.
      {0.4999999, 0},
      {0.49999999, 1},
      {-0.49999999, -1},
      {200.4999999999, 201},
      // 1.005 lies below 1.005 in binary; cents still round up.
      {1.005 * 100, 101},
      {-1.005 * 100, -101},
      {1e20, 1e20},
      {-1e20, -1e20},
      {123456789012.5, 123456789013},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundHalfAwayFromZero(c.in), c.out) << double(c.in);
}

TEST(RoundHalfAwayFromZeroTest, ValuesBeyondTheSnapKeepTheirValue) {
  const long double huge = std::numeric_limits<long double>::max() / 2;  // x * 1e7 overflows
  EXPECT_EQ(RoundHalfAwayFromZero(huge), huge);
  const long double inf = std::numeric_limits<long double>::infinity();
  EXPECT_EQ(RoundHalfAwayFromZero(inf), inf);
  EXPECT_EQ(RoundHalfAwayFromZero(-inf), -inf);
  EXPECT_TRUE(std::isnan(RoundHalfAwayFromZero(std::nanl(""))));
}

// ---- StrToDateWindowed -------------------------------------------------------

class StrToDateWindowedTest : public ::testing::Test {
 protected:
  static TFormatSettings DayMonthYear() {
    TFormatSettings s;
    s.ShortDateFormat = "dd/MM/yyyy";
    s.DateSeparator = '/';
    return s;
  }
  static std::string Ymd(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
  }
  FixedClock clock_{EncodeDate(2024, 6, 15)};
};

TEST_F(StrToDateWindowedTest, DayMonthYearTable) {
  const TFormatSettings s = DayMonthYear();
  struct Case {
    const char* text;
    const char* date;
  };
  const Case cases[] = {
      {"29/02/00", "2000-02-29"},
      {"1/1/45", "2045-01-01"},
      {"1/1/1945", "2045-01-01"},
      {"1/1/2051", "1951-01-01"},
      {"1/1/1899", "1899-01-01"},
      {"31/12/1949", "2049-12-31"},
      {"1/1/1900", "2000-01-01"},
      {"1/1/1950", "1950-01-01"},
      {"1/1/2050", "2050-01-01"},
      // Short years: 00..50 land in 2000..2050, 51..99 in 1951..1999.
      {"1/1/74", "1974-01-01"},
      {"1/1/73", "1973-01-01"},  // read as 2073, then moved back
      {"1/1/50", "2050-01-01"},
      {"1/1/51", "1951-01-01"},
      {"1/1/0045", "0045-01-01"},  // four digits are taken as written
      {" 15 / 3 ", "2024-03-15"},  // two numbers: the clock's year
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ymd(StrToDateWindowed(c.text, s)), c.date) << c.text;
  }
}

TEST_F(StrToDateWindowedTest, OtherOrdersAndSeparators) {
  TFormatSettings mdy;  // the default: M/d/yyyy
  EXPECT_EQ(Ymd(StrToDateWindowed("02/29/00", mdy)), "2000-02-29");
  EXPECT_EQ(Ymd(StrToDateWindowed("12/31/2060", mdy)), "1960-12-31");
  EXPECT_EQ(Ymd(StrToDateWindowed("3/15", mdy)), "2024-03-15");

  TFormatSettings ymd;
  ymd.ShortDateFormat = "yyyy-MM-dd";
  ymd.DateSeparator = '-';
  EXPECT_EQ(Ymd(StrToDateWindowed("45-1-2", ymd)), "2045-01-02");
  EXPECT_EQ(Ymd(StrToDateWindowed("2051-1-2", ymd)), "1951-01-02");
  EXPECT_EQ(Ymd(StrToDateWindowed("3-15", ymd)), "2024-03-15");

  TFormatSettings dots = DayMonthYear();
  dots.DateSeparator = '.';
  EXPECT_EQ(Ymd(StrToDateWindowed("29.02.00", dots)), "2000-02-29");
  EXPECT_EQ(Ymd(StrToDateWindowed("1.1.1945", dots)), "2045-01-01");
}

TEST_F(StrToDateWindowedTest, CurrentYearComesFromTheClock) {
  const TFormatSettings s = DayMonthYear();
  clock_.Set(EncodeDate(2031, 1, 10));
  EXPECT_EQ(Ymd(StrToDateWindowed("15/3", s)), "2031-03-15");
  // Late in the century a short 00 falls in 2100, which has no 29 February;
  // the text 29/02/00 still means 2000.
  clock_.Set(EncodeDate(2070, 1, 1));
  EXPECT_EQ(Ymd(StrToDateWindowed("29/02/00", s)), "2000-02-29");
  EXPECT_EQ(Ymd(StrToDateWindowed("28/02/00", s)), "2000-02-28");
  EXPECT_THROW(StrToDateWindowed("29/2/00", s), EConvertError);
}

TEST_F(StrToDateWindowedTest, TextsThatAreNoDateRaise) {
  const TFormatSettings s = DayMonthYear();
  for (const char* text : {"31/02/01", "", "abc", "1/13/2001", "1/1/", "1//2001", "1/1/1/1",
                           "02/29/00", "1-1-2001", "1/1/2001x"}) {
    try {
      StrToDateWindowed(text, s);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid date");
    }
  }
}

// Every form a date box shows reads back as the day it shows, and so do the
// masked form (blanks where nothing was typed, with or without the mask's
// literals) and the short date, in both day orders.
TEST_F(StrToDateWindowedTest, ReadsEveryFormADateBoxShows) {
  const TDateTime day = EncodeDate(2026, 12, 10);
  const TFormatSettings mdy;  // M/d/yyyy
  const TFormatSettings dmy = DayMonthYear();
  struct Case {
    const TFormatSettings* settings;
    const char* text;
  };
  const Case cases[] = {
      {&mdy, "10 Dec 26"},    // the lists' and editors' "dd mmm yy"
      {&mdy, "10 Dec 2026"},  // "dd mmm yyyy"
      {&mdy, "10Dec26"},      // the same with the blanks left out
      {&mdy, "10-dec-26"},    // any letter case, other separators
      {&mdy, " 10 December 26 "},
      {&mdy, "Dec 10 2026"},  // the month's name first
      {&mdy, "2026 Dec 10"},  // a four-digit year first
      {&mdy, "12/10/26"},     // the masked box ("!99/99/99")
      {&mdy, "12/10/2026"},   // the short date
      {&mdy, "12/10"},        // day and month: the clock's year (fixed below)
      {&mdy, "121026"},       // a mask that keeps no literals
      {&mdy, "12102026"},
      {&dmy, "10 Dec 26"},
      {&dmy, "10/12/26"},
      {&dmy, "10/12/2026"},
      {&dmy, "_10/_12/26"},
      {&dmy, "101226"},
  };
  clock_.Set(EncodeDate(2026, 6, 1));
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(Ymd(StrToDateWindowed(c.text, *c.settings)), Ymd(day)) << c.text;
    } catch (const EConvertError& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
  // Shown and read back: the display forms the windows use.
  for (const char* shown : {"dd mmm yy", "dd mmm yyyy", "mm/dd/yy", "m/d/yyyy", "mmm d, yyyy"})
    EXPECT_EQ(Ymd(StrToDateWindowed(FormatDateTime(shown, day), mdy)), Ymd(day)) << shown;
}

TEST_F(StrToDateWindowedTest, HalfTypedAndForeignFormsAreRefusedAsTyped) {
  const TFormatSettings mdy;
  for (const char* text : {"12/__/26", "__/10/26", "10 Foo 26", "Dec Jan 10", "10 Dec 26 1",
                           "32 Dec 26", "Dec", "12 10 26", "12-10-26", "1210266"}) {
    try {
      StrToDateWindowed(text, mdy);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid date");
    }
  }
}

// ---- Files and folders ---------------------------------------------------------

class AppHelpersFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kt7_helpers_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  // The same path in the engine's form, as the application writes it.
  std::string Engine(const std::string& rel) const {
    std::string text = Path(rel);
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }
  void Put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Path(rel), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Path(rel))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A company folder with a backup folder inside it, as the backup finds it.
  void MakeCompany() {
    ASSERT_TRUE(ForceDirectories(Path("co/backup/Monday")));
    Put("co/Company.dat", "company data");
    Put("co/Company.idx", "company index");
    Put("co/Customer.blb", std::string(3 << 20, 'x'));  // several chunks
    Put("co/README", "no extension");
    Put("co/backup/Monday/Old.dat", "old copy");
  }

  std::string dir_;
};

TEST_F(AppHelpersFolderTest, CopiesEveryFileButNoFolderIntoANewFolder) {
  MakeCompany();
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("co/Company.dat").c_str(), times, 0), 0);

  std::string error = "stale";
  ASSERT_TRUE(
      CopyDatabaseFiles(Engine("co") + "\\*.*", Engine("co/backup/Tuesday") + "\\", {}, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(List("co/backup/Tuesday"),
            (std::vector<std::string>{"Company.dat", "Company.idx", "Customer.blb", "README"}));
  EXPECT_EQ(Get("co/backup/Tuesday/Company.idx"), "company index");
  EXPECT_EQ(Get("co/backup/Tuesday/Customer.blb"), Get("co/Customer.blb"));
  struct stat st;
  ASSERT_EQ(stat(Path("co/backup/Tuesday/Company.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(AppHelpersFolderTest, MaskMatchesIgnoringCase) {
  MakeCompany();
  ASSERT_TRUE(CopyDatabaseFiles(Path("co/*.DAT"), Path("out")));
  EXPECT_EQ(List("out"), (std::vector<std::string>{"Company.dat"}));
  ASSERT_TRUE(CopyDatabaseFiles(Path("co/company.???"), Path("out2")));
  EXPECT_EQ(List("out2"), (std::vector<std::string>{"Company.dat", "Company.idx"}));
}

TEST_F(AppHelpersFolderTest, OverwritesLastWeeksCopyWhateverItsLetterCase) {
  MakeCompany();
  ASSERT_TRUE(ForceDirectories(Path("week")));
  Put("week/COMPANY.DAT", "last week, and longer than this week's copy");
  Put("week/Company.idx", "last week");
  ASSERT_TRUE(CopyDatabaseFiles(Path("co/*.*"), Path("week")));
  EXPECT_EQ(Get("week/COMPANY.DAT"), "company data");
  EXPECT_EQ(Get("week/Company.idx"), "company index");
  EXPECT_FALSE(fs::exists(Path("week/Company.dat")));
}

TEST_F(AppHelpersFolderTest, ProgressReachesTheTotalAndCanCancel) {
  MakeCompany();
  const uint64_t total = 12 + 13 + (3 << 20) + 12;
  std::vector<uint64_t> seen;
  ASSERT_TRUE(CopyDatabaseFiles(Path("co/*.*"), Path("out"), [&](uint64_t done, uint64_t all) {
    EXPECT_EQ(all, total);
    if (!seen.empty()) {
      EXPECT_GE(done, seen.back());
    }
    seen.push_back(done);
    return true;
  }));
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), 0u);
  EXPECT_EQ(seen.back(), total);

  // Cancelled in the middle of the big file: the files before it stay, the
  // half-written one is removed, and a cancellation is no error message.
  std::string error = "stale";
  int calls = 0;
  EXPECT_FALSE(CopyDatabaseFiles(
      Path("co/*.*"), Path("cancelled"),
      [&](uint64_t done, uint64_t) { return ++calls < 2 || done < (1u << 20) + 25; }, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(List("cancelled"), (std::vector<std::string>{"Company.dat", "Company.idx"}));
}

TEST_F(AppHelpersFolderTest, Failures) {
  MakeCompany();
  std::string error;
  EXPECT_FALSE(CopyDatabaseFiles(Path("missing/*.*"), Path("out"), {}, &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(fs::exists(Path("out")));

  // Copying a folder into itself must not empty its files.
  error.clear();
  EXPECT_FALSE(CopyDatabaseFiles(Path("co/*.*"), Path("co/"), {}, &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(Get("co/Company.dat"), "company data");

  // A file that cannot be written (a folder holds its name): the files
  // before it stay, the ones after it are not copied.
  ASSERT_TRUE(ForceDirectories(Path("blocked/Company.idx")));
  error.clear();
  EXPECT_FALSE(CopyDatabaseFiles(Path("co/*.*"), Path("blocked"), {}, &error));
  EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
  EXPECT_EQ(List("blocked"), (std::vector<std::string>{"Company.dat", "Company.idx"}));
  EXPECT_EQ(Get("blocked/Company.dat"), "company data");

  // A target that is a file cannot become a folder.
  error.clear();
  EXPECT_FALSE(CopyDatabaseFiles(Path("co/*.*"), Path("co/README/sub"), {}, &error));
  EXPECT_NE(error, "");
}

TEST_F(AppHelpersFolderTest, UnwritableTargetFails) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  MakeCompany();
  ASSERT_TRUE(ForceDirectories(Path("locked")));
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  std::string error;
  EXPECT_FALSE(CopyDatabaseFiles(Path("co/*.*"), Path("locked"), {}, &error));
  EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
}

TEST_F(AppHelpersFolderTest, DirectoryExists) {
  MakeCompany();
  EXPECT_TRUE(DirectoryExists(Path("co")));
  EXPECT_TRUE(DirectoryExists(Path("co/")));
  EXPECT_TRUE(DirectoryExists(Engine("CO/BACKUP")));  // engine form, any case
  EXPECT_FALSE(DirectoryExists(Path("co/Company.dat")));
  EXPECT_FALSE(DirectoryExists(Path("nowhere")));
  EXPECT_FALSE(DirectoryExists(""));
}

TEST_F(AppHelpersFolderTest, ForceDirectories) {
  EXPECT_TRUE(ForceDirectories(Engine("a/b/c") + "\\"));
  EXPECT_TRUE(DirectoryExists(Path("a/b/c")));
  EXPECT_TRUE(ForceDirectories(Path("a/b/c")));  // already there
  // Existing levels are found ignoring case, as the engine finds them.
  EXPECT_TRUE(ForceDirectories(Path("A/B/d")));
  EXPECT_TRUE(DirectoryExists(Path("a/b/d")));
  EXPECT_FALSE(fs::exists(Path("A")));

  Put("file", "x");
  EXPECT_FALSE(ForceDirectories(Path("file/sub")));
  EXPECT_FALSE(ForceDirectories(""));
}

}  // namespace
}  // namespace kt7
