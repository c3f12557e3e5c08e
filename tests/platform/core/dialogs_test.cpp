/*
 * Tests the scripted dialog service that takes the place of a user. While a ScriptedDialogs object
 * lives, Dialogs() returns it and MessageBox goes through it. Answers are queued first and used up
 * in order, and the dialogs shown are kept in a log. A dialog with no answer waiting is cancelled
 * or, for a message, gets its default button, and is counted in Unscripted().
 */
#include "platform/core/dialogs.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

TEST(ScriptedDialogs, RecordsMessagesAndAnswersInOrder) {
  ScriptedDialogs dialogs;
  dialogs.AnswerMessage(mrNo);
  dialogs.AnswerMessage(mrYes);
  EXPECT_EQ(MessageBox("KT7", "Close application?", TMsgDlgType::mtConfirmation, mbYesNo), mrNo);
  EXPECT_EQ(Dialogs().ShowMessage({"KT7", "Again?", TMsgDlgType::mtConfirmation, mbYesNo, mbNo}),
            mrYes);
  const auto messages = dialogs.Messages();
  ASSERT_EQ(messages.size(), 2u);
  const auto& first = messages[0];
  EXPECT_EQ(first.caption, "KT7");
  EXPECT_EQ(first.text, "Close application?");
  EXPECT_EQ(first.type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(first.buttons, mbYesNo);
  EXPECT_EQ(first.default_button, mbYes);  // first of the set
  EXPECT_EQ(messages[1].default_button, mbNo);
  EXPECT_EQ(dialogs.Unscripted(), 0);
  EXPECT_EQ(dialogs.PendingAnswers(), 0u);
}

TEST(ScriptedDialogs, UnscriptedAnswersTakeTheDefaultOrCancel) {
  ScriptedDialogs dialogs;
  // With nothing queued the default button is the answer. Here that is mbCancel, although
  // mbOKCancel also offers OK.
  EXPECT_EQ(MessageBox("W", "GL Period...", TMsgDlgType::mtWarning, mbOKCancel, mbCancel),
            mrCancel);
  EXPECT_EQ(MessageBox("E", "Failed", TMsgDlgType::mtError, mbOK), mrOk);
  LoginRequest login;
  login.user_name = "preset";
  EXPECT_FALSE(Dialogs().Login(login));
  // A cancelled login must leave the caller's preset name alone.
  EXPECT_EQ(login.user_name, "preset");
  FolderRequest folder;
  EXPECT_FALSE(Dialogs().SelectFolder(folder));
  PrintRequest print;
  EXPECT_FALSE(Dialogs().Print(print));
  // Two messages, a login, a folder and a print request make 5.
  EXPECT_EQ(dialogs.Unscripted(), 5);
}

TEST(ScriptedDialogs, LoginFolderAndPrintAnswers) {
  ScriptedDialogs dialogs;
  dialogs.AnswerLogin(true, "anne", "secret");
  dialogs.AnswerFolder(true, "/backup/monday");
  PrintRequest chosen;
  chosen.printer = "PDF";
  chosen.page_range = true;
  chosen.from_page = 2;
  chosen.to_page = 3;
  chosen.copies = 2;
  // chosen carries no list of printers, so copying it over the whole request would lose the two
  // that the caller offers below.
  dialogs.AnswerPrint(true, chosen);

  LoginRequest login;
  login.database = "/c/acme";
  login.user_name = "bob";
  ASSERT_TRUE(Dialogs().Login(login));
  EXPECT_EQ(login.user_name, "anne");
  EXPECT_EQ(login.password, "secret");

  FolderRequest folder{"Select folder to backup to", "/start", ""};
  ASSERT_TRUE(Dialogs().SelectFolder(folder));
  EXPECT_EQ(folder.folder, "/backup/monday");

  PrintRequest print;
  print.printers = {"PDF", "Laser"};
  print.allow_page_range = true;
  print.max_page = 3;
  print.to_page = 3;
  print.collate = true;
  ASSERT_TRUE(Dialogs().Print(print));
  EXPECT_EQ(print.from_page, 2);
  EXPECT_EQ(print.copies, 2);
  EXPECT_EQ(print.printers.size(), 2u);  // the offer is not replaced

  ASSERT_EQ(dialogs.Log().size(), 3u);
  EXPECT_EQ(dialogs.Log()[0].kind, ScriptedDialogs::Kind::kLogin);
  EXPECT_EQ(dialogs.Log()[0].caption, "Database Login");
  EXPECT_EQ(dialogs.Log()[0].text, "/c/acme");
  // The log keeps the request as it was shown, so it has "bob" and not the answered "anne".
  EXPECT_EQ(dialogs.Log()[0].user_name, "bob");
  EXPECT_EQ(dialogs.Log()[1].text, "/start");
  EXPECT_TRUE(dialogs.Log()[2].print.collate);
  EXPECT_EQ(dialogs.Log()[2].print.max_page, 3);
}

TEST(ScriptedDialogs, FileDialogsAnswerInTurnAndKeepTheNameWhenCancelled) {
  ScriptedDialogs dialogs;
  dialogs.AnswerFile(true, "/exports/invoices.xls");
  // A queued cancel is still a scripted answer; Unscripted() goes up only for the last call of
  // this test, when the queue is empty.
  dialogs.AnswerFile(false);
  FileRequest save;
  save.caption = "Export";
  save.filter = "Excel files (*.xls)|*.xls";
  save.default_ext = "xls";
  save.file_name = "ARInvoices";
  ASSERT_TRUE(Dialogs().SaveFile(save));
  EXPECT_EQ(save.file_name, "/exports/invoices.xls");
  FileRequest open;
  open.file_name = "kept";
  EXPECT_FALSE(Dialogs().OpenFile(open));
  EXPECT_EQ(open.file_name, "kept");
  ASSERT_EQ(dialogs.Log().size(), 2u);
  EXPECT_EQ(dialogs.Log()[0].kind, ScriptedDialogs::Kind::kSaveFile);
  EXPECT_EQ(dialogs.Log()[0].text, "ARInvoices");
  EXPECT_EQ(dialogs.Log()[0].file.default_ext, "xls");
  EXPECT_EQ(dialogs.Log()[1].kind, ScriptedDialogs::Kind::kOpenFile);
  EXPECT_EQ(dialogs.Unscripted(), 0);
  EXPECT_FALSE(Dialogs().SaveFile(save));  // nothing queued: cancelled
  EXPECT_EQ(dialogs.Unscripted(), 1);
}

TEST(ScriptedDialogs, OnShowSeesTheDialogBeforeItIsAnsweredAndInstallNests) {
  // Only the address is used. By the final comparison the object it pointed to is gone, so it must
  // not be dereferenced there.
  DialogService* outer_service = nullptr;
  {
    ScriptedDialogs outer;
    outer_service = &Dialogs();
    {
      ScriptedDialogs inner;
      std::string seen;
      inner.OnShow = [&](const ScriptedDialogs::Shown& s) { seen = s.text; };
      MessageBox("C", "Pick up the phone.", TMsgDlgType::mtInformation, mbOK);
      EXPECT_EQ(seen, "Pick up the phone.");
      // The innermost service takes the call alone; nothing is passed on to the outer one.
      EXPECT_TRUE(outer.Log().empty());
    }
    // The end of inner brings back the service that was active before it, so nested objects have
    // to go in reverse order of creation, as the scopes ensure here.
    EXPECT_EQ(&Dialogs(), outer_service);
  }
  EXPECT_NE(&Dialogs(), outer_service);
}

}  // namespace
}  // namespace kt7
