// A slider over a range of whole positions (TTrackBar). OnChange fires on
// every change of the position, by the user or by code, so that a window
// can tell the two apart by where the focus is.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "platform/ui/control.h"

namespace kt7 {

class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* owner);
  std::string ClassName() const override { return "TTrackBar"; }

  int Min() const;
  void SetMin(int value);
  int Max() const;
  void SetMax(int value);
  int Position() const;
  // Clamped to Min..Max.
  void SetPosition(int value);
  int ThumbLength() const { return thumb_length_; }
  void SetThumbLength(int value);

  TNotifyEvent OnChange;

 private:
  int thumb_length_ = 20;
};

}  // namespace kt7
