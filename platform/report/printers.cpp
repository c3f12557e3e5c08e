// The printer list over Qt's print support, with the built-in PDF printer.
//
// Relies on QPrinterInfo for the system's printers (CUPS where installed);
// a system without a print service simply lists none. The settings are
// plain values set by the program; nothing here reads the ini file on its
// own except ReadPrinterSettings.
#include "platform/report/printers.h"

#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>

#include "platform/core/app_paths.h"
#include "platform/core/exceptions.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

std::string NameOf(const QPrinterInfo& info) {
  std::string name;
  // A printer whose name CP1252 cannot hold is not offered: the program
  // could not show or store its name.
  return TryFromQString(info.printerName(), name) ? name : std::string();
}

SystemPrinterList AskSystem() {
  SystemPrinterList list;
  for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
    std::string name = NameOf(info);
    if (!name.empty()) list.names.push_back(std::move(name));
  }
  QPrinterInfo def = QPrinterInfo::defaultPrinter();
  if (!def.isNull()) {
    list.default_name = NameOf(def);
    list.default_paper_a4 = def.defaultPageSize().id() == QPageSize::A4;
  }
  return list;
}

}  // namespace

SystemPrinterList TPrinters::SystemPrinters() const {
  return query_ ? query_() : AskSystem();
}

std::vector<std::string> TPrinters::Names() const {
  std::vector<std::string> names = SystemPrinters().names;
  if (pdf_enabled_) names.push_back(kPdfPrinterName);
  return names;
}

std::string TPrinters::DefaultPrinter() const {
  SystemPrinterList system = SystemPrinters();
  if (!system.default_name.empty()) return system.default_name;
  return pdf_enabled_ ? kPdfPrinterName : std::string();
}

bool TPrinters::Exists(const std::string& name) const {
  std::vector<std::string> names = Names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

int TPrinters::DeviceCopies(const std::string& name, int wanted) const {
  if (wanted < 1) return 1;
  if (IsPdfPrinter(name) || query_) return 1;
  QPrinterInfo info = QPrinterInfo::printerInfo(ToQString(name));
  if (info.isNull()) return 1;
  QPrinter printer(info);
  return printer.supportsMultipleCopies() ? wanted : 1;
}

bool TPrinters::DefaultPaperIsA4() const {
  SystemPrinterList system = SystemPrinters();
  return !system.default_name.empty() && system.default_paper_a4;
}

std::string TPrinters::PdfFolder() const {
  return pdf_folder_.empty() ? BaseFolder() + "PDF" : pdf_folder_;
}

TPrinters& Printers() {
  static TPrinters printers;
  return printers;
}

bool HasDefaultPrinter() {
  try {
    return Printers().HasDefault();
  } catch (...) {
    return false;  // a failing request counts as no printer
  }
}

void CheckDefaultPrinter() {
  if (!HasDefaultPrinter()) throw Exception(kNoDefaultPrinterMessage);
}

void ReadPrinterSettings(const IniFile& ini) {
  Printers().SetPdfPrinterEnabled(ini.ReadBool("General", "PdfPrinter", true));
  Printers().SetPdfFolder(ini.ReadString("General", "PdfFolder", ""));
}

// ---- the notice of PDF jobs ---------------------------------------------------------------------

namespace {

struct PdfNoticeState {
  int depth = 0;                   // notices open
  std::vector<std::string> files;  // written while one was open
};

PdfNoticeState& NoticeState() {
  static PdfNoticeState state;
  return state;
}

void TellPdfJobs(const std::vector<std::string>& files) {
  if (files.empty()) return;
  const std::string text = PdfJobMessage(files);
  if (Application != nullptr)
    Application->MessageBox(text, "", TMsgDlgType::mtInformation, mbOK);
  else
    MessageBox("", text, TMsgDlgType::mtInformation, mbOK);
}

}  // namespace

std::string PdfJobMessage(const std::vector<std::string>& files) {
  if (files.size() == 1) return "The report was printed to the file\r\r" + files.front();
  std::string text = "The report was printed to " + std::to_string(files.size()) + " files:\r";
  for (const std::string& file : files) text += "\r" + file;
  return text;
}

TPdfJobNotice::TPdfJobNotice() {
  ++NoticeState().depth;
}

TPdfJobNotice::~TPdfJobNotice() {
  PdfNoticeState& state = NoticeState();
  if (--state.depth > 0) return;
  std::vector<std::string> files = std::move(state.files);
  state.files.clear();
  try {
    TellPdfJobs(files);
  } catch (...) {
    // the files are written; only the message is lost
  }
}

void PdfJobWritten(const std::string& file) {
  PdfNoticeState& state = NoticeState();
  if (state.depth > 0) {
    state.files.push_back(file);
    return;
  }
  TellPdfJobs({file});
}

}  // namespace kt7
