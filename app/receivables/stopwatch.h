// The time entry's stopwatch: measures from its start on the program's
// clock (ClockNow), across midnight, and adds to the hours already entered.
// A tick shows hours truncated to hundredths; a stop stores them rounded,
// halves to even. The window's timer only asks for a tick.
//
// Plain C++ (no Qt). Threads: the caller's.
#pragma once

#include "platform/core/datetime.h"

namespace kt7 {

// Hundredths of an hour measured from `start` to `now` on top of
// `base_hours`: truncated toward zero (a tick) or rounded half to even (a
// stop). Worked in whole milliseconds so 90 minutes on 3.50 is 5.00.
double StopwatchTickHours(TDateTime start, double base_hours, TDateTime now);
double StopwatchStopHours(TDateTime start, double base_hours, TDateTime now);

class TStopwatch {
 public:
  static constexpr int kFrames = 4;

  // Starts on `base_hours` (0 for an empty box) at ClockNow(); frame 1.
  void Start(double base_hours);
  // The hours to show now; advances the frame 1, 2, 3, 4, 1, ...
  double Tick();
  // Stops and gives the hours to store; the frame goes back to 1.
  double Stop();

  bool Running() const { return running_; }
  int Frame() const { return frame_; }
  // Odd ticks show the hours box in red, even ones in the window colour.
  bool Highlighted() const { return running_ && frame_ % 2 == 1; }

 private:
  TDateTime start_ = 0;
  double base_hours_ = 0;
  int frame_ = 1;
  bool running_ = false;
};

}  // namespace kt7
