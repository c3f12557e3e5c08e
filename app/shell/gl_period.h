// The ledger period rule every document window and run applies before a
// document may post to a period: the company must have a fiscal year, the
// period may not lie before it, must lie inside the allowed range and should
// lie inside the expected range (a warning the user may pass).
//
// Plain functions over plain values: the caller reads the company row
// (ReadGLPeriodWindows), passes its own window's texts, and decides where
// the focus goes. Nothing here shows a window except ConfirmGLPeriodWarning,
// which goes through the dialogs service. Any thread.
#pragma once

#include <optional>
#include <string>

namespace kt7 {

class TDataSet;

// A period as one comparable number: year × 100 + period.
constexpr int PeriodKey(int year, int period) {
  return year * 100 + period;
}

// The company's period settings, each range as period keys.
struct TGLPeriodWindows {
  int FiscalYear = 0;    // 0 or less: not yet defined
  int AllowedFrom = 0;   // always applies
  int AllowedTo = 0;     // 0 or less: open upwards
  int ExpectedFrom = 0;  // warning only
  int ExpectedTo = 0;    // 0 or less: open upwards
};

// Reads FiscalYear and the EPeriod/WPeriod fields of the company row;
// empty fields count as 0.
TGLPeriodWindows ReadGLPeriodWindows(TDataSet& company);

// The texts one window shows. Empty presence texts turn the presence tests
// off (windows whose year and period are required fields).
struct TGLPeriodTexts {
  std::string FiscalYearUndefined;
  std::string YearMissing;
  std::string PriorYear;
  std::string PeriodMissing;
  std::string NotAllowed;
  std::string NotExpected;
};

// The texts quoting the company settings window by its title, with "\r" as
// the line break; presence tests off.
TGLPeriodTexts StandardGLPeriodTexts(const std::string& settings_title = "Your Company");

enum class TGLPeriodFault {
  None,
  FiscalYearUndefined,
  YearMissing,
  PriorYear,
  PeriodMissing,
  NotAllowed,
  NotExpected,  // a warning: the caller asks, OK goes on
};

struct TGLPeriodCheck {
  TGLPeriodFault Fault = TGLPeriodFault::None;
  std::string Message;  // the text of the failed check, empty when none failed
  bool Refused() const {
    return Fault != TGLPeriodFault::None && Fault != TGLPeriodFault::NotExpected;
  }
};

// Runs the checks in their fixed order and reports the first that fails.
// A missing year or period with the presence tests off skips the checks
// that need it.
TGLPeriodCheck CheckGLPeriod(const TGLPeriodWindows& windows, std::optional<int> year,
                             std::optional<int> period, const TGLPeriodTexts& texts);

// Asks the expected-range warning: caption "Warning", OK and Cancel, Cancel
// the default. True only when the user chose OK.
bool ConfirmGLPeriodWarning(const std::string& message);

}  // namespace kt7
