// The clock seam: the system's local time, or a moment a test fixed.
//
// Relies on the platform's Now() (format.h) for the real clock. The fixed
// moment is one process-wide value; it must never leak out of the test that
// set it, hence the guard.
#include "platform/core/clock.h"

#include <atomic>
#include <cmath>

#include "platform/core/format.h"

namespace kt7 {
namespace {

std::atomic<bool> g_fixed{false};
std::atomic<TDateTime> g_moment{0};

}  // namespace

TDateTime ClockNow() {
  return g_fixed.load() ? g_moment.load() : Now();
}

TDateTime ClockToday() {
  TDateTime now = ClockNow();
  // Date-times before 1899-12-30 keep the time as a positive fraction of a
  // negative day: truncation toward zero drops it either way.
  return std::trunc(now);
}

FixedClock::FixedClock(TDateTime moment)
    : had_previous_(g_fixed.load()), previous_(g_moment.load()) {
  g_moment.store(moment);
  g_fixed.store(true);
}

FixedClock::~FixedClock() {
  g_moment.store(previous_);
  g_fixed.store(had_previous_);
}

void FixedClock::Set(TDateTime moment) {
  g_moment.store(moment);
}

}  // namespace kt7
