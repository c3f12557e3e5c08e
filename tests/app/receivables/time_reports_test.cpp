// The time billing reports chosen and selected in their chooser as a user
// would, checked on the page model: March 2024 of one employee on one job.
#include "app/receivables/time_reports.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "../../platform/ui/ui_driver.h"
#include "../shell/setup_support.h"
#include "app/receivables/time_reports_window.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/app_helpers.h"
#include "app/shell/window_registry.h"
#include "calendar_answer.h"
#include "pdf_text.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "report_fit.h"
#include "test_seed.h"

namespace kt7 {
namespace {

class TimeReportsTest : public shelltest::SetupListTest {
 protected:
  void SetUp() override {
    SetupListTest::SetUp();
    auto* customers = Table("Customer");
    customers->Open();
    AppendRow(customers, {{"CustomerID", 10000}, {"CustomerNo", "1001"}, {"CustomerName", "Acme"}});
    auto* employees = Table("Employee");
    employees->Open();
    AppendRow(employees, {{"EmployeeID", 7}, {"EmployeeName", "Jane"}});
    auto* jobs = Table("Job");
    jobs->Open();
    // Job 1 is open but not authorized, and the job status test looks for "Hold" beside it.
    AppendRow(jobs, {{"JobID", 1},
                     {"JobName", "Website"},
                     {"CustomerID", 10000},
                     {"Priority", 1},
                     {"Authorized", false},
                     {"Completed", false}});
    // A completed job, which the job status report must leave out.
    AppendRow(jobs, {{"JobID", 2},
                     {"JobName", "Finished"},
                     {"CustomerID", 10000},
                     {"Authorized", true},
                     {"Completed", true}});
    auto* tasks = Table("Task");
    tasks->Open();
    AppendRow(tasks, {{"TaskID", 1},
                      {"JobID", 1},
                      {"LineNo", 1},
                      {"TaskName", "Design"},
                      {"EstimatedHours", 4.0}});
    // The completed task, for the "Done" mark.
    AppendRow(tasks, {{"TaskID", 2},
                      {"JobID", 1},
                      {"LineNo", 2},
                      {"TaskName", "Build"},
                      {"EstimatedHours", 6.0},
                      {"Completed", true}});
    time_ = Table("TimeSht");
    time_->Open();
    // The entries of 1 and 31 March lie on the ends of the range, so they prove that both ends are
    // included. The two entries of 9.0 hours lie one day outside it and would push a total to
    // 17.00 or more if counted.
    AddTime(1, 7, 10000, 1, 1, EncodeDate(2024, 3, 1), 2.5);
    AddTime(2, 7, 10000, 1, 1, EncodeDate(2024, 3, 15), 1.5);
    AddTime(3, 7, 10000, 1, 2, EncodeDate(2024, 3, 20), 3.0);
    AddTime(4, 7, 10000, 1, 1, EncodeDate(2024, 3, 31), 1.0);
    AddTime(5, 7, 10000, 1, 1, EncodeDate(2024, 4, 1), 9.0);   // after the range
    AddTime(6, 7, 10000, 1, 1, EncodeDate(2024, 2, 29), 9.0);  // before it
    // Chooser() finds its window by the name registered here.
    RegisterTimeReportWindows();
  }
  // The report holds queries of its own, so it is freed before the base fixture is torn down.
  void TearDown() override {
    report_.reset();
    UnregisterWindowClass(kTimeReportsWindow);
    SetupListTest::TearDown();
  }
  // Writes the ids as given, with no check that they exist, which lets a test add time for a
  // missing employee or customer.
  void AddTime(int id, int employee, int customer, int job, int task, TDateTime date,
               double hours) {
    AppendRow(time_, {{"TimeSheetID", id},
                      {"EmployeeID", employee},
                      {"CustomerID", customer},
                      {"JobID", job},
                      {"TaskID", task},
                      {"WorkDate", date},
                      {"Hours", hours}});
  }
  // Gives the open chooser if there is one, so a test can go on with the same window.
  TfrmTimeReports* Chooser() {
    auto* chooser = dynamic_cast<TfrmTimeReports*>(FindOrCreateWindow(kTimeReportsWindow));
    chooser->Show();
    return chooser;
  }
  // Chooses report `row` and goes on to its options, March 2024.
  void Choose(TfrmTimeReports* chooser, int row) {
    // Back comes first so that this works from either page: after an earlier report the options
    // are still up, while on a fresh chooser the step changes nothing. The rows are 0 job status,
    // 1 employee summary, 2 employee detail, 3 customer summary and 4 customer detail.
    chooser->btnBackClick(chooser);
    chooser->lboReports->SetRow(row);
    chooser->btnNextClick(chooser);
    // Job status takes no dates and its date boxes are hidden.
    if (FamilyOf(chooser->Chosen()) == TTimeReportFamily::kJobs) return;
    for (auto [box, date] : {std::pair{chooser->editDateFrom, EncodeDate(2024, 3, 1)},
                             std::pair{chooser->editDateTo, EncodeDate(2024, 3, 31)}}) {
      // The order matters: entering puts the box under its edit mask, the text is then set in the
      // mask's form, and leaving the box reads it back into the chooser's date.
      chooser->DateEnter(box);
      box->SetText(MaskedDate(date));
      chooser->DateExit(box);
    }
  }
  // The report is kept in report_ until the next Render or the teardown, so a test can look at its
  // queries after the pages are made.
  TPageModel Render(TfrmTimeReports* chooser) {
    std::unique_ptr<TReport> report = chooser->MakeReport();
    report_ = std::move(report);
    return report_->Prepare();
  }
  // For counting repeats, which FindText cannot do. It matches part of a text, so "Jane" also
  // finds "Employee: Jane".
  static std::vector<std::string> Texts(const TReportPage& page, const std::string& part) {
    std::vector<std::string> texts;
    for (const PageText* t : page.TextsContaining(part)) texts.push_back(t->text);
    return texts;
  }

