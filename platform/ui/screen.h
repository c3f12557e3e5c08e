// The screen as windows size themselves by it: its pixel density and size.
//
// Windows are drawn for 96 pixels per inch and multiply their pixel sizes by
// the screen scale (pixels per inch / 96). A scaled size is rounded to the
// nearest whole pixel with halves to the even pixel (26 x 1.25 = 32.5 gives
// 32); where a window takes "the whole part" instead, it truncates itself.
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

class TScreen {
 public:
  // Logical pixels per inch of the primary screen, or the override.
  int PixelsPerInch() const;
  // 0 returns to the screen's own density (tests fix 120 to check scaling).
  void SetPixelsPerInch(int value) { pixels_per_inch_ = value; }
  double Scale() const { return PixelsPerInch() / 96.0; }

  // Size of the primary screen in pixels.
  int Width() const;
  int Height() const;

 private:
  int pixels_per_inch_ = 0;
};

TScreen* Screen();

// Rounds to the nearest integer, halves to even.
int RoundHalfEven(double value);
// RoundHalfEven(pixels * scale).
int ScaleRound(int pixels, double scale);

}  // namespace kt7
