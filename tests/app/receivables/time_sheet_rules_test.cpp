// The time sheet arithmetic and texts without windows: the calculator's
// rows and totals, the stopwatch on a fixed clock, the entry's list filters
// and check order, and the list's filter text and captions.
#include <gtest/gtest.h>

#include <vector>

#include "app/receivables/stopwatch.h"
#include "app/receivables/time_calculator.h"
#include "app/receivables/time_sheet_rules.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

// One calculator sheet: the start and stop texts for rows 0 onward, then the texts expected once
// the last row is in. The total is hours and minutes, the decimal is hours with two places.
struct CalcCase {
  std::vector<std::pair<const char*, const char*>> rows;
  const char* total;
  const char* decimal;
};

// A stop that is earlier than its start is moved forward, never taken as negative. From 12:30 to
// 01:15 the stop is read as 13:15, which gives 0:45. In the two-row case 1:20 and 0:50 add up to
// 2:10, and 130 / 60 is 2.1667, shown as 2.17. Six rows of 23:59 give 143:54, so the total must
// not wrap at 24 hours.
TEST(TimeCalculatorTest, RowsGiveTheTotalAndDecimalHours) {
  const std::vector<CalcCase> cases = {
      {{{"09:00", "17:30"}}, "8:30", "8.50"},
      {{{"09:00", "05:00"}}, "8:00", "8.00"},    // stop read as the afternoon
      {{{"22:00", "02:00"}}, "4:00", "4.00"},    // afternoon start: next day
      {{{"10:00", "00:30"}}, "14:30", "14.50"},  // midnight hour: next day
      {{{"12:30", "01:15"}}, "0:45", "0.75"},
      {{{"09:00", "10:20"}, {"11:00", "11:50"}}, "2:10", "2.17"},
      {std::vector<std::pair<const char*, const char*>>(6, {"00:00", "23:59"}), "143:54", "143.90"},
  };
  // Each case gets a new calculator, because rows left from a longer case would still count in the
  // total of a shorter one.
  for (const CalcCase& c : cases) {
    TTimeCalculator calc;
    calc.Reset(0);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      calc.SetStart(static_cast<int>(i), c.rows[i].first);
      calc.SetStop(static_cast<int>(i), c.rows[i].second);
    }
    SCOPED_TRACE(c.total);
    EXPECT_EQ(calc.TotalText(), c.total);
    EXPECT_EQ(calc.DecimalText(), c.decimal);
  }
}

TEST(TimeCalculatorTest, EmptyBoxesBadTimesAndTheCallersHours) {
  TTimeCalculator calc;
  // Hours handed in by the caller show as a decimal only. The total stays blank because no row has
  // produced it.
  calc.Reset(3.5);
  EXPECT_EQ(calc.DecimalText(), "3.50");
  EXPECT_EQ(calc.TotalText(), "");
  EXPECT_DOUBLE_EQ(calc.DecimalHours(), 3.5);  // OK without typing keeps it

  calc.SetStop(0, "02:00");  // empty start counts as midnight
  EXPECT_EQ(calc.ElapsedText(0), "2:00");
  EXPECT_EQ(calc.TotalText(), "2:00");

  // The first call proves the throw, the second reads the message, which quotes the text as it was
  // typed. Both must fail before the row changes, or the 2:00 checked below would be lost.
  EXPECT_THROW(calc.SetStop(0, "25:00"), EConvertError);
  try {
    calc.SetStop(0, "25:00");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'25:00' is not a valid time");
  }
  EXPECT_EQ(calc.ElapsedText(0), "2:00");  // row and total keep their values
  EXPECT_EQ(calc.TotalText(), "2:00");

  // This is the text of a time box with no digits in it. It counts as empty, so it clears the
  // elapsed text instead of raising the conversion error.
  calc.SetStop(0, "  :  ");
  EXPECT_EQ(calc.ElapsedText(0), "");

  // Typing drops the caller's 3.5 even when no row has a complete pair. The hours are then 0 with
  // blank texts, unlike the untouched calculator above, which still returns 3.5.
  TTimeCalculator start_only;
  start_only.Reset(3.5);
  start_only.SetStart(0, "09:00");
  start_only.SetStop(0, "  :  ");
  EXPECT_EQ(start_only.TotalText(), "");
  EXPECT_EQ(start_only.DecimalText(), "");
  EXPECT_DOUBLE_EQ(start_only.DecimalHours(), 0);
}

