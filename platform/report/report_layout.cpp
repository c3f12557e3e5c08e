// The band engine: walks a report's datasets and prints its bands into
// pages.
//
// Relies on the dataset framework to move through records (First, Next,
// Prior) and on the bands and items to say how tall they print. A group's
// footer must show the group's own last record, so when the next record
// starts another group the engine steps back one record to print the
// footers and then forward again. Datasets keep their controls enabled:
// detail datasets follow their masters through the same notifications.
// Nothing here draws; the result is the page model.
//
// Nothing prints past a page's free space (above the page footer): a band
// that does not fit the rest of a page holding other bands moves to the
// next page, and one taller than that goes on over the next pages, its
// parts divided between lines of its texts. The page's own headers and
// footer print once on every page, so what of them runs past their room is
// left out instead.
#include "platform/report/report_layout.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "platform/core/clock.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"
#include "platform/report/text_measure.h"

namespace kt7 {
namespace {

// Room for rounding when a band is checked against the page's free space.
constexpr double kFitTolerance = 1e-6;

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = Trim(std::string_view(names).substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

bool IsPageFrameBand(TBandType type) {
  return type == TBandType::rbPageHeader || type == TBandType::rbColumnHeader ||
         type == TBandType::rbTitle;
}

struct Extent {
  double top = 0, bottom = 0;
};

Extent ExtentOf(const PageItem& item) {
  return std::visit(
      [](const auto& i) -> Extent {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, PageLine>) {
          return {std::min(i.y1, i.y2), std::max(i.y1, i.y2)};
        } else {
          return {i.y, i.y + i.height};
        }
      },
      item);
}

void MoveDown(PageItem& item, double dy) {
  std::visit(
      [dy](auto& i) {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, PageLine>) {
          i.y1 += dy;
          i.y2 += dy;
        } else {
          i.y += dy;
        }
      },
      item);
}

// Shrinks a picture (keeping its proportions), shape or line that runs
// past `limit` and no page holds whole so that it ends there. A text line
// is left as it is.
void FitAbove(PageItem& item, double limit) {
  if (auto* image = std::get_if<PageImage>(&item)) {
    if (image->y + image->height <= limit || image->height <= 0) return;
    const double scale = std::max(0.0, limit - image->y) / image->height;
    image->width *= scale;
    image->height *= scale;
  } else if (auto* shape = std::get_if<PageShape>(&item)) {
    shape->height = std::min(shape->height, std::max(0.0, limit - shape->y));
  } else if (auto* line = std::get_if<PageLine>(&item)) {
    line->y1 = std::min(line->y1, limit);
    line->y2 = std::min(line->y2, limit);
  }
}

// The lowest place at or above `limit` where a page may end without
// cutting an item not yet placed; `offset` when there is none below it.
double LowestCut(const std::vector<PageItem>& items, const std::vector<bool>& placed, double offset,
                 double limit) {
  double cut = limit;
  for (;;) {
    double lowest_top = cut;
    for (size_t i = 0; i < items.size(); ++i) {
      if (placed[i]) continue;
      const Extent e = ExtentOf(items[i]);
      if (e.top < cut - kFitTolerance && e.bottom > cut + kFitTolerance) {
        lowest_top = std::min(lowest_top, e.top);
      }
    }
    if (lowest_top >= cut) return cut;
    cut = lowest_top;
    if (cut <= offset + kFitTolerance) return offset;
  }
}

}  // namespace

TReportLayout::TReportLayout(TReport& report) : report_(report) {}

TReportLayout::~TReportLayout() = default;

int TReportLayout::RecordNumber() const {
  return loops_.empty() ? 0 : loops_.front()->record_number;
}

TReportLayout::Loop* TReportLayout::LoopOf(TReportSubDetail* sub) {
  for (auto& loop : loops_) {
    if (loop->sub == sub) return loop.get();
  }
  return loops_.front().get();
}

