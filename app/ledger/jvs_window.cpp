// The voucher list and its filter and find dialogs (see jvs_window.h).
// Thin windows: deleting, posting and the filter and find rules are the
// ledger's domain routines.
#include "app/ledger/jvs_window.h"

#include "app/ledger/accounts_window.h"
#include "app/ledger/drilldown_windows.h"
#include "app/ledger/ledger_history_window.h"
#include "app/ledger/ledger_totals_window.h"
#include "app/ledger/year_end_window.h"

#include "app/common/jv_documents.h"
#include "app/common_ui/jv_reports.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/ledger/jv_window.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/named_window.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// Lists the journal vouchers and sends each command on to the voucher editor, the posting dialog,
// the reports or the delete and copy routines. The filter and find dialogs hold no link to the
// list: they look it up by window name and act on its table. The filter dialog passes a text to
// ApplyFilter, and the find dialog moves the table's cursor with Locate. Grid, dialogs and reports
// therefore depend on one shared state, the table's index, filter and current row. The lookup
// gives null while no list is open, so both dialogs test for that.
TfrmJVs* List() {
  return dynamic_cast<TfrmJVs*>(Application->FindForm(kJVsWindow));
}

}  // namespace

// ---- list

TfrmJVs::TfrmJVs(TComponent* owner)
    : TDocumentListForm(owner,
                        {kJVsWindow, "Journal Vouchers", 320, "JVs &Help", "JV.DAT",
                         "PeriodJVNumberDESC", "JVID"},
                        {nullptr, nullptr}) {
  // The same table the base works on, under a second name, so the base's commands and the handlers
  // here move one cursor.
  tblJV = Table();
  tblJV->SetName("tblJV");
  // Both fields have to exist before OnCalcFields fills them and the grid columns refer to them.
  // Seven characters hold the longest period text, such as "12/2024".
  AddSchemaFields(tblJV, "JV", {{"Periodppyyyy", 7}, {"SourceType", 6}});
  // Runs for each row. GLPeriod 3 and GLYear 2024 give "3/2024", with no leading zero.
  tblJV->OnCalcFields = [](TDataSet* d) {
    d->FieldByName("Periodppyyyy")
        ->SetAsString(std::to_string(d->FieldByName("GLPeriod")->AsInteger()) + "/" +
                      std::to_string(d->FieldByName("GLYear")->AsInteger()));
    d->FieldByName("SourceType")
        ->SetAsString(d->FieldByName("Source")->AsString() + " " +
                      d->FieldByName("TransType")->AsString());
  };
  // The cast gives null for a field of another class, and the format is then simply left out.
  if (auto* date = dynamic_cast<TDateTimeField*>(tblJV->FieldByName("TransDate")))
    date->DisplayFormat = "dd mmm yy";
  // The part after the semicolon formats negative amounts, so -1234.5 shows as (1,234.50).
  if (auto* amount = dynamic_cast<TFloatField*>(tblJV->FieldByName("JVAmount")))
    amount->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
  if (auto* posted = dynamic_cast<TBooleanField*>(tblJV->FieldByName("Posted")))
    posted->SetDisplayValues("Yes;No");
  AddColumn("Periodppyyyy", "Period", 70, TAlignment::taRightJustify);
  AddColumn("JVNumber", "JV no.", 60);
  AddColumn("SourceType", "Source", 66);
  AddColumn("TransDate", "Date", 80);
  AddColumn("TransDescription", "Description", 220);
  AddColumn("JVAmount", "Amount", 90, TAlignment::taRightJustify);
  AddColumn("Posted", "Posted", 52);

  AddFilterItem(mnuRecords);
  AddFindItem();
  AddPostItem();
  mnuUnpost = NewItem(this, mnuRecords, "mnuUnpost", "&Unpost Selected JV");
  mnuPrint->SetCaption("&Print List...");
  mnuPrintJV = new TMenuItem(this);
  mnuPrintJV->SetName("mnuPrintJV");
  mnuPrintJV->SetCaption("Print Selected &JV...");
  // Positions count from 0, so this puts the item second in the File menu.
  mnuFile->Insert(1, mnuPrintJV);
  mnuPrintJV->OnClick = [this](TObject* s) { mnuPrintJVClick(s); };
  mnuUnpost->OnClick = [this](TObject* s) { mnuUnpostClick(s); };

  AddFilterButton(160);
  AddFindButton(212);

  // Deleting goes through the voucher rules, not the base's question.
  tblJV->BeforeDelete = nullptr;
  mnuDelete->OnClick = [this](TObject* s) { JVDeleteClick(s); };
  // The menu item's handler is read at this moment, so it has to be assigned before the button and
  // popup take it over. The same holds for the New, Edit, Copy, Unpost and Print handlers.
  btnDelete->OnClick = mnuDelete->OnClick;
  popDelete->OnClick = mnuDelete->OnClick;
  // New, Edit and Copy open the voucher editor, not the base's.
  mnuCopy = NewItem(this, mnuRecords, "mnuCopy", "&Copy");
  mnuNew->OnClick = [this](TObject* s) { JVNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { JVEditClick(s); };
  mnuCopy->OnClick = [this](TObject* s) { mnuCopyClick(s); };
  btnNew->OnClick = popNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = popEdit->OnClick = DBGrid1->OnDblClick = mnuEdit->OnClick;
  AddPopupItem("popCopy", "Copy")->OnClick = mnuCopy->OnClick;
  AddPopupItem("popUnpost", "Unpost")->OnClick = mnuUnpost->OnClick;
  AddPopupItem("popPrintJV", "Print...")->OnClick = mnuPrintJV->OnClick;
  btnCopy = AddToolButton("btnCopy", "Copy", 264);
  btnCopy->OnClick = mnuCopy->OnClick;
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key != '\r') return;
    // Clearing the key marks Enter as used up, so the grid does not act on it as well.
    key = 0;
    JVEditClick(s);
  };
  AddSortMenu();
  TMenuItem* period = NewItem(this, mnuSortBy, "mnuSortPeriod", "&Period");
  mnuSortPeriodAsc = AddSortItem(period, "mnuSortPeriodAsc", "&Ascending", "PeriodJVNumber");
  mnuSortPeriodDesc = AddSortItem(period, "mnuSortPeriodDesc", "&Descending", "PeriodJVNumberDESC");
  mnuSortJVNo = AddSortItem(mnuSortBy, "mnuSortJVNo", "&JV no.", "JVNumber");
  // The tick has to agree with the index name passed to the base constructor above; change the two
  // together.
  mnuSortPeriodDesc->SetChecked(true);
  // The base's own handler is kept and run first. Assigning OnShow without it would drop what the
  // base does on show.
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    JVsFormShow(s);
  };
  OnClose = [this](TObject* s, TCloseAction& a) { JVsFormClose(s, a); };
}

