// The receivables report chooser driven as a user would: its pages, the
// input rules of its boxes and the report it makes from them.
#include "app/receivables/ar_reports_window.h"

#include "../../platform/ui/ui_driver.h"
#include "../shell/setup_support.h"
#include "app/receivables/time_report_rules.h"
#include "app/shell/app_helpers.h"
#include "app/shell/window_registry.h"
#include "ar_payment_fixture.h"
#include "calendar_answer.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"

namespace kt7 {
namespace {

// Drives the report chooser on the tables of the AR payment fixture, checking its pages, box rules
// and reports. Window classes are registered after the base set-up and taken out before the base
// tear-down, because Chooser gets the window by its class name. Choose and Type call the window's
// own handlers, while some tests send clicks and keys through uitest so that real focus changes
// take part. What a test reads back is mostly Choice(), the selection the boxes have filled so
// far.
class ARReportsWindowTest : public artest::ARPaymentTestOn<shelltest::SetupListTest> {
 protected:
  void SetUp() override {
    ARPaymentTestOn::SetUp();
    RegisterARReportWindows();
  }
  void TearDown() override {
    // The report goes before the base tear-down, so that it does not outlive the tables the
    // fixture set up for it.
    report_.reset();
    UnregisterWindowClass(kARReportsWindow);
    ARPaymentTestOn::TearDown();
  }
  // Needs the class registered by SetUp. Show also puts the chooser back on its first page with
  // default options, so calling this starts a test from a known state.
  TfrmARReports* Chooser() {
    auto* chooser = dynamic_cast<TfrmARReports*>(FindOrCreateWindow(kARReportsWindow));
    chooser->Show();
    return chooser;
  }
  // Goes Back first, because on the options page Next means Preview and would make a report
  // instead of opening the options. The kind's number is used as the row, so the enum and the list
  // must keep the same order.
  void Choose(TfrmARReports* chooser, TARReportKind kind) {
    chooser->btnBackClick(chooser);
    chooser->lboReports->SetRow(static_cast<int>(kind));
    chooser->btnNextClick(chooser);
  }
  // Types `text` into `box` as a user would: enters, types, leaves.
  void Type(TfrmARReports* chooser, TWinControl* box, const std::string& text) {
    box->SetFocus();
    chooser->BoxEnter(box);
    // Only the first character goes through the key rule, and an empty text counts as a backspace.
    // The rest arrives through SetText, which replaces the whole content.
    char key = text.empty() ? '\b' : text[0];
    chooser->BoxKeyPress(box, key);
    if (auto* edit = dynamic_cast<TEdit*>(box)) edit->SetText(text);
    // Leaving the box is where its text is read, so a refused value throws from here and out of
    // Type.
    chooser->BoxExit(box);
  }
  // Runs `act` and gives the message of the Exception it raises, or an empty text when nothing is
  // raised. A value wrongly accepted therefore fails the comparison with the expected message.
  static std::string Refusal(const std::function<void()>& act) {
    try {
      act();
    } catch (const Exception& e) {
      return e.what();
    }
    return {};
  }
  // Owns the last report made. Assigning the next one destroys it, and pointers cast from it die
  // with it.
  std::unique_ptr<TReport> report_;
};

TEST_F(ARReportsWindowTest, ChooserResetsOnShowAndShowsEachReportsOptions) {
  // The fraction 0.3 of a day is 07:12 in the morning. The as-of date must still come out as the
  // bare day, without the time.
  FixedClock clock(EncodeDate(2024, 4, 15) + 0.3);
  TfrmARReports* chooser = Chooser();
  EXPECT_EQ(chooser->Caption(), "AR Reports");
  EXPECT_FALSE(chooser->OptionsShown());
  EXPECT_FALSE(chooser->btnBack->Enabled());
  EXPECT_EQ(chooser->lboReports->Cells(0, 3), "AR Statements");

  chooser->btnNextClick(chooser);
  EXPECT_TRUE(chooser->OptionsShown());
  EXPECT_EQ(chooser->lblReportTitle->Caption(), "Aged Receivables");
  // The same button that turned the page now previews.
  EXPECT_EQ(chooser->btnNext->Caption(), "&Preview");
  EXPECT_EQ(chooser->Choice().AsOfDate, EncodeDate(2024, 4, 15));
  EXPECT_EQ(chooser->editMinOwing->Text(), "0.00");
  EXPECT_TRUE(chooser->editMinDaysOld->Visible());
  EXPECT_FALSE(chooser->editPeriod->Visible());

  Type(chooser, chooser->editMinOwing, "500");
  EXPECT_EQ(chooser->editMinOwing->Text(), "500.00");
  chooser->BoxEnter(chooser->editAsOf);
  // Each '-' takes one day off, so three presses lead from 15 April to 12 April. `key` is set anew
  // for each press, so none sees what the one before left in it.
  for (int i = 0; i < 3; ++i) {
    char key = '-';
    chooser->BoxKeyPress(chooser->editAsOf, key);
  }
  chooser->BoxExit(chooser->editAsOf);
  EXPECT_EQ(chooser->Choice().AsOfDate, EncodeDate(2024, 4, 12));
  EXPECT_EQ(chooser->Choice().MinOwing, artest::Money(500));

  Choose(chooser, TARReportKind::kHistory);
  EXPECT_TRUE(chooser->editPeriod->Visible());
  EXPECT_FALSE(chooser->editAsOf->Visible());
  // MaskedDate gives the date in the form the box takes while typing; once left, the box shows the
  // day, month name and year.
  Type(chooser, chooser->editDateFrom, MaskedDate(EncodeDate(2024, 3, 1)));
  EXPECT_EQ(chooser->editDateFrom->Text(), "01 Mar 24");
  // A period typed clears the dates; a date typed clears period and year.
  Type(chooser, chooser->editPeriod, "8");
  Type(chooser, chooser->editYear, "07");
  EXPECT_EQ(chooser->editYear->Text(), "2007");
  // Zero stands for no date. The From date of 1 March was set just above, so this shows that the
  // period really cleared it.
  EXPECT_EQ(chooser->Choice().History.DateFrom, 0);
  EXPECT_EQ(chooser->Choice().History.Period, 8);
  // Entering the box turns 2007 back into the two digits it accepts. Without that, leaving it
  // untouched would be refused, as a typed "2007" is.
  chooser->BoxEnter(chooser->editYear);
  EXPECT_EQ(chooser->editYear->Text(), "07");
  chooser->BoxExit(chooser->editYear);
  Type(chooser, chooser->editDateTo, MaskedDate(EncodeDate(2024, 3, 31)));
  EXPECT_EQ(chooser->Choice().History.Period, 0);
  EXPECT_EQ(chooser->Choice().History.Year, 0);
  EXPECT_EQ(chooser->editPeriod->Text(), "");
  // An emptied range date means none.
  Type(chooser, chooser->editDateTo, "");
  EXPECT_EQ(chooser->Choice().History.DateTo, 0);

  // Shown again, every option is back at its default.
  chooser->Hide();
  chooser->Show();
  EXPECT_FALSE(chooser->OptionsShown());
  EXPECT_EQ(chooser->lboReports->Row(), 0);
  const TARReportChoice reset = chooser->Choice();
  EXPECT_EQ(reset.MinOwing, Currency());
  EXPECT_EQ(reset.History.Year, 0);
  // Back to the clock's day, not the 12 April chosen earlier.
  EXPECT_EQ(reset.AsOfDate, EncodeDate(2024, 4, 15));
}

TEST_F(ARReportsWindowTest, DateBoxesOpenTheCalendarWithTheirCaptions) {
  using calendartest::AnswerCalendar;
  using calendartest::CalendarSeen;
  FixedClock clock(EncodeDate(2024, 4, 15) + 0.3);
  // The date boxes open this global form and AnswerCalendar reads it, so it has to exist before
  // the first click.
  frmCalendar = CreateForm<TfrmCalendar>(Application);
  TfrmARReports* chooser = Chooser();
  uitest::Activate(chooser);
  uitest::Click(chooser->btnNext);  // Aged Receivables

  // The button beside "As of:": the calendar under the box, on the date.
  CalendarSeen seen;
  // Queued before the click, because the click does not return until the calendar is closed. The
  // zero timer fires once the calendar's own event loop runs. `seen` is kept by pointer and must
  // live until then.
  AnswerCalendar(&seen, EncodeDate(2024, 3, 31));
  uitest::Click(chooser->btnAsOf);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Report As Of Date");
  EXPECT_EQ(seen.date, EncodeDate(2024, 4, 15));
  // The sum is the lower edge of the box, counted from the window's top. It leaves out the title
  // bar, so the calendar may only be at or below it.
  EXPECT_GE(seen.top, chooser->Top() + chooser->editAsOf->Top() + chooser->editAsOf->Height());
  EXPECT_EQ(chooser->Choice().AsOfDate, EncodeDate(2024, 3, 31));
  EXPECT_EQ(chooser->ActiveControl(), chooser->editAsOf);

  // History: Ctrl+Enter in "From:" starts on today when there is no date,
  // and leaves the period alone; a picked date clears period and year.
  Choose(chooser, TARReportKind::kHistory);
  uitest::Activate(chooser);
  // Moving the focus on is what makes each box read its text: the period is read when the year box
  // is entered, and the year when "From:" is.
  chooser->FocusControl(chooser->editPeriod);
  chooser->editPeriod->SetText("3");
  chooser->FocusControl(chooser->editYear);
  chooser->editYear->SetText("24");
  chooser->FocusControl(chooser->editDateFrom);
  ASSERT_EQ(chooser->ActiveControl(), chooser->editDateFrom);
  // Cleared, so that an earlier opening cannot pass for this one.
  seen = {};
  // A pick of 0 cancels, so the date stays at none although the calendar stood on today.
  AnswerCalendar(&seen, 0);
  uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Date From");
  EXPECT_EQ(seen.date, EncodeDate(2024, 4, 15));
  EXPECT_EQ(chooser->Choice().History.Period, 3);
  EXPECT_EQ(chooser->Choice().History.DateFrom, 0);
  seen = {};
  AnswerCalendar(&seen, EncodeDate(2024, 3, 1));
  uitest::Click(chooser->btnDateFrom);
  EXPECT_EQ(chooser->Choice().History.DateFrom, EncodeDate(2024, 3, 1));
  EXPECT_EQ(chooser->Choice().History.Period, 0);
  EXPECT_EQ(chooser->Choice().History.Year, 0);
  EXPECT_EQ(chooser->editYear->Text(), "");

  // A double-click in "To:" opens it as well.
  seen = {};
  AnswerCalendar(&seen, EncodeDate(2024, 3, 31));
  TWinControl* to = chooser->editDateTo;
  uitest::DoubleClickAt(to->Widget(), to->Widget()->rect().center());
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Date To");
  EXPECT_EQ(chooser->Choice().History.DateTo, EncodeDate(2024, 3, 31));
  chooser->Hide();
  // The global is emptied after the delete, so nothing later reaches the form that is gone.
  delete frmCalendar;
  frmCalendar = nullptr;
}

TEST_F(ARReportsWindowTest, BadValuesAreRefusedWithTheirMessages) {
  TfrmARReports* chooser = Chooser();
  chooser->btnNextClick(chooser);
  // One cent over the limit. The next line types the limit itself, which is accepted, so the upper
  // bound is inclusive.
  EXPECT_EQ(Refusal([&] { Type(chooser, chooser->editMinOwing, "100000.01"); }),
            "Min Owing must be between 0 and 100,000.00");
  Type(chooser, chooser->editMinOwing, "100000");
  EXPECT_EQ(chooser->editMinOwing->Text(), "100,000.00");
  EXPECT_EQ(Refusal([&] { Type(chooser, chooser->editMinDaysOld, "101"); }),
            "Min Days Old must be between 0 and 100");
  // Text that is no date at all fails in the conversion, with its own exception type, and not with
  // a range message.
  EXPECT_THROW(Type(chooser, chooser->editAsOf, "99/99/99"), EConvertError);

  Choose(chooser, TARReportKind::kHistory);
  EXPECT_EQ(Refusal([&] { Type(chooser, chooser->editPeriod, "13"); }),
            "Period must be between 1 and 12 if selected");
  EXPECT_EQ(Refusal([&] { Type(chooser, chooser->editYear, "2007"); }),
            "Period invalid...\rEnter year as 2 digits");
  // Two digits up to 49 fall in the 2000s, so 49 becomes 2049.
  Type(chooser, chooser->editYear, "49");
  EXPECT_EQ(chooser->Choice().History.Year, 2049);
}

// The "As of" box is read as it shows the clock's day; a wrong date is
// refused once, with the focus back on its box; Cancel closes whatever the
// box holds.
TEST_F(ARReportsWindowTest, AsOfIsReadOnceAndCancelAlwaysCloses) {
  // Day 13 cannot be taken for a month, so reading day and month in the wrong order cannot pass
  // unnoticed.
  FixedClock clock(EncodeDate(2026, 12, 13) + 0.3);
  TfrmARReports* chooser = Chooser();
  uitest::Activate(chooser);
  uitest::Click(chooser->btnNext);  // Aged Receivables
  ASSERT_EQ(chooser->ActiveControl(), chooser->editAsOf);
  // Read as typed, then as shown once left (what Preview reads when the
  // box has already been left).
  chooser->BoxExit(chooser->editAsOf);
  EXPECT_EQ(chooser->editAsOf->Text(), "13 Dec 26");
  // The second exit reads the shown form "13 Dec 26" and must give the same date as the typed form
  // did.
  chooser->BoxExit(chooser->editAsOf);
  EXPECT_EQ(chooser->Choice().AsOfDate, EncodeDate(2026, 12, 13));

  dialogs_.ClearLog();
  // Takes the focus off the box first, so that the typing below enters it afresh.
  chooser->editMinOwing->SetFocus();
  uitest::ProcessEvents();
  // 45 is neither a day nor a month, so the text is wrong in whichever order it is read.
  TypeInto(chooser->editAsOf, "134526");
  EXPECT_EQ(chooser->editAsOf->Text(), "13/45/26");
  uitest::Click(chooser->btnNext);
  // Exactly one message, although the click both leaves the box and asks for the preview.
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"'13/45/26' is not a valid date"});
  EXPECT_EQ(chooser->ActiveControl(), chooser->editAsOf);
  EXPECT_TRUE(chooser->OptionsShown());