TEST(TimeCalculatorTest, SplitRoundsMillisecondsAndDecimalRoundsHalfEven) {
  // 8:30 as a sum of day fractions lands a hair below; it must not read 8:29.
  const TDateTime almost = EncodeTime(17, 30, 0, 0) - EncodeTime(9, 0, 0, 0) - 1e-12;
  // The missing 1e-12 of a day is under a ten-thousandth of a millisecond, so rounding to whole
  // milliseconds first restores 8:30 before the minutes are split off.
  EXPECT_EQ(SplitDuration(almost).Minutes, 30);
  EXPECT_DOUBLE_EQ(DecimalHoursOf({0, 3}), 0.05);
  EXPECT_DOUBLE_EQ(DecimalHoursOf({1, 20}), 1.33);
  EXPECT_DOUBLE_EQ(DecimalHoursOf({0, 45}), 0.75);
}

TEST(StopwatchTest, TickTruncatesStopRoundsAndAddsToEnteredHours) {
  // The watch is handed no clock. It reads the fixed one in scope, so time passes only where the
  // test calls Set.
  const TDateTime nine = EncodeDate(2024, 3, 4) + EncodeTime(9, 0, 0, 0);
  FixedClock clock(nine);
  TStopwatch watch;

  watch.Start(3.5);
  clock.Set(nine + EncodeTime(1, 30, 0, 0));
  // The run of 1.5 hours is added to the 3.5 given to Start.
  EXPECT_DOUBLE_EQ(watch.Stop(), 5.0);
  EXPECT_FALSE(watch.Running());

  clock.Set(nine);
  watch.Start(0);
  clock.Set(nine + EncodeTime(0, 0, 30, 0));
  // Thirty seconds are 0.00833 hours. Tick cuts that to 0.00 while Stop rounds it to 0.01, so the
  // display may show less than what is finally entered. Stop also puts the picture back to frame
  // 1.
  EXPECT_DOUBLE_EQ(watch.Tick(), 0.0);
  EXPECT_EQ(watch.Frame(), 2);
  EXPECT_DOUBLE_EQ(watch.Stop(), 0.01);
  EXPECT_EQ(watch.Frame(), 1);

  // Across midnight the whole run counts.
  const TDateTime late = EncodeDate(2024, 3, 4) + EncodeTime(23, 30, 0, 0);
  // 23:30 to 0:45 is 1.25 hours only if the date takes part in the subtraction; the times of day
  // alone would give a negative run.
  clock.Set(late);
  watch.Start(0);
  clock.Set(EncodeDate(2024, 3, 5) + EncodeTime(0, 45, 0, 0));
  EXPECT_DOUBLE_EQ(watch.Stop(), 1.25);

  // Halves go to even: 0.005 h (18 s) stays 0.00, 0.015 h (54 s) is 0.02.
  EXPECT_DOUBLE_EQ(StopwatchStopHours(nine, 0, nine + EncodeTime(0, 0, 18, 0)), 0.0);
  EXPECT_DOUBLE_EQ(StopwatchStopHours(nine, 0, nine + EncodeTime(0, 0, 54, 0)), 0.02);
}

TEST(StopwatchTest, FramesCycleOneToFour) {
  FixedClock clock(EncodeDate(2024, 3, 4));
  TStopwatch watch;
  // Start leaves the watch on frame 1, so the first Tick already shows 2, and 4 is followed by 1.
  // The clock stands still throughout, so the frame advances per Tick and not with elapsed time.
  watch.Start(0);
  std::vector<int> frames;
  for (int i = 0; i < 5; ++i) {
    watch.Tick();
    frames.push_back(watch.Frame());
  }
  EXPECT_EQ(frames, (std::vector<int>{2, 3, 4, 1, 2}));
}

