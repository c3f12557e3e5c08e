// Printable items: what each prints and how it is placed on the page.
//
// Relies on the dataset framework for field values and their texts, on the
// program's format routines for masks, and on TextMeasure for every size.
// Items never decide page breaks; they report how tall they print and
// place themselves where the layout puts their band.
#include "platform/report/report_items.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/text_measure.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// Turns field values, running totals, system data and pictures into the texts, lines, shapes and
// images that are appended to a page's item list. Work runs in stages over state kept in the item:
// Prepare reads the data and lays it out, Bottom measures that result, and Print only places it,
// so Bottom and Print are meaningful only after Prepare. Text items share one Prepare, which calls
// the GetText of the concrete class. Expression items also need Accumulate called while their
// dataset stands on each record to be added. Items bound to a dataset register for its removal and
// drop their pointer when told of it.
bool IsExactType(TFieldType type) {
  return type == ftCurrency || type == ftBCD || type == ftFMTBcd;
}

bool IsDateType(TFieldType type) {
  return type == ftDate || type == ftTime || type == ftDateTime;
}

// Memos are read with AsString for their whole content, so the GetText methods test for them ahead
// of masks and display text.
bool IsMemoType(TFieldType type) {
  return type == ftMemo || type == ftFmtMemo;
}

// The field a data item names, or nullptr while its dataset is closed.
TField* DataFieldOf(TDataSet* dataset, const std::string& name) {
  // An item without a dataset or field name is treated like one whose dataset is closed. Callers
  // turn the nullptr into an empty text, a Null value or no picture, so a half-configured item
  // prints blank.
  if (dataset == nullptr || name.empty() || !dataset->Active()) return nullptr;
  return dataset->FieldByName(name);
}

// The field must not be null; TReportDBText::GetText checks that first. Exact types are tested
// before the numeric cases so that amounts go through Currency instead of a double. Types outside
// these groups ignore the mask and give their display text.
std::string FormatByMask(const std::string& mask, TField* field) {
  const TFieldType type = field->DataType();
  if (IsExactType(type)) return FormatCurr(mask, field->AsCurrency());
  if (IsDateType(type)) return FormatDateTime(mask, field->AsDateTime());
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
      return FormatFloat(mask, field->AsFloat());
    default:
      return field->DisplayText();
  }
}

// Strips only the space character, not tabs or line breaks. For "  ab " a stops at 2 and b at 4,
// giving "ab"; a text of blanks alone ends with a equal to b and gives an empty string.
std::string TrimBlanks(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  return std::string(text.substr(a, b - a));
}

// A figure: an amount, quantity, percentage, date or time as formatted for
// print -- digits with their separators, signs, brackets, currency marks and
// a trailing "CR"/"DR". Cutting one would print a different figure.
bool IsFigure(std::string_view text) {
  // Trailing blanks go first so that the suffix test sees the real end: "1,234.00CR " loses the
  // blank, then "CR", and the rest passes. "Room 12" fails at its first letter, and "---" fails
  // because it has no digit.
  std::string_view t = text;
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (t.size() >= 2) {
    const std::string_view tail = t.substr(t.size() - 2);
    if (tail == "CR" || tail == "DR" || tail == "Cr" || tail == "Dr") t.remove_suffix(2);
  }
  bool digit = false;
  for (char c : t) {
    // std::isdigit is defined only for unsigned char values and EOF, so a byte above 0x7F must not
    // reach it as a negative char.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) {
      digit = true;
    } else if (std::string_view(" ,.-+()$%/:'\xA3\x80\xA5").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digit;
}

// Decides what SetExpression accepts as a field. Blanks and dots inside a name pass, while
// operators and brackets do not, so "A+B" is rejected instead of being looked up as a field.
bool IsFieldName(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == ' ' || c == '.' || u >= 0xC0)) return false;
  }
  return true;
}

}  // namespace

// ---- TReportItem ----

TReportItem::TReportItem(TReportBand* band) : TComponent(band), band_(band) {
  // Only the TReportItem part exists while this runs, so AddItem can record the pointer but cannot
  // reach the overrides of the derived class.
  band_->AddItem(this);
}

