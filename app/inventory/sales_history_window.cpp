// The sales history window and its filter dialog (see sales_history_window.h).
#include "app/inventory/sales_history_window.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <string_view>

#include "app/common/company_names.h"
#include "app/common/company_schema.h"
#include "app/common/drilldown.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/inventory/history_window_parts.h"
#include "app/inventory/inventory_report_base.h"
#include "app/inventory/sales_history_rows.h"
#include "app/inventory/sales_reports.h"
#include "app/inventory/valuation.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/list_export.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

constexpr char kAll[] = "<All>";
constexpr char kDateShown[] = "dd mmm yy";
// Set while a date box is being edited; editDateExit takes it off again to show the date as
// kDateShown.
constexpr char kDateMask[] = "!99/99/99;1;_";
constexpr int kFirstRows = 11;  // grid rows the window shows at first

// The statement's columns with their tables' types.
void AddQueryFields(TMOVARIQuery* query) {
  // Builds the query's fields by hand instead of leaving them to the open: stored columns take
  // type and size from the company schema, and calculated ones are added beside them. The tables
  // named here must be known to the schema.
  static const std::pair<const char*, const char*> kColumns[] = {
      {"ARInvDet", "ARInvoiceID"}, {"ARInvDet", "Seq"},       {"ARInvDet", "Quantity"},
      {"ARInvDet", "ItemID"},      {"ARInvDet", "UnitPrice"}, {"ARInvDet", "UnitCost"},
      {"ARInvDet", "JobID"},       {"ARInvDet", "TaskID"},    {"ARInv", "GLYear"},
      {"ARInv", "GLPeriod"},       {"ARInv", "InvoiceDate"},  {"ARInv", "InvoiceNo"},
      {"ARInv", "CustomerID"},     {"ARInv", "ExchangeRate"}, {"Item", "ItemNo"},
      {"Item", "ItemDescription"}, {"Item", "ItemTypeID"},    {"Customer", "CustomerName"},
      {"Customer", "SalesmanID"},  {"Salesman", "FirstName"}, {"Salesman", "LastName"}};
  for (const auto& [table, name] : kColumns) {
    const TTableDef* def = FindCompanyTable(table);
    for (const TSchemaField& column : def->Fields) {
      if (std::string_view(column.Name) != name) continue;
      TField* field = CreateFieldForType(column.DataType, query->Owner());
      field->SetFieldName(name);
      // Only text columns carry a size of their own; the other types bring theirs with the field
      // class.
      if (column.DataType == ftString) field->SetSize(column.Size);
      field->SetDataSet(query);
    }
  }
  // All calculated columns are strings, the money ones too, so the grid shows exactly the text
  // that the handler below formats.
  static const std::pair<const char*, int> kCalculated[] = {
      {"Periodppyyyy", 7},  {"ExtAmount", 20}, {"Domestic", 20},      {"Profit", 20},
      {"Description", 180}, {"FullName", 60},  {"UnitPriceText", 20}, {"UnitCostText", 20}};
  for (const auto& [name, size] : kCalculated) {
    TField* field = CreateFieldForType(ftString, query->Owner());
    field->SetFieldName(name);
    field->SetSize(size);
    field->SetFieldKind(TFieldKind::fkCalculated);
    field->SetDataSet(query);
  }
  if (auto* date = dynamic_cast<TDateTimeField*>(query->FieldByName("InvoiceDate")))
    date->DisplayFormat = kDateShown;
  // Goes through SalesHistoryRowOf, as the export does, so that the grid and the exported file
  // work from the same calculation.
  query->OnCalcFields = [](TDataSet* d) {
    const TSalesHistoryRow row = SalesHistoryRowOf(*d, SalesJobName, SalesTaskName);
    d->FieldByName("Periodppyyyy")->SetAsString(row.Values.Periodppyyyy);
    d->FieldByName("ExtAmount")->SetAsString(FormatInvAmount(row.Values.ExtAmount));
    d->FieldByName("Domestic")->SetAsString(FormatInvAmount(row.Values.Domestic));
    d->FieldByName("Profit")->SetAsString(FormatInvAmount(row.Values.Profit));
    d->FieldByName("Description")->SetAsString(row.Values.Description);
    d->FieldByName("FullName")->SetAsString(row.Values.FullName);
    d->FieldByName("UnitPriceText")->SetAsString(FormatCurr(kInvUnitCost, row.UnitPrice));
    d->FieldByName("UnitCostText")->SetAsString(FormatCurr(kInvUnitCost, row.UnitCost));
  };
}

// A filter lookup over `list`, opened when closed.
TDBLookupComboBox* AddLookup(TForm* form, const char* name, const char* label, int top,
                             TDataSource* list, const char* key, const char* shown) {
  // Opens the list before the box is made over it; a null source or data set is passed over.
  if (list != nullptr && list->DataSet() != nullptr && !list->DataSet()->Active())
    list->DataSet()->Open();
  return AddFilterLookup(form, name, label, top, list, key, shown);
}

