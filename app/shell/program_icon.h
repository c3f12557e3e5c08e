// The program's icon, drawn in code so that the program carries no image
// files; the splash, About and Welcome windows show it in a TImage.
//
// Threads: the main thread only (Qt pixmaps).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <string>

#include "platform/ui/image.h"

namespace kt7 {

// The icon at its usual sizes (16, 32, 48).
QIcon ProgramIcon();
// The icon drawn at `size` pixels square.
QPixmap ProgramPixmap(int size);

}  // namespace kt7
