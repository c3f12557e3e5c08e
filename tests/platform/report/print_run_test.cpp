/*
 * Prints reports on the PDF printer and reads the files back through pdftotext, checking how
 * copies, collation and page ranges turn into jobs and which message ends a run. Print jobs go to
 * the folder of the fixture's sandbox, and ScriptedDialogs both answers the print dialog and
 * records what was shown. An answer must therefore be queued before the action that opens the
 * dialog, and the log cleared before a new run is judged by it. The tests are skipped where
 * pdftotext is not installed.
 */
#include "platform/report/print_run.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/core/dialogs.h"
#include "platform/report/preview_window.h"
#include "platform/report/printers.h"
#include "platform/report/report.h"
#include "platform/report/report_printer.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_driver.h"
#include "report_test_support.h"

namespace kt7 {
namespace {

using reporttest::PdfText;
using reporttest::PrinterSandbox;

// The pages of a job as pdftotext gives them.
std::vector<std::string> PagesOf(const std::string& file) {
  std::vector<std::string> pages;
  std::string text = PdfText(file);
  size_t start = 0;
  // Each page's text ends with a form feed, which must not yield an empty extra page. For "a\fb\f"
  // (size 4) the loop takes "a", moves to 2, takes "b", moves to 4 and stops. Text without a final
  // form feed runs to its end, and start then lies one past the size.
  while (start < text.size()) {
    size_t end = text.find('\f', start);
    if (end == std::string::npos) end = text.size();
    pages.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pages;
}

class PrintRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporttest::EnsureApplication();
    // A skip in SetUp also keeps the test body from running.
    if (!reporttest::HavePdfToText()) GTEST_SKIP() << "pdftotext is not installed";
  }
  // A two-page list report.
  reporttest::ListReport TwoPages() {
    auto r = reporttest::MakeListReport(60);
    // EXPECT rather than ASSERT, since ASSERT returns no value and cannot be used in a function
    // that has to return one. The caller receives the report unowned: it either holds it in a
    // unique_ptr or lets a preview window free it.
    EXPECT_EQ(r.report->Prepare().PageCount(), 2);
    return r;
  }
  void ExpectPagesOneAndTwo(const std::string& job) {
    std::vector<std::string> pages = PagesOf(job);
    // Guards the indexing below. It leaves only this helper, so a caller looping over jobs goes on
    // to the next one.
    ASSERT_EQ(pages.size(), 2u) << job;
    EXPECT_NE(pages[0].find("Customer 001"), std::string::npos);
    EXPECT_NE(pages[0].find("Page 1 of 2"), std::string::npos);
    EXPECT_NE(pages[1].find("Customer 060"), std::string::npos);
    EXPECT_NE(pages[1].find("Page 2 of 2"), std::string::npos);
    EXPECT_NE(pages[1].find("2,287.50"), std::string::npos);  // the total, on the last page
  }
  PrinterSandbox sandbox_;
  ScriptedDialogs dialogs_;
};

TEST_F(PrintRunTest, ThreeCollatedCopiesFromThePreviewAreThreeJobsOfPagesOneAndTwo) {
  auto r = TwoPages();
  PrintRequest answer;
  answer.printer = kPdfPrinterName;
  answer.copies = 3;
  answer.collate = true;
  // Queued before Preview, because the click that opens the dialog happens while Preview is still
  // waiting.
  dialogs_.AnswerPrint(true, answer);
  QTimer::singleShot(0, [] {
    if (frmPreview == nullptr) return;
    uitest::Click(frmPreview->btnPrint->Widget());
    frmPreview->Close();
  });
  r.report->Preview();  // returns when the window has gone, the report with it

  ASSERT_EQ(dialogs_.Log().size(), 2u);  // the print dialog, then where the copies went
  const PrintRequest& asked = dialogs_.Log()[0].print;
  EXPECT_TRUE(asked.collate);  // two pages: collation proposed
  EXPECT_TRUE(asked.allow_page_range);
  EXPECT_EQ(asked.max_page, 2);
  std::vector<std::string> jobs = sandbox_.Jobs();
  ASSERT_EQ(jobs.size(), 3u);
  for (const std::string& job : jobs) ExpectPagesOneAndTwo(job);
  EXPECT_EQ(dialogs_.Log()[1].text, PdfJobMessage(jobs));
}

// A PDF job never ends in silence: each print run on the PDF printer ends
// with one message naming every file it wrote, in order, however many
// copies or reports the run prints; a run that writes nothing says nothing.
TEST_F(PrintRunTest, EveryRunOnThePdfPrinterEndsWithOneMessageNamingItsFiles) {
  auto r = TwoPages();
  std::unique_ptr<TReport> owner(r.report);
  TReport& report = *r.report;
  struct Case {
    const char* name;
    std::function<void()> run;
    size_t files;
  };
  const Case cases[] = {
      {"a report printed on its own", [&] { report.Print(); }, 1},
      {"uncollated copies", [&] { PrintReportCopies(report, 3, false); }, 3},
      {"collated copies", [&] { PrintReportCopies(report, 2, true); }, 2},
      {"a run of two reports, the second with copies",
       [&] {
         // The notice lives until the lambda ends and so spans both print calls: 1 file and 2
         // copies give one message with 3 files, not one message for each call.
         TPdfJobNotice run;
         report.Print();
         PrintReportCopies(report, 2, false);
       },
       3},
      {"a run that prints nothing", [] { TPdfJobNotice run; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sandbox folder keeps the files of earlier cases, so a case's own files are those not in
    // this snapshot.
    const std::vector<std::string> before = sandbox_.Jobs();
    dialogs_.ClearLog();
    c.run();
    // The new files in the order written: by their job number.
    std::vector<std::string> written;
    for (const std::string& file : sandbox_.Jobs())
      if (std::find(before.begin(), before.end(), file) == before.end()) written.push_back(file);
    // Sorted by number, not as text, where "10000-A.pdf" would come before "9999-A.pdf". stoi
    // reads the leading digits and stops at the hyphen, so "0007-A.pdf" gives 7; the folder is
    // stripped first because stoi throws on a path that starts with a slash.
    std::sort(written.begin(), written.end(), [](const std::string& a, const std::string& b) {
      auto number = [](const std::string& f) {
        return std::stoi(std::filesystem::path(f).filename().string());
      };
      return number(a) < number(b);
    });
    ASSERT_EQ(written.size(), c.files);
    const std::vector<ScriptedDialogs::Shown> shown = dialogs_.Messages();
    if (c.files == 0) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, TMsgDlgType::mtInformation);
    EXPECT_EQ(shown[0].buttons, mbOK);
    EXPECT_EQ(shown[0].text, PdfJobMessage(written));
    for (const std::string& file : written)
      EXPECT_NE(shown[0].text.find(file), std::string::npos) << file;
  }
  // One file is named in a sentence of its own, several are counted and listed. Lines in message
  // texts are separated by a bare carriage return.
  EXPECT_EQ(PdfJobMessage({"/home/ann/PDF/7-Customers.pdf"}),
            "The report was printed to the file\r\r/home/ann/PDF/7-Customers.pdf");
  EXPECT_EQ(PdfJobMessage({"/p/1-A.pdf", "/p/2-A.pdf"}),
            "The report was printed to 2 files:\r\r/p/1-A.pdf\r/p/2-A.pdf");
  // A failed print shows the error, not a notice.
  report.PrinterSettings.PrinterName = "Nowhere";
  dialogs_.ClearLog();
  EXPECT_THROW(report.Print(), Exception);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(PrintRunTest, UncollatedCopiesOnThePdfPrinterArePrintedOnePerJob) {
  auto r = TwoPages();
  std::unique_ptr<TReport> owner(r.report);
  int printed = 0;
  // The last argument is called once for each copy printed, hence 3.
  PrintReportCopies(*r.report, 3, false, nullptr, [&] { ++printed; });
  EXPECT_EQ(printed, 3);
  std::vector<std::string> jobs = sandbox_.Jobs();
  ASSERT_EQ(jobs.size(), 3u);
  for (const std::string& job : jobs) ExpectPagesOneAndTwo(job);
  // Jobs lists the files with the newest last, which is what this comparison relies on.
  EXPECT_EQ(Printers().LastPdfJob(), jobs.back());

  // One copy is one job.
  PrintReportCopies(*r.report, 1, true);
  // The three jobs above plus one: collating a single copy adds no further job.
  EXPECT_EQ(sandbox_.Jobs().size(), 4u);
}

TEST_F(PrintRunTest, APageRangePrintsOnlyThosePages) {
  auto r = TwoPages();
  std::unique_ptr<TReport> owner(r.report);
  PrintRequest choice = ReportPrintRequest(2, "");
  EXPECT_EQ(choice.printer, kPdfPrinterName);
  EXPECT_EQ(choice.printers, std::vector<std::string>{kPdfPrinterName});
  EXPECT_EQ(choice.from_page, 1);
  EXPECT_EQ(choice.to_page, 2);
  choice.page_range = true;
  choice.from_page = 2;
  choice.to_page = 2;
  // Print reads the range and the printer from the report's settings, so the dialog's choice has
  // no effect until it is copied there.
  ApplyPrintChoice(choice, 2, r.report->PrinterSettings);
  EXPECT_EQ(r.report->PrinterSettings.PrinterName, kPdfPrinterName);
  r.report->Print();
  ASSERT_EQ(sandbox_.Jobs().size(), 1u);
  std::vector<std::string> pages = PagesOf(sandbox_.Jobs()[0]);
  ASSERT_EQ(pages.size(), 1u);
  // The page keeps its number within the whole report; it does not become page 1 of 1.
  EXPECT_NE(pages[0].find("Page 2 of 2"), std::string::npos);

  // All pages again; a printer that is not there is refused.
  choice.page_range = false;
  ApplyPrintChoice(choice, 2, r.report->PrinterSettings);
  // from_page and to_page still hold 2 in the choice, but with page_range off they are ignored and
  // the range is 1 to 2 again.
  EXPECT_EQ(r.report->PrinterSettings.FirstPage, 1);
  EXPECT_EQ(r.report->PrinterSettings.LastPage, 2);
  r.report->PrinterSettings.PrinterName = "Nowhere";
  EXPECT_THROW(r.report->Print(), Exception);
  // Still the one job from before: the refused print wrote no file.
  EXPECT_EQ(sandbox_.Jobs().size(), 1u);
}

}  // namespace
}  // namespace kt7
