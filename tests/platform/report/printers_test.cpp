/*
 * Checks which printers are offered and which is the default, how the ini file sets up the PDF
 * printer, what a report does when there is no printer, and how PDF jobs are named and numbered.
 * The tests change the state behind Printers(), so steps within a test build on each other: a
 * query or switch set early still holds further down. System printers come from a replaceable
 * query, which lets a test pose as a machine with several printers, none, or a failing service.
 */
#include "platform/report/printers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/ini_file.h"
#include "platform/report/pdf_printer.h"
#include "platform/report/preview_window.h"
#include "platform/report/report.h"
#include "platform/ui/application.h"
#include "report_test_support.h"

namespace kt7 {
namespace {

using reporttest::PrinterSandbox;

class PrintersTest : public ::testing::Test {
 protected:
  void SetUp() override { reporttest::EnsureApplication(); }
  PrinterSandbox sandbox_;
  ScriptedDialogs dialogs_;
};

TEST_F(PrintersTest, ThePdfPrinterStandsInOnlyWhereTheSystemHasNoDefault) {
  EXPECT_TRUE(HasDefaultPrinter());
  EXPECT_EQ(Printers().DefaultPrinter(), kPdfPrinterName);
  EXPECT_EQ(Printers().Names(), std::vector<std::string>{kPdfPrinterName});
  EXPECT_FALSE(Printers().DefaultPaperIsA4());

  Printers().SetSystemPrinterQuery([] {
    SystemPrinterList list;
    list.names = {"Office", "Label"};
    list.default_name = "Office";
    list.default_paper_a4 = true;
    return list;
  });
  EXPECT_EQ(Printers().DefaultPrinter(), "Office");
  // The PDF printer is listed after the system's own, and it is not the default as long as the
  // system names one.
  EXPECT_EQ(Printers().Names(), (std::vector<std::string>{"Office", "Label", kPdfPrinterName}));
  EXPECT_TRUE(Printers().DefaultPaperIsA4());
  Printers().SetPdfPrinterEnabled(false);
  EXPECT_TRUE(HasDefaultPrinter());  // the system's printer is enough
  EXPECT_FALSE(Printers().Exists(kPdfPrinterName));

  // The PDF printer is still switched off from above, so an empty system list leaves nothing to be
  // the default.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  EXPECT_FALSE(HasDefaultPrinter());
  EXPECT_THROW(CheckDefaultPrinter(), Exception);
  // A system that cannot be asked has no printer.
  Printers().SetSystemPrinterQuery([]() -> SystemPrinterList { throw Exception("no service"); });
  // The query's exception does not reach the caller; it counts as having no printer.
  EXPECT_FALSE(HasDefaultPrinter());
}

TEST_F(PrintersTest, SettingsComeFromTheIniFile) {
  const std::string ini_name = sandbox_.Folder() + "/KT7.ini";
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is read.
  std::ofstream(ini_name) << "[General]\nPdfPrinter=0\nPdfFolder=" << sandbox_.Folder() << "/out\n";
  ReadPrinterSettings(IniFile(ini_name));
  EXPECT_FALSE(Printers().PdfPrinterEnabled());
  EXPECT_EQ(Printers().PdfFolder(), sandbox_.Folder() + "/out");
  // Opening the file again empties it. Both keys are gone, and the defaults have to replace the
  // values read before.
  std::ofstream(ini_name) << "[General]\n";
  ReadPrinterSettings(IniFile(ini_name));
  EXPECT_TRUE(Printers().PdfPrinterEnabled());  // on unless turned off
  EXPECT_NE(Printers().PdfFolder().find("PDF"), std::string::npos);
}

TEST_F(PrintersTest, WithoutAnyPrinterAReportShowsTheMessageAndMakesNoReport) {
  Printers().SetPdfPrinterEnabled(false);
  auto r = reporttest::MakeListReport(5);
  std::unique_ptr<TReport> owner(r.report);
  bool rendered = false;
  // Set only if rendering starts, so it shows that the printer check comes before any report work.
  r.report->BeforePrint = [&](TReport*, bool&) { rendered = true; };

  // The first round previews, the second prints; both must fail with the same message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0) {
        r.report->Preview();
      } else {
        r.report->Print();
      }
      ADD_FAILURE() << "no printer, yet the report went ahead";
    } catch (const std::exception& e) {
      Application->HandleException(e);  // what a window's handler does with it
    }
  }
  ASSERT_EQ(dialogs_.Messages().size(), 2u);
  for (const auto& shown : dialogs_.Messages()) {
    EXPECT_EQ(shown.text,
              "You do not have a default printer defined.\r\rTo preview or print reports a "
              "printer must be defined, though not necessarily attached.");
    EXPECT_EQ(shown.caption, "KT7");
  }
  EXPECT_FALSE(rendered);
  EXPECT_EQ(frmPreview, nullptr);
  EXPECT_TRUE(sandbox_.Jobs().empty());
}

TEST_F(PrintersTest, PdfJobsAreNumberedFilesThatNeverReplaceOthers) {
  // The number is padded to four digits and a longer one is kept whole. A run of characters unfit
  // for a name becomes one underscore, so " /" gives a single one, and a run at the start is
  // dropped, which keeps a title from naming another folder.
  EXPECT_EQ(PdfPrinter::JobFileName(7, "Inventory Value by Item /Warehouse"),
            "0007-Inventory_Value_by_Item_Warehouse.pdf");
  EXPECT_EQ(PdfPrinter::JobFileName(12345, "../../etc/passwd"), "12345-etc_passwd.pdf");
  EXPECT_EQ(PdfPrinter::JobFileName(1, ""), "0001-Report.pdf");

  const std::string folder = sandbox_.Folder();
  EXPECT_EQ(PdfPrinter::NextJobNumber(folder), 1);
  std::ofstream(folder + "/0003-Old.pdf") << "x";
  std::ofstream(folder + "/12-Older.pdf") << "x";
  std::ofstream(folder + "/notes.txt") << "x";
  std::ofstream(folder + "/99.pdf") << "x";
  // The highest job number plus one: 3 and 12 count, giving 13. notes.txt has no number, and
  // 99.pdf has no hyphen after its digits, so neither counts.
  EXPECT_EQ(PdfPrinter::NextJobNumber(folder), 13);

  auto r = reporttest::MakeListReport(3);
  std::unique_ptr<TReport> owner(r.report);
  TPageModel pages = r.report->Prepare();
  EXPECT_EQ(PdfPrinter::WriteJob(folder, "Customer List", pages, 1, 1),
            folder + "/0013-Customer_List.pdf");
  // The same title again takes the next number, and the earlier file stays.
  const std::string job = PdfPrinter::WriteJob(folder, "Customer List", pages, 1, 1);
  EXPECT_EQ(job, folder + "/0014-Customer_List.pdf");
  std::ifstream in(job, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  // A missing folder is made.
  const std::string nested = folder + "/a/b";
  // Numbering belongs to the folder, so a new one starts at 1.
  EXPECT_EQ(PdfPrinter::WriteJob(nested, "x", pages, 1, 1), nested + "/0001-x.pdf");
}

}  // namespace
}  // namespace kt7
