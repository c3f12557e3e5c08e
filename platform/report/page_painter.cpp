// Painting of laid-out pages on any Qt paint device.
//
// Relies on the page model and on TextMeasure's fonts. Font sizes are
// corrected for the device's own resolution so that, after the painter's
// scale, a text is exactly as large as the layout measured it on any
// device. Nothing here measures or moves anything: positions are the
// layout's.
#include "platform/report/page_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>

#include "platform/report/text_measure.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

struct Painter {
  QPainter& p;
  double device_dpi;  // the device's logical resolution, for font sizes
  // The font and pen last set for a text: a page prints hundreds of texts in
  // a few fonts, and making a font and setting it again cost more than most
  // texts' drawing. Anything but a text sets the pen itself and forgets it.
  const TReportFont* font = nullptr;
  bool text_pen = false;
  TColor pen_color = 0;

  void operator()(const PageText& t) {
    if (font == nullptr || !SameFace(*font, t.font)) {
      QFont face = TextMeasure::MakeFont(t.font);
      face.setPointSizeF(std::max(0.5, t.font.Size) * kUnitsPerInch / device_dpi);
      p.setFont(face);
      font = &t.font;
    }
    if (!text_pen || pen_color != t.font.Color) {
      p.setPen(ToQColor(t.font.Color));
      text_pen = true;
      pen_color = t.font.Color;
    }
    p.drawText(QPointF(t.x, t.y + t.ascent), ToQString(t.text));
  }
  static bool SameFace(const TReportFont& a, const TReportFont& b) {
    return a.Size == b.Size && a.Bold == b.Bold && a.Italic == b.Italic &&
           a.Underline == b.Underline && a.StrikeOut == b.StrikeOut && a.Name == b.Name;
  }
  void operator()(const PageLine& l) {
    text_pen = false;
    QPen pen(ToQColor(l.color));
    pen.setWidthF(l.pen_width);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(QPointF(l.x1, l.y1), QPointF(l.x2, l.y2));
  }
  void operator()(const PageShape& s) {
    text_pen = false;
    if (s.pen_width > 0) {
      QPen pen(ToQColor(s.pen_color));
      pen.setWidthF(s.pen_width);
      pen.setJoinStyle(Qt::MiterJoin);
      p.setPen(pen);
    } else {
      p.setPen(Qt::NoPen);
    }
    p.setBrush(s.filled ? QBrush(ToQColor(s.fill_color)) : QBrush(Qt::NoBrush));
    // The outline lies inside the shape's frame, as the layout placed it.
    const double inset = s.pen_width / 2;
    QRectF r(s.x + inset, s.y + inset, std::max(0.0, s.width - s.pen_width),
             std::max(0.0, s.height - s.pen_width));
    switch (s.kind) {
      case TPageShapeKind::Rectangle:
        p.drawRect(r);
        break;
      case TPageShapeKind::Ellipse:
        p.drawEllipse(r);
        break;
      case TPageShapeKind::RoundRect: {
        const double radius = std::min(r.width(), r.height()) / 4;
        p.drawRoundedRect(r, radius, radius);
        break;
      }
    }
    p.setBrush(Qt::NoBrush);
  }
  void operator()(const PageImage& i) {
    if (!i.image.isNull()) p.drawImage(QRectF(i.x, i.y, i.width, i.height), i.image);
  }
};

}  // namespace

void PagePainter::Paint(QPainter& painter, const TReportPage& page, double device_per_unit) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.scale(device_per_unit, device_per_unit);
  const double dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : kUnitsPerInch;
  Painter draw{painter, dpi > 0 ? dpi : kUnitsPerInch};
  for (const PageItem& item : page.items) std::visit(draw, item);
  painter.restore();
}

QImage PagePainter::Render(const TReportPage& page, double dpi) {
  const double k = dpi / kUnitsPerInch;
  QImage image(std::max(1, static_cast<int>(page.width * k + 0.5)),
               std::max(1, static_cast<int>(page.height * k + 0.5)), QImage::Format_RGB32);
  const int dots_per_metre = static_cast<int>(dpi / 0.0254 + 0.5);
  image.setDotsPerMeterX(dots_per_metre);
  image.setDotsPerMeterY(dots_per_metre);
  image.fill(Qt::white);
  QPainter painter(&image);
  Paint(painter, page, k);
  painter.end();
  return image;
}

}  // namespace kt7
