// Painting of laid-out pages on any Qt paint device.
//
// Relies on the page model and on TextMeasure's fonts. Font sizes are
// corrected for the device's own resolution so that, after the painter's
// scale, a text is exactly as large as the layout measured it on any
// device. Nothing here measures or moves anything: positions are the
// layout's.
//
// On a PDF device (the PDF printer and the printers) texts are drawn as
// glyph runs: each text is shaped once and its glyphs kept, and the texts
// that follow one another in one font and colour go out as one run. The
// writer then makes one text object for a row of figures where it made one
// a text, and shapes nothing again; the glyphs and their positions are the
// ones drawing the text itself gives. Screens and pictures draw each text.
#include "platform/report/page_painter.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/report/text_measure.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

bool SameFace(const TReportFont& a, const TReportFont& b) {
  return a.Size == b.Size && a.Bold == b.Bold && a.Italic == b.Italic &&
         a.Underline == b.Underline && a.StrikeOut == b.StrikeOut && a.Name == b.Name;
}

// QFixed's step: text positions are whole 64ths of a unit.
constexpr double kFixedSteps = 64;

// A text shaped once: its glyphs in its face's font, placed from the
// text's origin on its baseline. A text that needs a second font (a
// character its face lacks) is drawn whole: a text layout gives its glyphs
// a font at a time, not in the order drawing the text sends them.
struct Shaped {
  bool one_font = false;
  QRawFont font;
  std::vector<quint32> glyphs;
  std::vector<QPointF> positions;
};

// The texts shaped in one face on one device resolution. A report prints
// the same few faces, and its captions, names and many of its figures
// again and again.
struct ShapedFace {
  TReportFont font;  // colour aside: it changes no glyph
  double device_dpi = 0;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Shaped, Hash, std::equal_to<>> texts;
};

// Texts kept a face at most; a full face starts again.
constexpr size_t kMaxShapedAFace = 1 << 16;

ShapedFace& ShapedFaceOf(const TReportFont& font, double device_dpi) {
  // A thread's own: a raw font belongs to the thread that made it.
  thread_local std::vector<std::unique_ptr<ShapedFace>> faces;
  for (const auto& face : faces) {
    if (face->device_dpi == device_dpi && SameFace(face->font, font)) return *face;
  }
  auto face = std::make_unique<ShapedFace>();
  face->font = font;
  face->font.Color = 0;
  face->device_dpi = device_dpi;
  faces.push_back(std::move(face));
  return *faces.back();
}

