/*
 * Works out elapsed times, their total and decimal hours from the texts of start and stop boxes.
 * SetStart and SetStop read a text through ReadTime, then recompute that row and the sum of all
 * rows. The text methods format the stored results and change nothing. Reset comes first for a new
 * showing, since the decimal hours hold the caller's figure until a time is read.
 */
#include "app/receivables/time_calculator.h"

#include <cmath>

namespace kt7 {

namespace {
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;

int HourOf(TDateTime time) {
  const int64_t ms = std::llround((time - std::floor(time)) * kMSecsPerDay);
  // A time within half a millisecond of midnight rounds up to 24 hours; the remainder turns that
  // into hour 0.
  return static_cast<int>(ms / kMsPerHour) % kHoursPerDay;
}
}  // namespace

TClockParts SplitDuration(TDateTime days) {
  const int64_t ms = std::llround(days * kMSecsPerDay);
  if (ms <= 0) return {};
  // Seconds left over are dropped, not rounded into the minutes.
  return {static_cast<uint16_t>(ms / kMsPerHour),
          static_cast<uint16_t>(ms % kMsPerHour / kMsPerMinute)};
}

std::string DurationText(TDateTime days, const TFormatSettings& fs) {
  if (days == 0) return {};
  const TClockParts parts = SplitDuration(days);
  std::string text = std::to_string(parts.Hours);
  text += fs.TimeSeparator;
  if (parts.Minutes < 10) text += '0';
  text += std::to_string(parts.Minutes);
  return text;
}

TDateTime ElapsedTime(TDateTime start, TDateTime stop, bool stop_empty) {
  if (stop_empty) return 0;
  if (stop >= start) return stop - start;
  // The limit is 13, not 12, so a start in the noon hour takes the half-day branch: 12:30 to 1:00
  // is -11.5 + 12 = 0.5 hours. 22:00 to 2:00 is -20 + 24 = 4 hours.
  if (HourOf(start) >= 13 || HourOf(stop) == 0) return stop - start + 1;
  return stop - start + 0.5;
}

double DecimalHoursOf(TClockParts parts) {
  // Default rounding mode: nearest, halves to even.
  return std::nearbyint((parts.Hours + parts.Minutes / 60.0) * 100) / 100;
}

bool IsEmptyTimeMask(std::string_view text, const TFormatSettings& fs) {
  for (char c : text)
    if (c != ' ' && c != '_' && c != fs.TimeSeparator) return false;
  return true;
}

void TTimeCalculator::Reset(double decimal_hours) {
  rows_ = {};
  total_ = 0;
  decimal_hours_ = decimal_hours;
  time_entered_ = false;
}

void TTimeCalculator::ReadTime(std::string_view text, TDateTime& value, bool& empty) {
  TDateTime read = 0;
  if (TryStrToTime(text, read)) {
    value = read;
    empty = false;
    time_entered_ = true;
    return;
  }
  // The exception leaves before value and empty are written, so the row keeps its last reading.
  if (!IsEmptyTimeMask(text)) StrToTime(text);  // raises the conversion error
  value = 0;
  empty = true;
}

void TTimeCalculator::SetStart(int row, std::string_view text) {
  Row& r = rows_.at(static_cast<size_t>(row));
  // The flag is dropped because a blank start counts as 0:00: a row with just a stop of 5:00 has
  // 5:00 elapsed.
  bool empty = false;
  ReadTime(text, r.start, empty);
  CalculateElapsed(r);
  CalculateTotal();
}

void TTimeCalculator::SetStop(int row, std::string_view text) {
  Row& r = rows_.at(static_cast<size_t>(row));
  ReadTime(text, r.stop, r.stop_empty);
  CalculateElapsed(r);
  CalculateTotal();
}

void TTimeCalculator::CalculateElapsed(Row& row) {
  row.elapsed = ElapsedTime(row.start, row.stop, row.stop_empty);
}

void TTimeCalculator::CalculateTotal() {
  // Leaving blank boxes must not wipe the hours given to Reset. Once a time has been read,
  // clearing all boxes gives 0, not those hours.
  if (!time_entered_) return;
  total_ = 0;
  for (const Row& row : rows_) total_ += row.elapsed;
  // Decimal hours come from the total's whole minutes: 1:20 is 1.3333 and becomes 1.33.
  decimal_hours_ = total_ == 0 ? 0 : DecimalHoursOf(SplitDuration(total_));
}

std::string TTimeCalculator::ElapsedText(int row) const {
  return DurationText(rows_.at(static_cast<size_t>(row)).elapsed);
}

std::string TTimeCalculator::TotalText() const {
  return DurationText(total_);
}

std::string TTimeCalculator::DecimalText() const {
  // Shown as set until a time was read; a computed 0 blanks the box.
  if (time_entered_ && decimal_hours_ == 0) return {};
  return FormatFloat("0.00", decimal_hours_);
}

}  // namespace kt7
