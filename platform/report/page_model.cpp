// The page model's small queries. Plain data; nothing here draws or
// measures.
#include "platform/report/page_model.h"

namespace kt7 {

// Searches a page's mixed item list for its texts, skipping other kinds, and appends pages to the
// model. Results point into the page's items, so they hold only until that list changes or the
// page goes.
std::vector<const PageText*> TReportPage::Texts() const {
  std::vector<const PageText*> texts;
  for (const PageItem& item : items) {
    if (const auto* t = std::get_if<PageText>(&item)) texts.push_back(t);
  }
  return texts;
}

const PageText* TReportPage::FindText(std::string_view text) const {
  for (const PageItem& item : items) {
    const auto* t = std::get_if<PageText>(&item);
    if (t != nullptr && t->text == text) return t;
  }
  return nullptr;
}

std::vector<const PageText*> TReportPage::TextsContaining(std::string_view part) const {
  std::vector<const PageText*> texts;
  for (const PageItem& item : items) {
    const auto* t = std::get_if<PageText>(&item);
    if (t != nullptr && t->text.find(part) != std::string::npos) texts.push_back(t);
  }
  return texts;
}

// The reference is valid until the next page is added, which may move all pages.
TReportPage& TPageModel::AddPage(double width, double height) {
  TReportPage& page = pages_.emplace_back();
  page.width = width;
  page.height = height;
  return page;
}

}  // namespace kt7