TReportItem::~TReportItem() {
  // The derived part is already destroyed here. The band must still be alive, since it has to take
  // the item off its list.
  band_->RemoveItem(this);
}

TReport* TReportItem::Report() const {
  return band_->Report();
}

void TReportItem::SetBounds(double left, double top, double width, double height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

// ---- TReportCustomText ----

TReportCustomText::TReportCustomText(TReportBand* band) : TReportItem(band) {}

const TReportFont& TReportCustomText::EffectiveFont() const {
  return parent_font_ ? Band()->EffectiveFont() : font_;
}

// Even a call that only reads the font detaches the item from its band: the band's current font is
// copied and later changes to it no longer show here. Use EffectiveFont to look without detaching.
// After SetParentFont(true) the next call copies the band's font again, overwriting the item's
// own.
TReportFont& TReportCustomText::Font() {
  if (parent_font_) {
    font_ = Band()->EffectiveFont();
    parent_font_ = false;
  }
  return font_;
}

void TReportCustomText::SetFont(const TReportFont& font) {
  font_ = font;
  parent_font_ = false;
}

// Fixes the text, its lines and the font metrics that Bottom and Print use afterwards. A change to
// the text, width or font after this call needs another Prepare to show correctly.
void TReportCustomText::Prepare() {
  std::string text = GetText();
  if (OnPrint) OnPrint(this, text);
  // Taken after OnPrint, so a handler that changes the item's font through Sender has its change
  // measured and printed.
  const TReportFont& font = EffectiveFont();
  const TextMetrics m = TextMeasure::Metrics(font);
  line_spacing_ = m.line_spacing;
  line_height_ = m.height;
  ascent_ = m.ascent;
  page_count_ = text.find(kPageCountMark) != std::string::npos;
  // This tests the text as a whole. A line break is not a figure character, so "1,234.00\n5.00"
  // does not count as a figure here; the loop below tests each line again and keeps such amounts
  // uncut.
  const bool whole = alignment_ == TReportAlignment::taRightJustify || IsFigure(text);
  // With AutoStretch everything but a figure wraps, whatever AutoSize and WordWrap say. Otherwise
  // wrapping needs WordWrap on, AutoSize off and a text that need not stay whole.
  const bool wrap = auto_stretch_ ? !IsFigure(text) : word_wrap_ && !auto_size_ && !whole;
  lines_ = TextMeasure::WrapLines(font, text, wrap ? Width() : 0);
  cut_from_.clear();
  if (!auto_size_) {
    // A right-aligned text or a figure prints whole, overrunning its frame
    // to the left: a cut amount reads as another amount ("1,234.00C" for a
    // credit). A name or a description wider than its frame goes on to more
    // lines, and its band grows to hold them: a cut name loses what tells
    // it from another ("... (10" for a customer's number).
    std::vector<std::string> lines;
    for (std::string& line : lines_) {
      const bool whole_line = alignment_ == TReportAlignment::taRightJustify || IsFigure(line);
      if (whole_line || TextMeasure::FitCount(font, line, Width()) >= line.size()) {
        lines.push_back(std::move(line));
        continue;
      }
      for (std::string& part : TextMeasure::WrapLines(font, line, Width()))
        lines.push_back(std::move(part));
    }
    lines_ = std::move(lines);
    // Kept parallel to lines_, one entry per line, and empty for lines that were not cut. With
    // AutoSize the vector stays empty, which is why Print checks the index before reading it.
    cut_from_.assign(lines_.size(), std::string());
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string& line = lines_[i];
      if (alignment_ == TReportAlignment::taRightJustify || IsFigure(line)) continue;
      // Catches what is still too wide after wrapping. The full line is saved in cut_from_ before
      // the resize, because Print passes it on with the shortened text.
      const size_t fit = TextMeasure::FitCount(font, line, Width());
      if (fit < line.size()) {
        cut_from_[i] = line;
        line.resize(fit);
      }
    }
  }
}