TCheckBox* AddCheck(TForm* form, const char* name, const char* caption, int left, int top) {
  auto* box = new TCheckBox(form);
  box->SetName(name);
  box->SetParent(form);
  box->SetCaption(caption);
  box->SetBounds(left, top, 60, 18);
  return box;
}

// Gives 0 when the company table is not there or not open, or holds no year; callers get a number
// in any case.
int CompanyFiscalYear() {
  if (frmKT7 == nullptr || frmKT7->tblCompany == nullptr || !frmKT7->tblCompany->Active()) return 0;
  TField* f = frmKT7->tblCompany->FindField("FiscalYear");
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

// Date 0 means that no date is set and gives an empty text.
std::string DateText(TDateTime date) {
  return date == 0 ? std::string() : FormatDateTime(kDateShown, date);
}

}  // namespace

// ---- TfrmSalesHistory ----

TfrmSalesHistory::TfrmSalesHistory(TComponent* owner) : TForm(owner) {
  SetName(kSalesHistoryWindow);
  SetCaption(kSalesHistoryCaption);
  SetHelpContext(451);
  for (TMOVARITable* t : {dmLookUps->tblJob, dmLookUps->tblTask})
    if (!t->Active()) t->Open();
  // The query stays closed here. The filter dialog opens it through ApplySalesHistoryFilter, which
  // is why the handlers of this window test Active first.
  qryARInvDet = new TMOVARIQuery(this);
  qryARInvDet->SetName("qryARInvDet");
  qryARInvDet->SetSessionName(kCompanySessionName);
  qryARInvDet->SetDatabaseName(kCompanyDatabaseName);
  // Sets the whole statement once; later filters replace only its FROM and WHERE lines.
  SetStatementLines(qryARInvDet, SalesHistoryStatement());
  AddQueryFields(qryARInvDet);
  dsARInvDet = new TDataSource(this);
  dsARInvDet->SetDataSet(qryARInvDet);

  AddHistoryMenus(this, "mnuInvoice", "&Invoice", "Sales History &Help", 451,
                  {MainMenu1, mnuPrint, mnuExport, mnuFilter, mnuInvoice, mnuRefresh});
  TMenuItem* pop_invoice =
      AddHistoryBar(this, "popInvoice", "Invoice", PopupMenu1, Panel1, btnFilter);

  DBGrid1 = AddBrowseGrid(this, dsARInvDet);
  DBGrid1->SetPopupMenu(PopupMenu1);
  struct Col {
    const char* Field;
    const char* Title;
    int Width;
  };
  static const Col kCols[] = {
      {"Periodppyyyy", "Period", 47},    {"InvoiceDate", "Date", 58},
      {"InvoiceNo", "Invoice no.", 70},  {"CustomerName", "Customer", 150},
      {"ItemNo", "Item no.", 90},        {"Description", "Description", 200},
      {"Quantity", "Quantity", 60},      {"UnitPriceText", "Unit Price", 74},
      {"ExtAmount", "Amount", 80},       {"Domestic", "Domestic", 80},
      {"UnitCostText", "Unit Cost", 74}, {"Profit", "Profit", 80},
      {"FullName", "Salesman", 120}};
  const double scale = ProgramScreenScale();
  // A period ("12/2026") shows whole at any screen's font: each month at the
  // widest digits of the year, measured as the grid draws it.
  int period_room = 0;
  {
    QTableView* view = DBGrid1->View();
    const QFontMetrics cells = view->fontMetrics();
    // The header's margin on both sides and 4 pixels more, so that the text does not touch the
    // column's edge.
    const int margin =
        2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view->horizontalHeader()) +
        4;
    // In a proportional font the digits can differ in width, so the widest one stands in for all
    // four digits of the year.
    QChar widest = '0';
    for (char digit = '0'; digit <= '9'; ++digit)
      if (cells.horizontalAdvance(QChar(digit)) > cells.horizontalAdvance(widest)) widest = digit;
    for (int month = 1; month <= 12; ++month)
      period_room = std::max(
          period_room,
          cells.horizontalAdvance(QString::asprintf("%02d/", month) + QString(4, widest)) + margin);
  }
  // Adds up the window's first width. At scale 1 the allowance is 16 + 13 = 29 and the first nine
  // columns take 829, which makes 858 as long as a period fits into its 47.
  int width = static_cast<int>(std::lround(scale * 16)) + 13;
  for (size_t i = 0; i < std::size(kCols); ++i) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(kCols[i].Field);
    column->SetTitleCaption(kCols[i].Title);
    int w = static_cast<int>(std::lround(kCols[i].Width * scale));
    // Column 0 is the period; the measured width overrules the scaled one when the font needs more
    // room.
    if (i == 0) w = std::max(w, period_room);
    column->SetWidth(w);
    // The figures (texts worked out for the row) line up on the right.
    for (const char* figure :
         {"Quantity", "UnitPriceText", "ExtAmount", "Domestic", "UnitCostText", "Profit"})
      if (std::string_view(kCols[i].Field) == figure)
        column->SetAlignment(TAlignment::taRightJustify);
    // Depends on the order of kCols: a column moved or inserted before "Amount" changes which ones
    // show at first.
    if (i < 9) width += w;  // at first the columns up to "Amount" show
  }
  SetClientSize(width, 300);

  OnShow = [this](TObject* s) { FormShow(s); };
  // Closing destroys the window, and the next filter makes a new one.
  OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::caFree; };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  mnuExport->OnClick = [this](TObject* s) { mnuExportClick(s); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuInvoice->OnClick = [this](TObject* s) { mnuInvoiceClick(s); };
  // Copies the handler as it stands now, so this has to follow the assignment to mnuInvoice; the
  // same holds for the filter button and for the grid's OpenSourceFromGrid below.
  pop_invoice->OnClick = mnuInvoice->OnClick;
  btnFilter->OnClick = mnuFilter->OnClick;
  Panel1->OnDblClick = [this](TObject* s) { Panel1DblClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  OpenSourceFromGrid(DBGrid1, mnuInvoice->OnClick);
}

TfrmSalesHistory::~TfrmSalesHistory() {
  // Taken off before the close, so that no row is calculated while the window is being torn down.
  qryARInvDet->OnCalcFields = nullptr;
  qryARInvDet->Close();
}

// Runs as the window shows, and btnOKClick also calls it directly when new rows arrive in a window
// already visible. The sizing must therefore happen once, while the caption is set on each run.
void TfrmSalesHistory::FormShow(TObject*) {
  if (remembered_height_ == 0) {
    int grid_height = DBGrid1->ClientHeight();
    // At first the window shows nine of the columns, so the scroll bar
    // stands under the rows; a grid not yet shown does not count it.
    if (!DBGrid1->View()->isVisible())
      grid_height -= DBGrid1->View()->horizontalScrollBar()->sizeHint().height();
    // Changes the window by the difference between the wanted and the present grid height. With
    // rows of 19 and a line of 1, eleven rows need 220; a grid of 180 makes the window 40 taller.
    SetClientHeight(ClientHeight() +
                    kFirstRows * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) -
                    grid_height);
    remembered_width_ = ClientWidth();
    remembered_height_ = ClientHeight();
  }
  if (qryARInvDet->Active()) qryARInvDet->First();
  // Reads the tick of the filter menu, so whoever applies a filter has to set the tick before this
  // runs.
  SetCaption(mnuFilter->Checked() ? kSalesHistoryFilteredCaption : kSalesHistoryCaption);
}

