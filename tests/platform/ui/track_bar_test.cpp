/*
 * Sets a slider inside its range and past both ends, then moves it by key, checking where it stops
 * and what its change event reports.
 */
#include "platform/ui/track_bar.h"

#include <gtest/gtest.h>

#include <QSlider>

#include "platform/ui/application.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

TEST(TrackBarTest, PositionIsClampedAndEveryChangeIsReported) {
  uitest::EnsureApplication();
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  form->SetClientSize(300, 100);
  auto* bar = new TTrackBar(form.get());
  bar->SetParent(form.get());
  bar->SetBounds(10, 10, 200, 24);
  bar->SetMax(10000);
  bar->SetThumbLength(14);
  EXPECT_EQ(bar->ThumbLength(), 14);
  std::vector<int> seen;
  bar->OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, bar);
    seen.push_back(bar->Position());
  };
  bar->SetPosition(2500);
  bar->SetPosition(12000);
  bar->SetPosition(-3);
  // Each call is reported once with the position reached, not the one asked for: 12000 stops at
  // the maximum of 10000 and -3 at 0.
  EXPECT_EQ(seen, (std::vector<int>{2500, 10000, 0}));

  form->Show();
  uitest::Activate(form.get());
  bar->SetFocus();
  uitest::PressKey(Qt::Key_Right, Qt::NoModifier, bar->Widget());
  // One step up from the 0 left by the last call.
  EXPECT_EQ(bar->Position(), 1);
  EXPECT_EQ(seen.back(), 1);
}

}  // namespace
}  // namespace kt7