  TMOVARITable* time_ = nullptr;
  // The report behind the last rendered model.
  std::unique_ptr<TReport> report_;
};

TEST_F(TimeReportsTest, ChooserOpensOnThisMonthAndStepsItsDates) {
  // Fixed before the chooser is made, because its first dates come from the clock: the first of
  // the month up to today.
  FixedClock clock(EncodeDate(2008, 3, 17) + 0.4);
  TfrmTimeReports* chooser = Chooser();
  EXPECT_EQ(chooser->editDateFrom->Text(), "01 Mar 08");
  EXPECT_EQ(chooser->editDateTo->Text(), "17 Mar 08");
  // It opens on the list of reports, where there is nothing to go back to.
  EXPECT_FALSE(chooser->OptionsShown());
  EXPECT_FALSE(chooser->btnBack->Enabled());
  EXPECT_EQ(chooser->btnNext->Caption(), "&Next >");

  // Row 1 is an employee report, so only the employee box is offered.
  chooser->lboReports->SetRow(1);
  chooser->btnNextClick(chooser);
  EXPECT_TRUE(chooser->OptionsShown());
  EXPECT_EQ(chooser->lblReportTitle->Caption(), "Employee Time Summary");
  // On the options page the same button starts the preview.
  EXPECT_EQ(chooser->btnNext->Caption(), "&Preview");
  EXPECT_TRUE(chooser->cboEmployee->Visible());
  EXPECT_FALSE(chooser->cboCustomer->Visible());

  chooser->DateEnter(chooser->editDateFrom);
  chooser->editDateFrom->SetText(MaskedDate(EncodeDate(2008, 3, 10)));
  for (int i = 0; i < 3; ++i) {
    char key = '+';
    chooser->DateKeyPress(chooser->editDateFrom, key);
    // The key is set to 0 so that the '+' is used up and never lands in the box's text.
    EXPECT_EQ(key, 0);
  }
  chooser->DateExit(chooser->editDateFrom);
  // Three steps from the typed 10 March, not from the 1 March the chooser opened with.
  EXPECT_EQ(chooser->DateFrom(), EncodeDate(2008, 3, 13));
  EXPECT_EQ(chooser->editDateFrom->Text(), "13 Mar 08");

  // 29 February of "00" is 2000 in the locale's order.
  chooser->DateEnter(chooser->editDateTo);
  chooser->editDateTo->SetText(MaskedDate(EncodeDate(2000, 2, 29)));
  chooser->DateExit(chooser->editDateTo);
  EXPECT_EQ(chooser->DateTo(), EncodeDate(2000, 2, 29));

  chooser->btnBackClick(chooser);
  EXPECT_FALSE(chooser->OptionsShown());
  // Going back and choosing another report must change which boxes the options show.
  chooser->lboReports->SetRow(0);
  chooser->btnNextClick(chooser);  // job status: a customer only
  EXPECT_TRUE(chooser->cboCustomer->Visible());
  EXPECT_FALSE(chooser->editDateFrom->Visible());
}

using calendartest::AnswerCalendar;
using calendartest::CalendarSeen;

TEST_F(TimeReportsTest, DateBoxesOpenTheCalendarByButtonKeyAndDoubleClick) {
  FixedClock clock(EncodeDate(2008, 3, 17) + 0.4);
  // The date boxes open the calendar through this global, so it must exist before the first click.
  frmCalendar = CreateForm<TfrmCalendar>(Application);
  TfrmTimeReports* chooser = Chooser();
  uitest::Activate(chooser);
  // The customer summary, a report with dates.
  chooser->lboReports->SetRow(3);
  uitest::Click(chooser->btnNext);
  ASSERT_TRUE(chooser->editDateFrom->Visible());

  // The button beside "From:": the calendar just below the box, on its date.
  CalendarSeen seen;
  // Queued before the click, because the calendar is modal and the click returns only once it is
  // closed. The answer records what the calendar showed and then gives it the new date.
  AnswerCalendar(&seen, EncodeDate(2008, 2, 11));
  uitest::Click(chooser->btnDateFrom);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Date From");
  EXPECT_EQ(seen.date, EncodeDate(2008, 3, 1));
  TMaskEdit* from = chooser->editDateFrom;
  // Height less client height is the window's caption and frame. Adding the panel's and the box's
  // offsets and the box's height gives the lower edge of the box on the screen, and the calendar
  // overlaps it by 2.
  EXPECT_EQ(seen.top, chooser->Top() + chooser->Height() - chooser->ClientHeight() +
                          chooser->PanelOptions->Top() + from->Top() + from->Height() - 2);
  // Set in by 3 from the left edge of the box.
  EXPECT_EQ(seen.left, chooser->Left() + chooser->PanelOptions->Left() + from->Left() + 3);
  // The date picked is stored at once, without leaving the box.
  EXPECT_EQ(chooser->DateFrom(), EncodeDate(2008, 2, 11));
  // The box is entered again: focused, its date under the edit mask.
  EXPECT_EQ(chooser->ActiveControl(), from);
  EXPECT_TRUE(from->IsMasked());
  EXPECT_EQ(ReadTypedDate(from->Text()), EncodeDate(2008, 2, 11));

  // Ctrl+Enter in "To:" reads what was typed before the calendar opens.
  chooser->FocusControl(chooser->editDateTo);
  // The text is only in the box here; the chooser still holds its old date, so seeing 20 March in
  // the calendar proves that the box was read first.
  chooser->editDateTo->SetText(MaskedDate(EncodeDate(2008, 3, 20)));
  // Cleared so that the next check cannot pass on what the previous calendar left.
  seen = {};
  AnswerCalendar(&seen, EncodeDate(2008, 3, 25));
  uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Date To");
  EXPECT_EQ(seen.date, EncodeDate(2008, 3, 20));
  EXPECT_EQ(chooser->DateTo(), EncodeDate(2008, 3, 25));

  // A double-click in a box opens it too; Cancel keeps the date.
  seen = {};
  // An answer of 0 stands for Cancel.
  AnswerCalendar(&seen, 0);
  uitest::DoubleClickAt(from->Widget(), from->Widget()->rect().center());
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Date From");
  EXPECT_EQ(chooser->DateFrom(), EncodeDate(2008, 2, 11));

  // A focused box whose text is no date is refused before any calendar.
  chooser->FocusControl(chooser->editDateTo);
  // Fits the mask but is no date in any order of its parts.
  chooser->editDateTo->SetText("99/99/08");
  seen = {};
  AnswerCalendar(&seen, 0);
  // The handler is called directly so that the exception reaches the test.
  EXPECT_THROW(chooser->btnDateToClick(chooser), EConvertError);
  EXPECT_FALSE(seen.shown);
  // The queued answer points at seen, so it is run off here while seen and the calendar still
  // exist.
  uitest::ProcessEvents();  // the unused answer
  EXPECT_EQ(chooser->DateTo(), EncodeDate(2008, 3, 25));
  // A readable date goes back in before the window hides, so that leaving the box has nothing to
  // refuse.
  chooser->editDateTo->SetText(MaskedDate(EncodeDate(2008, 3, 25)));
  chooser->Hide();
  delete frmCalendar;
  // The global is cleared with the delete so that nothing later uses a freed calendar.
  frmCalendar = nullptr;
}

TEST_F(TimeReportsTest, EmployeeSummaryForOneEmployeeTotalsHisLines) {
  TfrmTimeReports* chooser = Chooser();
  Choose(chooser, 1);
  // The key is the EmployeeID; the heading shows the name that belongs to it.
  chooser->cboEmployee->SetKeyValue(7);
  const TPageModel model = Render(chooser);
  auto* report = dynamic_cast<TrptEmployeeTimeSummary*>(report_.get());
  ASSERT_NE(report, nullptr);
  // The id is written into the query text, while the dates stay parameters.
  EXPECT_EQ(report->Query->SQL().Strings(1),
            "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo) AND (EmployeeID = 7)");
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  // Portrait, unlike the detail report.
  EXPECT_LT(page.width, page.height);
  for (const char* text :
       {"Employee Time Summary", "Employee: Jane", "01 Mar 24 - 31 Mar 24", "Employee", "Date",
        "Hours", "2.50", "1.50", "3.00", "1.00", "Employee Total:", "Report Total:"})
    EXPECT_NE(page.FindText(text), nullptr) << text;
  // The name on the first line only; both ends of the range counted.
  EXPECT_EQ(Texts(page, "Jane").size(), 2u);  // the line and the selection
  // Once as the employee's total and once as the report's, equal because only one employee has
  // time.
  EXPECT_EQ(Texts(page, "8.00").size(), 2u);
  // Neither of the entries just outside March may appear.
  EXPECT_EQ(page.FindText("9.00"), nullptr);
}

// All four March entries are on one job, so the customer has a single line and its total would
// only repeat it.
TEST_F(TimeReportsTest, CustomerSummaryOfOneJobLinePrintsNoCustomerTotal) {
  TfrmTimeReports* chooser = Chooser();
  Choose(chooser, 3);
  const TPageModel model = Render(chooser);
  const TReportPage& page = model.Page(1);
  EXPECT_NE(page.FindText("Website"), nullptr);
  EXPECT_EQ(page.FindText("Customer Total:"), nullptr);
  EXPECT_NE(page.FindText("Report Total:"), nullptr);
  // The hidden group total still prints, white and tiny.
  for (const PageText* t : page.TextsContaining("8.00"))
    if (t->font.Color == 0xFFFFFF) {
      EXPECT_LE(t->font.Size, 1);
    }
}

TEST_F(TimeReportsTest, DeletedEmployeesAndMissingCustomersFollowTheJoins) {
  // Employee 99 and, below, customer 20000 have no row of their own, so each entry points at
  // something missing.
  AddTime(7, 99, 10000, 1, 1, EncodeDate(2024, 3, 10), 0.75);  // employee deleted since
  AddTime(8, 7, 20000, 1, 1, EncodeDate(2024, 3, 11), 0.5);    // customer gone
  TfrmTimeReports* chooser = Chooser();
  Choose(chooser, 1);
  TPageModel model = Render(chooser);
  EXPECT_NE(model.Page(1).FindText("<Unknown>"), nullptr);
  // 8.00 + 0.75 + 0.50: the summary keeps an entry whose employee or customer is gone.
  EXPECT_NE(model.Page(1).FindText("9.25"), nullptr);  // report total: both counted

  Choose(chooser, 2);  // employee detail: inner joins drop the lost customer
  model = Render(chooser);
  // Landscape.
  EXPECT_GT(model.Page(1).width, model.Page(1).height);
  EXPECT_NE(model.Page(1).FindText("Design"), nullptr);
  // 8.00 + 0.75: the entry of the missing customer is dropped, while that of the missing employee
  // stays.
  EXPECT_NE(model.Page(1).FindText("8.75"), nullptr);

  Choose(chooser, 4);  // customer detail names the employee and the task
  model = Render(chooser);
  EXPECT_NE(model.Page(1).FindText("Jane"), nullptr);
  EXPECT_NE(model.Page(1).FindText("Build"), nullptr);
  // Several lines under one customer, so here the total does print.
  EXPECT_NE(model.Page(1).FindText("Customer Total:"), nullptr);
  // The customer detail loses the same entry as the employee detail.
  EXPECT_NE(model.Page(1).FindText("8.75"), nullptr);
}

// This report has no date range, so the actual hours include the entries of February and April:
// Design 2.5 + 1.5 + 1.0 + 9.0 + 9.0 = 23.00 and Build 3.00. The estimates 4.00 and 6.00 add up to
// 10.00.
TEST_F(TimeReportsTest, JobStatusShowsOpenJobsTheirTasksAndTotals) {
  TfrmTimeReports* chooser = Chooser();
  Choose(chooser, 0);
  chooser->cboCustomer->SetKeyValue(10000);
  const TPageModel model = Render(chooser);
  auto* report = dynamic_cast<TrptJobStatusReport*>(report_.get());
  ASSERT_NE(report, nullptr);
  // The selection joins the test that leaves completed jobs out and does not replace it.
  EXPECT_EQ(report->qryJob->SQL().Strings(8),
            "WHERE (J.Completed <> true) AND (CustomerID = 10000)");
  const TReportPage& page = model.Page(1);
  for (const char* text : {"Job Status Report", "Customer: Acme", "Website", "Hold", "Design",
                           "Build", "Done", "23.00", "3.00", "4.00", "6.00", "10.00"})
    EXPECT_NE(page.FindText(text), nullptr) << text;
  EXPECT_EQ(page.FindText("Finished"), nullptr);  // completed jobs are left out
  for (const char* heading : {"Priority", "Est.Hrs", "Actual", "Est.Price"})
    EXPECT_NE(page.FindText(heading), nullptr) << heading;
}

TEST_F(TimeReportsTest, JobStatusSelectsByTheJobsCustomerInGroupOrder) {
  auto* jobs = Table("Job");
  jobs->Open();
  // Inserted before job 1's priority in the file, printed after it.
  AppendRow(jobs, {{"JobID", 3},
                   {"JobName", "Second"},
                   {"CustomerID", 10000},
                   {"Priority", 2},
                   {"Authorized", true},
                   {"Completed", false}});
  // A job whose customer is gone: the selection binds to the job's column.
  AppendRow(jobs, {{"JobID", 4},
                   {"JobName", "Orphan"},
                   {"CustomerID", 30000},
                   {"Priority", 1},
                   {"Authorized", true},
                   {"Completed", false}});
  // Made directly, without the chooser; an id of 0 means no selection.
  TrptJobStatusReport all(nullptr);
  all.Open(0, "");
  TPageModel model = all.Prepare();
  const PageText* first = model.Page(1).FindText("Website");
  const PageText* second = model.Page(1).FindText("Second");
  ASSERT_TRUE(first && second);
  // Priority 1 stands above priority 2 on the page.
  EXPECT_LT(first->y, second->y);
  // With nobody chosen the job still prints, though its customer has no row.
  EXPECT_NE(model.Page(1).FindText("Orphan"), nullptr);

  TrptJobStatusReport gone(nullptr);
  // No customer row has this id, so a selection on the customer table's column would find nothing
  // at all.
  gone.Open(30000, "Gone");
  model = gone.Prepare();
  EXPECT_NE(model.Page(1).FindText("Orphan"), nullptr);
  EXPECT_EQ(model.Page(1).FindText("Website"), nullptr);
}

// How often `text` holds `word` with no letter or digit on either side.
int WholeWordCount(const std::string& text, const std::string& word) {
  auto inner = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  int count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !inner(text[at - 1])) && (end == text.size() || !inner(text[end]))) ++count;
  }
  return count;
}