// Whether a text shapes on a line of its own as drawing it does: tabs and
// line breaks are laid out differently by a text layout.
bool PlainLine(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Shapes `text` in the painter's font on its device, as drawing it would.
Shaped Shape(const QPainter& p, const QString& text) {
  QTextLayout layout(text, p.font(), p.device());
  // Keeps the glyphs the line's layout shaped: else taking the runs shapes
  // the text again.
  layout.setCacheEnabled(true);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  layout.endLayout();
  Shaped shaped;
  const QList<QGlyphRun> runs = line.glyphRuns();
  if (runs.size() != 1) return shaped;
  const QGlyphRun& run = runs.front();
  shaped.one_font = true;
  shaped.font = run.rawFont();
  const QList<quint32> glyphs = run.glyphIndexes();
  const QList<QPointF> positions = run.positions();
  shaped.glyphs.assign(glyphs.begin(), glyphs.end());
  shaped.positions.reserve(positions.size());
  const double baseline = line.ascent();
  for (const QPointF& at : positions) shaped.positions.emplace_back(at.x(), at.y() - baseline);
  return shaped;
}

struct Painter {
  Painter(QPainter& painter, double dpi, bool runs)
      : p(painter), device_dpi(dpi), glyph_runs(runs) {}

  QPainter& p;
  double device_dpi;  // the device's logical resolution, for font sizes
  bool glyph_runs;    // texts go out as glyph runs (a PDF device)
  // The font and pen last set for a text: a page prints hundreds of texts in
  // a few fonts, and making a font and setting it again cost more than most
  // texts' drawing. Anything but a text sets the pen itself and forgets it.
  const TReportFont* font = nullptr;
  ShapedFace* shaped_face = nullptr;
  bool text_pen = false;
  TColor pen_color = 0;
  // Glyphs waiting to go out as one run: one font, one colour.
  QRawFont run_font;
  TColor run_color = 0;
  std::vector<quint32> run_glyphs;
  std::vector<QPointF> run_positions;

  void operator()(const PageText& t) {
    if (font == nullptr || !SameFace(*font, t.font)) {
      QFont face = TextMeasure::MakeFont(t.font);
      face.setPointSizeF(std::max(0.5, t.font.Size) * kUnitsPerInch / device_dpi);
      p.setFont(face);
      font = &t.font;
      shaped_face = nullptr;
    }
    // Underlined or struck-out texts draw their own lines, as long as the
    // text and no longer: those are drawn one by one.
    if (glyph_runs && !t.font.Underline && !t.font.StrikeOut && PlainLine(t.text) && Queue(t)) {
      return;
    }
    Flush();
    SetTextPen(t.font.Color);
    p.drawText(QPointF(t.x, t.y + t.ascent), ToQString(t.text));
  }
  void SetTextPen(TColor color) {
    if (!text_pen || pen_color != color) {
      p.setPen(ToQColor(color));
      text_pen = true;
      pen_color = color;
    }
  }
  // Queues a text's glyphs to go out with the run; false when the text is
  // to be drawn whole.
  bool Queue(const PageText& t) {
    if (t.text.empty()) return true;
    if (shaped_face == nullptr) shaped_face = &ShapedFaceOf(t.font, device_dpi);
    auto it = shaped_face->texts.find(t.text);
    if (it == shaped_face->texts.end()) {
      if (shaped_face->texts.size() >= kMaxShapedAFace) shaped_face->texts.clear();
      it = shaped_face->texts.emplace(t.text, Shape(p, ToQString(t.text))).first;
    }
    const Shaped& shaped = it->second;
    if (!shaped.one_font) return false;
    if (!run_glyphs.empty() && (run_color != t.font.Color || !(run_font == shaped.font))) Flush();
    if (run_glyphs.empty()) {
      run_font = shaped.font;
      run_color = t.font.Color;
    }
    // The origin cut to whole 64ths, as drawing the text cuts it: the
    // glyphs' offsets are whole 64ths too, so each glyph lands where it would.
    const double x = std::trunc(t.x * kFixedSteps) / kFixedSteps;
    const double y = std::trunc((t.y + t.ascent) * kFixedSteps) / kFixedSteps;
    run_glyphs.insert(run_glyphs.end(), shaped.glyphs.begin(), shaped.glyphs.end());
    for (const QPointF& at : shaped.positions) run_positions.emplace_back(x + at.x(), y + at.y());
    return true;
  }
  // Draws the glyphs waiting; before anything else is drawn, so that the
  // page keeps its drawing order.
  void Flush() {
    if (run_glyphs.empty()) return;
    SetTextPen(run_color);
    QGlyphRun run;
    run.setRawFont(run_font);
    run.setGlyphIndexes(QList<quint32>(run_glyphs.begin(), run_glyphs.end()));
    run.setPositions(QList<QPointF>(run_positions.begin(), run_positions.end()));
    p.drawGlyphRun(QPointF(0, 0), run);
    run_glyphs.clear();
    run_positions.clear();
  }
  void operator()(const PageLine& l) {
    Flush();
    text_pen = false;
    QPen pen(ToQColor(l.color));
    pen.setWidthF(l.pen_width);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(QPointF(l.x1, l.y1), QPointF(l.x2, l.y2));
  }
  void operator()(const PageShape& s) {
    Flush();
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
    Flush();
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
  const bool pdf =
      painter.paintEngine() != nullptr && painter.paintEngine()->type() == QPaintEngine::Pdf;
  Painter draw(painter, dpi > 0 ? dpi : kUnitsPerInch, pdf);
  for (const PageItem& item : page.items) std::visit(draw, item);
  draw.Flush();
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