// More lines than the frame holds stretch it, and so its band, rather than
// drop what does not fit: a note or a figure never vanishes silently. A
// frame lower than one line still takes its one line as it always has.
double TReportCustomText::Bottom() const {
  if (lines_.empty() || (!auto_stretch_ && lines_.size() == 1)) return Top() + Height();
  // The last line needs its height only, not the spacing to a next one. Three lines with spacing
  // 15 and height 14 need 2 * 15 + 14 = 44, so a frame 17 high reaches 44 below Top().
  const double needed = static_cast<double>(lines_.size() - 1) * line_spacing_ + line_height_;
  return Top() + std::max(Height(), needed);
}

void TReportCustomText::Print(TReportPage& page, double x, double y, double /*band_height*/) {
  const TReportFont& font = EffectiveFont();
  for (size_t i = 0; i < lines_.size(); ++i) {
    // An empty line adds no item but still takes its space, since y is computed from the index i
    // and not from the number of lines printed.
    if (lines_[i].empty()) continue;
    PageText t;
    t.text = lines_[i];
    t.font = font;
    t.frame_left = x + Left();
    t.frame_width = Width();
    t.alignment = alignment_;
    // The width is measured again per line and set, with the frame and alignment, before AlignText
    // is given the item.
    t.width = TextMeasure::Width(font, t.text);
    AlignText(t);
    t.y = y + Top() + static_cast<double>(i) * line_spacing_;
    t.height = line_height_;
    t.ascent = ascent_;
    // The flag is set per line, so in a text of several lines only those holding the mark are
    // pending.
    t.page_count_pending = page_count_ && t.text.find(kPageCountMark) != std::string::npos;
    if (i < cut_from_.size()) t.cut_from = cut_from_[i];
    page.items.emplace_back(std::move(t));
  }
}

// ---- TReportDBText ----

TReportDBText::~TReportDBText() = default;

// The registration moves with the pointer: the old dataset stops notifying this item before the
// new one starts. Assigning dataset_ directly would leave it dangling once the dataset is
// destroyed.
void TReportDBText::SetDataSet(TDataSet* dataset) {
  if (dataset_ != nullptr) RemoveFreeNotification(dataset_);
  dataset_ = dataset;
  if (dataset_ != nullptr) FreeNotification(dataset_);
}

void TReportDBText::Notification(TComponent* component, TOperation operation) {
  TReportCustomText::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataset_) dataset_ = nullptr;
}

std::string TReportDBText::GetText() {
  TField* field = DataFieldOf(dataset_, data_field_);
  // Tested before any formatting, so a null amount with a mask prints blank and not as a formatted
  // zero.
  if (field == nullptr || field->IsNull()) return std::string();
  if (IsMemoType(field->DataType())) return field->AsString();
  if (!mask_.empty()) return FormatByMask(mask_, field);
  return field->DisplayText();
}

// ---- TReportExpr ----

TReportExpr::~TReportExpr() = default;

// Parses into local variables and stores them only at the end, so an expression that raises leaves
// the previous one and its running totals untouched.
void TReportExpr::SetExpression(const std::string& expression) {
  const std::string text = TrimBlanks(expression);
  TReportAggregate aggregate = TReportAggregate::None;
  std::string field;
  const size_t open = text.find('(');
  if (text.empty()) {
    // OnEvaluate gives the value.
  } else if (open != std::string::npos && text.back() == ')') {
    const std::string name = AnsiUpperCase(TrimBlanks(std::string_view(text).substr(0, open)));
    // The length leaves out the name, both brackets and nothing else. "Sum( Amount )" has 13
    // characters and open is 3, so 8 characters from position 4 are taken and trimmed to "Amount".
    field = TrimBlanks(std::string_view(text).substr(open + 1, text.size() - open - 2));
    if (name == "SUM") {
      aggregate = TReportAggregate::Sum;
    } else if (name == "COUNT") {
      aggregate = TReportAggregate::Count;
    } else if (name == "MIN") {
      aggregate = TReportAggregate::Min;
    } else if (name == "MAX") {
      aggregate = TReportAggregate::Max;
    } else if (name == "AVERAGE" || name == "AVG") {
      aggregate = TReportAggregate::Average;
    } else {
      throw Exception("Invalid report expression '" + expression + "'");
    }
    // Only COUNT may have empty brackets: "COUNT()" counts records, while "SUM()" raises.
    if (!(field.empty() ? aggregate == TReportAggregate::Count : IsFieldName(field))) {
      throw Exception("Invalid report expression '" + expression + "'");
    }
  } else if (AnsiUpperCase(text) == "COUNT") {
    // Tested before the field name case, so the word COUNT alone means the aggregate even if a
    // field has that name.
    aggregate = TReportAggregate::Count;
  } else if (IsFieldName(text)) {
    field = text;
  } else {
    throw Exception("Invalid report expression '" + expression + "'");
  }
  expression_ = expression;
  aggregate_ = aggregate;
  field_ = std::move(field);
  // Totals gathered for the former expression would be meaningless for the new one.
  Reset();
}