// A customer's name of generated words, at most the 40 characters the
// field holds, its words as long as names' words get.
std::string GeneratedName(std::mt19937& random) {
  // Word lengths run from 2 to 12 with the capital included; the same seed gives the same name on
  // each run with the same library.
  std::uniform_int_distribution<int> length(2, 12), letter(0, 25);
  std::string name;
  for (;;) {
    std::string word(1, static_cast<char>('A' + letter(random)));
    // The length is drawn once, before the loop: a 5 means the capital and four more letters.
    for (int n = length(random); static_cast<int>(word.size()) < n;)
      word += static_cast<char>('a' + letter(random));
    // The 1 is for the space. With 30 characters so far a word of 9 still fits (40), while one of
    // 10 ends the name and is dropped. The first word is at most 12 long, so the name is never
    // empty.
    if (name.size() + 1 + word.size() > 40) return name;
    name += (name.empty() ? "" : " ") + word;
  }
}

TEST_F(TimeReportsTest, JobStatusWrapsCustomerNamesBetweenWordsOnly) {
  // With no system printer listed, the printing below goes to a PDF in the company's folder.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfFolder(company_);
  std::vector<std::pair<std::string, std::string>> names = {{"sample", "Lucky Consolidated Ltd."}};
  // The environment variable can name other seeds, and the trace shows which seed a failing name
  // came from.
  for (uint32_t seed : testsupport::SeedsFromEnvironment("KT7_JOB_STATUS_SEED", {1, 2, 3, 4})) {
    std::mt19937 random(seed);
    names.emplace_back(testsupport::SeedTrace("KT7_JOB_STATUS_SEED", seed), GeneratedName(random));
  }
  auto* customers = Table("Customer");
  customers->Open();
  auto* jobs = Table("Job");
  jobs->Open();
  // Each name gets a customer and a job of its own, so selecting by the id prints exactly one job.
  int id = 20000;
  for (const auto& [trace, name] : names) {
    SCOPED_TRACE(trace + ": " + name);
    ++id;
    AppendRow(customers,
              {{"CustomerID", id}, {"CustomerNo", std::to_string(id)}, {"CustomerName", name}});
    AppendRow(jobs, {{"JobID", id},
                     {"JobName", "Audit"},
                     {"CustomerID", id},
                     {"Priority", 1},
                     {"Authorized", true},
                     {"Completed", false}});
    TrptJobStatusReport report(nullptr);
    report.Open(id, name);
    const TPageModel model = report.Prepare();
    const TReportPage& page = model.Page(1);
    const PageText* heading = page.FindText("Customer");
    ASSERT_NE(heading, nullptr);
    // The lines printed under the heading, read in order, give the name.
    std::string printed;
    // The heading's left edge picks out the column. The lines are joined with one space, so a
    // break inside a word would leave an extra space and the names would differ.
    for (const PageText* t : page.Texts())
      if (t != heading && t->y > heading->y && t->frame_left == heading->frame_left)
        printed += (printed.empty() ? "" : " ") + t->text;
    EXPECT_EQ(printed, name);
    EXPECT_EQ(testsupport::ReportFitFaults("Job Status", report, model),
              std::vector<std::string>{});

    // The page model shows where the lines were broken; the PDF shows whether the printed text
    // kept the words whole.
    report.Print();
    const std::string pdf = testsupport::PdfText(Printers().LastPdfJob());
    if (pdf.empty()) continue;  // no pdftotext here
    // The last word has no space after it, so its end is capped at the size. For "Lucky
    // Consolidated Ltd." the words end at 5, 18 and 23, and the next start, 24, ends the loop.
    for (size_t at = 0; at < name.size();) {
      const size_t end = std::min(name.find(' ', at), name.size());
      const std::string word = name.substr(at, end - at);
      // Once in the selection line above, once in the customer column.
      EXPECT_EQ(WholeWordCount(pdf, word), 2) << word << "\n" << pdf;
      at = end + 1;
    }
  }
  // The printer settings are shared by the whole program, so they are put back for the tests that
  // follow.
  Printers().SetPdfFolder({});
  Printers().SetSystemPrinterQuery({});
}

TEST_F(TimeReportsTest, PreviewWithoutAPrinterIsRefused) {
  TfrmTimeReports* chooser = Chooser();
  // The first click only moves on to the options; the second is the preview.
  chooser->btnNextClick(chooser);
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  // No system printer and no PDF printer leaves nothing to lay the pages out for.
  Printers().SetPdfPrinterEnabled(false);
  EXPECT_THROW(chooser->btnNextClick(chooser), Exception);
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetSystemPrinterQuery({});
  // The refusal leaves the chooser on its options, ready to try again.
  EXPECT_TRUE(chooser->OptionsShown());
}

}  // namespace
}  // namespace kt7