void TfrmSalesHistory::Panel1DblClick(TObject*) {
  // Returns to the size remembered at the first show; before that there is nothing to return to.
  if (remembered_height_ > 0) SetClientSize(remembered_width_, remembered_height_);
}

void TfrmSalesHistory::mnuFilterClick(TObject*) {
  auto* dialog = FoundOrMade<TfrmSalesHistoryFilter>(kSalesHistoryFilterWindow);
  PlaceOver(dialog, this);
  // The modal result is not needed here, as the dialog's OK button fills and shows the history by
  // itself.
  dialog->ShowModal();
}

void TfrmSalesHistory::mnuInvoiceClick(TObject*) {
  // Without an open query or a row there is no invoice to go to, and a missing or non-positive id
  // below ends the call just as quietly.
  if (!qryARInvDet->Active() || qryARInvDet->IsEmpty()) return;
  const TField* id = qryARInvDet->FieldByName("ARInvoiceID");
  if (id->IsNull() || id->AsInteger() <= 0) return;
  std::string message;
  {
    HourglassCursor wait;
    // The receivable invoice editor opens through the drill-down registry;
    // an invoice gone leaves it closed.
    TDrillRow row;
    row.Source = "AR";
    row.TransType = "Inv";
    row.TransDescription = qryARInvDet->FieldByName("InvoiceNo")->AsString();
    row.JVNumber = 1;
    row.ARInvoiceID = id->AsInteger();
    message = OpenSourceDocument(row);
  }
  // Shown after the block above has ended, so the hourglass is gone while the message waits for an
  // answer.
  if (!message.empty()) Application->MessageBox(message, "", TMsgDlgType::mtInformation, mbOK);
}

void TfrmSalesHistory::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  auto* report = new TrptSalesHistory(nullptr);
  {
    HourglassCursor wait;
    // The report runs a query of its own with this window's text and parameters. It prints under
    // the same filter without moving the grid's row, and the parameters follow the text they
    // belong to.
    report->qryARInvDet->SQL().Assign(qryARInvDet->SQL());
    report->qryARInvDet->SetParams(qryARInvDet->Params());
    report->qryARInvDet->Open();
  }
  report->Preview();
}

void TfrmSalesHistory::mnuExportClick(TObject*) {
  const std::string file_name = AskExportFile("SalesHistory");
  // An empty name means no file was chosen, and nothing is written.
  if (!file_name.empty()) ExportTo(file_name);
}

