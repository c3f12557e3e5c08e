/*
 * Stores jobs and task lines, prepares the job list or the single-job report from them and checks
 * what lands on the first printed page. The fixture keeps the job and task tables open, so a test
 * adds its records, opens a report on them and calls Prepare, which yields a page model to search
 * for texts or positions. Records have to be posted before the report is opened. The last test
 * needs no tables: it checks the conversion of stored notes to plain text that the reports' notes
 * depend on.
 */
#include "app/receivables/job_reports.h"

#include <algorithm>

#include "../shell/setup_support.h"
#include "app/receivables/job_rules.h"
#include "app/receivables/notes_text.h"
#include "platform/core/datetime.h"
#include "platform/report/page_model.h"
#include "report_fit.h"

namespace kt7 {
namespace {

// Supplies the one customer and the one employee that the helpers' records refer to, 10005 and 1.
// Jobs and tasks are left to each test.
class JobReportsTest : public shelltest::SetupListTest {
 protected:
  void SetUp() override {
    SetupListTest::SetUp();
    TMOVARITable* customers = Table("Customer");
    customers->Open();
    AppendRow(customers, {{"CustomerID", 10005}, {"CustomerNo", "1001"}, {"CustomerName", "Acme"}});
    jobs_ = Table("Job");
    jobs_->Open();
    tasks_ = Table("Task");
    tasks_->Open();
    TMOVARITable* employees = Table("Employee");
    employees->Open();
    AppendRow(employees, {{"EmployeeID", 1}, {"EmployeeName", "Lee"}});
  }
  // The ID serves as the priority too. A job added with ok false is not authorized and prints
  // "Hold".
  void AddJob(int id, const char* name, bool ok, bool done, const Variant& notes) {
    AppendRow(jobs_, {{"JobID", id},
                      {"JobName", name},
                      {"CustomerID", 10005},
                      {"Priority", id},
                      {"Authorized", ok},
                      {"Completed", done},
                      {"DueDateEntered", "B"},
                      {"Notes", notes}});
  }
  // A Null name makes a line without a description, which the report has to cope with.
  void AddTask(int id, int job, int line, const Variant& name, bool done) {
    AppendRow(tasks_, {{"TaskID", id},
                       {"JobID", job},
                       {"LineNo", line},
                       {"TaskName", name},
                       {"Completed", done},
                       {"EmployeeID", 1}});
  }
  // Reads page 1 alone, so a test's data must fit on one page for its texts to be found.
  static std::vector<std::string> Texts(const TPageModel& model) {
    std::vector<std::string> texts;
    for (const PageText* t : model.Page(1).Texts()) texts.push_back(t->text);
    return texts;
  }
  // Compares whole texts, not parts of them, so leading spaces count and "Done" does not match a
  // longer text containing it.
  static bool Has(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  }

