// Bands: their properties, their items and their links to other bands.
//
// Relies on TReport for the paper and the default font. Links between
// bands (child, group footer, sub-detail header and footer, masters) are
// cleared through free notification, so that freeing one band never leaves
// another pointing at it. Nothing here lays anything out.
#include "platform/report/report_band.h"

#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/report/report.h"
#include "platform/report/report_items.h"

namespace kt7 {

// The conversion to the base class needs the full TDataSet type, which this file includes; callers
// such as TReport know only its name. A null dataset gives a null component.
TComponent* DataSetComponent(TDataSet* dataset) {
  return dataset;
}

// The report must not be null: it becomes the owner and is used at once to list the band.
TReportBand::TReportBand(TReport* report, TBandType type)
    : TComponent(report), report_(report), type_(type) {
  report_->AddBand(this);
}

TReportBand::~TReportBand() {
  Destroying();
  while (!items_.empty()) delete items_.back();
  // parent_ has no free notification behind it, so the link is undone here from both ends; the
  // checks leave alone a band that has since been linked elsewhere.
  if (parent_ != nullptr && parent_->child_ == this) parent_->child_ = nullptr;
  if (child_ != nullptr && child_->parent_ == this) child_->parent_ = nullptr;
  // TReport's destructor deletes the last band until its list is empty, so it relies on this
  // removal to move on and finish.
  report_->RemoveBand(this);
}

// Worked out on each call, so changes to the page set-up show at once. Upright Letter with
// half-inch margins gives 8.5 - 0.5 - 0.5 = 7.5 inches, or 720 units.
double TReportBand::Width() const {
  const TPageSetup& page = report_->Page;
  return page.PageWidth() - page.LeftMargin - page.RightMargin;
}

void TReportBand::SetChildBand(TReportBand* child) {
  if (child_ != nullptr) {
    child_->parent_ = nullptr;
    RemoveFreeNotification(child_);
  }
  child_ = child;
  if (child_ != nullptr) {
    // A child has one parent at most: if A holds C and B takes it, A's child becomes null. Passing
    // nullptr only detaches the present child.
    if (child_->parent_ != nullptr && child_->parent_ != this) child_->parent_->child_ = nullptr;
    child_->parent_ = this;
    FreeNotification(child_);
  }
}

const TReportFont& TReportBand::EffectiveFont() const {
  return parent_font_ ? report_->Font : font_;
}

// The first call copies the report's font and cuts the tie, even if the caller only reads; later
// changes to the report's font no longer reach this band. Use EffectiveFont to look without that
// effect.
TReportFont& TReportBand::Font() {
  if (parent_font_) {
    font_ = report_->Font;
    parent_font_ = false;
  }
  return font_;
}

void TReportBand::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == child_) child_ = nullptr;
}

void TReportBand::AddItem(TReportItem* item) {
  items_.push_back(item);
}

void TReportBand::RemoveItem(TReportItem* item) {
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

TReportGroup::TReportGroup(TReport* report) : TReportBand(report, TBandType::rbGroupHeader) {}

void TReportGroup::SetFooterBand(TReportBand* band) {
  if (footer_ != nullptr) RemoveFreeNotification(footer_);
  footer_ = band;
  if (footer_ != nullptr) FreeNotification(footer_);
}

void TReportGroup::SetMaster(TReportSubDetail* master) {
  if (master_ != nullptr) RemoveFreeNotification(master_);
  master_ = master;
  if (master_ != nullptr) FreeNotification(master_);
}

void TReportGroup::Notification(TComponent* component, TOperation operation) {
  TReportBand::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // Tested separately from the master, as are the links in TReportSubDetail, where one band may be
  // both header and footer and both pointers must then be cleared.
  if (component == footer_) footer_ = nullptr;
  if (component == master_) master_ = nullptr;
}

TReportSubDetail::TReportSubDetail(TReport* report) : TReportBand(report, TBandType::rbSubDetail) {}

void TReportSubDetail::SetDataSet(TDataSet* dataset) {
  if (dataset_ != nullptr) RemoveFreeNotification(dataset_);
  dataset_ = dataset;
  if (dataset_ != nullptr) FreeNotification(dataset_);
}

void TReportSubDetail::SetHeaderBand(TReportBand* band) {
  if (header_ != nullptr) RemoveFreeNotification(header_);
  header_ = band;
  if (header_ != nullptr) FreeNotification(header_);
}

void TReportSubDetail::SetFooterBand(TReportBand* band) {
  if (footer_ != nullptr) RemoveFreeNotification(footer_);
  footer_ = band;
  if (footer_ != nullptr) FreeNotification(footer_);
}

void TReportSubDetail::SetMaster(TReportSubDetail* master) {
  if (master_ != nullptr) RemoveFreeNotification(master_);
  master_ = master;
  if (master_ != nullptr) FreeNotification(master_);
}

void TReportSubDetail::Notification(TComponent* component, TOperation operation) {
  TReportBand::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == dataset_) dataset_ = nullptr;
  if (component == header_) header_ = nullptr;
  if (component == footer_) footer_ = nullptr;
  if (component == master_) master_ = nullptr;
}

}  // namespace kt7