void TfrmSalesHistory::ExportTo(const std::string& file_name) {
  HourglassCursor wait;
  TListExportWriter writer(ExportSeparator(file_name));
  // The header is written even when the query is closed, so the file then holds just the column
  // names.
  writer.Header(SalesHistoryExportHeader());
  if (qryARInvDet->Active())
    ExportRows(*qryARInvDet, [&] {
      // Reads the record afresh from the query's current row and not from the grid's formatted
      // texts, so that empty values can be told from zeros.
      WriteSalesHistoryRow(writer, SalesHistoryRowOf(*qryARInvDet, SalesJobName, SalesTaskName));
    });
  writer.SaveToFile(file_name);
}

void TfrmSalesHistory::mnuRefreshClick(TObject*) {
  HourglassCursor wait;
  // The position has to be taken before the close; 0 means there was none to return to.
  const int row = qryARInvDet->Active() ? qryARInvDet->RecNo() : 0;
  qryARInvDet->Close();
  qryARInvDet->Open();
  try {
    // Goes back to the row number, not to the invoice: with rows added or removed ahead of it,
    // another invoice may stand there.
    if (row > 0) qryARInvDet->SetRecNo(row);
  } catch (const std::exception&) {
    // The row is gone: stay on the first.
  }
}

// ---- TfrmSalesHistoryFilter ----

