// The voucher reports (see jv_reports.h). Relies on the report layer for
// bands and pages, on the query component for the joins, and on the ledger
// rows for the voucher's totals.
#include "app/common_ui/jv_reports.h"

#include "app/common/company_names.h"
#include "app/common/ledger_rows.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_reports.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/report/report_band.h"

namespace kt7 {
namespace {

// The part after the semicolon is for negative amounts, shown in parentheses: 1234.5 prints as
// 1,234.50 and -1234.5 as (1,234.50). A third decimal appears only when it is needed.
constexpr char kDocumentMask[] = "#,###,##0.00#;(#,###,##0.00#)";

// Period 3 of 2024 gives "3/2024".
std::string PeriodText(TDataSet* d) {
  return std::to_string(d->FieldByName("GLPeriod")->AsInteger()) + "/" +
         std::to_string(d->FieldByName("GLYear")->AsInteger());
}

std::string SourceText(TDataSet* d) {
  return d->FieldByName("Source")->AsString() + " " + d->FieldByName("TransType")->AsString();
}

TReportLabel* AddLabel(TReportBand* band, const std::string& caption, double left, double top,
                       double width, bool bold = false) {
  auto* label = new TReportLabel(band);
  label->SetCaption(caption);
  label->Font().Bold = bold;
  label->SetBounds(left, top, width, 17);
  return label;
}

TReportDBText* AddField(TReportBand* band, TDataSet* data, const char* field, double left,
                        double top, double width) {
  auto* item = new TReportDBText(band);
  item->SetDataSet(data);
  item->SetDataField(field);
  // Fixed size and no wrapping keep a long value inside its own column and the band at its set
  // height. The item is returned so that callers can add an OnPrint or an alignment.
  item->SetAutoSize(false);
  item->SetWordWrap(false);
  item->SetBounds(left, top, width, 17);
  return item;
}

}  // namespace

// Finds the last subaccount in use and writes each position up to it, with "- " for an empty one,
// so a later subaccount still shows which list it is from. Account "1000" with only subaccount 2
// set to "20" gives "1000- -20". Empty positions after the last one are left out, so an account
// without subaccounts prints as it is.
std::string GLAccountWithSubs(const std::string& account, const std::string subs[3]) {
  int last = -1;
  for (int i = 0; i < 3; ++i)
    if (!subs[i].empty()) last = i;
  std::string text = account;
  for (int i = 0; i <= last; ++i) text += subs[i].empty() ? "- " : "-" + subs[i];
  return text;
}

// Unlike GLAccountWithSubs, this skips empty names without a mark, so the result does not tell
// which list a name is from.
std::string AccountNameWithSubs(const std::string& name, const std::string sub_names[3]) {
  std::string text = name;
  for (int i = 0; i < 3; ++i)
    if (!sub_names[i].empty()) text += " - " + sub_names[i];
  return text;
}

// `filter` and `order` are SQL text without their keywords: "Posted = TRUE" becomes "WHERE Posted
// = TRUE". When one is empty, its clause is an empty string.
TrptJVs::TrptJVs(TComponent* owner, const std::string& filter, const std::string& order)
    : TrptSetupList(owner, "Journal Vouchers",
                    {"SELECT * FROM JV", filter.empty() ? "" : "WHERE " + filter,
                     order.empty() ? "" : "ORDER BY " + order},
                    {{"Period", "GLPeriod", 60},
                     {"JV no.", "JVNumber", 55},
                     {"Source", "Source", 50},
                     {"Type", "TransType", 40},
                     {"Date", "TransDate", 70},
                     {"Description", "TransDescription", 230},
                     {"Amount", "JVAmount", 90},
                     {"Posted", "Posted", 50}}) {
  // DetailItem takes the column's heading, not its field name, so these names must match the
  // headings in the list above. Each handler replaces the text about to be printed.
  DetailItem("Period")->OnPrint = [this](TObject*, std::string& v) { v = PeriodText(Query()); };
  DetailItem("Date")->OnPrint = [this](TObject*, std::string& v) {
    v = FormatDateTime("dd mmm yy", Query()->FieldByName("TransDate")->AsDateTime());
  };
  DetailItem("Amount")->SetAlignment(TReportAlignment::taRightJustify);
  DetailItem("Amount")->OnPrint = [this](TObject*, std::string& v) {
    v = FormatCurr(kDocumentMask, Query()->FieldByName("JVAmount")->AsCurrency());
  };
  DetailItem("Posted")->OnPrint = [this](TObject*, std::string& v) {
    v = Query()->FieldByName("Posted")->AsBoolean() ? "Yes" : "No";
  };
}

// Builds the bands, opens the query and adds up the totals, all in the constructor, so the report
// is ready to print once it is made. The handlers set here run later, while printing, and read the
// query's current row.
TrptJV::TrptJV(TComponent* owner, int32_t jvid) : TReport(owner) {
  // Without a main window the A4 setting counts as off.
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  qryJV = new TMOVARIQuery(this);
  qryJV->SetSessionName(kCompanySessionName);
  qryJV->SetDatabaseName(kCompanyDatabaseName);
  // The inner join means that a voucher without lines gives no rows at all, not even its heading
  // data. The outer joins keep a line whose account or subaccount is empty or not on file; its
  // names are then null.
  qryJV->SQL().SetText(
      "SELECT JV.JVID, JV.GLYear, JV.Source, JV.TransType, JV.GLPeriod, JV.JVNumber, "
      "JV.TransDate, JV.TransDescription, JV.Posted, JV.AutoReverse,\n"
      "JVDet.Seq, JVDet.GLAmount,\n"
      "A.GLAccount, A.AccountName,\n"
      "S1.SubAccount AS SubAccount1, S1.SubAccountName AS SubAccount1Name,\n"
      "S2.SubAccount AS SubAccount2, S2.SubAccountName AS SubAccount2Name,\n"
      "S3.SubAccount AS SubAccount3, S3.SubAccountName AS SubAccount3Name\n"
      "FROM JV\n"
      "INNER JOIN JVDet ON JVDet.JVID = JV.JVID\n"
      "LEFT OUTER JOIN GLAccnt A ON A.GLAccountID = JVDet.GLAccountID\n"
      "LEFT OUTER JOIN GLAcSub1 S1 ON S1.SubAccountID = JVDet.SubAccount1ID\n"
      "LEFT OUTER JOIN GLAcSub2 S2 ON S2.SubAccountID = JVDet.SubAccount2ID\n"
      "LEFT OUTER JOIN GLAcSub3 S3 ON S3.SubAccountID = JVDet.SubAccount3ID \n"
      // The identifier goes in as a number the program formats: a parameter
      // here is not yet typed by the statement's preparation across joins.
      "WHERE JV.JVID = " +
      std::to_string(jvid) +
      "\n"
      "ORDER BY JVDet.Seq\n");
  SetDataSet(qryJV);
  TMOVARIQuery* q = qryJV;

  auto* title = new TReportBand(this, TBandType::rbTitle);
  title->SetHeight(100);
  auto* caption = new TReportSysData(title);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 4, 300, 24);
  AddLabel(title, "Date:", 0, 34, 80, true);
  // The handlers copy the pointer `q`, not a reference to it, because they run after this
  // constructor has returned.
  AddField(title, q, "TransDate", 85, 34, 120)->OnPrint = [q](TObject*, std::string& v) {
    v = FormatDateTime("dd mmm yy", q->FieldByName("TransDate")->AsDateTime());
  };
  AddLabel(title, "Source:", 220, 34, 60, true);
  AddField(title, q, "Source", 285, 34, 80)->OnPrint = [q](TObject*, std::string& v) {
    v = SourceText(q);
  };
  AddLabel(title, "Description:", 0, 54, 80, true);
  AddField(title, q, "TransDescription", 85, 54, 400);
  AddLabel(title, "Period:", 0, 74, 80, true);
  AddField(title, q, "GLPeriod", 85, 74, 80)->OnPrint = [q](TObject*, std::string& v) {
    v = PeriodText(q);
  };
  TReportLabel* reverse = AddLabel(title, "Auto-Reverse", 220, 74, 120, true);
  title->BeforePrint = [q, reverse](TReportBand*, bool&) {
    // Shows the label only for a voucher marked AutoReverse. The Active and Eof tests come first
    // so that the field is not read when there is no row.
    reverse->SetEnabled(q->Active() && !q->Eof() && q->FieldByName("AutoReverse")->AsBoolean());
  };

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(22);
  header->Frame().DrawBottom = true;
  AddLabel(header, "Account no.", 0, 2, 110, true);
  AddLabel(header, "Name", 115, 2, 300, true);
  AddLabel(header, "Debit", 420, 2, 90, true);
  AddLabel(header, "Credit", 515, 2, 90, true);

