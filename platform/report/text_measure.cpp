// Fixed-resolution text measurement for the report layout.
//
// Relies on Qt's font database and an in-memory image whose resolution is
// kMeasureDpi; never on a screen or a printer, whose resolutions and hinting
// differ from machine to machine. Metrics objects and the widths measured
// are cached per font: the layout measures the same few fonts thousands of
// times, and most texts more than once.
#include "platform/report/text_measure.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// The measuring image is built on the first call and kept for the rest of the run. If the
// application object is not there yet, the exception leaves the static unset, so a later call
// tries again. The image is never drawn on: just its resolution matters.
QImage& MeasureDevice() {
  static QImage device = [] {
    if (QGuiApplication::instance() == nullptr) {
      throw Exception("Reports need the application object to measure text");
    }
    QImage image(4, 4, QImage::Format_ARGB32);
    // Qt keeps an image's resolution in whole dots per metre: 1152 / 0.0254 is 45354.3, stored as
    // 45354, which reads back as 1152 dots per inch.
    const int dots_per_metre = static_cast<int>(kMeasureDpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dots_per_metre);
    image.setDotsPerMeterY(dots_per_metre);
    return image;
  }();
  return device;
}

// Device pixels of the measuring device to report units.
double ToUnits(double device_pixels) {
  // At 1152 dots per inch and 96 units per inch, 12 device pixels make one unit.
  return device_pixels * kUnitsPerInch / MeasureDevice().logicalDpiX();
}

double ToDevice(double units) {
  return units * MeasureDevice().logicalDpiX() / kUnitsPerInch;
}