TfrmSalesHistoryFilter::TfrmSalesHistoryFilter(TComponent* owner) : TForm(owner) {
  SetName(kSalesHistoryFilterWindow);
  SetCaption("Sales History Filter");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  cboSalesman = AddLookup(this, "cboSalesman", "Salesman:", 12, dmLookUps->dsSalesman, "SalesmanID",
                          "FullName");
  cboCustomer = AddLookup(this, "cboCustomer", "Customer:", 40, dmLookUps->dsCustomer, "CustomerID",
                          "CustomerName");
  cboItemType = AddLookup(this, "cboItemType", "Item Type:", 68, dmLookUps->dsItemType,
                          "ItemTypeID", "TypeName");
  chkTime = AddCheck(this, "chkTime", "Time", 326, 70);
  NewLabel(this, "lblItem", "Item:", 12, 100, 80, 16);
  editItem = NewEdit(this, "editItem", 96, 96, 80, 22);
  // This box is made without AddLookup, which opens the tables of the others. The handlers for the
  // item number search the same table.
  if (!dmLookUps->tblItem->Active()) dmLookUps->tblItem->Open();
  cboItem = NewLookupBox(this, this, "cboItem", dmLookUps->dsItem, "ItemID", "ItemDescription", 180,
                         96, 136);
  cboJob = AddLookup(this, "cboJob", "Job:", 124, dmLookUps->dsJob, "JobID", "JobName");
  NewLabel(this, "lblYear", "Year:", 12, 156, 80, 16);
  editYear = NewEdit(this, "editYear", 96, 152, 60, 22);
  UpDownYear = AddUpDown(this, editYear, "UpDownYear", 0, 2050, 1997);
  // Placed from the right edge of the up-down, so the tick box follows the actual width of the
  // control before it.
  chkYearAll = AddCheck(this, "chkYearAll", "All", UpDownYear->BoundsRight() + 10, 154);
  NewLabel(this, "lblPeriod", "Period:", 12, 184, 80, 16);
  editPeriod = NewEdit(this, "editPeriod", 96, 180, 60, 22);
  UpDownPeriod = AddUpDown(this, editPeriod, "UpDownPeriod", 1, 12, 1);
  chkPeriodAll = AddCheck(this, "chkPeriodAll", "All", UpDownPeriod->BoundsRight() + 10, 182);
  // Makes a date box and its "..." button, handing the button back through the last parameter. No
  // mask is set here; that waits until the box is entered.
  const auto date_box = [this](const char* name, const char* button, int left,
                               TSpeedButton** button_out) {
    auto* box = new TMaskEdit(this);
    box->SetName(name);
    box->SetParent(this);
    box->SetBounds(left, 208, 80, 22);
    auto* b = new TSpeedButton(this);
    b->SetName(button);
    b->SetParent(this);
    b->SetCaption("...");
    b->SetBounds(left + 82, 208, 22, 22);
    *button_out = b;
    return box;
  };
  NewLabel(this, "lblDateFrom", "From:", 12, 212, 80, 16);
  editDateFrom = date_box("editDateFrom", "btnDateFrom", 96, &btnDateFrom);
  NewLabel(this, "lblDateTo", "To:", 212, 212, 30, 16);
  editDateTo = date_box("editDateTo", "btnDateTo", 246, &btnDateTo);
  NewLabel(this, "lblInvoiceNo", "Invoice no.:", 12, 240, 80, 16);
  editInvoiceNo = NewEdit(this, "editInvoiceNo", 96, 236, 80, 22);
  const TDialogButtons buttons = AddDialogButtons(this, 272);
  btnOK = buttons.OK;
  btnCancel = buttons.Cancel;
  btnReset = buttons.Reset;
  SetClientSize(400, 308);
  // The font comes before the fitting below, which has to work with the font that is finally
  // drawn.
  UseDesktopFont();
  // A chosen name shows whole: the lists widen to their fields, what is to
  // their right moves along.
  FitBoxColumnToFields({cboSalesman, cboCustomer, cboItemType, cboJob});
  // The added width is what the box's own field needs beyond its present width.
  WidenBoxRows({cboItem}, FieldBoxWidth(cboItem) - cboItem->Width());
  FitCaptions(this);

  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  // Asks for the fiscal year when it is called, so a company opened or changed later is taken into
  // account.
  const auto fiscal_year_text = [] { return FilterFiscalYearText(CompanyFiscalYear()); };
  const auto clear_dates = [this] { ClearDates(); };
  BindAllBox(this, editYear, UpDownYear, chkYearAll,
             {fiscal_year_text, CompanyFiscalYear, clear_dates});
  // Works as for the year, but falls back to period 1. Both take clear_dates, since a year or
  // period and a date range are two ways of choosing the time.
  BindAllBox(this, editPeriod, UpDownPeriod, chkPeriodAll,
             {[] { return std::string("1"); }, [] { return 1; }, clear_dates});
  // Both date boxes share one set of handlers; the captured `box` tells them which of the two
  // dates is meant.
  for (TMaskEdit* box : {editDateFrom, editDateTo}) {
    box->OnEnter = [this, box](TObject*) { editDateEnter(box); };
    box->OnExit = [this, box](TObject*) { editDateExit(box); };
    box->OnKeyDown = [this, box](TObject*, TKey& k, TShiftState shift) {
      editDateKeyDown(box, k, shift);
    };
    box->OnKeyPress = [this, box](TObject*, char& k) { editDateKeyPress(box, k); };
  }
  btnDateFrom->OnClick = [this](TObject*) { btnDateClick(editDateFrom); };
  btnDateTo->OnClick = [this](TObject*) { btnDateClick(editDateTo); };
  // The item choices and the Time and job choices exclude each other. Typing an item number drops
  // Time and the job, and the handlers below do the reverse.
  editItem->OnKeyPress = [this](TObject*, char&) {
    chkTime->SetChecked(false);
    cboJob->SetKeyValue(Variant::Null());
  };
  // The drop-down follows the item number as it is typed.
  editItem->OnKeyUp = [this](TObject*, TKey&, TShiftState) {
    // Searches for the whole text typed so far, so the drop-down is blank while the number matches
    // no item and fills once it does.
    const Variant id = dmLookUps->tblItem->Lookup("ItemNo", Variant(editItem->Text()), "ItemID");
    cboItem->SetKeyValue(id.IsNull() || id.IsEmpty() ? Variant::Null() : id);
  };
  cboItem->OnKeyDown = [this](TObject*, TKey& k, TShiftState) {
    // Delete empties the drop-down and the number together, so that the two do not name different
    // items.
    if (k != VK_DELETE) return;
    cboItem->SetKeyValue(Variant::Null());
    editItem->SetText("");
  };
  editItem->OnExit = [this](TObject*) {
    // Cancel and Reset must work with a wrong number still in the box, so leaving towards them
    // skips the check.
    if (ActiveControl() == btnCancel || ActiveControl() == btnReset) return;
    const std::string text = editItem->Text();
    if (text.empty()) return;
    const Variant id = dmLookUps->tblItem->Lookup("ItemNo", Variant(text), "ItemID");
    // Puts the focus back and selects the text for retyping. The exception also stops btnOKClick,
    // which runs this same handler.
    if (id.IsNull() || id.IsEmpty()) {
      cboItem->SetKeyValue(Variant::Null());
      FocusControl(editItem);
      editItem->SelectAll();
      throw Exception("Item no. '" + text + "' not found");
    }
    cboItem->SetKeyValue(id);
  };
  chkTime->OnClick = [this](TObject*) {
    // Only ticking clears the item choices; unticking, which other handlers do as well, leaves
    // them as they are.
    if (!chkTime->Checked()) return;
    cboItemType->SetKeyValue(Variant::Null());
    cboItem->SetKeyValue(Variant::Null());
    editItem->SetText("");
  };
  cboJob->OnClick = [this](TObject*) {
    // Without a job chosen nothing is cleared. The Time tick is left alone too, since Time and a
    // job can stand together.
    if (LookupKeyOf(cboJob) == 0) return;
    cboItemType->SetKeyValue(Variant::Null());
    cboItem->SetKeyValue(Variant::Null());
    editItem->SetText("");
  };
  cboItem->OnClick = [this](TObject*) {
    const Variant id = cboItem->KeyValue();
    // Writes the chosen item's number back into the edit, or empties it when nothing is chosen.
    editItem->SetText(id.IsNull() || id.IsEmpty()
                          ? std::string()
                          : VarToStr(dmLookUps->tblItem->Lookup("ItemID", id, "ItemNo")));
    chkTime->SetChecked(false);
    cboJob->SetKeyValue(Variant::Null());
  };
  cboItemType->OnClick = [this](TObject*) {
    // An emptied type must not undo a job or the Time tick, so just a real choice clears them.
    if (SelectedItemTypeID() == 0) return;
    chkTime->SetChecked(false);
    cboJob->SetKeyValue(Variant::Null());
  };
  // The job list depends on the customer, so a job chosen earlier may belong to someone else.
  cboCustomer->OnClick = [this](TObject*) { cboJob->SetKeyValue(Variant::Null()); };
  // The job list shows the chosen customer's jobs only.
  const auto filter_jobs = [this] {
    // This table is shared with the rest of the program, so the filter set here has to be taken
    // off again; FormDeactivate and btnOKClick do that.
    TMOVARITable* jobs = dmLookUps->tblJob;
    const int32_t customer = SelectedCustomerID();
    // Customer 7 gives the filter text "CustomerID = 7"; with no customer chosen the whole list
    // shows.
    if (customer > 0) {
      jobs->SetFilterText("CustomerID = " + std::to_string(customer));
      jobs->SetFiltered(true);
    } else {
      jobs->SetFiltered(false);
    }
  };
  cboJob->OnDropDown = [filter_jobs](TObject*) { filter_jobs(); };
  cboJob->OnKeyDown = [this, filter_jobs](TObject*, TKey& k, TShiftState) {
    if (k == VK_DELETE) cboJob->SetKeyValue(Variant::Null());
    // Filtered on a key as well as on dropping down, because keys can step through the list while
    // it is closed.
    filter_jobs();
  };
  // Fills in the starting values, and runs this late because it touches nearly all the controls
  // made above.
  btnResetClick(this);
  editPeriod->SetText(kAll);
}

