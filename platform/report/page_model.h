// The page model: what a laid-out report is. Each page is a list of
// positioned texts, lines, shapes and images, in drawing order. The preview
// control, the printers and PDF all draw this same model, and tests read it
// to check texts and positions without looking at pixels.
//
// Units. Every position and size is in report units of 1/96 inch, measured
// from the top-left corner of the paper, so sizes given for a window's 96
// pixels per inch read the same in a report; Mm(), Inches() and Points()
// convert. Font sizes stay in points.
//
// Texts are CP1252 and already placed: `x` is the left of the text as it
// prints (after alignment), `width` its measured width, `y` the top of its
// line and `ascent` the distance to the baseline.
//
// Threads: plain values; a model belongs to whoever holds it.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kt7 {

inline constexpr double kUnitsPerInch = 96.0;
constexpr double Mm(double millimetres) {
  return millimetres * kUnitsPerInch / 25.4;
}
constexpr double Inches(double inches) {
  return inches * kUnitsPerInch;
}
constexpr double Points(double points) {
  return points * kUnitsPerInch / 72.0;
}

// Colours as the windows give them: 0x00BBGGRR.
using TColor = int32_t;

// How a text sits in its frame.
enum class TReportAlignment { taLeftJustify, taRightJustify, taCenter };

struct TReportFont {
  std::string Name = "Arial";
  double Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TColor Color = 0x000000;

  bool operator==(const TReportFont&) const = default;
};

// One line of text.
struct PageText {
  double x = 0, y = 0;           // left of the printed text, top of its line
  double width = 0, height = 0;  // measured width, line height
  double ascent = 0;             // top of the line to the baseline
  std::string text;              // CP1252
  TReportFont font;
  // The frame the text was aligned in (the printable item's left and width).
  double frame_left = 0, frame_width = 0;
  TReportAlignment alignment = TReportAlignment::taLeftJustify;
  // Holds kPageCountMark where the page count goes once it is known.
  bool page_count_pending = false;
  // The item's whole line when its frame cut it to `text`, else empty.
  std::string cut_from;

  double Right() const { return x + width; }
};

// Stands in a text for the page count until the whole report is laid out.
inline constexpr char kPageCountMark = '\x01';

// Places a text of known width in its frame by its alignment: on the
// frame's left edge, right edge or middle (a text wider than the frame
// overruns it on the other side).
inline void AlignText(PageText& t) {
  switch (t.alignment) {
    case TReportAlignment::taLeftJustify:
      t.x = t.frame_left;
      break;
    case TReportAlignment::taRightJustify:
      t.x = t.frame_left + t.frame_width - t.width;
      break;
    case TReportAlignment::taCenter:
      t.x = t.frame_left + (t.frame_width - t.width) / 2;
      break;
  }
}

struct PageLine {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double pen_width = 1;
  TColor color = 0x000000;
};

enum class TPageShapeKind { Rectangle, Ellipse, RoundRect };

struct PageShape {
  TPageShapeKind kind = TPageShapeKind::Rectangle;
  double x = 0, y = 0, width = 0, height = 0;
  double pen_width = 1;  // 0: no outline
  TColor pen_color = 0x000000;
  bool filled = false;
  TColor fill_color = 0xFFFFFF;
};

struct PageImage {
  double x = 0, y = 0, width = 0, height = 0;
  QImage image;  // implicitly shared: copies of the model share the pixels
};

using PageItem = std::variant<PageText, PageLine, PageShape, PageImage>;

// One laid-out page.
struct TReportPage {
  double width = 0, height = 0;  // paper size, oriented
  std::vector<PageItem> items;   // drawing order

  // The texts of the page, in drawing order.
  std::vector<const PageText*> Texts() const;
  // The first text exactly equal to `text`, or nullptr.
  const PageText* FindText(std::string_view text) const;
  // The texts that contain `part`.
  std::vector<const PageText*> TextsContaining(std::string_view part) const;
};

// The pages of one rendering of a report.
class TPageModel {
 public:
  int PageCount() const { return static_cast<int>(pages_.size()); }
  // 1-based, as page numbers are shown; raises std::out_of_range.
  const TReportPage& Page(int number) const { return pages_.at(static_cast<size_t>(number - 1)); }
  TReportPage& Page(int number) { return pages_.at(static_cast<size_t>(number - 1)); }
  const std::vector<TReportPage>& Pages() const { return pages_; }
  std::vector<TReportPage>& Pages() { return pages_; }
  TReportPage& AddPage(double width, double height);
  void Clear() { pages_.clear(); }

 private:
  std::vector<TReportPage> pages_;
};

}  // namespace kt7