TReportLayout::Loop* TReportLayout::LoopOfBand(TReportBand* band) {
  // A child prints for the loop of the band it belongs to.
  int guard = 0;
  while (band->BandType() == TBandType::rbChild && band->ParentBand() != nullptr && guard++ < 100) {
    band = band->ParentBand();
  }
  if (auto* sub = dynamic_cast<TReportSubDetail*>(band)) return LoopOf(sub);
  if (auto* group = dynamic_cast<TReportGroup*>(band)) return LoopOf(group->Master());
  for (TReportBand* other : report_.Bands()) {
    if (auto* group = dynamic_cast<TReportGroup*>(other)) {
      if (group->FooterBand() == band) return LoopOf(group->Master());
    }
    if (auto* sub = dynamic_cast<TReportSubDetail*>(other)) {
      if (sub->HeaderBand() == band || sub->FooterBand() == band) return LoopOf(sub);
    }
  }
  return loops_.front().get();
}

void TReportLayout::BuildLoops() {
  loops_.clear();
  auto main = std::make_unique<Loop>();
  main->dataset = report_.DataSet();
  main->detail = report_.BandOfType(TBandType::rbDetail);
  loops_.push_back(std::move(main));
  for (TReportBand* band : report_.Bands()) {
    auto* sub = dynamic_cast<TReportSubDetail*>(band);
    if (sub == nullptr) continue;
    auto loop = std::make_unique<Loop>();
    loop->sub = sub;
    loop->dataset = loop->sub->DataSet();
    loop->detail = band;
    loops_.push_back(std::move(loop));
  }
  for (auto& loop : loops_) {
    if (loop->sub != nullptr) LoopOf(loop->sub->Master())->subs.push_back(loop.get());
  }
  for (TReportBand* band : report_.Bands()) {
    if (auto* group = dynamic_cast<TReportGroup*>(band)) {
      LoopOf(group->Master())->groups.push_back(group);
    }
    for (TReportItem* item : band->Items()) {
      auto* expr = dynamic_cast<TReportExpr*>(item);
      if (expr == nullptr) continue;
      Loop* loop = expr->Master() != nullptr ? LoopOf(expr->Master()) : LoopOfBand(band);
      expr->BindLoop(loop->dataset);
      expr->Reset();
      if (expr->Aggregate() != TReportAggregate::None) loop->aggregates.push_back(expr);
    }
  }
}

std::vector<Variant> TReportLayout::Keys(const Loop& loop) const {
  std::vector<Variant> keys;
  keys.reserve(loop.groups.size());
  for (TReportGroup* group : loop.groups) {
    std::vector<Variant> values;
    for (const std::string& name : SplitFieldNames(group->Expression())) {
      values.push_back(loop.dataset->FieldByName(name)->Value());
    }
    keys.push_back(values.size() == 1 ? values.front() : Variant::ArrayOf(std::move(values)));
  }
  return keys;
}

TPageModel TReportLayout::Run() {
  TPageModel model;
  model_ = &model;
  page_number_ = 0;
  BuildLoops();

  bool print = true;
  if (report_.BeforePrint) report_.BeforePrint(&report_, print);
  if (!print) return model;

  Loop& main = *loops_.front();
  bool has_records = false;
  if (main.dataset != nullptr) {
    if (!main.dataset->Active()) main.dataset->Open();
    main.dataset->First();
    has_records = !main.dataset->Eof();
  }
  if (!has_records && !report_.PrintIfEmpty) return model;

  StartPage();
  PrintBand(report_.BandOfType(TBandType::rbTitle));
  PrintBand(report_.BandOfType(TBandType::rbColumnHeader));
  RunLoop(main);
  PrintBand(report_.BandOfType(TBandType::rbSummary));
  EndPage(true);
  ResolvePageCount(model);
  model_ = nullptr;
  page_ = nullptr;
  if (report_.AfterPrint) report_.AfterPrint(&report_);
  return model;
}

