// Printable items: what a band holds. Every item has a frame (Left, Top,
// Width, Height in units from the band's top-left corner) and prints only
// while Enabled.
//
//   TReportLabel     a fixed caption
//   TReportDBText    a field of a dataset, as its display text or by a Mask
//   TReportExpr      a calculated text: SUM/COUNT/MIN/MAX/AVERAGE of a
//                    field over the records of its master, a field, or a
//                    value computed by OnEvaluate; with a Mask
//   TReportSysData   page number, page count, "n of m", date, time, date
//                    and time of printing, report title, record number
//   TReportShape     rectangle, ellipse, rounded rectangle, horizontal or
//                    vertical line, top and bottom or left and right lines
//   TReportImage     a picture; TReportDBImage the picture of a BLOB field
//   TReportRichText  formatted text (Qt's HTML form) or a field holding it
//
// Texts (the first four and rich text) print in the item's font, by
// default the band's. AutoSize (the default) lets a text overrun its frame,
// aligned on the frame's left edge, right edge or middle; without AutoSize
// a left-aligned name or caption is cut to whole characters that fit the
// frame's width. WordWrap breaks lines at blanks to the frame's width when
// the text is not AutoSize or when it stretches. A text never loses a line:
// more lines than its frame's height holds make the frame, and its band, as
// tall as they need. AutoStretch wraps the text, AutoSize or not, and
// makes its band as tall as the text needs. OnPrint may change the text
// just before it prints.
//
// Aggregates (TReportExpr) add each record of their master loop as the
// record is reached, whether or not the detail band prints it; they restart
// with each rendering, and after each time their band prints when
// ResetAfterPrint is set. Reset() restarts one by hand.
//
// Threads: the main thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/currency.h"
#include "platform/core/variant.h"
#include "platform/report/page_model.h"

namespace kt7 {

class TDataSet;
class TReport;
class TReportBand;
class TReportSubDetail;

using TReportPrintEvent = std::function<void(TObject* Sender, std::string& Value)>;

class TReportItem : public TComponent {
 public:
  // Owned by the band and placed on it.
  explicit TReportItem(TReportBand* band);
  ~TReportItem() override;
  std::string ClassName() const override { return "TReportItem"; }

  TReportBand* Band() const { return band_; }
  TReport* Report() const;

  double Left() const { return left_; }
  double Top() const { return top_; }
  double Width() const { return width_; }
  double Height() const { return height_; }
  void SetLeft(double value) { left_ = value; }
  void SetTop(double value) { top_ = value; }
  void SetWidth(double value) { width_ = value; }
  void SetHeight(double value) { height_ = value; }
  void SetBounds(double left, double top, double width, double height);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }

  // ---- used by the layout while the band prints ----
  // Works out what the item will print (texts are read here, once).
  virtual void Prepare() {}
  // The lowest point the prepared item reaches below the band's top; more
  // than Top() + Height() only for an item that stretches.
  virtual double Bottom() const { return top_ + height_; }
  // Adds the prepared item to the page, the band's top-left corner at
  // (x, y) and the band printed `band_height` high.
  virtual void Print(TReportPage& page, double x, double y, double band_height) = 0;
  // After the band printed (aggregates reset here).
  virtual void AfterBandPrinted() {}

 private:
  TReportBand* band_;
  double left_ = 0, top_ = 0, width_ = 65, height_ = 17;
  bool enabled_ = true;
};

// The common part of items that print text.
class TReportCustomText : public TReportItem {
 public:
  explicit TReportCustomText(TReportBand* band);
  std::string ClassName() const override { return "TReportCustomText"; }

  TReportAlignment Alignment() const { return alignment_; }
  void SetAlignment(TReportAlignment value) { alignment_ = value; }
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value) { auto_size_ = value; }
  bool AutoStretch() const { return auto_stretch_; }
  void SetAutoStretch(bool value) { auto_stretch_ = value; }
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value) { word_wrap_ = value; }

  // The item's font: its own once Font() was used or SetFont called, else
  // the band's.
  const TReportFont& EffectiveFont() const;
  TReportFont& Font();
  void SetFont(const TReportFont& font);
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool value) { parent_font_ = value; }

  // The text the item prints now, before OnPrint.
  virtual std::string GetText() = 0;
  // The lines of the last preparation.
  const std::vector<std::string>& PreparedLines() const { return lines_; }

  TReportPrintEvent OnPrint;

  void Prepare() override;
  double Bottom() const override;
  void Print(TReportPage& page, double x, double y, double band_height) override;

 private:
  TReportAlignment alignment_ = TReportAlignment::taLeftJustify;
  bool auto_size_ = true;
  bool auto_stretch_ = false;
  bool word_wrap_ = true;
  TReportFont font_;
  bool parent_font_ = true;
  std::vector<std::string> lines_;
  std::vector<std::string> cut_from_;  // per line: the whole line when cut, else empty
  double line_spacing_ = 0;
  double line_height_ = 0;
  double ascent_ = 0;
  bool page_count_ = false;
};