void TReportExpr::SetDataSet(TDataSet* dataset) {
  if (dataset_ != nullptr) RemoveFreeNotification(dataset_);
  dataset_ = dataset;
  if (dataset_ != nullptr) FreeNotification(dataset_);
}

// Only stores the loop and watches for its removal; Accumulate does not look at master_, so
// whoever calls it must choose the records by Master().
void TReportExpr::SetMaster(TReportSubDetail* master) {
  if (master_ != nullptr) RemoveFreeNotification(master_);
  master_ = master;
  if (master_ != nullptr) FreeNotification(master_);
}

void TReportExpr::Notification(TComponent* component, TOperation operation) {
  TReportCustomText::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == dataset_) dataset_ = nullptr;
  if (component == master_) master_ = nullptr;
}

void TReportExpr::Reset() {
  count_ = 0;
  exact_ = false;
  sum_currency_ = Currency();
  sum_ = 0;
  extreme_ = Variant();
}

// Adds the record the dataset stands on now, so it must be called exactly once per record: a
// second call counts the record twice. The item's own dataset takes precedence over the one given
// by BindLoop.
void TReportExpr::Accumulate() {
  if (aggregate_ == TReportAggregate::None) return;
  TDataSet* dataset = dataset_ != nullptr ? dataset_ : loop_dataset_;
  if (dataset == nullptr || !dataset->Active()) return;
  // SetExpression allows an aggregate without a field only for COUNT, so this counts records,
  // whatever their values.
  if (field_.empty()) {
    ++count_;
    return;
  }
  TField* field = dataset->FieldByName(field_);
  // Leaving before count_ grows keeps nulls out of COUNT(f) and out of the divisor of an average:
  // 10, null and 20 average to 30 / 2 = 15.
  if (field->IsNull()) return;
  ++count_;
  switch (aggregate_) {
    case TReportAggregate::Sum:
    case TReportAggregate::Average:
      if (IsExactType(field->DataType())) {
        // An exact field feeds both totals: Value returns sum_currency_ for a sum, while an
        // average always divides the double in sum_.
        exact_ = true;
        sum_currency_ += field->AsCurrency();
      }
      sum_ += field->AsFloat();
      break;
    case TReportAggregate::Min:
    case TReportAggregate::Max: {
      Variant v = field->Value();
      // The first value is taken without a comparison, since there is nothing to compare it with.
      // Later ones replace it only when strictly smaller or larger, so of equal values the
      // earliest stays.
      if (extreme_.IsClear()) {
        extreme_ = std::move(v);
      } else {
        const TVariantRelationship r = VarCompareValue(v, extreme_);
        if ((aggregate_ == TReportAggregate::Min && r == TVariantRelationship::vrLessThan) ||
            (aggregate_ == TReportAggregate::Max && r == TVariantRelationship::vrGreaterThan)) {
          extreme_ = std::move(v);
        }
      }
      break;
    }
    default:
      break;
  }
}