TEST(TimeSheetRulesTest, EntryListFilters) {
  EXPECT_EQ(TimeSheetJobFilter(10000, true),
            "(CustomerID = 10000) AND (NOT Completed) AND (Authorized)");
  EXPECT_EQ(TimeSheetJobFilter(10000, false), "CustomerID = 10000");
  // An id of 0 means nothing is chosen. It becomes a comparison with null, not an absent filter,
  // which would offer every job. The flag for open, authorized jobs then adds nothing.
  EXPECT_EQ(TimeSheetJobFilter(0, true), "CustomerID = null");
  EXPECT_EQ(TimeSheetTaskFilter(1), "JobID = 1");
  EXPECT_EQ(TimeSheetTaskFilter(0), "JobID = null");
}

TEST(TimeSheetRulesTest, CascadesKeepJobAndTaskOnTheSameCustomerAndJob) {
  TTimeSheetCascade cascade;
  // A copy assigns customer then job: each changes once and is kept.
  EXPECT_EQ(cascade.CustomerChanged(10000, true),
            "(CustomerID = 10000) AND (NOT Completed) AND (Authorized)");
  EXPECT_EQ(cascade.JobChanged(1), "JobID = 1");

  // Entering the box records the value to compare with. A change to the same value returns
  // nullopt, meaning the list and the dependent choice stay; another value returns the new filter,
  // and so does emptying the box with 0.
  cascade.EnterCustomer(10000);
  EXPECT_EQ(cascade.CustomerChanged(10000, true), std::nullopt);  // same again: kept
  EXPECT_EQ(cascade.CustomerChanged(10001, false), "CustomerID = 10001");
  EXPECT_EQ(cascade.CustomerChanged(0, false), "CustomerID = null");
  cascade.EnterJob(1);
  EXPECT_EQ(cascade.JobChanged(1), std::nullopt);
  EXPECT_EQ(cascade.JobChanged(0), "JobID = null");
}

TEST(TimeSheetRulesTest, PlusAndMinusStepTheWorkDateFromToday) {
  const TDateTime today = EncodeDate(2024, 3, 4);
  // The clock stands at 15:00, yet the results are whole dates, so the time of day must be dropped
  // before stepping. A date already entered is stepped itself and today is ignored.
  FixedClock clock(today + EncodeTime(15, 0, 0, 0));
  EXPECT_EQ(StepWorkDate(std::nullopt, '+'), today + 1);
  EXPECT_EQ(StepWorkDate(std::nullopt, '-'), today - 1);
  EXPECT_EQ(StepWorkDate(EncodeDate(2000, 2, 28), '+'), EncodeDate(2000, 2, 29));
}

TEST(TimeSheetRulesTest, ChecksRunInOrderAndSkipBilledRows) {
  TTimeSheetCheckInput in;
  std::vector<std::string> messages;
  // Mend each failure in turn: the next check must be the next one reported.
  bool* steps[] = {&in.HasEmployee, &in.HasWorkDate, &in.HasHours,   &in.HasCustomer, &in.HasJob,
                   &in.JobListed,   &in.HasTask,     &in.TaskListed, &in.TaskHasType};
  // All flags start false. In each round the earlier ones are set and the later ones are not, so
  // the message belongs to the first flag still missing. The order of the array must therefore
  // match the order of the checks.
  for (bool* step : steps) {
    const auto failure = CheckTimeSheet(in);
    ASSERT_TRUE(failure.has_value());
    messages.push_back(failure->Message);
    *step = true;
  }
  EXPECT_FALSE(CheckTimeSheet(in).has_value());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Field 'Employee' must have a value",
                          "Field 'Work Date' must have a value",
                          "Field 'Hours' must have a value",
                          "Field 'Customer' must have a value",
                          "Field 'Job' must have a value",
                          "Job no longer exists or is not for selected customer",
                          "Field 'Task' must have a value",
                          "Task no longer exists or is not for selected job",
                          "Task Type has not been entered on this job task...\r"
                          "Task Type is required for invoicing info",
                      }));
  // None of the other flags is set here, so the pass comes from Billed alone.
  TTimeSheetCheckInput billed;
  billed.Billed = true;
  EXPECT_FALSE(CheckTimeSheet(billed).has_value());
  EXPECT_EQ(CheckTimeSheet(TTimeSheetCheckInput{})->Field, TTimeSheetField::kEmployee);
}

