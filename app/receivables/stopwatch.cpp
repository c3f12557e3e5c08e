/*
 * Turns a running clock and the hours already entered into hundredths of an hour. Start fixes the
 * clock reading and the base hours that both Tick and Stop measure from, so a late or missed tick
 * loses no time.
 */
#include "app/receivables/stopwatch.h"

#include <cmath>
#include <cstdint>

#include "engine/support/number_helpers.h"
#include "platform/core/clock.h"

namespace kt7 {

namespace {
constexpr int64_t kMsPerHundredthHour = 36000;

int64_t MeasuredMs(TDateTime start, double base_hours, TDateTime now) {
  return std::llround((now - start) * kMSecsPerDay) + std::llround(base_hours * 3600000.0);
}
}  // namespace

double StopwatchTickHours(TDateTime start, double base_hours, TDateTime now) {
  // Integer division truncates toward zero.
  return static_cast<double>(MeasuredMs(start, base_hours, now) / kMsPerHundredthHour) / 100;
}

// 54 seconds are 54000 ms, or 1.5 hundredths: a tick shows 0.01 and a stop gives 0.02. 90 seconds,
// 2.5 hundredths, also stop at 0.02.
double StopwatchStopHours(TDateTime start, double base_hours, TDateTime now) {
  return static_cast<double>(
             DivideRoundHalfEven(MeasuredMs(start, base_hours, now), kMsPerHundredthHour)) /
         100;
}

void TStopwatch::Start(double base_hours) {
  start_ = ClockNow();
  base_hours_ = base_hours;
  frame_ = 1;
  running_ = true;
}

double TStopwatch::Tick() {
  frame_ = frame_ % kFrames + 1;
  return StopwatchTickHours(start_, base_hours_, ClockNow());
}

double TStopwatch::Stop() {
  running_ = false;
  frame_ = 1;
  return StopwatchStopHours(start_, base_hours_, ClockNow());
}

}  // namespace kt7