  dialogs_.ClearLog();
  // The box still holds 13/45/26 here, and Cancel must neither read it nor complain.
  uitest::Click(chooser->btnCancel);
  EXPECT_FALSE(chooser->Visible());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
}

TEST_F(ARReportsWindowTest, PreviewMakesTheChosenReportWithItsSelection) {
  TfrmARReports* chooser = Chooser();
  Choose(chooser, TARReportKind::kAged);
  Type(chooser, chooser->editAsOf, MaskedDate(EncodeDate(2024, 4, 15)));
  chooser->cboCustomer->SetKeyValue(artest::kAcme);
  report_ = chooser->MakeReport();
  auto* aged = dynamic_cast<TrptAgedTrialBalance*>(report_.get());
  ASSERT_NE(aged, nullptr);
  // The customer is part of the query text before Prepare runs, so the selection is made by the
  // query.
  EXPECT_NE(aged->qryAged->SQL().Text().find("AND (CustomerID = 10005)"), std::string::npos);
  const TPageModel model = report_->Prepare();
  EXPECT_NE(model.Page(1).FindText("     Customer: Acme"), nullptr);
  EXPECT_NE(model.Page(1).FindText("Over 30"), nullptr);

  Choose(chooser, TARReportKind::kHistory);
  Type(chooser, chooser->editPeriod, "3");
  Type(chooser, chooser->editYear, "24");
  // This destroys the aged report, so `aged` must not be used from here on.
  report_ = chooser->MakeReport();
  ASSERT_NE(dynamic_cast<TrptARHistory*>(report_.get()), nullptr);
  EXPECT_NE(report_->Prepare().Page(1).FindText("Period: 03/2024"), nullptr);

  // Without a printer nothing is made.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  // Both sources must be off: the query gives an empty list, and the PDF printer would otherwise
  // still count as one.
  Printers().SetPdfPrinterEnabled(false);
  EXPECT_THROW(chooser->btnNextClick(chooser), Exception);
  // Printers() is shared with other tests, so both settings are put back.
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetSystemPrinterQuery({});
  EXPECT_TRUE(chooser->OptionsShown());
}

}  // namespace
}  // namespace kt7
