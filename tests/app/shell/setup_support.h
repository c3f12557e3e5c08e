// The fixture of the set-up list tests: a company with every table, the
// lookups module, and helpers to find the editor a list opened and to type
// into a control as a user does.
#pragma once

#include <string>
#include <vector>

#include "app/shell/lookups.h"
#include "app/shell/setup_editor.h"
#include "company_db_support.h"
#include "platform/ui/application.h"

namespace kt7::shelltest {

class SetupListTest : public CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    CreateAllTables();
    lookups_ = new TdmLookUps(owner_.get());
  }
  void TearDown() override {
    for (int i = Application->FormCount() - 1; i >= 0; --i) delete Application->Forms(i);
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

  TdmLookUps* lookups_ = nullptr;
};

}  // namespace kt7::shelltest
