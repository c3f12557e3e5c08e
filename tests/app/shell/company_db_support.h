// The fixture of the company database tests: the shell's window fixture
// (application, scripted dialogs, KT7_HOME) plus the engine component, a
// session "mySession" and a database "myDatabase" over a fresh company
// folder, and helpers to write rows and catch engine errors.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "app/common/company_names.h"
#include "app/common/company_schema.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/support/engine_error.h"
#include "platform/data/field.h"
#include "shell_window_support.h"

namespace kt7::shelltest {

class CompanyDbTest : public ShellWindowTest {
 protected:
  void SetUp() override {
    ShellWindowTest::SetUp();
    company_ = Folder("books");
    std::filesystem::create_directory(company_);
    OpenCompanyEngine();
  }
  // The engine component, session and database over the company folder
  // (again after a test closed them, as before a fork).
  void OpenCompanyEngine() {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    session_ = new TMOVARISession(owner_.get());
    session_->SetName("mySession");
    session_->SetSessionName(kCompanySessionName);
    database_ = new TMOVARIDatabase(owner_.get());
    database_->SetName("myDatabase");
    database_->SetSessionName(kCompanySessionName);
    database_->SetDatabaseName(kCompanyDatabaseName);
    database_->SetDirectory(company_);
  }
  void TearDown() override {
    owner_.reset();
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  // A table component on "<name>.DAT" of the company, owned by the fixture.
  TMOVARITable* Table(const std::string& name) {
    auto* table = new TMOVARITable(owner_.get());
    table->SetSessionName(kCompanySessionName);
    table->SetDatabaseName(kCompanyDatabaseName);
    table->SetTableName(name + ".DAT");
    return table;
  }

  // Appends a row with the values given; every other required field gets a
  // value of its type, different from row to row, so that only the values
  // under test decide.
  static void AppendRow(TMOVARITable* table,
                        std::initializer_list<std::pair<const char*, Variant>> values) {
    static int serial = 0;  // keeps filled-in values apart in unique keys
    ++serial;
    table->Append();
    for (TField* field : table->Fields().List()) {
      if (!IsRequired(table, field)) continue;
      if (field->DataType() == ftString)
        field->SetAsString(std::to_string(field->Size() == 1 ? serial % 10 : serial));
      else if (field->DataType() == ftBoolean)
        field->SetAsBoolean(false);
      else
        field->SetAsInteger(serial);
    }
    for (const auto& [name, value] : values) table->FieldByName(name)->SetValue(value);
    table->Post();
  }

  // The engine error code an action raises; 0 when it raises none.
  static uint32_t EngineCode(const std::function<void()>& action) {
    try {
      action();
    } catch (const EMOVARIEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  std::string company_;
  std::unique_ptr<TComponent> owner_;
  TMOVARISession* session_ = nullptr;
  TMOVARIDatabase* database_ = nullptr;

 private:
  static bool IsRequired(TMOVARITable* table, const TField* field) {
    const TTableDef* def = FindCompanyTable(table->TableName());
    const TSchemaField* column = def != nullptr ? def->FindField(field->FieldName()) : nullptr;
    return column != nullptr && column->Required;
  }
};

}  // namespace kt7::shelltest