Variant TReportExpr::Value() {
  switch (aggregate_) {
    case TReportAggregate::None: {
      // OnEvaluate is asked only when there is no expression. Without a handler the result is a
      // clear Variant, which GetText prints as nothing.
      if (field_.empty()) return OnEvaluate ? OnEvaluate() : Variant();
      TField* field = DataFieldOf(dataset_ != nullptr ? dataset_ : loop_dataset_, field_);
      return field == nullptr ? Variant::Null() : field->Value();
    }
    case TReportAggregate::Count:
      return Variant(static_cast<int64_t>(count_));
    case TReportAggregate::Sum:
      // exact_ becomes true with the first exact value added, so a sum over no values is a double
      // 0 even for a currency field.
      return exact_ ? Variant(sum_currency_) : Variant(sum_);
    case TReportAggregate::Min:
    case TReportAggregate::Max:
      return extreme_.IsClear() ? Variant::Null() : extreme_;
    case TReportAggregate::Average:
      // Avoids dividing by zero when there were no records or only nulls.
      if (count_ == 0) return Variant::Null();
      return Variant(sum_ / static_cast<double>(count_));
  }
  return Variant();
}

std::string TReportExpr::GetText() {
  // A plain field without a mask takes its text from the field itself, so the field's own display
  // formatting applies. With a mask the raw value is fetched through Value and formatted below.
  if (aggregate_ == TReportAggregate::None && !field_.empty() && mask_.empty()) {
    TField* field = DataFieldOf(dataset_ != nullptr ? dataset_ : loop_dataset_, field_);
    if (field == nullptr || field->IsNull()) return std::string();
    return IsMemoType(field->DataType()) ? field->AsString() : field->DisplayText();
  }
  const Variant v = Value();
  if (v.IsClear()) return std::string();
  // The mask is chosen by the type of the value, with currency and dates tested before the general
  // numeric case so that neither is formatted as a plain double. A value of another type, such as
  // a string, ignores the mask and falls through.
  if (!mask_.empty()) {
    if (v.Type() == varCurrency) return FormatCurr(mask_, v.AsCurrency());
    if (v.Type() == varDate) return FormatDateTime(mask_, v.AsDateTime());
    if (v.IsNumeric()) return FormatFloat(mask_, v.AsDouble());
  }
  if (v.Type() == varDouble) return FloatToStr(v.AsDouble());
  return VarToStr(v);
}

void TReportExpr::AfterBandPrinted() {
  // Without the flag the total runs on from one printing of the band to the next; with it each
  // printing shows only what was added since the last.
  if (reset_after_print_) Reset();
}

// ---- TReportSysData ----

std::string TReportSysData::GetText() {
  TReport* report = Report();
  std::string value;
  switch (data_) {
    case TReportSysDataType::PageNumber:
      value = IntToStr(report->PageNumber());
      break;
    case TReportSysDataType::PageCount:
      // The mark stands in for the number. Prepare looks for it in the finished text and Print
      // flags each line holding it as page_count_pending.
      value = std::string(1, kPageCountMark);
      break;
    case TReportSysDataType::PageOf:
      value = IntToStr(report->PageNumber()) + " of " + std::string(1, kPageCountMark);
      break;
    case TReportSysDataType::Date:
      value = DateToStr(report->PrintTime());
      break;
    case TReportSysDataType::Time:
      value = TimeToStr(report->PrintTime());
      break;
    case TReportSysDataType::DateTime:
      value = DateToStr(report->PrintTime()) + " " + TimeToStr(report->PrintTime());
      break;
    case TReportSysDataType::ReportTitle:
      value = report->ReportTitle;
      break;
    case TReportSysDataType::RecordNumber:
      value = IntToStr(report->RecordNumber());
      break;
  }
  return text_ + value;
}

// ---- TReportShape ----