TEST(TimeSheetRulesTest, ListFilterTextQuotesTheInvoiceNumber) {
  // The first flag says that criteria were chosen in the dialog, the second that the table is
  // filtered at all. Outstanding alone sets only the second, as the case with no criteria further
  // down shows.
  EXPECT_EQ(TimeSheetsFilter(7, 10000, 0, "", true),
            (TListFilter{true, true,
                         "(EmployeeID = 7) AND (CustomerID = 10000) AND (InvoiceNo = null)"}));
  EXPECT_EQ(TimeSheetsFilter(0, 0, 0, "O'Neil", false),
            (TListFilter{true, true, "(InvoiceNo = 'O''Neil')"}));
  // Terms keep a fixed order of employee, job, customer and invoice, whatever the order of the
  // arguments. A zero id or an empty invoice number adds no term.
  EXPECT_EQ(TimeSheetsFilter(7, 10000, 3, "", false),
            (TListFilter{true, true, "(EmployeeID = 7) AND (JobID = 3) AND (CustomerID = 10000)"}));
  EXPECT_EQ(TimeSheetsFilter(0, 0, 0, "", true), (TListFilter{false, true, "InvoiceNo = null"}));
  EXPECT_EQ(TimeSheetsFilter(0, 0, 0, "", false), (TListFilter{false, false, ""}));
  EXPECT_EQ(TimeSheetsInvoiceDrillFilter("10001"), "(InvoiceNo = '10001')");
  EXPECT_EQ(TimeSheetsJobDrillFilter(1), "(JobID = 1)");
}

TEST(TimeSheetRulesTest, CaptionsMessagesAndEditorNames) {
  EXPECT_EQ(TimeSheetsCaption(false, false), "Time Sheets");
  EXPECT_EQ(TimeSheetsCaption(true, false), "Time Sheets (Outstanding)");
  EXPECT_EQ(TimeSheetsCaption(false, true), "Time Sheets (Filtered)");
  EXPECT_EQ(TimeSheetsCaption(true, true), "Time Sheets (Outstanding, Filtered)");
  EXPECT_EQ(TimeSheetDeleteQuestion("04/03/2024", "Jane"), "Delete time sheet '04/03/2024 Jane'?");
  EXPECT_EQ(TimeSheetBilledDeleteMessage("04/03/2024", "Jane"),
            "Unable to delete time sheet '04/03/2024 Jane'...\rIt has already been billed");
  EXPECT_EQ(TimeSheetDeletedMessage("04/03/2024", "Jane"),
            "Unable to edit time sheet '04/03/2024 Jane'...\rIt has been deleted by another user.");
  EXPECT_EQ(TimeSheetCaption(false, "", ""), "New Time Sheet");
  // An editor is known by the bare name or by the name with an underscore and number. Other
  // windows begin with the same letters, so a plain prefix match would take them for editors.
  EXPECT_TRUE(IsTimeSheetEditorName("frmTimeSheet"));
  EXPECT_TRUE(IsTimeSheetEditorName("frmTimeSheet_12"));
  EXPECT_FALSE(IsTimeSheetEditorName("frmTimeSheets"));
  EXPECT_FALSE(IsTimeSheetEditorName("frmTimeSheetsFilter"));
}

}  // namespace
}  // namespace kt7
