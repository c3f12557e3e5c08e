// The printed receivable invoice (TrptARInvoice) and the printing run's
// dialog (TfrmARInvoicesPrint, "Print AR Invoices"): the invoices of the
// run's query printed one after another, each with its lines, totals and
// terms; then, after the user confirms they came out, marked printed.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/receivables/ar_invoice_print.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/core/variant.h"
#include "platform/data/data_source.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kARInvoicesPrintWindow[] = "frmARInvoicesPrint";

// The company settings and texts the printed invoice takes from the
// company row.
struct TInvoiceCompany {
  std::string Name, Address, Phone, TaxNo, Message;
  int Style = 0;
  int Copies = 1;
};
TInvoiceCompany ReadInvoiceCompany();

// The locale's country decides the "Tax Invoice" title; tests replace it.
extern std::function<std::string()> InvoiceLocaleCountry;

class TrptARInvoice : public TReport {
 public:
  TrptARInvoice(TComponent* owner, TMOVARIQuery* invoices, const TInvoiceCompany& company);
  ~TrptARInvoice() override;
  std::string ClassName() const override { return "TrptARInvoice"; }

  TDataSource* dsARInv;
  TMOVARITable* tblARInvDet;
  TReportBand* Header;
  TReportBand* Master;
  TReportSubDetail* Detail;
  TReportBand* Footer;
  TReportBand* FooterChild;
  TReportBand* PageFooter;
  TReportLabel* lblInvoice;
  TReportLabel* lblHInvoice;

 private:
  struct THeading;
  void BuildHeading(TReportBand* band, THeading& heading, bool page_header);
  void FillHeading(THeading& heading);

  TMOVARIQuery* q_;
  TInvoiceCompany company_;
  std::vector<std::unique_ptr<THeading>> headings_;
  int page_ = 0;
  int lines_ = 0;
  Variant last_job_;
};

class TfrmARInvoicesPrint : public TForm {
 public:
  explicit TfrmARInvoicesPrint(TComponent* owner);
  std::string ClassName() const override { return "TfrmARInvoicesPrint"; }

  TLabel* lblRecordCount;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;
  TMOVARIQuery* qryARInv;

  // Line 14 of the query (index 13): which invoices the run prints.
  void SetWhereLine(const std::string& line);
  int Count() const { return count_; }
  void FormShow(TObject* Sender);
  void btnOKClick(TObject* Sender);

 private:
  void OpenQuery();
  int count_ = 0;
};

}  // namespace kt7