void TReportLayout::RunLoop(Loop& loop) {
  TDataSet* ds = loop.dataset;
  bool any = false;
  if (ds != nullptr) {
    if (!ds->Active()) ds->Open();
    ds->First();
    any = !ds->Eof();
  }
  loop.record_number = 0;
  if (loop.sub != nullptr) {
    if (!any && !loop.sub->PrintIfEmpty()) return;
    PrintBand(loop.sub->HeaderBand());
  }
  if (any) {
    const size_t n = loop.groups.size();
    std::vector<Variant> previous;
    bool first = true;
    while (!ds->Eof()) {
      std::vector<Variant> keys = Keys(loop);
      size_t level = 0;
      if (!first) {
        while (level < n && keys[level] == previous[level]) ++level;
      }
      for (size_t i = level; i < n; ++i) PrintBand(loop.groups[i]);
      previous = std::move(keys);
      first = false;

      ++loop.record_number;
      for (TReportExpr* expr : loop.aggregates) expr->Accumulate();
      PrintBand(loop.detail);
      for (Loop* sub : loop.subs) RunLoop(*sub);

      ds->Next();
      size_t close = 0;
      if (!ds->Eof() && n > 0) {
        std::vector<Variant> next = Keys(loop);
        while (close < n && next[close] == previous[close]) ++close;
      }
      if (close < n) {
        // Footers print while the dataset stands on the group's last record.
        const bool step_back = !ds->Eof();
        if (step_back) ds->Prior();
        for (size_t i = n; i-- > close;) PrintBand(loop.groups[i]->FooterBand());
        if (step_back) ds->Next();
      }
    }
  }
  if (loop.sub != nullptr) PrintBand(loop.sub->FooterBand());
}

void TReportLayout::StartPage() {
  const TPageSetup& setup = report_.Page;
  page_ = &model_->AddPage(setup.PageWidth(), setup.PageHeight());
  ++page_number_;
  y_ = setup.TopMargin;
  body_ = false;
  TReportBand* footer = report_.BandOfType(TBandType::rbPageFooter);
  const double reserve = footer != nullptr && footer->Enabled() ? footer->Height() : 0;
  bottom_ = page_->height - setup.BottomMargin - reserve;
  in_page_frame_ = true;
  if (page_number_ > 1 || report_.FirstPageHeader) {
    PrintBand(report_.BandOfType(TBandType::rbPageHeader));
  }
  if (page_number_ > 1) PrintBand(report_.BandOfType(TBandType::rbColumnHeader));
  in_page_frame_ = false;
  free_top_ = y_;
}

void TReportLayout::EndPage(bool last) {
  TReportBand* footer = report_.BandOfType(TBandType::rbPageFooter);
  if (footer == nullptr || !footer->Enabled() || (last && !report_.LastPageFooter)) return;
  in_page_frame_ = true;
  bool print = true;
  if (footer->BeforePrint) footer->BeforePrint(footer, print);
  if (print) {
    const BandLayout layout = PrepareBand(footer);
    // The footer keeps to the room kept for it as the page began: a text in
    // it that grew never reaches up over the body.
    const double page_bottom = page_->height - report_.Page.BottomMargin;
    EmitClipped(footer, layout, page_bottom - footer->Height(), page_bottom);
    for (TReportItem* item : footer->Items()) {
      if (item->Enabled()) item->AfterBandPrinted();
    }
  }
  if (footer->AfterPrint) footer->AfterPrint(footer, print);
  in_page_frame_ = false;
}

void TReportLayout::BreakPage() {
  EndPage(false);
  StartPage();
}

void TReportLayout::NewPage() {
  if (page_ == nullptr || in_page_frame_) return;
  BreakPage();
}

TReportLayout::BandLayout TReportLayout::PrepareBand(TReportBand* band) {
  const std::vector<TReportItem*>& items = band->Items();
  BandLayout layout;
  layout.shifts.assign(items.size(), 0);
  std::vector<size_t> order;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i]->Enabled()) continue;
    items[i]->Prepare();
    order.push_back(i);
  }
  // An item placed under a text that grew moves down by the growth, and by
  // whatever moved that text: a longer note never prints over the lines
  // placed below it. Items beside it (starting above its frame's bottom)
  // stay where they are.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a]->Top() < items[b]->Top(); });
  layout.height = band->Height();
  for (size_t k = 0; k < order.size(); ++k) {
    const TReportItem* item = items[order[k]];
    double shift = 0;
    for (size_t j = 0; j < k; ++j) {
      const TReportItem* above = items[order[j]];
      const double frame_bottom = above->Top() + above->Height();
      const double growth = above->Bottom() - frame_bottom;
      if (growth > kFitTolerance && frame_bottom <= item->Top() + kFitTolerance) {
        shift = std::max(shift, layout.shifts[order[j]] + growth);
      }
    }
    layout.shifts[order[k]] = shift;
    layout.height = std::max(layout.height, shift + item->Bottom());
  }
  return layout;
}

