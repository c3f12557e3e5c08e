// Report bands: the horizontal strips a report is built of. Each band has a
// kind that decides when it prints (title, page header, column header,
// group header and footer, detail, sub-detail, summary, page footer, child),
// a height, and the printable items placed on it (report_items.h).
//
// A band is a component owned by its report; its items are owned by the
// band. BeforePrint runs each time the band is about to print and may skip
// it (PrintBand = false) or change it and its items (texts, fonts, heights,
// positions, Enabled); AfterPrint follows, told whether it printed. A
// disabled band neither prints nor runs its events.
//
// Group headers (TReportGroup) start a group whenever the values of their
// Expression fields change, and name the band that closes the group. A
// sub-detail (TReportSubDetail) prints once per record of its own dataset
// after each record of its master (the report's detail, or another
// sub-detail), between its optional header and footer bands.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/report/page_model.h"

namespace kt7 {

class TDataSet;
class TReport;
class TReportBand;
class TReportItem;
class TReportSubDetail;

// The component a dataset is (for free notification in units that see the
// dataset only by name).
TComponent* DataSetComponent(TDataSet* dataset);

enum class TBandType {
  rbTitle,         // first page, below the page header
  rbPageHeader,    // top of every page
  rbColumnHeader,  // every page, below the page header (and the title)
  rbDetail,        // once per record of the report's dataset
  rbPageFooter,    // bottom of every page
  rbSummary,       // once, after the last record
  rbGroupHeader,   // TReportGroup
  rbGroupFooter,   // named by a group as its footer
  rbSubDetail,     // TReportSubDetail
  rbChild,         // printed right after the band whose child it is
};

using TBandBeforePrintEvent = std::function<void(TReportBand* Sender, bool& PrintBand)>;
using TBandAfterPrintEvent = std::function<void(TReportBand* Sender, bool BandPrinted)>;

// Lines drawn around a band where it prints.
struct TReportFrame {
  bool DrawTop = false;
  bool DrawBottom = false;
  bool DrawLeft = false;
  bool DrawRight = false;
  double Width = 1;  // units
  TColor Color = 0x000000;
};

class TReportBand : public TComponent {
 public:
  // Owned by the report and listed in it, in the order made.
  TReportBand(TReport* report, TBandType type);
  ~TReportBand() override;
  std::string ClassName() const override { return "TReportBand"; }

  TReport* Report() const { return report_; }
  TBandType BandType() const { return type_; }

  // Height in units. Items that stretch (AutoStretch) make the printed
  // band taller; the value set here is the least height.
  double Height() const { return height_; }
  void SetHeight(double value) { height_ = value; }
  // Width of the band: the paper's width inside the margins.
  double Width() const;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }
  // Starts a new page before the band unless the page holds nothing but
  // its page header, title and column header yet.
  bool ForceNewPage() const { return force_new_page_; }
  void SetForceNewPage(bool value) { force_new_page_ = value; }
  // Prints the band at the bottom of the page's free space (just above the
  // page footer); what follows goes to the next page.
  bool AlignToBottom() const { return align_to_bottom_; }
  void SetAlignToBottom(bool value) { align_to_bottom_ = value; }
  TReportFrame& Frame() { return frame_; }
  const TReportFrame& Frame() const { return frame_; }

  // The band printed right after this one, when this one printed. The
  // child's kind must be rbChild.
  TReportBand* ChildBand() const { return child_; }
  void SetChildBand(TReportBand* child);
  TReportBand* ParentBand() const { return parent_; }

  // The items on the band, in the order made (the drawing order).
  const std::vector<TReportItem*>& Items() const { return items_; }

  // The default font of the band's items: the band's own when set, else
  // the report's.
  const TReportFont& EffectiveFont() const;
  // The band's own font (from the report's, on first use).
  TReportFont& Font();
  bool ParentFont() const { return parent_font_; }

  TBandBeforePrintEvent BeforePrint;
  TBandAfterPrintEvent AfterPrint;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TReportItem;
  void AddItem(TReportItem* item);
  void RemoveItem(TReportItem* item);

  TReport* report_;
  TBandType type_;
  double height_ = 20;
  bool enabled_ = true;
  bool force_new_page_ = false;
  bool align_to_bottom_ = false;
  TReportFrame frame_;
  TReportBand* child_ = nullptr;
  TReportBand* parent_ = nullptr;
  std::vector<TReportItem*> items_;
  TReportFont font_;
  bool parent_font_ = true;
};

// A group header: a group begins at the first record and at every record
// whose Expression values differ from the previous record's. The footer
// band prints after the group's last record, while the dataset still stands
// on that record, inner groups' footers first.
class TReportGroup : public TReportBand {
 public:
  explicit TReportGroup(TReport* report);
  std::string ClassName() const override { return "TReportGroup"; }

  // Field names of the master's dataset, separated by ";".
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& fields) { expression_ = fields; }
  // The band closing the group (kind rbGroupFooter), or nullptr.
  TReportBand* FooterBand() const { return footer_; }
  void SetFooterBand(TReportBand* band);
  // The data loop the group belongs to: nullptr for the report's own
  // records, or a sub-detail. Groups of one loop nest in the order made.
  TReportSubDetail* Master() const { return master_; }
  void SetMaster(TReportSubDetail* master);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string expression_;
  TReportBand* footer_ = nullptr;
  TReportSubDetail* master_ = nullptr;
};

// A sub-detail: after each record of its master, its dataset is read from
// the first record to the end and the band prints once per record. The
// header band prints before the first record and the footer band after the
// last; with PrintIfEmpty off neither prints when the dataset has no
// records. A detail dataset that follows its master through a data source
// is positioned by the time the sub-detail starts; so is a range set in the
// master band's AfterPrint.
class TReportSubDetail : public TReportBand {
 public:
  explicit TReportSubDetail(TReport* report);
  std::string ClassName() const override { return "TReportSubDetail"; }

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  TReportBand* HeaderBand() const { return header_; }
  void SetHeaderBand(TReportBand* band);
  TReportBand* FooterBand() const { return footer_; }
  void SetFooterBand(TReportBand* band);
  bool PrintIfEmpty() const { return print_if_empty_; }
  void SetPrintIfEmpty(bool value) { print_if_empty_ = value; }
  // nullptr: runs after each record of the report's dataset; else after
  // each record of that sub-detail.
  TReportSubDetail* Master() const { return master_; }
  void SetMaster(TReportSubDetail* master);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TDataSet* dataset_ = nullptr;
  TReportBand* header_ = nullptr;
  TReportBand* footer_ = nullptr;
  bool print_if_empty_ = true;
  TReportSubDetail* master_ = nullptr;
};

}  // namespace kt7