  auto* group = new TReportGroup(this);
  // The query selects a single JVID, so the whole voucher is one group and its footer, with the
  // totals, comes once after the last line.
  group->SetExpression("JVID");
  group->SetHeight(0);
  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(18);
  // The item is bound to GLAccount, but the handler replaces its text with the account and its
  // subaccounts. The name column does the same.
  AddField(detail, q, "GLAccount", 0, 0, 110)->OnPrint = [q](TObject*, std::string& v) {
    const std::string subs[3] = {q->FieldByName("SubAccount1")->AsString(),
                                 q->FieldByName("SubAccount2")->AsString(),
                                 q->FieldByName("SubAccount3")->AsString()};
    v = GLAccountWithSubs(q->FieldByName("GLAccount")->AsString(), subs);
  };
  AddField(detail, q, "AccountName", 115, 0, 300)->OnPrint = [q](TObject*, std::string& v) {
    const std::string names[3] = {q->FieldByName("SubAccount1Name")->AsString(),
                                  q->FieldByName("SubAccount2Name")->AsString(),
                                  q->FieldByName("SubAccount3Name")->AsString()};
    v = AccountNameWithSubs(q->FieldByName("AccountName")->AsString(), names);
  };
  // The debit and credit columns are bound to the same signed amount, and its sign decides which
  // one shows it. 250 prints as 250.00 under Debit, -250 as 250.00 under Credit, and the other
  // column stays blank. Zero counts as a credit and prints 0.00 there.
  TReportDBText* debit = AddField(detail, q, "GLAmount", 420, 0, 90);
  debit->SetAlignment(TReportAlignment::taRightJustify);
  debit->OnPrint = [q](TObject*, std::string& v) {
    const Currency a = q->FieldByName("GLAmount")->AsCurrency();
    v = a.value > 0 ? FormatCurr(kDocumentMask, a) : "";
  };
  TReportDBText* credit = AddField(detail, q, "GLAmount", 515, 0, 90);
  credit->SetAlignment(TReportAlignment::taRightJustify);
  credit->OnPrint = [q](TObject*, std::string& v) {
    const Currency a = q->FieldByName("GLAmount")->AsCurrency();
    v = a.value <= 0 ? FormatCurr(kDocumentMask, -a) : "";
  };