void TReportLayout::EmitItems(TReportBand* band, const BandLayout& layout, TReportPage& page,
                              double y) {
  const double x = report_.Page.LeftMargin;
  const std::vector<TReportItem*>& items = band->Items();
  for (size_t i = 0; i < items.size() && i < layout.shifts.size(); ++i) {
    if (items[i]->Enabled()) items[i]->Print(page, x, y + layout.shifts[i], layout.height);
  }
}

void TReportLayout::DrawFrame(const TReportBand* band, double y, double height, bool top,
                              bool bottom) {
  const double x = report_.Page.LeftMargin;
  const double width = band->Width();
  const TReportFrame& frame = band->Frame();
  auto line = [&](double x1, double y1, double x2, double y2) {
    PageLine l;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    l.pen_width = frame.Width;
    l.color = frame.Color;
    page_->items.emplace_back(l);
  };
  const double half = frame.Width / 2;
  if (frame.DrawTop && top) line(x, y + half, x + width, y + half);
  if (frame.DrawBottom && bottom) line(x, y + height - half, x + width, y + height - half);
  if (frame.DrawLeft) line(x + half, y, x + half, y + height);
  if (frame.DrawRight) line(x + width - half, y, x + width - half, y + height);
}

void TReportLayout::EmitBand(TReportBand* band, const BandLayout& layout, double y) {
  EmitItems(band, layout, *page_, y);
  DrawFrame(band, y, layout.height, true, true);
}

// A picture, shape or line crossing the limit is made to end there; a text
// line crossing it is left out rather than printed over what lies below.
void TReportLayout::EmitClipped(TReportBand* band, const BandLayout& layout, double y,
                                double limit) {
  if (y + layout.height <= limit + kFitTolerance) {
    EmitBand(band, layout, y);
    return;
  }
  TReportPage laid_out;
  EmitItems(band, layout, laid_out, y);
  for (PageItem& item : laid_out.items) {
    const Extent e = ExtentOf(item);
    if (e.top >= limit - kFitTolerance) continue;
    if (e.bottom > limit + kFitTolerance) {
      if (std::holds_alternative<PageText>(item)) continue;
      FitAbove(item, limit);
    }
    page_->items.push_back(std::move(item));
  }
  if (limit > y + kFitTolerance) DrawFrame(band, y, limit - y, true, false);
}

