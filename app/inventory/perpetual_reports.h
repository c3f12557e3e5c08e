// The six perpetual inventory reports: how each item's stock moved in one
// chosen ledger period (perpetual.h). Two summaries print one line per item
// with its opening, receipts, adjustments, sales and closing; four detail
// reports print per item, or per item and warehouse, the opening balance
// and then every history row of the period with the balance after it.
//
// Threads: the main thread only.
#pragma once

#include "app/inventory/inventory_report_base.h"
#include "app/inventory/perpetual.h"
#include "engine/components/movari_table.h"

namespace kt7 {

class TrptPerpetual : public TrptInventoryReport {
 public:
  TrptPerpetual(TComponent* owner, TInvReport kind);

  // Set by the report window before the query opens.
  int ReportPeriod = 1;
  int ReportYear = 2000;
  int ReportWarehouseID = 0;  // 0: every warehouse

  // The history: scanned (summaries) or printed in the period's lines.
  TMOVARITable* tblIHist;
  // The detail reports' second history table, for the opening balance.
  TMOVARITable* tblIHist1 = nullptr;

 private:
  bool Summary() const { return IsPerpetualSummary(Kind()); }
  void MasterBeforePrint();
  void HistoryBeforePrint(bool& print);

  TPerpetualSummary summary_;  // summaries: the line being printed
  double opening_ = 0;         // detail reports
  double running_ = 0;
  double balance_ = 0;              // after the history line being printed
  bool item_line_printed_ = false;  // by-warehouse members
};

class TrptPerpetualByItem : public TrptPerpetual {
 public:
  explicit TrptPerpetualByItem(TComponent* owner)
      : TrptPerpetual(owner, TInvReport::kPerpetualByItem) {}
  std::string ClassName() const override { return "TrptPerpetualByItem"; }
};

class TrptPerpetualByItemWhse : public TrptPerpetual {
 public:
  explicit TrptPerpetualByItemWhse(TComponent* owner)
      : TrptPerpetual(owner, TInvReport::kPerpetualByItemWhse) {}
  std::string ClassName() const override { return "TrptPerpetualByItemWhse"; }
};

class TrptPerpetualByTypeItem : public TrptPerpetual {
 public:
  explicit TrptPerpetualByTypeItem(TComponent* owner)
      : TrptPerpetual(owner, TInvReport::kPerpetualByTypeItem) {}
  std::string ClassName() const override { return "TrptPerpetualByTypeItem"; }
};

class TrptPerpetualByTypeItemWhse : public TrptPerpetual {
 public:
  explicit TrptPerpetualByTypeItemWhse(TComponent* owner)
      : TrptPerpetual(owner, TInvReport::kPerpetualByTypeItemWhse) {}
  std::string ClassName() const override { return "TrptPerpetualByTypeItemWhse"; }
};

class TrptPerpetualSummaryByItem : public TrptPerpetual {
 public:
  explicit TrptPerpetualSummaryByItem(TComponent* owner)
      : TrptPerpetual(owner, TInvReport::kPerpetualSummaryByItem) {}
  std::string ClassName() const override { return "TrptPerpetualSummaryByItem"; }
};

class TrptPerpetualSummaryByTypeItem : public TrptPerpetual {
 public:
  explicit TrptPerpetualSummaryByTypeItem(TComponent* owner)
      : TrptPerpetual(owner, TInvReport::kPerpetualSummaryByTypeItem) {}
  std::string ClassName() const override { return "TrptPerpetualSummaryByTypeItem"; }
};

}  // namespace kt7
