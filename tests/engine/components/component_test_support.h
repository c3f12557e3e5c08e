// Helpers shared by the component tests: the message of the database error
// an action raises, as a user would read it, and a fixture that gives each
// test a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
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

// A form holding the database "Books" over a fresh folder, and tables and
// queries made on it; the form frees them all at the end.
class BooksFolderTest : public ComponentFolderTest {
 protected:
  void OpenBooks(std::string_view prefix) {
    GetEngineComponent();
    MakeFolder(prefix);
    form_ = std::make_unique<TComponent>();
    database_ = new TMOVARIDatabase(form_.get());
    database_->SetDatabaseName("Books");
    database_->SetDirectory(folder_.string());
  }
  void TearDown() override {
    form_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  TMOVARITable* NewTable(const std::string& name) {
    auto* table = new TMOVARITable(form_.get());
    table->SetDatabaseName("Books");
    table->SetTableName(name);
    return table;
  }
  TMOVARIQuery* NewQuery(const std::string& text) {
    auto* query = new TMOVARIQuery(form_.get());
    query->SetDatabaseName("Books");
    query->SQL().SetText(text);
    return query;
  }

  std::unique_ptr<TComponent> form_;
  TMOVARIDatabase* database_ = nullptr;
};

}  // namespace kt7::test