class TReportLabel : public TReportCustomText {
 public:
  explicit TReportLabel(TReportBand* band) : TReportCustomText(band) {}
  std::string ClassName() const override { return "TReportLabel"; }
  // "\r\n", "\n" or "\r" in a caption start new lines.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption) { caption_ = caption; }
  std::string GetText() override { return caption_; }

 private:
  std::string caption_;
};

// A field's value: the field's display text (its DisplayFormat and
// OnGetText apply), a memo's whole text, or, with a Mask, the value
// formatted by it (numbers with FormatFloat/FormatCurr masks, dates and
// times with FormatDateTime masks). A null value prints nothing.
class TReportDBText : public TReportCustomText {
 public:
  explicit TReportDBText(TReportBand* band) : TReportCustomText(band) {}
  ~TReportDBText() override;
  std::string ClassName() const override { return "TReportDBText"; }
  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  const std::string& DataField() const { return data_field_; }
  void SetDataField(const std::string& name) { data_field_ = name; }
  const std::string& Mask() const { return mask_; }
  void SetMask(const std::string& mask) { mask_ = mask; }
  std::string GetText() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TDataSet* dataset_ = nullptr;
  std::string data_field_;
  std::string mask_;
};

enum class TReportAggregate { None, Sum, Count, Min, Max, Average };

// A calculated text. Expression is one of "SUM(f)", "COUNT", "COUNT(f)",
// "MIN(f)", "MAX(f)", "AVERAGE(f)" (names in any case), or a field name f
// alone; fields are those of DataSet, by default the dataset of the
// item's master loop. Without an Expression, OnEvaluate gives the value.
// Sums of currency and BCD fields are exact; COUNT(f) and the others skip
// null values. An aggregate over no values prints as 0 (COUNT, SUM) or
// nothing (MIN, MAX, AVERAGE).
class TReportExpr : public TReportCustomText {
 public:
  explicit TReportExpr(TReportBand* band) : TReportCustomText(band) {}
  ~TReportExpr() override;
  std::string ClassName() const override { return "TReportExpr"; }

  const std::string& Expression() const { return expression_; }
  // Raises Exception "Invalid report expression '<text>'" for another form.
  void SetExpression(const std::string& expression);
  const std::string& Mask() const { return mask_; }
  void SetMask(const std::string& mask) { mask_ = mask; }
  bool ResetAfterPrint() const { return reset_after_print_; }
  void SetResetAfterPrint(bool value) { reset_after_print_ = value; }
  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  // The loop whose records an aggregate adds: nullptr for the loop of the
  // band the item is on, or a sub-detail.
  TReportSubDetail* Master() const { return master_; }
  void SetMaster(TReportSubDetail* master);
  std::function<Variant()> OnEvaluate;

  TReportAggregate Aggregate() const { return aggregate_; }
  const std::string& FieldName() const { return field_; }

  // The current value (an aggregate's so far).
  Variant Value();
  // Starts an aggregate again.
  void Reset();
  // The layout names the dataset of the item's master loop before each
  // rendering; fields are read there unless the item names its own.
  void BindLoop(TDataSet* loop_dataset) { loop_dataset_ = loop_dataset; }
  // Adds the current record (aggregates only).
  void Accumulate();

  std::string GetText() override;
  void AfterBandPrinted() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string expression_;
  std::string mask_;
  bool reset_after_print_ = false;
  TDataSet* dataset_ = nullptr;
  TDataSet* loop_dataset_ = nullptr;
  TReportSubDetail* master_ = nullptr;
  TReportAggregate aggregate_ = TReportAggregate::None;
  std::string field_;
  // Running state of an aggregate.
  int64_t count_ = 0;
  bool exact_ = false;  // currency or BCD sum
  Currency sum_currency_;
  double sum_ = 0;
  Variant extreme_;
};

enum class TReportSysDataType {
  PageNumber,  // "3"
  PageCount,   // "7"
  PageOf,      // "3 of 7"
  Date,        // short date of the moment the rendering began
  Time,        // long time
  DateTime,    // short date and long time
  ReportTitle,
  RecordNumber,  // number of the current record of the report's dataset
};

