// The fit check of printed reports, shared by the module tests: a rendered
// report is faulty where a figure prints other than whole (its frame cut
// it), where a figure runs into another text of its line, or where any
// text lies outside the printable area of its page.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/page_model.h"
#include "platform/report/report.h"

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
inline std::vector<std::string> ReportFitFaults(const std::string& name, const TReport& report,
                                                const TPageModel& model) {
  std::vector<std::string> faults;
  const TPageSetup& setup = report.Page;
  constexpr double kSlack = 0.5;  // units: rounding of the measured widths
  for (int p = 1; p <= model.PageCount(); ++p) {
    const TReportPage& page = model.Page(p);
    const std::string where = name + " page " + std::to_string(p) + ": ";
    const std::vector<const PageText*> texts = page.Texts();
    for (const PageText* t : texts) {
      if (t->text.empty()) continue;
      if (!t->cut_from.empty() && LooksLikeFigure(t->cut_from))
        faults.push_back(where + "\"" + t->cut_from + "\" printed as \"" + t->text + "\"");
      if (t->x < setup.LeftMargin - kSlack ||
          t->Right() > page.width - setup.RightMargin + kSlack || t->y < setup.TopMargin - kSlack ||
          t->y + t->height > page.height - setup.BottomMargin + kSlack)
        faults.push_back(where + "\"" + t->text + "\" outside the printable area at x " +
                         std::to_string(t->x) + ".." + std::to_string(t->Right()) + ", y " +
                         std::to_string(t->y));
    }
    // A figure overrunning its frame must not print over a neighbour.
    for (size_t i = 0; i < texts.size(); ++i) {
      const PageText& a = *texts[i];
      if (a.text.empty() || !LooksLikeFigure(a.text)) continue;
      for (size_t j = 0; j < texts.size(); ++j) {
        const PageText& b = *texts[j];
        if (i == j || b.text.empty()) continue;
        const bool rows = a.y < b.y + b.height - 1 && b.y < a.y + a.height - 1;
        const bool columns = a.x < b.Right() - kSlack && b.x < a.Right() - kSlack;
        if (rows && columns)
          faults.push_back(where + "\"" + a.text + "\" prints over \"" + b.text + "\"");
      }
    }
  }
  return faults;
}

// Renders `report` and returns its faults.
inline std::vector<std::string> ReportFitFaults(const std::string& name, TReport& report) {
  const TPageModel model = report.Prepare();
  return ReportFitFaults(name, report, model);
}

}  // namespace kt7::testsupport
