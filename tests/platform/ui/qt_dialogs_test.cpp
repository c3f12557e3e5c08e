/*
 * Opens real Qt dialogs through the dialog service and answers them from code. A dialog holds up
 * its caller until it is closed, so a test first queues an answer with WhenShown and then makes
 * the call; the answer runs in the dialog's own event loop, checks or fills the widgets and closes
 * it. The fixture installs its own service for each test and puts the earlier one back afterwards.
 */
#include "platform/ui/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui_driver.h"

namespace kt7 {
namespace {

// Runs `answer` on the dialog as soon as it is on screen.
void WhenShown(std::function<void(QWidget*)> answer) {
  // A zero timer fires only when an event loop runs, and the next one to run is the dialog's.
  // Called after the dialog, it would come too late to close it.
  QTimer::singleShot(0, [answer] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    answer(dialog);
  });
}

class QtDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    // Installing returns the service that was replaced; TearDown puts it back before service_ is
    // destroyed.
    previous_ = InstallDialogService(&service_);
  }
  void TearDown() override { InstallDialogService(previous_); }
  QtDialogService service_;
  DialogService* previous_ = nullptr;
};

TEST_F(QtDialogsTest, MessageBoxesShowLineBreaksAndReturnTheButton) {
  QString text, caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  WhenShown([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    text = box->text();
    caption = box->windowTitle();
    icon = box->icon();
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    box->button(QMessageBox::Yes)->click();
  });
  TModalResult r = MessageBox("KT7", "Changes must be saved...\rSave now?",
                              TMsgDlgType::mtConfirmation, mbYesNo, mbNo);
  EXPECT_EQ(r, mrYes);
  // The carriage return in the call reaches the box as a newline.
  EXPECT_EQ(text, "Changes must be saved...\nSave now?");
  EXPECT_EQ(caption, "KT7");
  EXPECT_EQ(icon, QMessageBox::Question);

  // Esc on OK/Cancel is Cancel.
  WhenShown([](QWidget* w) { uitest::PressKey(Qt::Key_Escape, Qt::NoModifier, w); });
  EXPECT_EQ(MessageBox("Warning", "GL Period is not within expected range ", TMsgDlgType::mtWarning,
                       mbOKCancel, mbCancel),
            mrCancel);
}

TEST_F(QtDialogsTest, LoginReturnsTheTypedNameAndPassword) {
  WhenShown([](QWidget* w) {
    auto edits = w->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 2);
    // The name in the request is filled in beforehand; the second box takes the password.
    EXPECT_EQ(edits[0]->text(), "bob");
    edits[0]->setText("anne");
    edits[1]->setText("s3cret");
    static_cast<QDialog*>(w)->accept();
  });
  LoginRequest login;
  login.database = "/c/acme";
  login.user_name = "bob";
  ASSERT_TRUE(Dialogs().Login(login));
  EXPECT_EQ(login.user_name, "anne");
  EXPECT_EQ(login.password, "s3cret");
  WhenShown([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(Dialogs().Login(login));
}

TEST_F(QtDialogsTest, PrintDialogReturnsTheChoices) {
  WhenShown([](QWidget* w) {
    auto* dialog = static_cast<QDialog*>(w);
    dialog->accept();
  });
  PrintRequest print;
  print.printers = {"PDF", "Laser"};
  print.printer = "Laser";
  print.allow_page_range = true;
  print.max_page = 4;
  print.to_page = 4;
  print.copies = 2;
  print.collate = true;
  ASSERT_TRUE(Dialogs().Print(print));
  // Accepted untouched, the dialog hands back the request's own values: Laser although PDF is
  // first in the list, and no page range although one was allowed.
  EXPECT_EQ(print.printer, "Laser");
  EXPECT_FALSE(print.page_range);
  EXPECT_EQ(print.copies, 2);
  EXPECT_TRUE(print.collate);
}

}  // namespace
}  // namespace kt7
