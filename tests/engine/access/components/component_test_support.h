// Helpers shared by the component tests: the message of the database error
// an action raises, as a user would read it, and a fixture that gives each
// test a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/exceptions.h"

namespace kt7::test {

inline std::string RaisedMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// A fresh folder under /tmp for each test, removed afterwards. `path_` is the
// folder as the engine names it (backslashes, no trailing separator). SetUp
// of a derived fixture calls MakeFolder; its TearDown frees what uses the
// folder and then calls this one.
class ComponentFolderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void MakeFolder(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_.string();
    std::replace(path_.begin(), path_.end(), '/', '\\');
  }

  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace kt7::test
