/*
 * Checks how the program finds its folders and which user name it reports. The folder rule is
 * tried as a plain function over a table of inputs, then the lookup through the environment is run
 * against a fresh folder under /tmp. KT7_HOME belongs to the whole process, so it is put back
 * before that test ends.
 */
#include "platform/core/app_paths.h"

#include <pwd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/core/logon.h"

namespace kt7 {
namespace {

TEST(AppPaths, TheBaseFolderRule) {
  struct Case {
    const char* what;
    BaseFolderInputs in;
    const char* expected;
  } cases[] = {
      {"KT7_HOME wins", {"/srv/kt7", "/opt/kt7/", true, "/x", "/home/u"}, "/srv/kt7/"},
      {"writable program folder", {"", "/opt/kt7/", true, "/x", "/home/u"}, "/opt/kt7/"},
      {"read-only program folder, XDG set",
       {"", "/usr/bin/", false, "/x/d", "/home/u"},
       "/x/d/kt7/"},
      {"XDG unset", {"", "/usr/bin/", false, "", "/home/u"}, "/home/u/.local/share/kt7/"},
      {"relative XDG is ignored",
       {"", "/usr/bin/", false, "rel", "/home/u/"},
       "/home/u/.local/share/kt7/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveBaseFolder(c.in), c.expected) << c.what;
}

TEST(AppPaths, Kt7HomeIsCreatedAndNamesTheFiles) {
  char tmpl[] = "/tmp/kt7_home_XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  std::string home = root + "/nested/kt7";
  const char* old = std::getenv("KT7_HOME");
  // Copied because the pointer from getenv may no longer be good once setenv has changed the
  // variable.
  std::string saved = old ? old : "";
  ::setenv("KT7_HOME", home.c_str(), 1);
  EXPECT_EQ(BaseFolder(), home + "/");
  // mkdtemp made only root, so both levels below it must have been created by the BaseFolder()
  // call.
  struct stat st {};
  EXPECT_EQ(::stat(home.c_str(), &st), 0);
  EXPECT_EQ(IniFileName(), home + "/KT7.ini");
  EXPECT_EQ(PrivFolder(), home + "/Priv");
  EXPECT_EQ(DataFolder(), home + "/Data");
  if (old) {
    ::setenv("KT7_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("KT7_HOME");
  }
  std::string cmd = "rm -rf '" + root + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(AppPaths, ProgramFolderIsTheTestBinarysFolder) {
  std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // Holds only while the test executable is called test_platform_core; renaming it means changing
  // this name too.
  EXPECT_EQ(::access((folder + "test_platform_core").c_str(), X_OK), 0);
}

TEST(Logon, TheNameOfTheEffectiveUser) {
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  std::string name = pw->pw_name;
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    EXPECT_EQ(LogonName(), name);
  }
}

}  // namespace
}  // namespace kt7