std::string TfrmJVs::RecordName() {
  return std::to_string(tblJV->FieldByName("JVNumber")->AsInteger());
}

void TfrmJVs::JVNewClick(TObject*) {
  ShowLoadedEditor<TfrmJV>([](TfrmJV* editor) {
    editor->NewVoucher();
    return true;
  });
}

void TfrmJVs::JVEditClick(TObject* Sender) {
  // With no rows the current JVID is null, so this one test covers both a closed table and an
  // empty list.
  if (!tblJV->Active() || tblJV->FieldByName("JVID")->IsNull()) {
    JVNewClick(Sender);
    return;
  }
  // The ID is read before the editor is made, so the loader carries a plain number and does not
  // depend on the list's current row.
  const int32_t id = tblJV->FieldByName("JVID")->AsInteger();
  ShowLoadedEditor<TfrmJV>([id](TfrmJV* editor) {
    editor->OpenVoucher(id);
    return true;
  });
}

void TfrmJVs::mnuCopyClick(TObject*) {
  if (!tblJV->Active() || tblJV->FieldByName("JVID")->IsNull()) return;
  // The copy is made before an editor is asked for, so if CopyJV raises, no editor opens.
  const TJVCopy copy = CopyJV(tblJV->FieldByName("JVID")->AsInteger());
  // The loader refers to the local copy, which relies on ShowLoadedEditor calling it before
  // returning.
  ShowLoadedEditor<TfrmJV>([&copy](TfrmJV* editor) {
    editor->NewCopiedVoucher(copy);
    return true;
  });
}

