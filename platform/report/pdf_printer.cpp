// PDF print jobs as numbered files.
//
// Relies on QPdfWriter for the file format and on the page painter for the
// pages. The file is opened with O_CREAT|O_EXCL|O_NOFOLLOW, so a job never
// replaces an existing file or follows a link planted under its name; a
// job that fails half-way removes its file.
#include "platform/report/pdf_printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/core/exceptions.h"
#include "platform/report/page_painter.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// Resolution of the PDF's drawing coordinates.
constexpr int kPdfDpi = 1200;

// Every run of bytes other than ASCII letters and digits becomes one "_", and none is written at
// the front or left at the end: "Trial  Balance (May)" gives "Trial_Balance_May". A UTF-8 letter
// outside ASCII counts as such bytes too, so "Café" gives "Caf".
std::string SafeTitle(const std::string& title) {
  std::string out;
  for (char c : title) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool keep = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (keep) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
    // Checked after each byte, so the title part never exceeds 60 characters; the trimming below
    // can still shorten it by one.
    if (out.size() >= 60) break;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "Report" : out;
}

// The job number a file name starts with, or 0.
int NumberOf(const std::string& name) {
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  // At most nine digits are accepted, so std::stoi below cannot overflow an int.
  // "0007-Trial_Balance.pdf" gives 7, while "12.pdf" has no "-" after its digits and gives 0.
  if (digits == 0 || digits > 9 || digits >= name.size() || name[digits] != '-') return 0;
  // The size test comes first because size() - 4 would wrap around for a name such as "1-x".
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pdf") != 0) return 0;
  return std::stoi(name.substr(0, digits));
}

// QPageSize gets the upright dimensions and the orientation turns them: a page 11 inches wide and
// 8.5 high becomes an 8.5 x 11 size with Landscape. The margins are zero, so the painter's origin
// is the paper's corner, where the page painter expects it.
QPageLayout LayoutOf(const TReportPage& page) {
  const bool landscape = page.width > page.height;
  const double w = (landscape ? page.height : page.width) / kUnitsPerInch;
  const double h = (landscape ? page.width : page.height) / kUnitsPerInch;
  return QPageLayout(QPageSize(QSizeF(w, h), QPageSize::Inch),
                     landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF());
}

}  // namespace

std::string PdfPrinter::JobFileName(int number, const std::string& title) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", number);
  return std::string(digits) + "-" + SafeTitle(title) + ".pdf";
}

// Gaps are not filled: a folder holding jobs 1 and 5 gives 6. A folder that cannot be opened sets
// ec and yields no entries, so the result is 1.
int PdfPrinter::NextJobNumber(const std::string& folder) {
  int highest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    highest = std::max(highest, NumberOf(entry.path().filename().string()));
  }
  return highest + 1;
}

void PdfPrinter::PaintPages(QPagedPaintDevice& device, const TPageModel& model, int first,
                            int last) {
  QPainter painter;
  bool started = false;
  for (int n = first; n <= last; ++n) {
    const TReportPage& page = model.Page(n);
    // The layout must be set before begin() or newPage(), because it takes effect on the page they
    // open. begin() opens the first page itself, hence newPage() from the second page on.
    device.setPageLayout(LayoutOf(page));
    if (!started) {
      if (!painter.begin(&device)) throw Exception("Cannot start the print job");
      started = true;
    } else if (!device.newPage()) {
      throw Exception("Cannot start a new page of the print job");
    }
    const double k = painter.device()->logicalDpiX() / kUnitsPerInch;
    PagePainter::Paint(painter, page, k);
  }
  if (started) painter.end();
}

std::string PdfPrinter::WriteJob(const std::string& folder, const std::string& title,
                                 const TPageModel& model, int first, int last) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  int number = NextJobNumber(folder);
  std::string path;
  int fd = -1;
  // A taken name moves on to the next number, up to 1000 times; another error ends the job at
  // once. The path is built inside the loop, so it still belongs to the opened file after the loop
  // has stepped number once more.
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt, ++number) {
    path = (std::filesystem::path(folder) / JobFileName(number, title)).string();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      throw Exception("Cannot create the PDF file " + path + ": " + std::strerror(errno));
    }
  }
  if (fd < 0) throw Exception("Cannot create a PDF file in " + folder);

  bool written = false;
  {
    QFile file;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      try {
        QPdfWriter writer(&file);
        writer.setResolution(kPdfDpi);
        writer.setTitle(ToQString(title));
        writer.setCreator(QStringLiteral("KT7"));
        PaintPages(writer, model, first, last);
      } catch (...) {
        // The painter and the writer are already destroyed when this runs, so nothing writes to
        // the file after it is closed and removed.
        file.close();
        ::unlink(path.c_str());
        throw;
      }
      // The flush brings out write errors still hidden in the buffer, such as a full disk, before
      // the job is reported as written.
      written = file.flush() && file.error() == QFileDevice::NoError;
      file.close();
    } else {
      ::close(fd);
    }
  }
  if (!written) {
    ::unlink(path.c_str());
    throw Exception("Cannot write the PDF file " + path);
  }
  return path;
}

}  // namespace kt7
