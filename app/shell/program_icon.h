// The program's icon, drawn in code so that the program carries no image
// files, and TImage, the small control that shows it in a window (the
// splash, About and Welcome windows).
//
// Threads: the main thread only (Qt pixmaps).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <string>

#include "platform/ui/control.h"

namespace kt7 {

// The icon at its usual sizes (16, 32, 48).
QIcon ProgramIcon();
// The icon drawn at `size` pixels square.
QPixmap ProgramPixmap(int size);

// A picture in a window, drawn at its own size in the control's top left.
class TImage : public TControl {
 public:
  explicit TImage(TComponent* owner);
  std::string ClassName() const override { return "TImage"; }
  void SetPicture(const QPixmap& picture);
};

}  // namespace kt7