// This and the next four give the key of the chosen entry; the callers take 0 for no choice.
int32_t TfrmSalesHistoryFilter::SelectedSalesmanID() const {
  return LookupKeyOf(cboSalesman);
}
int32_t TfrmSalesHistoryFilter::SelectedItemID() const {
  return LookupKeyOf(cboItem);
}
int32_t TfrmSalesHistoryFilter::SelectedCustomerID() const {
  return LookupKeyOf(cboCustomer);
}
int32_t TfrmSalesHistoryFilter::SelectedItemTypeID() const {
  return LookupKeyOf(cboItemType);
}
int32_t TfrmSalesHistoryFilter::SelectedJobID() const {
  return LookupKeyOf(cboJob);
}

void TfrmSalesHistoryFilter::ClearDates() {
  // The dates are kept apart from the boxes' texts, and State reads the dates, so both have to be
  // emptied together.
  DateFrom = DateTo = 0;
  editDateFrom->SetText("");
  editDateTo->SetText("");
}

// The counterpart of editDateKeyPress: a typed period drops the date range, and a typed date sets
// year and period back to All.
void TfrmSalesHistoryFilter::PeriodTyped() {
  chkPeriodAll->SetChecked(false);
  ClearDates();
}

void TfrmSalesHistoryFilter::editDateEnter(TMaskEdit* box) {
  // The text is rebuilt from the kept date, since the form shown outside editing does not fit the
  // mask. The mask has to be set before that text goes in.
  const TDateTime date = DateOf(box);
  box->SetEditMask(kDateMask);
  box->SetText(date == 0 ? std::string() : MaskedDate(date));
  box->SelectAll();
}

void TfrmSalesHistoryFilter::editDateExit(TMaskEdit* box) {
  const std::string text = box->Text();
  // A reference to the date that belongs to this box, so the assignment below is what State later
  // reads.
  TDateTime& date = DateOf(box);
  try {
    // Blank text means no date. If the text cannot be read, the kept date stays as it was, the
    // focus returns and the mask stays on for correcting.
    date = Trim(text).empty() ? 0 : ReadDateBox(text);
  } catch (const Exception&) {
    FocusControl(box);
    throw;
  }
  // The mask goes first, as the display format would not fit it.
  box->SetEditMask("");
  box->SetText(DateText(date));
}

void TfrmSalesHistoryFilter::editDateKeyDown(TMaskEdit* box, TKey& Key, TShiftState Shift) {
  // Ctrl+Enter opens the calendar; clearing the key keeps Enter from doing anything else.
  if (Key != VK_RETURN || !Shift.Contains(ssCtrl)) return;
  Key = 0;
  btnDateClick(box);
}

void TfrmSalesHistoryFilter::editDateKeyPress(TMaskEdit* box, char& Key) {
  // Ctrl+Enter arrives here as character 10. The key-down handler has dealt with it, and it must
  // not count as typing a date.
  if (Key == 10) return;
  chkYearAll->SetChecked(true);
  chkPeriodAll->SetChecked(true);
  if (Key != '+' && Key != '-') return;
  // A day on or back, from today when the box holds no date.
  TDateTime& date = DateOf(box);
  // While the mask is on, the text may be newer than the kept date, so it is read first. Text that
  // cannot be read raises an exception here, before the date moves.
  if (box->IsMasked()) {
    const std::string text = box->Text();
    date = Trim(text).empty() ? 0 : ReadDateBox(text);
  }
  if (date == 0) date = ClockToday();
  // From 31 January "+" gives 1 February; an empty box gives tomorrow for "+" and yesterday for
  // "-".
  date += Key == '+' ? 1 : -1;
  // Writes the text in whichever form the box is in now, and clearing the key keeps the sign
  // itself out of it.
  box->SetText(box->IsMasked() ? MaskedDate(date) : DateText(date));
  Key = 0;
}

