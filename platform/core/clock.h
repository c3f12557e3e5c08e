// The program's clock: "now" and "today" as date-times, through one seam
// that tests fix to a known moment.
//
// Windows and helpers that stamp or default dates (the calendar's "Today",
// reports' "Printed at") read the clock here, never the system directly, so
// that a test can fix the moment and check the result exactly.
//
// Threads: reading is safe from any thread; fixing the clock is for a test's
// main thread, before the code under test runs.
#pragma once

#include "platform/core/datetime.h"

namespace kt7 {

// The current local date and time (the fixed moment when a test fixed one).
TDateTime ClockNow();
// ClockNow() without its time of day.
TDateTime ClockToday();

// Fixes the clock at `moment` until the guard goes away; guards nest.
class FixedClock {
 public:
  explicit FixedClock(TDateTime moment);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  // Moves the fixed moment (a test letting time pass).
  void Set(TDateTime moment);

 private:
  bool had_previous_;
  TDateTime previous_;
};

}  // namespace kt7
