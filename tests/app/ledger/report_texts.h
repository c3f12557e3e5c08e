// Every text a report prints, in page order, and how often one occurs.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/report/page_model.h"
#include "platform/report/report.h"

namespace kt7::ledgertest {

inline std::vector<std::string> PrintedTexts(TReport& report) {
  std::vector<std::string> texts;
  const TPageModel model = report.Prepare();
  for (const TReportPage& page : model.Pages())
    for (const PageText* t : page.Texts()) texts.push_back(t->text);
  return texts;
}

inline long Occurrences(const std::vector<std::string>& texts, const std::string& text) {
  return std::count(texts.begin(), texts.end(), text);
}

}  // namespace kt7::ledgertest