void TfrmSalesHistoryFilter::btnDateClick(TMaskEdit* box) {
  TDateTime& date = DateOf(box);
  // A speed button does not take the focus, so the box may still be in editing with text that its
  // exit has not read.
  if (ActiveControl() == box && box->IsMasked()) {
    const std::string text = box->Text();
    date = Trim(text).empty() ? 0 : ReadDateBox(text);
  }
  if (frmCalendar != nullptr) {
    frmCalendar->SetCaption(box == editDateFrom ? "Date From" : "Date To");
    frmCalendar->SetDate(date == 0 ? ClockToday() : date);
    // Just below the box, pulled back inside the screen.
    const QPoint at = box->Widget()->mapTo(ClientArea(), QPoint(0, 0));
    // Turns the box's place into screen coordinates: with the window at 100, 340 high and 308
    // inside, a box at 208 and 22 high gives 100 + 32 + 208 + 22 - 2 = 360.
    int top = Top() + Height() - ClientHeight() + at.y() + box->Height() - 2;
    int left = Left() + at.x() + 3;
    // Limits the calendar at the screen's bottom and right edges.
    top = std::min(top, Screen()->Height() - frmCalendar->Height());
    left = std::min(left, Screen()->Width() - frmCalendar->Width());
    frmCalendar->SetBounds(left, top, frmCalendar->Width(), frmCalendar->Height());
    if (frmCalendar->ShowModal() == mrOk) {
      date = frmCalendar->GetDate();
      // A date from the calendar counts like a typed one, so year and period go to All.
      chkYearAll->SetChecked(true);
      chkPeriodAll->SetChecked(true);
    }
  }
  if (Visible()) FocusControl(box);
  // Called directly because a box that already has the focus gets no enter event; this puts the
  // mask and the new date into it, also after a cancelled calendar.
  editDateEnter(box);
}

void TfrmSalesHistoryFilter::FormDeactivate(TObject*) {
  // Takes the customer filter off the shared job table as soon as another window becomes active,
  // so that window sees all jobs.
  dmLookUps->tblJob->SetFiltered(false);
}

bool TfrmSalesHistoryFilter::HandleEvent(QWidget* watched, QEvent* event) {
  // Acts on this form's own widget only; the event still goes on to the base class afterwards.
  if (event->type() == QEvent::WindowDeactivate && watched == Widget())
    CallHandler([this] { FormDeactivate(this); });
  return TForm::HandleEvent(watched, event);
}

void TfrmSalesHistoryFilter::btnResetClick(TObject*) {
  for (TDBLookupComboBox* box : {cboSalesman, cboItem, cboCustomer, cboItemType, cboJob})
    box->SetKeyValue(Variant::Null());
  editItem->SetText("");
  chkTime->SetChecked(false);
  // The year starts at the company's fiscal year and the period at All. The texts are set after
  // the ticks, so they stand whatever a tick's handler wrote.
  chkYearAll->SetChecked(false);
  editYear->SetText(FilterFiscalYearText(CompanyFiscalYear()));
  chkPeriodAll->SetChecked(true);
  editPeriod->SetText(kAll);
  editInvoiceNo->SetText("");
  ClearDates();
  // The constructor calls this before the window shows, when there is nothing to focus yet.
  if (Visible()) FocusControl(cboSalesman);
}

void TfrmSalesHistoryFilter::FormShow(TObject*) {
  // Taken anew at each show, so Cancel returns to the choices as they were when the dialog last
  // opened.
  Remember();
  editItem->SelectAll();
}

void TfrmSalesHistoryFilter::Remember() {
  // Filled by position: the order here must follow the members of the saved state, or values land
  // in the wrong ones.
  saved_ = {cboSalesman->KeyValue(),
            cboCustomer->KeyValue(),
            cboItemType->KeyValue(),
            cboItem->KeyValue(),
            cboJob->KeyValue(),
            chkTime->Checked(),
            chkYearAll->Checked(),
            chkPeriodAll->Checked(),
            editYear->Text(),
            editPeriod->Text(),
            editInvoiceNo->Text(),
            DateFrom,
            DateTo};
  remembered_ = true;
}

