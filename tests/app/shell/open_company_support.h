// The fixture of the tests of the windows that work on an open company
// (backup, pack, import): the program's main window with its company
// functions connected, over a company folder of 60 tables and a company row
// of the current version, opened as the user would open it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../../platform/ui/ui_driver.h"
#include "app/shell/company_create.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_open.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "platform/ui/application.h"
#include "shell_window_support.h"

namespace kt7::shelltest {

class OpenCompanyTest : public ShellWindowTest {
 protected:
  void SetUp() override {
    ShellWindowTest::SetUp();
    BeforeMainWindow();
    if (HasFatalFailure()) return;
    GetEngineComponent();
    main_.reset(CreateForm<TfrmKT7>(nullptr));
    ConnectCompanyFunctions(main_.get());
    company_ = PlaceCompany();
    if (HasFatalFailure()) return;
    CreateAllTables();
    {
      TMOVARITable* row = Table("Company");
      row->Open();
      row->Append();
      row->FieldByName("CompanyNo")->SetAsInteger(1);
      row->FieldByName("CompanyName")->SetAsString("Acme");
      row->FieldByName("ApplicationVersion")->SetAsString(kApplicationVersion);
      row->Post();
      row->Close();
    }
    main_->mySession->Close();
    ASSERT_TRUE(ShellCompanyHooks().OpenCompany("Acme", company_));
  }
  // What the program finds at start before its main window is made (a
  // server to serve the company, and the settings that name it).
  virtual void BeforeMainWindow() {}
  // Points the main window's database at the company: by default a folder.
  // Returns the folder or database name the company opens by.
  virtual std::string PlaceCompany() {
    const std::string folder = Folder("books");
    std::filesystem::create_directory(folder);
    main_->myDatabase->SetDirectory(folder);
    return folder;
  }

  void TearDown() override {
    for (int i = Application->FormCount() - 1; i >= 0; --i) {
      TForm* form = Application->Forms(i);
      if (form == main_.get()) continue;
      form->OnCloseQuery = nullptr;
      form->Release();
    }
    Application->ProcessMessages();
    owned_.reset();
    main_.reset();
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  // A table component of the company ("<name>.DAT"), owned by the fixture.
  TMOVARITable* Table(const std::string& name) {
    if (!owned_) owned_ = std::make_unique<TComponent>();
    auto* table = new TMOVARITable(owned_.get());
    table->SetSessionName(kCompanySessionName);
    table->SetDatabaseName(kCompanyDatabaseName);
    table->SetTableName(name + ".DAT");
    return table;
  }

  TMOVARITable* CompanyTable() const { return dynamic_cast<TMOVARITable*>(main_->tblCompany); }

  // A window of the company, shown, registered with the application.
  TForm* ShowForm(const char* name, bool visible = true) {
    auto* form = CreateForm<TForm>(Application);
    form->SetName(name);
    if (visible) form->Show();
    return form;
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }

  std::unique_ptr<TfrmKT7> main_;
  std::unique_ptr<TComponent> owned_;  // freed before the main window's session
  std::string company_;
};

}  // namespace kt7::shelltest
