// The report preview window, built in code on the windows layer.
//
// Relies on the preview control for the pages, on the dialogs service for
// the print dialog and on print_run.h for the copies rule. The window owns
// what it was handed (printer object and report) and frees both when it
// closes or goes; it refuses to close while it is printing, because the
// print run handles pending events between copies and the report must
// outlive the run.
#include "platform/report/preview_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "platform/core/dialogs.h"
#include "platform/report/preview_control.h"
#include "platform/report/print_run.h"
#include "platform/report/report.h"
#include "platform/report/report_printer.h"
#include "platform/ui/application.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// Does not own the window. A closing window clears it only when it still points to that window, so
// closing an older preview leaves a newer one reachable.
TfrmPreview* frmPreview = nullptr;

namespace {

// A window printing now: its close is refused until the run ends.
bool printing_now = false;

// The caption decides the form of the button: with text it is 48 wide and the icon is ignored,
// with "" it is 25 wide and shows the icon. The form owns the button, while the panel is its
// visual parent.
TSpeedButton* MakeButton(TfrmPreview* form, TPanel* panel, const char* name, const char* hint,
                         const char* caption, QStyle::StandardPixmap icon, int left) {
  auto* button = new TSpeedButton(form);
  button->SetName(name);
  button->SetParent(panel);
  button->SetBounds(left, 3, caption[0] != '\0' ? 48 : 25, 25);
  button->SetHint(hint);
  button->SetShowHint(true);
  button->SetFlat(true);
  if (caption[0] != '\0') {
    button->SetCaption(caption);
  } else {
    button->SetGlyph(QApplication::style()->standardIcon(icon));
  }
  return button;
}

// "frmPreview", or "frmPreview_2" and on while the owner holds one.
std::string FreeName(TComponent* owner) {
  // With "frmPreview" and "frmPreview_2" taken, the loop ends at "frmPreview_3". Without an owner
  // there is nothing to clash with and the plain name stays.
  std::string name = "frmPreview";
  for (int n = 2; owner != nullptr && owner->FindComponent(name) != nullptr; ++n) {
    name = "frmPreview_" + std::to_string(n);
  }
  return name;
}

}  // namespace

// A 1920 x 1080 screen gives left (1920 - 827) / 2 = 546 and top (1080 - 630) / 2 = 225. A height
// of exactly 600 takes the second branch.
PreviewBounds PreviewWindowBounds(int screen_width, int screen_height, int work_area_bottom) {
  PreviewBounds b;
  if (screen_height > 600) {
    b.width = 827;
    b.height = 630;
    b.left = (screen_width - b.width) / 2;
    b.top = (screen_height - b.height) / 2;
  } else {
    b.left = 0;
    b.top = 0;
    b.width = screen_width;
    b.height = work_area_bottom;
  }
  return b;
}