  // Left open after SetUp so that the helpers can append to them and tests can edit the job just
  // added.
  TMOVARITable* jobs_ = nullptr;
  TMOVARITable* tasks_ = nullptr;
};

TEST_F(JobReportsTest, JobListPrintsHoldDoneNotesAndTheLinesItShould) {
  AddJob(1, "Website", false, false, "<p>Call <b>first</b></p>");
  AddJob(2, "Finished", true, true, Variant::Null());
  AddTask(1, 1, 1, "Design", false);
  AddTask(2, 1, 2, Variant::Null(), false);
  AddTask(3, 1, 3, "Old step", true);

  for (const bool outstanding : {true, false}) {
    TrptJobs report(nullptr);
    // The title is the one input that differs between the two passes, since the query's arguments
    // are the same. It decides whether completed lines print.
    report.ReportTitle = JobListTitle(outstanding);
    report.Open(JobListQuery(nullptr, false, true), "     Customer: Acme", "");
    const std::vector<std::string> texts = Texts(report.Prepare());
    EXPECT_TRUE(Has(texts, "Hold"));
    // The finished job prints "Done" in both passes; the completed "Old step" line adds the second
    // one when the list is not limited to outstanding work, giving 1 and 2.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Done"), outstanding ? 1 : 2);
    EXPECT_TRUE(Has(texts, "Call first")) << "notes print as plain text";
    EXPECT_TRUE(Has(texts, "Design"));
    EXPECT_EQ(Has(texts, "Old step"), !outstanding);
    EXPECT_TRUE(Has(texts, "     Customer: Acme"));
    EXPECT_TRUE(Has(texts, "Page 1"));
  }
}

TEST_F(JobReportsTest, JobWithNotesAndNoLinesPrintsItsNotesThenTheGap) {
  AddJob(1, "Notes only", true, false, "Plain note");
  AddJob(2, "Next", true, false, Variant::Null());
  TrptJobs report(nullptr);
  report.Open(JobListQuery(nullptr, false, true), "", "");
  const TPageModel model = report.Prepare();
  const PageText* notes = model.Page(1).FindText("Plain note");
  const PageText* next = model.Page(1).FindText("Next");
  ASSERT_NE(notes, nullptr);
  ASSERT_NE(next, nullptr);
  // Notes band, then the 5-unit gap, then the next job.
  EXPECT_GE(next->y - notes->y, report.Detail2->Height() + report.Detail3->Height() - 0.5);
}

TEST_F(JobReportsTest, OneJobIsTitledByItsNameWithItsDetails) {
  AddJob(7, "Website", true, false,
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Old \\b note\\b0\\par}");
  // Goes to the job just added, which is then completed with a field that AddJob does not take.
  jobs_->Last();
  jobs_->Edit();
  jobs_->FieldByName("ProjectLeaderID")->SetAsInteger(1);
  jobs_->Post();
  AddTask(1, 7, 1, "Design", true);
  TrptJob report(nullptr);
  report.Open(7);
  EXPECT_EQ(report.ReportTitle, "Job: Website");
  const std::vector<std::string> texts = Texts(report.Prepare());
  for (const char* t : {"Job: Website", "Customer:", "Acme", "OK to Proceed:", "Yes",
                        "Project Leader:", "Lee", "Old note", "Design", "Done", "Task Type"})
    EXPECT_TRUE(Has(texts, t)) << t;
  // AddJob sets no prices, and an unset price must suppress its caption as well as its amount.
  EXPECT_FALSE(Has(texts, "Estimate:"));
  EXPECT_FALSE(Has(texts, "Fixed Price:"));
}

// The single job's title with each choice of prices that print: no field
// or caption prints over another, and each price prints only when set.
TEST_F(JobReportsTest, OneJobsTitlePrintsNoFieldOverAnother) {
  const Variant none = Variant::Null();
  struct Case {
    const char* name;
    Variant estimate, maximum, fixed;
  } const cases[] = {
      {"fixed price without an estimate", none, none, Currency::FromInt(1500)},
      {"estimate, maximum and fixed price", Currency::FromInt(1200), Currency::FromInt(1800),
       Currency::FromInt(1500)},
      {"estimate and fixed price", Currency::FromInt(1200), none, Currency::FromInt(1500)},
      {"maximum and fixed price", none, Currency::FromInt(1800), Currency::FromInt(1500)},
      {"estimate and maximum", Currency::FromInt(1200), Currency::FromInt(1800), none},
      {"no prices", none, none, none},
  };
  int id = 0;
  // Jobs pile up over the cases, but the rising ID keeps the newest one last, and the report is
  // opened for that ID alone.
  for (const Case& c : cases) {
    ++id;
    AddJob(id, "Website", true, false, "Plain note\r\nSecond line");
    jobs_->Last();
    jobs_->Edit();
    jobs_->FieldByName("ProjectLeaderID")->SetAsInteger(1);
    jobs_->FieldByName("RequestedBy")->SetAsString("Pat Smith");
    jobs_->FieldByName("RequestedOn")->SetAsDateTime(EncodeDate(2027, 3, 1));
    jobs_->FieldByName("DueDate")->SetAsDateTime(EncodeDate(2027, 4, 1));
    jobs_->FieldByName("EstimatedPrice")->SetValue(c.estimate);
    jobs_->FieldByName("MaximumPrice")->SetValue(c.maximum);
    jobs_->FieldByName("FixedPrice")->SetValue(c.fixed);
    jobs_->Post();
    TrptJob report(nullptr);
    report.Open(id);
    const TPageModel model = report.Prepare();
    // Each fault is added as a failure of its own without ending the test, so one run shows the
    // faults of every price combination.
    for (const std::string& fault : testsupport::ReportFitFaults(c.name, report, model))
      ADD_FAILURE() << fault;
    const std::vector<std::string> texts = Texts(model);
    EXPECT_EQ(Has(texts, "Estimate:"), !c.estimate.IsNull()) << c.name;
    EXPECT_EQ(Has(texts, "Max Price:"), !c.maximum.IsNull()) << c.name;
    EXPECT_EQ(Has(texts, "Fixed Price:"), !c.fixed.IsNull()) << c.name;
    for (const char* t : {"On:", "Project Leader:", "Lee", "Plain note", "Second line"})
      EXPECT_TRUE(Has(texts, t)) << c.name << ": " << t;
  }
}

TEST(NotesText, StoredFormsReadAsPlainText) {
  EXPECT_EQ(NotePlainText("Line 1\r\nLine 2"), "Line 1\r\nLine 2");
  EXPECT_EQ(NotePlainText("<p>One</p><p>Two <u>u</u></p>"), "One\r\nTwo u");
  // The font table is dropped, \par becomes a line break and the escape 'e9 becomes the single
  // byte E9, not a UTF-8 sequence.
  EXPECT_EQ(NotePlainText("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 A\\par B \\'e9}"), "A\r\nB \xE9");
  // A bare "<" does not make a note rich. Converted by NoteHtml it counts as rich, and reading it
  // back must return the same characters.
  EXPECT_FALSE(IsRichNote("a < b"));
  EXPECT_TRUE(IsRichNote(NoteHtml("a < b")));
  EXPECT_EQ(NotePlainText(NoteHtml("a < b")), "a < b");
  // A note naming an outside picture reads without fetching it.
  EXPECT_EQ(NotePlainText("<p>x<img src=\"http://example.invalid/p.png\"></p>").substr(0, 1), "x");
}

}  // namespace
}  // namespace kt7