void TReportShape::Print(TReportPage& page, double x, double y, double /*band_height*/) {
  // Line shapes are added through the helper below and return from the switch. The closed shapes
  // leave it and become one PageShape, the only kind that uses the fill settings.
  const double left = x + Left(), top = y + Top();
  auto line = [&](double x1, double y1, double x2, double y2) {
    PageLine l;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    l.pen_width = pen_width_;
    l.color = pen_color_;
    page.items.emplace_back(l);
  };
  switch (shape_) {
    case TReportShapeType::HorizontalLine:
      line(left, top + Height() / 2, left + Width(), top + Height() / 2);
      return;
    case TReportShapeType::VerticalLine:
      line(left + Width() / 2, top, left + Width() / 2, top + Height());
      return;
    case TReportShapeType::TopAndBottom: {
      // Moves each line inwards by half the pen so that the stroke stays inside the frame. With a
      // pen of 2, a top of 10 and a height of 20, the lines lie at 11 and 29 and cover 10 to 12
      // and 28 to 30.
      const double half = pen_width_ / 2;
      line(left, top + half, left + Width(), top + half);
      line(left, top + Height() - half, left + Width(), top + Height() - half);
      return;
    }
    case TReportShapeType::RightAndLeft: {
      const double half = pen_width_ / 2;
      line(left + half, top, left + half, top + Height());
      line(left + Width() - half, top, left + Width() - half, top + Height());
      return;
    }
    default:
      break;
  }
  PageShape s;
  s.kind = shape_ == TReportShapeType::Circle      ? TPageShapeKind::Ellipse
           : shape_ == TReportShapeType::RoundRect ? TPageShapeKind::RoundRect
                                                   : TPageShapeKind::Rectangle;
  s.x = left;
  s.y = top;
  s.width = Width();
  s.height = Height();
  s.pen_width = pen_width_;
  s.pen_color = pen_color_;
  s.filled = filled_;
  s.fill_color = brush_color_;
  page.items.emplace_back(s);
}

// ---- TReportImage ----

bool TReportImage::LoadFromData(const std::string& bytes) {
  QImage image;
  if (bytes.empty() || !image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                           static_cast<int>(bytes.size()))) {
    // The old picture is dropped on failure, so it cannot be printed in place of the one that
    // could not be read.
    picture_ = QImage();
    return false;
  }
  picture_ = image;
  return true;
}

void TReportImage::Print(TReportPage& page, double x, double y, double /*band_height*/) {
  if (picture_.isNull()) return;
  const double left = x + Left(), top = y + Top();
  PageImage out;
  if (stretch_) {
    double w = Width(), h = Height();
    if (keep_aspect_ && picture_.width() > 0 && picture_.height() > 0) {
      // The smaller ratio makes both sides fit. A 200 x 100 picture in a 100 x 100 frame scales by
      // min(0.5, 1) to 100 x 50, and centring moves it down by 25.
      const double scale = std::min(Width() / picture_.width(), Height() / picture_.height());
      w = picture_.width() * scale;
      h = picture_.height() * scale;
    }
    out.x = left + (center_ ? (Width() - w) / 2 : 0);
    out.y = top + (center_ ? (Height() - h) / 2 : 0);
    out.width = w;
    out.height = h;
    out.image = picture_;
  } else {
    // Natural size: the picture's own resolution when it records one.
    const double dpm = picture_.dotsPerMeterX() > 0 ? picture_.dotsPerMeterX() : 0;
    // Dots per metre times 0.0254 gives dots per inch, and dividing the units per inch by that
    // gives the size of a pixel. Without a resolution a pixel is one unit. The horizontal
    // resolution serves both directions.
    const double per_pixel = dpm > 0 ? kUnitsPerInch / (dpm * 0.0254) : 1.0;
    const double w = picture_.width() * per_pixel, h = picture_.height() * per_pixel;
    // With Center set, an offset is negative when the picture is larger than the frame; that
    // overhang is what gets cut off on the left or top.
    const double ox = center_ ? (Width() - w) / 2 : 0, oy = center_ ? (Height() - h) / 2 : 0;
    // Clip to the frame by cutting the picture, so every output clips alike.
    const double vis_left = std::max(0.0, -ox), vis_top = std::max(0.0, -oy);
    // A centred picture 160 wide in a frame of 100 has ox = -30 and vis_left = 30, so min(130,
    // 100) = 100 shows. One 40 wide has ox = 30 and vis_left = 0, so min(40, 70) = 40 shows in
    // full.
    const double vis_w = std::min(w - vis_left, Width() - std::max(0.0, ox));
    const double vis_h = std::min(h - vis_top, Height() - std::max(0.0, oy));
    if (vis_w <= 0 || vis_h <= 0) return;
    // Converts the visible part from units back to pixels. Sizes round to the nearest pixel but
    // never below one, so a thin visible strip does not give an empty rectangle.
    const QRect source(static_cast<int>(vis_left / per_pixel),
                       static_cast<int>(vis_top / per_pixel),
                       std::max(1, static_cast<int>(vis_w / per_pixel + 0.5)),
                       std::max(1, static_cast<int>(vis_h / per_pixel + 0.5)));
    out.image = source == picture_.rect() ? picture_ : picture_.copy(source);
    out.x = left + std::max(0.0, ox);
    out.y = top + std::max(0.0, oy);
    out.width = vis_w;
    out.height = vis_h;
  }
  page.items.emplace_back(std::move(out));
}