// Passes on to the base routine, which takes the same two arguments in the opposite order.
void TfrmJVs::SortBy(const char* index, TMenuItem* item) {
  TDocumentListForm::SortBy(item, index);
}

void TfrmJVs::JVsFormShow(TObject*) {
  DocumentsFormShow();
}

// An empty text switches filtering off but leaves the previous text in the table. Code that reads
// the table's Filter therefore has to ask Filtered first, as PreviewReport does.
void TfrmJVs::ApplyFilter(const std::string& filter_text) {
  if (filter_text.empty()) {
    tblJV->SetFiltered(false);
    mnuFilter->SetChecked(false);
  } else {
    // The text goes in before filtering is switched on, so the table does not filter by the
    // previous text in between.
    tblJV->SetFilterText(filter_text);
    tblJV->SetFiltered(true);
    mnuFilter->SetChecked(true);
  }
  // Runs the show step by hand, because the list is already open and its caption has to follow the
  // new tick.
  JVsFormShow(this);
}

void TfrmJVs::mnuFilterClick(TObject*) {
  ShowOver(FoundOrMade<TfrmJVsFilter>("frmJVsFilter"));
}

void TfrmJVs::mnuFindClick(TObject*) {
  ShowOver(FoundOrMade<TfrmJVsFind>("frmJVsFind"));
}

void TfrmJVs::mnuPostClick(TObject*) {
  // Posting is done outside this table, so the Posted column is only current after a refresh. Any
  // result other than mrOk leaves the list as it is.
  if (RunJVsPost(this, true) == mrOk) tblJV->Refresh();
}

void TfrmJVs::mnuUnpostClick(TObject*) {
  // Nothing is unposted here; the user is only told where to do it. The text is split after \x93
  // because a hex escape takes in every hex digit that follows, and the "Ed" of "Edit" would
  // become part of it. \x93 and \x94 are the Windows-1252 curly quotes.
  Application->MessageBox(
      "Posted JVs (except those from prior years or automatically created by AP or AR)\rcan be "
      "unposted from the \x93"
      "Edit\x94 screen if they need to be edited or deleted.",
      "", TMsgDlgType::mtInformation, mbOK);
}

void TfrmJVs::PreviewReport() {
  const std::string index = tblJV->IndexName();
  // Turns the grid's index into the report's sort order. An index name other than the two tested
  // gives the descending period order, so a new sort item needs its own case here.
  const std::string order = index == "PeriodJVNumber" ? "GLYear, GLPeriod, JVNumber"
                            : index == "JVNumber"     ? "JVNumber"
                                                      : "GLYear DESC, GLPeriod DESC, JVNumber DESC";
  // Declared outside the block so that the hourglass ends before the preview opens.
  TrptJVs* report;
  {
    HourglassCursor wait;
    // The filter text counts only while filtering is on, since ApplyFilter leaves the old text
    // behind when it switches off.
    report = new TrptJVs(nullptr, tblJV->Filtered() ? tblJV->Filter() : std::string(), order);
  }
  report->Preview();
}

void TfrmJVs::mnuPrintJVClick(TObject*) {
  if (!tblJV->Active() || tblJV->FieldByName("JVID")->IsNull()) return;
  // Checked first, so that no report is built when this raises.
  CheckDefaultPrinter();
  auto* report = new TrptJV(nullptr, tblJV->FieldByName("JVID")->AsInteger());
  report->ReportTitle = "JV:  " + RecordName();
  report->Preview();
}