  auto* footer = new TReportBand(this, TBandType::rbGroupFooter);
  footer->SetHeight(22);
  footer->Frame().DrawTop = true;
  group->SetFooterBand(footer);
  AddLabel(footer, "Totals:", 115, 3, 80, true);
  auto add_total = [&](double left, bool debits) {
    auto* total = new TReportExpr(footer);
    total->SetAlignment(TReportAlignment::taRightJustify);
    total->SetAutoSize(false);
    total->SetBounds(left, 3, 90, 17);
    // `debits` is copied because the handler outlives the call to `add_total`. The totals are read
    // through `this` at print time, so it does not matter that they are added up only further
    // down.
    total->OnEvaluate = [this, debits] {
      // `credits_` holds a sum of negative amounts, so the sign is turned for printing.
      return Variant(FormatCurr(kDocumentMask, debits ? debits_ : -credits_));
    };
  };
  add_total(420, true);
  add_total(515, false);

  AddListPageFooter(this);

  qryJV->Open();
  // The totals of the voucher's lines, as its debit and credit columns add.
  for (q->First(); !q->Eof(); q->Next()) {
    const Currency a = q->FieldByName("GLAmount")->AsCurrency();
    (a.value > 0 ? debits_ : credits_) += a;
  }
  // The loop leaves the query at its end, so it goes back to the first row before the voucher
  // number is read for the title. When there are no rows the title has no number.
  q->First();
  ReportTitle = "JV:  " + (q->Eof() ? std::string()
                                    : std::to_string(q->FieldByName("JVNumber")->AsInteger()));
}

}  // namespace kt7