// ---- TReportDBImage ----

TReportDBImage::~TReportDBImage() = default;

void TReportDBImage::SetDataSet(TDataSet* dataset) {
  if (dataset_ != nullptr) RemoveFreeNotification(dataset_);
  dataset_ = dataset;
  if (dataset_ != nullptr) FreeNotification(dataset_);
}

void TReportDBImage::Notification(TComponent* component, TOperation operation) {
  TReportImage::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataset_) dataset_ = nullptr;
}

void TReportDBImage::Prepare() {
  TField* field = DataFieldOf(dataset_, data_field_);
  if (field == nullptr || field->IsNull()) {
    // Clears the picture of the previous record, which would otherwise print again for a record
    // that has none.
    picture_ = QImage();
    return;
  }
  std::string bytes;
  dataset_->GetBlobFieldData(field, bytes);
  // The result can be ignored: bytes that are no picture leave picture_ null, and Print then adds
  // nothing.
  LoadFromData(bytes);
}

// ---- TReportRichText ----

TReportRichText::TReportRichText(TReportBand* band) : TReportItem(band) {}

TReportRichText::~TReportRichText() = default;

void TReportRichText::SetDataSet(TDataSet* dataset) {
  if (dataset_ != nullptr) RemoveFreeNotification(dataset_);
  dataset_ = dataset;
  if (dataset_ != nullptr) FreeNotification(dataset_);
}

void TReportRichText::Notification(TComponent* component, TOperation operation) {
  TReportItem::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataset_) dataset_ = nullptr;
}

const TReportFont& TReportRichText::EffectiveFont() const {
  return parent_font_ ? Band()->EffectiveFont() : font_;
}

// Detaches the item from the band's font as in TReportCustomText, but this class has no
// SetParentFont, so the detachment is permanent.
TReportFont& TReportRichText::Font() {
  if (parent_font_) {
    font_ = Band()->EffectiveFont();
    parent_font_ = false;
  }
  return font_;
}

void TReportRichText::Prepare() {
  std::string text = text_;
  // A dataset takes precedence over text_ altogether: a closed dataset or a null field prints
  // nothing and does not fall back to the fixed text.
  if (dataset_ != nullptr) {
    TField* field = DataFieldOf(dataset_, data_field_);
    text = field == nullptr || field->IsNull() ? std::string() : field->AsString();
  }
  // Cleared before the early return, so an empty text leaves no runs of the previous record and
  // Bottom falls back to the frame's height.
  runs_.clear();
  text_height_ = 0;
  if (text.empty()) return;
  runs_ =
      TextMeasure::LayoutRichText(ToQString(text), EffectiveFont(), 0, 0, Width(), text_height_);
  // A run that crosses the frame's lower edge is dropped whole, not clipped. In a frame 30 high a
  // run at 15 with height 15 stays and one at 30 goes; the 1e-6 absorbs floating-point rounding at
  // the edge.
  if (!auto_stretch_) {
    runs_.erase(std::remove_if(runs_.begin(), runs_.end(),
                               [&](const PageText& r) { return r.y + r.height > Height() + 1e-6; }),
                runs_.end());
  }
}

double TReportRichText::Bottom() const {
  return Top() + (auto_stretch_ ? std::max(Height(), text_height_) : Height());
}

void TReportRichText::Print(TReportPage& page, double x, double y, double /*band_height*/) {
  for (const PageText& run : runs_) {
    // Works on a copy because runs_ stays laid out at (0, 0). Shifting the originals would add the
    // offset again if the same preparation were printed twice.
    PageText t = run;
    t.x += x + Left();
    t.frame_left += x + Left();
    t.y += y + Top();
    page.items.emplace_back(std::move(t));
  }
}

}  // namespace kt7
