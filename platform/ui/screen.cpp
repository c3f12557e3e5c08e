// Screen density and size from Qt's primary screen, with an override so
// that scaling can be checked at any density on any machine.
//
// Rounding must stay half-to-even: the toolbar and list windows compute
// their widths with it, and a different rule moves buttons by a pixel.
#include "platform/ui/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <cfenv>
#include <cmath>

namespace kt7 {

int TScreen::PixelsPerInch() const {
  if (pixels_per_inch_ > 0) return pixels_per_inch_;
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? static_cast<int>(std::lround(s->logicalDotsPerInch())) : 96;
}

int TScreen::Width() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->geometry().width() : 0;
}

int TScreen::Height() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->geometry().height() : 0;
}

TScreen* Screen() {
  static TScreen screen;
  return &screen;
}

int RoundHalfEven(double value) {
  // nearbyint follows the rounding mode, which is to-nearest-even unless
  // someone changed it; say so rather than rely on it.
  const int mode = std::fegetround();
  if (mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  double r = std::nearbyint(value);
  if (mode != FE_TONEAREST) std::fesetround(mode);
  return static_cast<int>(r);
}

int ScaleRound(int pixels, double scale) {
  return RoundHalfEven(pixels * scale);
}

}  // namespace kt7