// One measured font: its metrics object, its line metrics, and the widths
// of the texts measured in it. A report measures the same few fonts, and
// each printed text several times (its wrapping, its fit, its printing):
// shaping a text is most of a layout's work, and a remembered width is the
// very figure the shaping gave.
struct FontEntry {
  TReportFont font;  // colour aside: it changes no width
  // Held by pointer because QFontMetricsF has no default constructor: the entry exists before
  // EntryOf can build its metrics.
  std::unique_ptr<QFontMetricsF> metrics;
  TextMetrics lines;
  struct Hash {
    using is_transparent = void;
    // The transparent hash, together with equal_to<>, lets Width look up a string_view without
    // first copying it into a string.
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, double, Hash, std::equal_to<>> widths;
};

// Widths remembered a font at most: a year's report prints a few hundred
// thousand texts, most of them figures that recur.
constexpr size_t kMaxWidthsAFont = 1 << 16;

// Compares what MakeFont reads. A property added to MakeFont must be added here too, or two
// different fonts would share one entry and its widths.
bool SameMeasure(const TReportFont& a, const TReportFont& b) {
  return a.Size == b.Size && a.Bold == b.Bold && a.Italic == b.Italic &&
         a.Underline == b.Underline && a.StrikeOut == b.StrikeOut && a.Name == b.Name;
}

// Finds the entry of a font or makes it on first use. Entries are never removed and sit behind
// pointers, so a returned reference stays valid when the vector grows.
FontEntry& EntryOf(const TReportFont& font) {
  static std::vector<std::unique_ptr<FontEntry>> entries;
  static FontEntry* last = nullptr;
  // Consecutive calls often ask for the same font, as in the search of FitCount, so the last entry
  // is tried before the scan.
  if (last != nullptr && SameMeasure(last->font, font)) return *last;
  for (const auto& entry : entries) {
    if (SameMeasure(entry->font, font)) {
      last = entry.get();
      return *last;
    }
  }
  auto entry = std::make_unique<FontEntry>();
  entry->font = font;
  // Binding the metrics to the measuring device resolves point sizes at its resolution: 10 points
  // are 160 device pixels there, or 13.33 units.
  entry->metrics = std::make_unique<QFontMetricsF>(TextMeasure::MakeFont(font), &MeasureDevice());
  const QFontMetricsF& fm = *entry->metrics;
  entry->lines.ascent = ToUnits(fm.ascent());
  entry->lines.descent = ToUnits(fm.descent());
  entry->lines.height = ToUnits(fm.height());
  entry->lines.line_spacing = ToUnits(fm.lineSpacing());
  entries.push_back(std::move(entry));
  last = entries.back().get();
  return *last;
}

// Packs red into the low byte and blue into the third: pure red gives 0x0000FF, pure blue
// 0xFF0000.
TColor ToColor(const QColor& c) {
  return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

}  // namespace

QFont TextMeasure::MakeFont(const TReportFont& font) {
  QFont f(ToQString(font.Name));
  // Qt refuses a point size of zero or less and would keep its default size, hence the floor of
  // half a point.
  f.setPointSizeF(std::max(0.5, font.Size));
  f.setBold(font.Bold);
  f.setItalic(font.Italic);
  f.setUnderline(font.Underline);
  f.setStrikeOut(font.StrikeOut);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

TextMetrics TextMeasure::Metrics(const TReportFont& font) {
  return EntryOf(font).lines;
}

double TextMeasure::Width(const TReportFont& font, std::string_view text) {
  if (text.empty()) return 0;
  FontEntry& entry = EntryOf(font);
  if (auto it = entry.widths.find(text); it != entry.widths.end()) return it->second;
  const double width = ToUnits(entry.metrics->horizontalAdvance(ToQString(text)));
  // A full cache is emptied as a whole before the new width goes in, so it never exceeds 65536
  // texts. Lost widths are simply measured again.
  if (entry.widths.size() >= kMaxWidthsAFont) entry.widths.clear();
  entry.widths.emplace(text, width);
  return width;
}

// With a text 57.2 units wide and a gap of 4, a width of 50 grows to 58 + 4 = 62, while a width of
// 80 stays 80.
double TextMeasure::ColumnWidth(const TReportFont& font, std::string_view text, double width,
                                double gap) {
  return std::max(width, std::ceil(Width(font, text)) + gap);
}

// Binary search over prefix lengths; a CP1252 character is one byte, so bytes count characters. If
// 6 of 10 characters fit, it tries 5, 8, 6 and 7 and ends at 6. The result is 0 when not even the
// first character fits.
size_t TextMeasure::FitCount(const TReportFont& font, std::string_view text, double width) {
  if (Width(font, text) <= width) return text.size();
  // Widths grow with the prefix: find the longest prefix that fits.
  size_t lo = 0, hi = text.size();
  while (lo < hi) {
    // Rounded up so that the range always shrinks: with lo 3 and hi 4, rounding down would try 3
    // again and again.
    size_t mid = (lo + hi + 1) / 2;
    if (Width(font, text.substr(0, mid)) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// Cuts the text at its line breaks, then wraps each piece by itself. A break at the very end adds
// an empty last line: "a\r\n" gives "a" and "".
std::vector<std::string> TextMeasure::WrapLines(const TReportFont& font, std::string_view text,
                                                double width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find_first_of("\r\n", start);
    std::string_view para = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (width <= 0) {
      lines.emplace_back(para);
    } else {
      std::string_view rest = para;
      while (true) {
        // An empty piece measures 0 and ends here as one empty line, which keeps blank lines in
        // print.
        if (Width(font, rest) <= width) {
          lines.emplace_back(rest);
          break;
        }
        size_t fit = FitCount(font, rest, width);
        // Looks one character past the fit, since a blank just there is a good break. In "ab cd
        // ef" with 5 characters fitting, the blank at 5 gives "ab cd"; without the extra character
        // the line would end at "ab".
        size_t blank = rest.substr(0, std::min(fit + 1, rest.size())).rfind(' ');
        size_t cut;
        if (blank != std::string_view::npos && blank > 0) {
          std::string_view line = rest.substr(0, blank);
          while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
          lines.emplace_back(line);
          cut = blank;
        } else {
          // Takes at least one character even when none fits; otherwise a very narrow column would
          // loop forever.
          cut = std::max<size_t>(fit, 1);
          lines.emplace_back(rest.substr(0, cut));
        }
        rest.remove_prefix(cut);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // Just blanks were left after the cut, so they make no line of their own.
        if (rest.empty()) break;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
    // "\r\n" counts as one break, not two.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::vector<PageText> TextMeasure::LayoutRichText(const QString& text, const TReportFont& base,
                                                  double x, double y, double width,
                                                  double& height) {
  QTextDocument doc;
  // Set before the text is laid out, so the document's coordinates are pixels of the measuring
  // device and ToUnits applies to them.
  doc.documentLayout()->setPaintDevice(&MeasureDevice());
  doc.setDefaultFont(MakeFont(base));
  doc.setDocumentMargin(0);
  if (Qt::mightBeRichText(text)) {
    doc.setHtml(text);
  } else {
    doc.setPlainText(text);
  }
  // A width of -1 tells Qt not to wrap; 200 units become 2400 device pixels.
  doc.setTextWidth(width > 0 ? ToDevice(width) : -1);

  std::vector<PageText> runs;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    QTextLayout* layout = block.layout();
    if (layout == nullptr) continue;
    const QPointF origin = layout->position();
    const QString block_text = block.text();
    for (int i = 0; i < layout->lineCount(); ++i) {
      QTextLine line = layout->lineAt(i);
      const int line_start = line.textStart();
      const int line_end = line_start + line.textLength();
      for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        // Fragment positions count from the start of the document, line positions from the start
        // of the block, so the fragment is shifted to match.
        const int frag_start = fragment.position() - block.position();
        const int frag_end = frag_start + fragment.length();
        // The run is the overlap of line and fragment: a line over 10..30 and a fragment over
        // 20..45 give characters 20 up to 30.
        const int a = std::max(line_start, frag_start);
        const int b = std::min(line_end, frag_end);
        if (a >= b) continue;
        QString piece = block_text.mid(a, b - a);
        while (!piece.isEmpty() && piece.back().isSpace()) piece.chop(1);
        if (piece.isEmpty()) continue;

        const QTextCharFormat format = fragment.charFormat();
        PageText run;
        // Starts from the base font; just the properties the format sets itself replace it.
        run.font = base;
        if (format.hasProperty(QTextFormat::FontFamilies)) {
          const QStringList families = format.fontFamilies().toStringList();
          if (!families.isEmpty()) run.font.Name = FromQString(families.front());
        }
        if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0) {
          run.font.Size = format.fontPointSize();
        }
        if (format.hasProperty(QTextFormat::FontWeight)) {
          run.font.Bold = format.fontWeight() >= QFont::DemiBold;
        }
        if (format.hasProperty(QTextFormat::FontItalic)) run.font.Italic = format.fontItalic();
        if (format.hasProperty(QTextFormat::TextUnderlineStyle) ||
            format.hasProperty(QTextFormat::FontUnderline)) {
          run.font.Underline = format.fontUnderline();
        }
        if (format.hasProperty(QTextFormat::FontStrikeOut)) {
          run.font.StrikeOut = format.fontStrikeOut();
        }
        if (format.foreground().style() != Qt::NoBrush) {
          run.font.Color = ToColor(format.foreground().color());
        }
        run.text = FromQString(piece);
        const double left = origin.x() + line.cursorToX(a);
        run.x = x + ToUnits(left);
        run.width = Width(run.font, run.text);
        run.y = y + ToUnits(origin.y() + line.y());
        // Height and ascent are those of the whole line, so runs of different sizes on it share
        // one baseline.
        run.height = ToUnits(line.height());
        run.ascent = ToUnits(line.ascent());
        run.frame_left = x;
        run.frame_width = width;
        runs.push_back(std::move(run));
      }
    }
  }
  height = ToUnits(doc.size().height());
  return runs;
}

std::string TextMeasure::RichTextToPlainText(std::string_view rich_text) {
  const QString text = ToQString(rich_text);
  if (!Qt::mightBeRichText(text)) return std::string(rich_text);
  QTextDocument doc;
  doc.setHtml(text);
  QString plain = doc.toPlainText();
  // Both separators become "\n" first, so that the last replacement turns every break into "\r\n".
  plain.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
  plain.replace(QChar::Nbsp, QLatin1Char(' '));
  plain.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return FromQString(plain);
}

}  // namespace kt7
