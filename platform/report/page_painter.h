// Draws the page model. The preview control, the printers, the PDF printer
// and page images all come through here, so every output shows the same
// page: texts at the positions the layout measured, in the same unhinted
// fonts, scaled to the device.
//
// Threads: the main thread only (fonts).
#pragma once

#include <QImage>

#include "platform/report/page_model.h"

class QPainter;

namespace kt7 {

class PagePainter {
 public:
  // Paints `page` with its top-left corner at the painter's origin, one
  // report unit becoming `device_per_unit` device pixels. The page's white
  // paper is not painted (the caller clears or frames it).
  static void Paint(QPainter& painter, const TReportPage& page, double device_per_unit);
  // The page as a picture of `dpi` dots per inch on white paper.
  static QImage Render(const TReportPage& page, double dpi);
};

}  // namespace kt7
