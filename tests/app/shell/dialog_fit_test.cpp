// Dialogs placed over the window that opened them stay there when shown.
#include "app/shell/dialog_fit.h"

#include <gtest/gtest.h>

#include <memory>

#include "../../platform/ui/ui_driver.h"
#include "platform/ui/form.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

TEST(PlaceOverTest, AShownDialogStaysCentredOverItsWindowAndOnTheScreen) {
  uitest::EnsureApplication();
  struct Case {
    int left, top;
  };
  // Over a window in the middle, and one pushed past the screen's top left.
  for (const Case c : {Case{200, 150}, Case{-500, -400}}) {
    std::unique_ptr<TForm> over(new TForm(nullptr));
    over->SetBounds(c.left, c.top, 600, 400);
    std::unique_ptr<TForm> dialog(new TForm(nullptr));
    SetUpDialog(dialog.get(), "dlgPlaced", "Placed", 292, 107);
    PlaceOver(dialog.get(), over.get());
    const int left = dialog->Left(), top = dialog->Top();
    EXPECT_EQ(left, std::max(0, c.left + (600 - dialog->Width()) / 2));
    EXPECT_EQ(top, std::max(0, c.top + (400 - dialog->Height()) / 2));
    dialog->Show();
    EXPECT_EQ(dialog->Left(), left);
    EXPECT_EQ(dialog->Top(), top);
    dialog->Hide();
  }
}

}  // namespace
}  // namespace kt7