void TfrmJVs::JVDeleteClick(TObject*) {
  if (!tblJV->Active() || tblJV->FieldByName("JVID")->IsNull()) return;
  if (Application->MessageBox("Delete JV '" + RecordName() + "'?", "", TMsgDlgType::mtConfirmation,
                              mbOKCancel) != mrOk)
    return;
  const int32_t jvid = tblJV->FieldByName("JVID")->AsInteger();
  // Deletes by ID and not through the list's table, so the row stays in the grid until the
  // refresh. If this raises, the refresh is skipped.
  DeleteJV(jvid);
  tblJV->Refresh();
}

// The close action is left alone, so cancelling the posting dialog does not keep the list open.
void TfrmJVs::JVsFormClose(TObject*, TCloseAction&) {
  if (RunJVsPost(this, false) == mrOk) tblJV->Refresh();
}

// ---- filter dialog

TfrmJVsFilter::TfrmJVsFilter(TComponent* owner) : TForm(owner) {
  SetName("frmJVsFilter");
  SetCaption("JVs Filter");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  lblSource = new TLabel(this);
  lblSource->SetParent(this);
  lblSource->SetCaption("Source:");
  lblSource->SetBounds(12, 16, 44, 16);
  cboSource = new TComboBox(this);
  cboSource->SetParent(this);
  // A pure drop-down list takes no typed text: the value is a listed item or index -1, which
  // stands for no source chosen.
  cboSource->SetStyle(TComboBoxStyle::csDropDownList);
  cboSource->SetItems(
      std::vector<std::string>(std::begin(kJVSourceItems), std::end(kJVSourceItems)));
  cboSource->SetBounds(64, 12, 130, 22);
  lblSource->SetFocusControl(cboSource);
  rgPosted = new TRadioGroup(this);
  rgPosted->SetParent(this);
  rgPosted->SetCaption("Posted");
  rgPosted->SetItems({"Yes", "No", "All"});
  // Index 2 is "All". Reset and the initial saved_posted_ use the same number, so reordering the
  // items means changing all three.
  rgPosted->SetItemIndex(2);
  rgPosted->SetBounds(12, 44, 182, 88);
  btnReset = new TButton(this);
  btnReset->SetParent(this);
  btnReset->SetCaption("&Reset");
  btnReset->SetBounds(206, 12, 75, 25);
  btnOK = new TButton(this);
  btnOK->SetParent(this);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetBounds(206, 76, 75, 25);
  btnCancel = new TButton(this);
  btnCancel->SetParent(this);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetBounds(206, 106, 75, 25);
  SetClientSize(293, 144);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  // A drop-down list has no entry for "none", so the Delete key is the way to clear it without
  // Reset.
  cboSource->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    if (key == VK_DELETE) cboSource->SetItemIndex(-1);
  };
}

// The dialog is kept between uses with its last choices in the controls. They are noted at each
// show so that Cancel can put them back.
void TfrmJVsFilter::FormShow(TObject*) {
  saved_source_ = cboSource->ItemIndex();
  saved_posted_ = rgPosted->ItemIndex();
}

// Changes the controls only; the list keeps its filter until OK. The focus moves only while the
// dialog is visible, since a hidden window cannot take it.
void TfrmJVsFilter::btnResetClick(TObject*) {
  cboSource->SetItemIndex(-1);
  rgPosted->SetItemIndex(2);
  if (Visible()) FocusControl(cboSource);
}

void TfrmJVsFilter::btnOKClick(TObject*) {
  const int posted = rgPosted->ItemIndex();
  // Index 0 is Yes and 1 is No; everything else, including -1 for no button chosen, counts as All.
  const TJVPostedChoice choice = posted == 0   ? TJVPostedChoice::Yes
                                 : posted == 1 ? TJVPostedChoice::No
                                               : TJVPostedChoice::All;
  // Runs before the modal result is set, so a filter that raises leaves the dialog open.
  if (TfrmJVs* list = List()) list->ApplyFilter(JVsFilterText(cboSource->ItemIndex(), choice));
  if (Visible()) FocusControl(cboSource);
  SetModalResult(mrOk);
}

void TfrmJVsFilter::btnCancelClick(TObject*) {
  cboSource->SetItemIndex(saved_source_);
  rgPosted->SetItemIndex(saved_posted_);
  SetModalResult(mrCancel);
}

