// The splash window. It holds no state: it is painted once at start-up and
// freed by the main window's first show.
#include "app/shell/splash.h"

namespace kt7 {

// Lays out a small fixed window in its constructor, with one panel that fills it and carries the
// icon and the texts; FormCreate then sets the fonts and centres it. CloseSplash goes by this
// pointer alone, so the code that makes the splash has to store it here.
TfrmSplash* frmSplash = nullptr;

TfrmSplash::TfrmSplash(TComponent* owner) : TForm(owner) {
  SetName("frmSplash");
  SetBorderStyle(TFormBorderStyle::bsNone);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(298, 178);

  Panel1 = new TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(TAlign::alClient);
  Panel1->SetBevelInner(TPanelBevel::bvLowered);

  imgIcon = new TImage(this);
  imgIcon->SetName("imgIcon");
  imgIcon->SetParent(Panel1);
  imgIcon->SetBounds(24, 24, 48, 48);
  imgIcon->SetPicture(ProgramPixmap(48));

  lblProduct = new TLabel(this);
  lblProduct->SetName("lblProduct");
  lblProduct->SetParent(Panel1);
  lblProduct->SetCaption("KT7 Professional");
  lblProduct->SetBounds(88, 30, 200, 30);

  lblVersion = new TLabel(this);
  lblVersion->SetName("lblVersion");
  lblVersion->SetParent(Panel1);
  lblVersion->SetCaption(std::string("Version ") + kProgramVersion);
  lblVersion->SetBounds(90, 66, 200, 16);

  lblDescription = new TLabel(this);
  lblDescription->SetName("lblDescription");
  lblDescription->SetParent(Panel1);
  lblDescription->SetCaption("Accounting and time billing for small firms");
  lblDescription->SetBounds(24, 130, 260, 16);

  OnCreate = [this](TObject* s) { FormCreate(s); };
}

void TfrmSplash::FormCreate(TObject*) {
  UseDesktopFont();
  Widget()->setWindowIcon(ProgramIcon());
  // Set after UseDesktopFont, so the product name keeps its own larger font whatever the desktop
  // uses.
  lblProduct->SetFontName("Arial");
  lblProduct->SetFontSize(16);
  lblProduct->SetFontBold(true);
  CentreOnScreen();
}

void CloseSplash() {
  if (frmSplash == nullptr) return;
  TfrmSplash* splash = frmSplash;
  // Cleared before the window goes, so that code run by Hide or the destructor finds no dying
  // window here and a second call returns at once.
  frmSplash = nullptr;
  splash->Hide();
  delete splash;
}

}  // namespace kt7
