// The time calculator's arithmetic: up to six clock intervals of a working
// day turned into a total and decimal hours. The window only feeds it the
// boxes' texts as they are left and shows what it returns.
//
// Plain C++ (no Qt). Threads: the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"
#include "platform/core/format.h"

namespace kt7 {

// A duration split into whole hours (above 23 for a total) and minutes,
// from the duration rounded to milliseconds so 8:30 never reads 8:29.
struct TClockParts {
  uint16_t Hours = 0;
  uint16_t Minutes = 0;
};
TClockParts SplitDuration(TDateTime days);

// "h:mm" without a leading zero on the hours; empty for 0.
std::string DurationText(TDateTime days, const TFormatSettings& fs = FormatSettings);

// A row's elapsed time. A stop earlier than its start is on the next day
// when the start is in the afternoon or the stop in the midnight hour, and
// otherwise an afternoon time (09:00 to 05:00 is eight hours).
TDateTime ElapsedTime(TDateTime start, TDateTime stop, bool stop_empty);

// round((hours + minutes / 60) * 100) / 100, halves to even.
double DecimalHoursOf(TClockParts parts);

// Whether a masked time box shows nothing ("  :  ").
bool IsEmptyTimeMask(std::string_view text, const TFormatSettings& fs = FormatSettings);

class TTimeCalculator {
 public:
  static constexpr int kRows = 6;

  // The state each time the window is shown: every box empty, the total
  // blank and the decimal box on the caller's hours.
  void Reset(double decimal_hours);

  // A start or stop box was left with `text`: reads it, recomputes the row
  // and the total. Text that is not a time raises EConvertError "'%s' is
  // not a valid time" and changes nothing.
  void SetStart(int row, std::string_view text);
  void SetStop(int row, std::string_view text);

  std::string ElapsedText(int row) const;
  std::string TotalText() const;
  std::string DecimalText() const;
  double DecimalHours() const { return decimal_hours_; }
  bool TimeEntered() const { return time_entered_; }

 private:
  struct Row {
    TDateTime start = 0;
    TDateTime stop = 0;
    TDateTime elapsed = 0;
    bool stop_empty = true;
  };
  void ReadTime(std::string_view text, TDateTime& value, bool& empty);
  void CalculateElapsed(Row& row);
  void CalculateTotal();

  std::array<Row, kRows> rows_{};
  TDateTime total_ = 0;
  double decimal_hours_ = 0;
  bool time_entered_ = false;
};

}  // namespace kt7
