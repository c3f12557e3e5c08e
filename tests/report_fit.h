// The fit check of printed reports, shared by the module tests: a rendered
// report is faulty where a figure or a text prints other than whole (its
// frame cut it; a caller names the texts whose columns are meant to cut
// them), where any two printed texts cover each other (on one line or across
// lines), or where any text lies outside the printable area of its page.
#pragma once

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/page_model.h"
#include "platform/report/report.h"
#include "platform/report/text_measure.h"

namespace kt7::testsupport {

// An amount, quantity, percentage, date or time as printed: digits with
// separators, signs, brackets and currency marks, a trailing "CR"/"DR".
inline bool LooksLikeFigure(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.size() > 2 && (text.ends_with("CR") || text.ends_with("DR"))) text.remove_suffix(2);
  bool digit = false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if (std::string_view(",.-+()$%/:").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digit;
}

// The faults of one rendering of `report`, each a line naming the page and
// the text; `name` heads each line.
// `may_cut` answers for a text other than a figure whether its frame may
// cut it; by default none may.
using MayCut = std::function<bool(const PageText&)>;

inline std::vector<std::string> ReportFitFaults(
    const std::string& name, const TReport& report, const TPageModel& model,
    const MayCut& may_cut = [](const PageText&) { return false; }) {
  std::vector<std::string> faults;
  const TPageSetup& setup = report.Page;
  constexpr double kSlack = 0.5;  // units: rounding of the measured widths
  for (int p = 1; p <= model.PageCount(); ++p) {
    const TReportPage& page = model.Page(p);
    const std::string where = name + " page " + std::to_string(p) + ": ";
    const std::vector<const PageText*> texts = page.Texts();
    for (const PageText* t : texts) {
      if (t->text.empty()) continue;
      if (!t->cut_from.empty() && (LooksLikeFigure(t->cut_from) || !may_cut(*t)))
        faults.push_back(where + "\"" + t->cut_from + "\" printed as \"" + t->text + "\"");
      if (t->x < setup.LeftMargin - kSlack ||
          t->Right() > page.width - setup.RightMargin + kSlack || t->y < setup.TopMargin - kSlack ||
          t->y + t->height > page.height - setup.BottomMargin + kSlack)
        faults.push_back(where + "\"" + t->text + "\" outside the printable area at x " +
                         std::to_string(t->x) + ".." + std::to_string(t->Right()) + ", y " +
                         std::to_string(t->y));
    }
    // No two texts may cover each other, whichever lines they belong to. A
    // text's box is its em box on its baseline, as wide as its characters
    // between the blanks around it: a font's line height also holds room
    // for accents and descenders that some fonts make generous, and blanks
    // print nothing.
    struct Box {
      const PageText* t;
      double left, right, top, bottom;
    };
    std::vector<Box> boxes;
    for (const PageText* t : texts) {
      const size_t first = t->text.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      const size_t last = t->text.find_last_not_of(' ');
      const double lead = first == 0 ? 0 : TextMeasure::Width(t->font, t->text.substr(0, first));
      const double ink = TextMeasure::Width(t->font, t->text.substr(first, last - first + 1));
      const double em = Points(t->font.Size);
      const double baseline = t->y + t->ascent;
      boxes.push_back(
          {t, t->x + lead, t->x + lead + ink, baseline - 0.8 * em, baseline + 0.2 * em});
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        const Box& a = boxes[i];
        const Box& b = boxes[j];
        const bool rows = a.top < b.bottom - kSlack && b.top < a.bottom - kSlack;
        const bool columns = a.left < b.right - kSlack && b.left < a.right - kSlack;
        if (rows && columns)
          faults.push_back(where + "\"" + a.t->text + "\" prints over \"" + b.t->text + "\"");
      }
    }
  }
  return faults;
}

// Renders `report` and returns its faults.
inline std::vector<std::string> ReportFitFaults(
    const std::string& name, TReport& report,
    const MayCut& may_cut = [](const PageText&) { return false; }) {
  const TPageModel model = report.Prepare();
  return ReportFitFaults(name, report, model, may_cut);
}

// The faults of values printed away from their column: on every page that
// prints `heading`, each text below it that is one of `values` must stand
// under it, its aligned edge (left, right or middle, as the text is
// aligned) inside the heading's frame.
inline std::vector<std::string> ColumnFaults(const std::string& name, const TPageModel& model,
                                             const std::string& heading,
                                             const std::set<std::string>& values) {
  std::vector<std::string> faults;
  constexpr double kSlack = 0.5;
  for (int p = 1; p <= model.PageCount(); ++p) {
    const TReportPage& page = model.Page(p);
    const PageText* h = page.FindText(heading);
    if (h == nullptr) continue;
    const double left = h->frame_left - kSlack, right = h->frame_left + h->frame_width + kSlack;
    for (const PageText* t : page.Texts()) {
      if (t->y <= h->y || values.count(t->text) == 0) continue;
      double edge = t->x;
      if (t->alignment == TReportAlignment::taRightJustify) edge = t->Right();
      if (t->alignment == TReportAlignment::taCenter) edge = t->x + t->width / 2;
      if (edge < left || edge > right)
        faults.push_back(name + " page " + std::to_string(p) + ": \"" + t->text +
                         "\" prints away from its heading \"" + heading + "\"");
    }
  }
  return faults;
}

// The texts of a rendering that their frames cut, each a line naming the
// page, for reports whose every text must print whole.
inline std::vector<std::string> CutFaults(const std::string& name, const TPageModel& model) {
  std::vector<std::string> faults;
  for (int p = 1; p <= model.PageCount(); ++p)
    for (const PageText* t : model.Page(p).Texts())
      if (!t->cut_from.empty())
        faults.push_back(name + " page " + std::to_string(p) + ": \"" + t->cut_from +
                         "\" cut to \"" + t->text + "\"");
  return faults;
}

}  // namespace kt7::testsupport
