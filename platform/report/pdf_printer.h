// The built-in PDF printer: each print job becomes a new PDF file in the
// PDF folder, named "<number>-<title>.pdf" (four digits at least, the
// title reduced to letters, digits and "_"; "Report" without a title). The
// number is one above the highest number already in the folder; a file is
// never overwritten (it is created exclusively, and the next number is
// taken when the name was taken meanwhile).
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "platform/report/page_model.h"

class QPagedPaintDevice;
class QIODevice;

namespace kt7 {

class PdfPrinter {
 public:
  // Writes pages first..last (1-based, inclusive) of `model` as a new job
  // file in `folder` (created when missing) and returns the file's path.
  // Raises Exception when the file cannot be made or written.
  static std::string WriteJob(const std::string& folder, const std::string& title,
                              const TPageModel& model, int first, int last);
  // The file name of job `number` for a title ("0007-Trial_Balance.pdf").
  static std::string JobFileName(int number, const std::string& title);
  // The number the next job in `folder` takes.
  static int NextJobNumber(const std::string& folder);
  // Paints pages first..last on a paged device (a PDF writer or a printer),
  // setting each page's size and orientation.
  static void PaintPages(QPagedPaintDevice& device, const TPageModel& model, int first, int last);
};

}  // namespace kt7
