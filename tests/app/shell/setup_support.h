// The fixture of the set-up list tests: a company with every table, the
// lookups module, and helpers to find the editor a list opened and to type
// into a control as a user does.
#pragma once

#include <string>
#include <vector>

#include "app/shell/company_create.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_editor.h"
#include "company_db_support.h"
#include "platform/ui/application.h"

namespace kt7::shelltest {

class SetupListTest : public CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    if (WithMainWindow()) {
      // The main window's session and database serve the company instead.
      delete database_;
      delete session_;
      database_ = nullptr;
      session_ = nullptr;
      main_.reset(CreateForm<TfrmKT7>(nullptr));
      main_->myDatabase->SetDirectory(company_);
    }
    CreateAllTables();
    if (main_ != nullptr) {
      TMOVARITable* users = Table("Users");
      users->Open();
      main_->SetUsersTable(users);
    }
    lookups_ = new TdmLookUps(owner_.get());
  }
  void TearDown() override {
    for (int i = Application->FormCount() - 1; i >= 0; --i)
      if (Application->Forms(i) != main_.get()) delete Application->Forms(i);
    owner_.reset();
    main_.reset();
    CompanyDbTest::TearDown();
  }

  // The visible editor of class T that was made last.
  template <class T>
  static T* OpenEditor() {
    for (int i = Application->FormCount() - 1; i >= 0; --i) {
      auto* f = dynamic_cast<T*>(Application->Forms(i));
      if (f != nullptr && f->Visible()) return f;
    }
    return nullptr;
  }

  static void TypeInto(TWinControl* control, const QString& text) {
    uitest::Activate(control->ParentForm());
    control->SetFocus();
    uitest::ProcessEvents();
    uitest::TypeText(text);
  }
  // Types and leaves the box, so that the field takes the text.
  static void Enter(TWinControl* control, const QString& text) {
    TypeInto(control, text);
    uitest::PressKey(Qt::Key_Tab);
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }

  // Tests that pass the access checks make the main window (no users:
  // every right open).
  virtual bool WithMainWindow() const { return false; }

  TdmLookUps* lookups_ = nullptr;
  std::unique_ptr<TfrmKT7> main_;
};

}  // namespace kt7::shelltest