// The band is laid out once at its own top and dealt out to pages: each
// page takes what lies above the lowest place that cuts nothing -- between
// two lines of a text, between pictures and shapes -- and the rest
// continues below the next page's headers. The band's frame is drawn round
// each part, its top edge on the first and its bottom edge on the last.
void TReportLayout::EmitSplitBand(TReportBand* band, const BandLayout& layout) {
  TReportPage laid_out;
  EmitItems(band, layout, laid_out, 0);
  std::vector<PageItem>& items = laid_out.items;
  std::vector<bool> placed(items.size(), false);
  double offset = 0;  // the band above this has printed
  bool first = true;
  // Whether anything not yet placed begins above `cut` (a part holding
  // nothing would leave a page empty).
  auto starts_above = [&](double cut) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (!placed[i] && ExtentOf(items[i]).top < cut - kFitTolerance) return true;
    }
    return false;
  };
  for (;;) {
    const double room = bottom_ - y_;
    const double rest = layout.height - offset;
    const bool any_left = std::find(placed.begin(), placed.end(), false) != placed.end();
    double cut = layout.height;
    bool last = true;
    if (!any_left) {
      // Only blank space is left: it never starts a page of its own.
      cut = offset + std::clamp(room, 0.0, rest);
    } else if (rest > room + kFitTolerance) {
      last = false;
      cut = LowestCut(items, placed, offset, offset + room);
      if (!starts_above(cut)) {
        if (y_ > free_top_ + kFitTolerance) {
          // A fresh page has more room.
          BreakPage();
          continue;
        }
        double next = layout.height;
        for (size_t i = 0; i < items.size(); ++i) {
          if (!placed[i]) next = std::min(next, ExtentOf(items[i]).top);
        }
        if (next >= offset + room - kFitTolerance && next > offset + kFitTolerance) {
          // Blank space taller than the page (left by an item made to
          // fit): it never makes a page of its own.
          offset = next;
          continue;
        }
        if (room <= kFitTolerance) {
          // The page's headers leave no room at all: print the rest here
          // rather than start pages forever.
          cut = layout.height;
          last = true;
        } else {
          // What starts here is taller than any page: it is made to fit
          // the page rather than run off it.
          const double limit = offset + room;
          for (size_t i = 0; i < items.size(); ++i) {
            const Extent e = ExtentOf(items[i]);
            if (!placed[i] && e.top < limit - kFitTolerance && e.bottom > limit + kFitTolerance) {
              FitAbove(items[i], limit);
            }
          }
          cut = LowestCut(items, placed, offset, offset + room);
          // Only a text line taller than the page stops a cut: it prints whole.
          if (!starts_above(cut)) cut = offset + room;
        }
      }
    }
    const double dy = y_ - offset;
    for (size_t i = 0; i < items.size(); ++i) {
      if (placed[i] || (!last && ExtentOf(items[i]).top >= cut - kFitTolerance)) continue;
      MoveDown(items[i], dy);
      page_->items.push_back(std::move(items[i]));
      placed[i] = true;
    }
    DrawFrame(band, y_, cut - offset, first, last);
    if (last) {
      y_ += cut - offset;
      return;
    }
    offset = cut;
    first = false;
    BreakPage();
  }
}

bool TReportLayout::PrintBand(TReportBand* band) {
  if (band == nullptr || !band->Enabled()) return false;
  bool print = true;
  if (band->BeforePrint) band->BeforePrint(band, print);
  if (print) {
    const bool frame_band = IsPageFrameBand(band->BandType());
    if (band->ForceNewPage() && body_ && !in_page_frame_) BreakPage();
    BandLayout layout = PrepareBand(band);
    if (!in_page_frame_ && body_ && y_ + layout.height > bottom_ + kFitTolerance) {
      BreakPage();
      // Texts such as the page number read the new page.
      layout = PrepareBand(band);
    }
    if (band->AlignToBottom()) y_ = std::max(y_, bottom_ - layout.height);
    if (!in_page_frame_ && y_ + layout.height > bottom_ + kFitTolerance) {
      // Taller than a whole page's free space.
      EmitSplitBand(band, layout);
    } else if (in_page_frame_ && y_ + layout.height > bottom_ + kFitTolerance) {
      EmitClipped(band, layout, y_, bottom_);
      y_ = std::max(y_, bottom_);
    } else {
      EmitBand(band, layout, y_);
      y_ += layout.height;
    }
    for (TReportItem* item : band->Items()) {
      if (item->Enabled()) item->AfterBandPrinted();
    }
    if (!frame_band) body_ = true;
  }
  if (band->AfterPrint) band->AfterPrint(band, print);
  if (print && band->ChildBand() != nullptr) PrintBand(band->ChildBand());
  return print;
}

void TReportLayout::ResolvePageCount(TPageModel& model) {
  const std::string count = IntToStr(model.PageCount());
  for (TReportPage& page : model.Pages()) {
    for (PageItem& item : page.items) {
      auto* t = std::get_if<PageText>(&item);
      if (t == nullptr || !t->page_count_pending) continue;
      std::string text;
      for (char c : t->text) {
        if (c == kPageCountMark) {
          text += count;
        } else {
          text += c;
        }
      }
      t->text = std::move(text);
      t->width = TextMeasure::Width(t->font, t->text);
      t->page_count_pending = false;
      AlignText(*t);
    }
  }
}

}  // namespace kt7