void TfrmSalesHistoryFilter::Restore() {
  // Before the first show there is no saved state, and the controls keep their values.
  if (!remembered_) return;
  cboSalesman->SetKeyValue(saved_.Salesman);
  cboCustomer->SetKeyValue(saved_.Customer);
  cboItemType->SetKeyValue(saved_.ItemType);
  cboItem->SetKeyValue(saved_.Item);
  cboJob->SetKeyValue(saved_.Job);
  // The ticks come back before the year and period texts, so that the saved texts have the last
  // word.
  chkTime->SetChecked(saved_.Time);
  chkYearAll->SetChecked(saved_.YearAll);
  chkPeriodAll->SetChecked(saved_.PeriodAll);
  editYear->SetText(saved_.Year);
  editPeriod->SetText(saved_.Period);
  editInvoiceNo->SetText(saved_.InvoiceNo);
  DateFrom = saved_.From;
  DateTo = saved_.To;
  // Written in the display form, as the boxes are not being edited at this point.
  editDateFrom->SetText(DateText(DateFrom));
  editDateTo->SetText(DateText(DateTo));
  // The item number is not saved by itself but looked up again from the saved item, so a number
  // that matched no item does not come back.
  const Variant item = saved_.Item;
  editItem->SetText(item.IsNull() || item.IsEmpty()
                        ? std::string()
                        : VarToStr(dmLookUps->tblItem->Lookup("ItemID", item, "ItemNo")));
}

// Collects the choices without checking them. Year and period go out as typed, and btnOKClick
// reads them; the dates are the kept ones, which the date boxes fill on exit.
TSalesHistoryFilter TfrmSalesHistoryFilter::State() const {
  TSalesHistoryFilter f;
  f.SalesmanID = SelectedSalesmanID();
  f.ItemID = SelectedItemID();
  f.CustomerID = SelectedCustomerID();
  f.ItemTypeID = SelectedItemTypeID();
  f.JobID = SelectedJobID();
  f.Time = chkTime->Checked();
  f.YearAll = chkYearAll->Checked();
  f.PeriodAll = chkPeriodAll->Checked();
  f.YearText = editYear->Text();
  f.PeriodText = editPeriod->Text();
  f.InvoiceNo = editInvoiceNo->Text();
  f.DateFrom = DateFrom;
  f.DateTo = DateTo;
  return f;
}

void TfrmSalesHistoryFilter::btnOKClick(TObject*) {
  // A number was typed but no item is chosen for it. The exit handler either finds the item or
  // throws, and then nothing below runs.
  if (!editItem->Text().empty() && SelectedItemID() == 0) editItem->OnExit(editItem);
  // Enter can press OK while the cursor is still in one of these boxes. Its exit handler has not
  // run then, and must do so before State reads the text.
  for (TEdit* box : {editYear, editPeriod})
    if (box->Focused()) box->OnExit(box);
  const TSalesHistoryFilter f = State();
  // Year and period are read as numbers before anything runs.
  TEdit* refused = nullptr;
  TSalesHistorySQL sql;
  try {
    if (!f.YearAll) {
      // Noted before the read, so that the catch block knows which box to return to when the text
      // is refused.
      refused = editYear;
      ReadFilterYear(f.YearText);
    }
    if (!f.PeriodAll) {
      refused = editPeriod;
      ReadFilterPeriod(f.PeriodText);
    }
    // From here on an error belongs to neither box, so the focus is left where it is.
    refused = nullptr;
    sql = BuildSalesHistoryFilter(f);
  } catch (const Exception&) {
    if (refused != nullptr) {
      FocusControl(refused);
      refused->SelectAll();
    }
    // Thrown on, so the message appears and the dialog stays open: the modal result is not
    // reached.
    throw;
  }
  TfrmSalesHistory* history = nullptr;
  {
    HourglassCursor wait;
    // Both the switch and the text of the customer filter go, so that nothing of it outlasts the
    // dialog in the shared table.
    dmLookUps->tblJob->SetFiltered(false);
    dmLookUps->tblJob->SetFilterText("");
    // An open history window is used again; otherwise a new one is made and gets its rows here.
    history = FoundOrMade<TfrmSalesHistory>(kSalesHistoryWindow);
    // Set before FormShow can run, which picks the window's caption by this tick.
    history->mnuFilter->SetChecked(sql.Filtered);
    ApplySalesHistoryFilter(*history->qryARInvDet, sql);
    if (history->WindowState() == TWindowState::wsMinimized)
      history->SetWindowState(TWindowState::wsNormal);
    // A hidden window runs FormShow as it shows, sized then.
    if (history->Visible()) history->FormShow(history);
    history->Show();
  }
  if (Visible()) FocusControl(cboSalesman);
  // Comes last, so an error while the query opens leaves the dialog standing.
  SetModalResult(mrOk);
}

void TfrmSalesHistoryFilter::btnCancelClick(TObject*) {
  // Puts back what Remember saved, since the dialog object may be shown again and must not keep
  // abandoned choices.
  Restore();
  if (Visible()) FocusControl(cboSalesman);
  SetModalResult(mrCancel);
}

void RegisterSalesHistoryWindows() {
  // Stores a maker under the window's name; no window is built until one is asked for.
  RegisterWindowClass(kSalesHistoryWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmSalesHistory>(owner);
  });
  RegisterWindowClass(kSalesHistoryFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmSalesHistoryFilter>(owner);
  });
}

}  // namespace kt7
