// A picture in a window (TImage): shown at its own size in the control's top
// left, or stretched over the control when Stretch is on. The picture comes
// drawn, or as the bytes of an image file, as a graphic BLOB field keeps it.
//
// Threads: the main thread only.
#pragma once

#include <QPixmap>
#include <string>

#include "platform/ui/control.h"

namespace kt7 {

class TImage : public TControl {
 public:
  explicit TImage(TComponent* owner);
  std::string ClassName() const override { return "TImage"; }

  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);

  void SetPicture(const QPixmap& picture);
  // Shows the picture held in `bytes`; false, with the control left empty,
  // when they are no picture Qt can read. Empty bytes clear the picture.
  bool LoadFromBytes(const std::string& bytes);
  void Clear();
  bool Empty() const;
  // The picture's own size in pixels (0 × 0 when empty).
  int PictureWidth() const;
  int PictureHeight() const;

 private:
  bool stretch_ = false;
};

}  // namespace kt7