class TReportSysData : public TReportCustomText {
 public:
  explicit TReportSysData(TReportBand* band) : TReportCustomText(band) {}
  std::string ClassName() const override { return "TReportSysData"; }
  TReportSysDataType Data() const { return data_; }
  void SetData(TReportSysDataType value) { data_ = value; }
  // Printed before the value ("Page ", "Printed at ").
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  std::string GetText() override;

 private:
  TReportSysDataType data_ = TReportSysDataType::PageNumber;
  std::string text_;
};

enum class TReportShapeType {
  Rectangle,
  Circle,  // an ellipse filling the frame
  RoundRect,
  HorizontalLine,  // across the frame's middle
  VerticalLine,    // down the frame's middle
  TopAndBottom,    // the frame's top and bottom edges
  RightAndLeft,    // the frame's left and right edges
};

class TReportShape : public TReportItem {
 public:
  explicit TReportShape(TReportBand* band) : TReportItem(band) {}
  std::string ClassName() const override { return "TReportShape"; }
  TReportShapeType Shape() const { return shape_; }
  void SetShape(TReportShapeType value) { shape_ = value; }
  double PenWidth() const { return pen_width_; }
  void SetPenWidth(double value) { pen_width_ = value; }
  TColor PenColor() const { return pen_color_; }
  void SetPenColor(TColor value) { pen_color_ = value; }
  // Filled with BrushColor when set; clear otherwise.
  bool Filled() const { return filled_; }
  void SetFilled(bool value) { filled_ = value; }
  TColor BrushColor() const { return brush_color_; }
  void SetBrushColor(TColor value) { brush_color_ = value; }
  void Print(TReportPage& page, double x, double y, double band_height) override;

 private:
  TReportShapeType shape_ = TReportShapeType::Rectangle;
  double pen_width_ = 1;
  TColor pen_color_ = 0x000000;
  bool filled_ = false;
  TColor brush_color_ = 0xFFFFFF;
};

// A picture in the frame: Stretch fills the frame (KeepAspect keeps the
// picture's proportions inside it), else it prints at its own size (at 96
// pixels per inch unless the picture records its resolution), clipped to
// the frame, centred when Center is set. A null picture prints nothing.
class TReportImage : public TReportItem {
 public:
  explicit TReportImage(TReportBand* band) : TReportItem(band) {}
  std::string ClassName() const override { return "TReportImage"; }
  const QImage& Picture() const { return picture_; }
  void SetPicture(const QImage& picture) { picture_ = picture; }
  // Reads a picture file's bytes (BMP, PNG, JPEG); false when they are none.
  bool LoadFromData(const std::string& bytes);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value) { stretch_ = value; }
  bool KeepAspect() const { return keep_aspect_; }
  void SetKeepAspect(bool value) { keep_aspect_ = value; }
  bool Center() const { return center_; }
  void SetCenter(bool value) { center_ = value; }
  void Print(TReportPage& page, double x, double y, double band_height) override;

 protected:
  QImage picture_;

 private:
  bool stretch_ = false;
  bool keep_aspect_ = false;
  bool center_ = false;
};

// The picture held in a graphic BLOB field (a company logo).
class TReportDBImage : public TReportImage {
 public:
  explicit TReportDBImage(TReportBand* band) : TReportImage(band) {}
  ~TReportDBImage() override;
  std::string ClassName() const override { return "TReportDBImage"; }
  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  const std::string& DataField() const { return data_field_; }
  void SetDataField(const std::string& name) { data_field_ = name; }
  void Prepare() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TDataSet* dataset_ = nullptr;
  std::string data_field_;
};

// Formatted text laid out to the frame's width: the Text, or the value of
// DataField when a dataset is set. With AutoStretch the band grows to the
// text's height; otherwise lines below the frame are not printed.
class TReportRichText : public TReportItem {
 public:
  explicit TReportRichText(TReportBand* band);
  ~TReportRichText() override;
  std::string ClassName() const override { return "TReportRichText"; }
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  const std::string& DataField() const { return data_field_; }
  void SetDataField(const std::string& name) { data_field_ = name; }
  bool AutoStretch() const { return auto_stretch_; }
  void SetAutoStretch(bool value) { auto_stretch_ = value; }
  // The font of text that names none: the band's unless set.
  TReportFont& Font();
  const TReportFont& EffectiveFont() const;

  void Prepare() override;
  double Bottom() const override;
  void Print(TReportPage& page, double x, double y, double band_height) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string text_;
  TDataSet* dataset_ = nullptr;
  std::string data_field_;
  bool auto_stretch_ = false;
  TReportFont font_;
  bool parent_font_ = true;
  std::vector<PageText> runs_;  // laid out at (0, 0)
  double text_height_ = 0;
};

}  // namespace kt7
