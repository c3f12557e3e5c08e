// Text measurement for report layout, on a fixed logical resolution.
//
// Layout must come out the same on a screen, headless and on any printer,
// so text is never measured on a screen or a printer: fonts are measured
// on an in-memory device of kMeasureDpi dots per inch, without hinting, and
// the results are given in report units (1/96 inch). The painters draw with
// the same unhinted fonts, so a text takes the width it was given.
//
// Requires the Qt application object (fonts come from its font database).
// Threads: the main thread only (the metrics cache is not locked).
#pragma once

#include <QFont>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/page_model.h"

namespace kt7 {

// Resolution of the measuring device.
inline constexpr int kMeasureDpi = 1152;

struct TextMetrics {
  double ascent = 0;        // units
  double descent = 0;       // units
  double height = 0;        // one line: ascent + descent
  double line_spacing = 0;  // baseline to baseline of wrapped lines
};

class TextMeasure {
 public:
  // The Qt font for a report font: family, point size, styles, no hinting.
  static QFont MakeFont(const TReportFont& font);
  static TextMetrics Metrics(const TReportFont& font);
  // Width of one line of CP1252 text, in units.
  static double Width(const TReportFont& font, std::string_view text);
  // The width of a column that prints `text` (a heading, or the widest
  // value) whole in `font` with `gap` units to spare: at least `width`.
  static double ColumnWidth(const TReportFont& font, std::string_view text, double width,
                            double gap = 4);
  // How many leading characters fit whole into `width`.
  static size_t FitCount(const TReportFont& font, std::string_view text, double width);
  // Splits text into printed lines: "\r\n", "\n" and "\r" break lines; when
  // `width` > 0 words wrap at blanks to fit it, and a word wider than the
  // width is broken between characters. An empty text is one empty line.
  static std::vector<std::string> WrapLines(const TReportFont& font, std::string_view text,
                                            double width);

  // Lays out rich text (Qt's HTML form, or plain text) into a column of
  // `width` units whose top-left corner is (x, y): one PageText per run of
  // one format on one line. `height` receives the height the text takes.
  // Raises EConvertError when the text holds a character CP1252 lacks.
  static std::vector<PageText> LayoutRichText(const QString& text, const TReportFont& base,
                                              double x, double y, double width, double& height);
  // The plain lines of rich text, joined by "\r\n".
  static std::string RichTextToPlainText(std::string_view rich_text);
};

}  // namespace kt7
