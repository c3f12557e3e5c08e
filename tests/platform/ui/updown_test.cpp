/*
 * Drives an up-down control with simulated clicks on a live form and checks its position, its
 * box's text and its events. The fixture builds a fresh form, box and control for each test, with
 * limits 1 to 12 and a start at 1. The first test covers placement, stepping, clamping and
 * wrapping; the second covers event order and what is left once the box is deleted.
 */
#include "platform/ui/updown.h"

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

class UpDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(200, 100);
    box_ = new TEdit(form_.get());
    box_->SetParent(form_.get());
    box_->SetBounds(10, 10, 50, 22);
    updown_ = new TUpDown(form_.get());
    updown_->SetMin(1);
    updown_->SetMax(12);
    updown_->SetPosition(1);
    // The control gets no parent or bounds and the box no text here; the first test expects them
    // to be in place after this setup.
    updown_->SetAssociate(box_);
    form_->Show();
    uitest::Activate(form_.get());
  }

  void PressUp() { uitest::ClickAt(updown_->Widget(), QPoint(8, 3)); }
  // Height is read at each press, so the click stays three pixels above the bottom edge whatever
  // size the control has taken.
  void PressDown() { uitest::ClickAt(updown_->Widget(), QPoint(8, updown_->Height() - 3)); }

  std::unique_ptr<TForm> form_;
  TEdit* box_ = nullptr;
  TUpDown* updown_ = nullptr;
};

TEST_F(UpDownTest, SitsBesideItsBoxAndStepsWithinTheLimits) {
  EXPECT_EQ(updown_->Parent(), form_.get());
  EXPECT_EQ(updown_->Left(), box_->BoundsRight());
  EXPECT_EQ(updown_->Top(), box_->Top());
  EXPECT_EQ(updown_->Height(), box_->Height());
  EXPECT_EQ(box_->Text(), "1");
  EXPECT_EQ(updown_->Increment(), 1);
  EXPECT_FALSE(updown_->Wrap());

  // From the box's text when it is a number in range, else from the
  // position; no wrap at either end.
  struct Case {
    const char* text;
    bool up;
    int position;
  } const cases[] = {{"1", false, 1},  {"1", true, 2},  {"12", true, 12},
                     {"7", true, 8},   {"7", false, 6}, {"<All>", true, 7},
                     {"99", false, 6}, {"", true, 7},   {" 9 ", true, 10}};
  // The rows depend on their order, as unusable text steps from the position the row before left:
  // "<All>" goes up from 6 to 7, then "99" down from 7 to 6.
  for (const Case& c : cases) {
    box_->SetText(c.text);
    if (c.up)
      PressUp();
    else
      PressDown();
    EXPECT_EQ(updown_->Position(), c.position) << c.text << (c.up ? " up" : " down");
    EXPECT_EQ(box_->Text(), std::to_string(c.position)) << c.text;
  }

  updown_->SetPosition(40);
  EXPECT_EQ(updown_->Position(), 12);
  EXPECT_EQ(box_->Text(), "12");
  updown_->SetWrap(true);
  PressUp();
  EXPECT_EQ(box_->Text(), "1");
  PressDown();
  EXPECT_EQ(box_->Text(), "12");
  // The box keeps the focus the arrows never take.
  box_->SetFocus();
  PressDown();
  EXPECT_TRUE(box_->Focused());
}

TEST_F(UpDownTest, MouseDownRunsBeforeTheStepAndClickAfterIt) {
  std::vector<std::string> seen;
  updown_->OnMouseDown = [&](TObject* sender, TMouseButton button, TShiftState, int, int) {
    EXPECT_EQ(sender, updown_);
    EXPECT_EQ(button, mbLeft);
    seen.push_back("down " + box_->Text());
    box_->SetText("5");  // the window may still move the start
  };
  updown_->OnClick = [&](TObject* sender, TUDBtnType button) {
    EXPECT_EQ(sender, updown_);
    seen.push_back(std::string(button == TUDBtnType::btNext ? "next " : "prev ") +
                   std::to_string(updown_->Position()) + " " + box_->Text());
  };
  PressUp();
  PressDown();
  updown_->SetPosition(12);
  box_->SetText("12");
  // Left set, this handler would put "5" in the box and the press would no longer start at the
  // limit.
  updown_->OnMouseDown = nullptr;
  PressUp();  // at the limit the press is still told
  EXPECT_EQ(seen,
            (std::vector<std::string>{"down 1", "next 6 6", "down 6", "prev 4 4", "next 12 12"}));

  // A position set by code runs nothing; a box gone is let go.
  seen.clear();
  updown_->SetPosition(3);
  EXPECT_TRUE(seen.empty());
  // The handler reads box_, which dangles after the delete, so it must go before the next press.
  updown_->OnClick = nullptr;
  delete box_;
  EXPECT_EQ(updown_->Associate(), nullptr);
  PressDown();
  EXPECT_EQ(updown_->Position(), 2);
}

}  // namespace
}  // namespace kt7
