// The ledger period rule (see gl_period.h). Relies on the dataset framework
// only to read the company row and on the dialogs service for the warning.
#include "app/shell/gl_period.h"

#include "platform/core/dialogs.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Reads the company's period settings into plain numbers and tests a document's year and period
// against them. ReadGLPeriodWindows turns year and period pairs into single keys, and
// CheckGLPeriod compares a document's key with those ranges, returning the first fault with its
// text. The caller can put a NotExpected result to the user through ConfirmGLPeriodWarning. Null
// fields read as 0, which leaves an upper limit open.
int IntField(TDataSet& company, const char* name) {
  TField* field = company.FieldByName(name);
  return field->IsNull() ? 0 : field->AsInteger();
}

int WindowKey(TDataSet& company, const char* year, const char* period) {
  return PeriodKey(IntField(company, year), IntField(company, period));
}

// Both ends are inclusive: with 202401 to 202412, key 202412 is inside and 202501 outside.
bool OutsideRange(int key, int from, int to) {
  return key < from || (to > 0 && to < key);
}

}  // namespace

TGLPeriodWindows ReadGLPeriodWindows(TDataSet& company) {
  TGLPeriodWindows w;
  w.FiscalYear = IntField(company, "FiscalYear");
  w.AllowedFrom = WindowKey(company, "EPeriodFromYYYY", "EPeriodFromPP");
  w.AllowedTo = WindowKey(company, "EPeriodToYYYY", "EPeriodToPP");
  w.ExpectedFrom = WindowKey(company, "WPeriodFromYYYY", "WPeriodFromPP");
  w.ExpectedTo = WindowKey(company, "WPeriodToYYYY", "WPeriodToPP");
  return w;
}

TGLPeriodTexts StandardGLPeriodTexts(const std::string& settings_title) {
  const std::string quoted = "\"" + settings_title + "\"";
  TGLPeriodTexts t;
  t.FiscalYearUndefined = "Current fiscal year is not yet defined...\rSee " + quoted;
  t.PriorYear = "GL Period is prior to current fiscal year \ras defined by " + quoted;
  t.NotAllowed = "GL Period is not within allowed range \ras defined by " + quoted;
  t.NotExpected = "GL Period is not within expected range \ras defined by " + quoted + ".";
  return t;
}

TGLPeriodCheck CheckGLPeriod(const TGLPeriodWindows& windows, std::optional<int> year,
                             std::optional<int> period, const TGLPeriodTexts& texts) {
  auto fail = [](TGLPeriodFault fault, const std::string& message) {
    return TGLPeriodCheck{fault, message};
  };
  if (windows.FiscalYear <= 0)
    return fail(TGLPeriodFault::FiscalYearUndefined, texts.FiscalYearUndefined);
  if (!year) {
    if (!texts.YearMissing.empty()) return fail(TGLPeriodFault::YearMissing, texts.YearMissing);
    return {};
  }
  // Tested before the period, so a prior year is refused even when the period is missing.
  if (*year < windows.FiscalYear) return fail(TGLPeriodFault::PriorYear, texts.PriorYear);
  if (!period) {
    if (!texts.PeriodMissing.empty())
      return fail(TGLPeriodFault::PeriodMissing, texts.PeriodMissing);
    return {};
  }
  const int key = PeriodKey(*year, *period);
  // The allowed range goes first so that a key outside both ranges is refused, not merely warned
  // about. With 202401 to 202412 allowed and 202403 to 202404 expected, 2024 and 5 give 202405,
  // which passes here and ends as NotExpected.
  if (OutsideRange(key, windows.AllowedFrom, windows.AllowedTo))
    return fail(TGLPeriodFault::NotAllowed, texts.NotAllowed);
  if (OutsideRange(key, windows.ExpectedFrom, windows.ExpectedTo))
    return fail(TGLPeriodFault::NotExpected, texts.NotExpected);
  return {};
}

bool ConfirmGLPeriodWarning(const std::string& message) {
  // Any answer other than OK counts as a refusal.
  return MessageBox("Warning", message, TMsgDlgType::mtWarning, mbOKCancel, mbCancel) == mrOk;
}

}  // namespace kt7
