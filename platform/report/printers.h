// The printers a report can go to: the system's (CUPS, through Qt's print
// support) and the built-in PDF printer, which stands in where the system
// has no printer. Each PDF print job is written as its own numbered file,
// "<number>-<title>.pdf", in the PDF folder; numbers follow the highest one
// already there, so the files sort in the order they were printed.
//
// The default printer is the system's default printer; where there is none,
// the PDF printer while it is enabled; else there is none, and every
// preview and print stops with kNoDefaultPrinterMessage.
//
// A PDF job is never written in silence: each print run on the PDF printer
// ends with one message naming the file or files it wrote (TPdfJobNotice).
//
// Settings, read by the program from "KT7.ini" (ReadPrinterSettings):
// section "General", "PdfPrinter" (boolean, default on) and "PdfFolder"
// (default: the folder "PDF" in the program's base folder).
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kt7 {

class IniFile;

inline constexpr char kPdfPrinterName[] = "KT7 PDF Printer";
inline constexpr char kNoDefaultPrinterMessage[] =
    "You do not have a default printer defined.\r\r"
    "To preview or print reports a printer must be defined, though not necessarily attached.";

// What the system offers.
struct SystemPrinterList {
  std::vector<std::string> names;
  std::string default_name;  // empty: no default
  bool default_paper_a4 = false;
};

class TPrinters {
 public:
  // Every printer to offer: the system's, then the PDF printer when enabled.
  std::vector<std::string> Names() const;
  // The default printer's name, or "" when there is none.
  std::string DefaultPrinter() const;
  bool HasDefault() const { return !DefaultPrinter().empty(); }
  bool IsPdfPrinter(const std::string& name) const { return name == kPdfPrinterName; }
  // Whether a name is one of Names().
  bool Exists(const std::string& name) const;
  // The copies of a job that the printer makes by itself: the PDF printer
  // one, a system printer what its driver supports.
  int DeviceCopies(const std::string& name, int wanted) const;
  // Whether the default printer's paper is A4 (the program's A4 flag).
  bool DefaultPaperIsA4() const;

  bool PdfPrinterEnabled() const { return pdf_enabled_; }
  void SetPdfPrinterEnabled(bool value) { pdf_enabled_ = value; }
  // The folder PDF jobs go to ("" : the default).
  std::string PdfFolder() const;
  void SetPdfFolder(const std::string& folder) { pdf_folder_ = folder; }
  // The file the last PDF job was written to.
  const std::string& LastPdfJob() const { return last_pdf_job_; }
  void SetLastPdfJob(const std::string& file) { last_pdf_job_ = file; }

  // Replaces the question put to the system (tests name their own
  // printers, or none); an empty function asks the system again.
  void SetSystemPrinterQuery(std::function<SystemPrinterList()> query) {
    query_ = std::move(query);
  }
  SystemPrinterList SystemPrinters() const;

 private:
  bool pdf_enabled_ = true;
  std::string pdf_folder_;
  std::string last_pdf_job_;
  std::function<SystemPrinterList()> query_;
};

TPrinters& Printers();

// Whether a default printer exists (every preview and print asks first).
bool HasDefaultPrinter();
// Raises Exception(kNoDefaultPrinterMessage) when there is no default
// printer.
void CheckDefaultPrinter();
// Reads "PdfPrinter" and "PdfFolder" of section "General" into Printers().
void ReadPrinterSettings(const IniFile& ini);

// One print run's notice of the PDF files it wrote. While a notice is open,
// the files the PDF printer writes are gathered; notices nest, and when the
// outermost one ends, one message names every file gathered (none when no
// file was written). A report printed with no notice open is told at once,
// so every PDF job is told through the printer, whoever prints it.
//
// Open one around a run that prints more than one job (the copies of a
// report, an invoice run) to tell its files in one message, before the
// run's own questions. Copying is deleted: a notice is a scope.
class TPdfJobNotice {
 public:
  TPdfJobNotice();
  // The outermost notice shows the message; a failure to show it is
  // swallowed (the files are written all the same).
  ~TPdfJobNotice();
  TPdfJobNotice(const TPdfJobNotice&) = delete;
  TPdfJobNotice& operator=(const TPdfJobNotice&) = delete;
};

// The PDF printer wrote `file`: gathered by the open notice, else told now.
void PdfJobWritten(const std::string& file);

// The message that tells the files of one run, in the order written.
std::string PdfJobMessage(const std::vector<std::string>& files);

}  // namespace kt7