// ---- find dialog

TfrmJVsFind::TfrmJVsFind(TComponent* owner) : TForm(owner) {
  SetName("frmJVsFind");
  SetCaption("Find Journal Voucher");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  lblPeriod = new TLabel(this);
  lblPeriod->SetParent(this);
  lblPeriod->SetCaption("Period");
  lblPeriod->SetBounds(12, 16, 60, 16);
  editPeriod = new TMaskEdit(this);
  editPeriod->SetParent(this);
  // The 1 in the mask keeps the slash in the text, so an untouched box does not read as empty.
  // That is why ReadFindPeriod judges the box, and not a test for an empty string.
  editPeriod->SetEditMask("!99/9999;1;_");
  editPeriod->SetHint("Period/Year (optional)");
  editPeriod->SetShowHint(true);
  editPeriod->SetBounds(80, 12, 70, 22);
  lblJVNo = new TLabel(this);
  lblJVNo->SetParent(this);
  lblJVNo->SetCaption("JV no.");
  lblJVNo->SetBounds(12, 46, 60, 16);
  editJVNo = new TEdit(this);
  editJVNo->SetParent(this);
  editJVNo->SetBounds(80, 42, 70, 22);
  btnOK = new TButton(this);
  btnOK->SetParent(this);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetBounds(170, 10, 75, 25);
  btnCancel = new TButton(this);
  btnCancel->SetParent(this);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(170, 40, 75, 25);
  SetClientSize(257, 76);
  FitCaptions(this);
  SetActiveControl(editJVNo);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TfrmJVsFind::btnOKClick(TObject*) {
  TfrmJVs* list = List();
  if (!list) return;
  TMOVARITable* jv = list->tblJV;
  const std::string period_text = editPeriod->Text();
  // A period of 0 means that none was given; the searches below choose their key fields by that.
  const auto [period, year] = ReadFindPeriod(period_text);
  const std::string number = editJVNo->Text();
  int32_t jv_number = 0;
  const bool has_number = !number.empty();
  if (has_number) {
    // stoi throws when it finds no number at the start and when the number does not fit an int.
    // Both end in the ordinary not-found message.
    try {
      jv_number = std::stoi(number);
    } catch (const std::exception&) {
      FocusControl(editJVNo);
      throw Exception(JVNotFound(number));
    }
  }
  if (has_number && period != 0) {
    // The values follow the order of the field names, year before period: number 15 in 3/2024
    // searches for {2024, 3, 15}.
    if (!jv->Locate("GLYear;GLPeriod;JVNumber", Variant::ArrayOf({year, period, jv_number}), {})) {
      FocusControl(editJVNo);
      editJVNo->SelectAll();
      throw Exception(JVNotFoundInPeriod(number, period_text));
    }
  } else if (has_number) {
    if (!jv->Locate("JVNumber", jv_number, {})) {
      FocusControl(editJVNo);
      editJVNo->SelectAll();
      throw Exception(JVNotFound(number));
    }
  } else if (period != 0) {
    // With a period alone, the cursor lands on a voucher of that period.
    if (!jv->Locate("GLYear;GLPeriod", Variant::ArrayOf({year, period}), {})) {
      FocusControl(editPeriod);
      editPeriod->SelectAll();
      throw Exception(NoJVsInPeriod(period_text));
    }
  }
  // Also reached with both boxes empty, which closes the dialog and leaves the list on its current
  // row.
  SetModalResult(mrOk);
}

// The dialog is reused, so its boxes are emptied for the next search, unlike the filter dialog,
// which keeps its choices.
void TfrmJVsFind::FormClose(TObject*, TCloseAction&) {
  editPeriod->SetText("");
  editJVNo->SetText("");
  SetActiveControl(editJVNo);
}

void RegisterLedgerWindows() {
  RegisterWindowClass(kJVsWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmJVs>(owner); });
  RegisterYearEndWindow();
  RegisterGLAccountsWindows();
  RegisterGLHistoryWindows();
  RegisterGLBalancesWindows();
  RegisterLedgerDrillDowns();
}

}  // namespace kt7