TfrmPreview::TfrmPreview(TComponent* owner) : TForm(owner) {
  SetName(FreeName(owner));

  panelPreview = new TPanel(this);
  panelPreview->SetName("panelPreview");
  panelPreview->SetParent(this);
  panelPreview->SetAlign(TAlign::alTop);
  panelPreview->SetHeight(31);
  panelPreview->SetCaption("");

  // The icon argument is a mere filler here, as a button with a caption never reads it.
  btnPrint = MakeButton(this, panelPreview, "btnPrint", "Print", "Print", QStyle::SP_CustomBase, 4);
  btnFirst = MakeButton(this, panelPreview, "btnFirst", "First Page", "",
                        QStyle::SP_MediaSkipBackward, 60);
  btnPrev = MakeButton(this, panelPreview, "btnPrev", "Previous Page", "",
                       QStyle::SP_MediaSeekBackward, 86);
  btnNext =
      MakeButton(this, panelPreview, "btnNext", "Next Page", "", QStyle::SP_MediaSeekForward, 112);
  btnLast =
      MakeButton(this, panelPreview, "btnLast", "Last Page", "", QStyle::SP_MediaSkipForward, 138);

  lblZoom = new TLabel(this);
  lblZoom->SetName("lblZoom");
  lblZoom->SetParent(panelPreview);
  lblZoom->SetCaption("Zoom");
  lblZoom->SetBounds(172, 8, 38, 15);

  SpinEdit1 = new TSpinEdit(this);
  SpinEdit1->SetName("SpinEdit1");
  SpinEdit1->SetParent(panelPreview);
  // These limits match kMinZoom and kMaxZoom. Were they wider, the preview would clamp the zoom
  // while the edit went on showing the unclamped value.
  SpinEdit1->SetMinValue(20);
  SpinEdit1->SetMaxValue(200);
  SpinEdit1->SetIncrement(10);
  SpinEdit1->SetValue(100);
  SpinEdit1->SetBounds(214, 4, 57, 23);

  panelPageNumber = new TPanel(this);
  panelPageNumber->SetName("panelPageNumber");
  panelPageNumber->SetParent(panelPreview);
  panelPageNumber->SetBevelOuter(TPanelBevel::bvLowered);
  panelPageNumber->SetCaption("Page 1 of 1");
  panelPageNumber->SetBounds(280, 4, 120, 23);

  QRPreview1 = new TReportPreview(this);
  QRPreview1->SetName("QRPreview1");
  QRPreview1->SetParent(this);
  QRPreview1->SetAlign(TAlign::alClient);

  // The handlers are attached after all the controls exist, so the values set above cannot reach a
  // handler that uses a control not yet made.
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnShow = [this](TObject* sender) { FormShow(sender); };
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
  // Tests the flag shared by all preview windows, so a run started in one of them keeps the others
  // open as well.
  OnCloseQuery = [](TObject*, bool& can_close) { can_close = !printing_now; };
  QRPreview1->OnPageAvailable = [this](TObject* sender, int page) {
    QRPreview1PageAvailable(sender, page);
  };
  SpinEdit1->OnChange = [this](TObject* sender) { SpinEdit1Change(sender); };
  btnFirst->OnClick = [this](TObject* sender) { btnFirstClick(sender); };
  btnPrev->OnClick = [this](TObject* sender) { btnPrevClick(sender); };
  btnNext->OnClick = [this](TObject* sender) { btnNextClick(sender); };
  btnLast->OnClick = [this](TObject* sender) { btnLastClick(sender); };
  btnPrint->OnClick = [this](TObject* sender) { btnPrintClick(sender); };
}

// The body runs before the base class is destroyed, so QRPreview1 can still be used to reach the
// printer object. After a normal close this second call finds null pointers and deletes nothing.
TfrmPreview::~TfrmPreview() {
  FreeHandedOver();
  if (frmPreview == this) frmPreview = nullptr;
}

// Both objects belong to the window from here on, so the caller must not delete them. SetPrinter
// fires OnPageAvailable before it returns, which sets the page display and the zoom before the
// window is shown.
TfrmPreview* TfrmPreview::ShowReport(TReportPrinter* printer, TReport* report) {
  auto* form = CreateForm<TfrmPreview>(Application);
  frmPreview = form;
  form->QRPreview1->SetPrinter(printer);
  form->SetQuickReport(report);
  form->Show();
  return form;
}

void TfrmPreview::FormCreate(TObject* /*Sender*/) {
  UseDesktopFont();
  SetCaption(ApplicationTitle() + " Reports");
  int work_bottom = Screen()->Height();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // The edge just below the work area, in screen coordinates: y 30 and height 1000 give 1030.
    // QRect::bottom() would give one less. Without a primary screen the full screen height stands
    // in.
    work_bottom = area.y() + area.height();
  }
  const PreviewBounds b = PreviewWindowBounds(Screen()->Width(), Screen()->Height(), work_bottom);
  SetBounds(b.left, b.top, b.width, b.height);
}

// Showing the window again starts over at 100 percent and page 1. With no pages the number stays 0
// and the display reads "Page 0 of 0".
void TfrmPreview::FormShow(TObject* /*Sender*/) {
  SpinEdit1->SetValue(100);
  QRPreview1->SetPageNumber(1);
  ShowPageNumber();
  if (WindowState() == TWindowState::wsMinimized) SetWindowState(TWindowState::wsNormal);
}

// The printer object and the report are freed here already, ahead of the window itself, which
// caFree leaves to the form's closing.
void TfrmPreview::FormClose(TObject* /*Sender*/, TCloseAction& Action) {
  Action = TCloseAction::caFree;
  FreeHandedOver();
  if (frmPreview == this) frmPreview = nullptr;  // going: nobody may reach it now
}

// May be called more than once, as both closing and destruction do. The preview lets go of the
// printer object before it is deleted, so a later paint cannot touch freed pages; with nullptr it
// has no pages and fires no page event. The report's pointer is likewise cleared before the
// delete.
void TfrmPreview::FreeHandedOver() {
  TReportPrinter* printer = QRPreview1 != nullptr ? QRPreview1->Printer() : nullptr;
  if (QRPreview1 != nullptr) QRPreview1->SetPrinter(nullptr);
  try {
    delete printer;
  } catch (...) {
    // A failure while freeing the printer object is of no consequence.
  }
  TReport* report = quick_report_;
  quick_report_ = nullptr;
  delete report;
}

void TfrmPreview::ShowPageNumber() {
  panelPageNumber->SetCaption("Page " + std::to_string(QRPreview1->PageNumber()) + " of " +
                              std::to_string(QRPreview1->PageCount()));
}

void TfrmPreview::QRPreview1PageAvailable(TObject* /*Sender*/, int PageNum) {
  ShowPageNumber();
  // The event comes once for each page, but the zoom needs setting just once per printer object,
  // so page 1 alone does it.
  if (PageNum == 1) QRPreview1->SetZoom(SpinEdit1->Value());
}

void TfrmPreview::SpinEdit1Change(TObject* /*Sender*/) {
  QRPreview1->SetZoom(SpinEdit1->Value());
}

void TfrmPreview::btnFirstClick(TObject* /*Sender*/) {
  QRPreview1->SetPageNumber(1);
  ShowPageNumber();
}

// On page 1, or on 0 when there are no pages, the number stays as it is and just the display is
// written again.
void TfrmPreview::btnPrevClick(TObject* /*Sender*/) {
  if (QRPreview1->PageNumber() > 1) QRPreview1->SetPageNumber(QRPreview1->PageNumber() - 1);
  ShowPageNumber();
}

void TfrmPreview::btnNextClick(TObject* /*Sender*/) {
  if (QRPreview1->PageNumber() < QRPreview1->PageCount()) {
    QRPreview1->SetPageNumber(QRPreview1->PageNumber() + 1);
  }
  ShowPageNumber();
}

// Without pages this passes 0, which the preview keeps as 0.
void TfrmPreview::btnLastClick(TObject* /*Sender*/) {
  QRPreview1->SetPageNumber(QRPreview1->PageCount());
  ShowPageNumber();
}

void TfrmPreview::btnPrintClick(TObject* /*Sender*/) {
  // The print run handles pending events between copies, so a second click can arrive here before
  // the first has returned; the flag turns it away.
  if (quick_report_ == nullptr || printing_now) return;
  const int count = QRPreview1->PageCount();
  // The request carries the defaults into the dialog and the user's choices back out. After a
  // cancel the report's settings are untouched, because they are written by ApplyPrintChoice
  // below.
  PrintRequest request = ReportPrintRequest(count, quick_report_->PrinterSettings.PrinterName);
  if (!Dialogs().Print(request)) return;
  ApplyPrintChoice(request, count, quick_report_->PrinterSettings);
  // The destructor clears the flag even when printing raises an exception; otherwise no preview
  // window could be closed or print again.
  struct Guard {
    Guard() { printing_now = true; }
    ~Guard() { printing_now = false; }
  } guard;
  // The callback runs after each Print call, not after each sheet or copy: three collated copies
  // make three calls, while uncollated copies the printer makes by itself take one. It repaints
  // the window at once and then handles waiting events, which keeps the program responsive during
  // a long run. The printer object on show is passed along and receives the copy settings.
  PrintReportCopies(*quick_report_, request.copies, request.collate, QRPreview1->Printer(), [this] {
    Widget()->repaint();
    if (Application != nullptr) Application->ProcessMessages();
  });
}

}  // namespace kt7
