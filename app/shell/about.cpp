// The About window: the program's name and version.
#include "app/shell/about.h"

#include "app/shell/splash.h"
#include "platform/ui/application.h"

namespace kt7 {

// Builds a small fixed-size dialog in code: the constructor creates the controls and then attaches
// the form's event handlers, which fill in the title, set the focus and release the form. The
// program's title is read only when the create event runs, so the product label has no text until
// then.
TfrmAbout::TfrmAbout(TComponent* owner) : TForm(owner) {
  SetName("frmAbout");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(298, 150);

  imgIcon = new TImage(this);
  imgIcon->SetName("imgIcon");
  imgIcon->SetParent(this);
  imgIcon->SetBounds(16, 16, 32, 32);
  imgIcon->SetPicture(ProgramPixmap(32));

  lblProduct = new TLabel(this);
  lblProduct->SetName("lblProduct");
  lblProduct->SetParent(this);
  lblProduct->SetBounds(64, 16, 220, 20);

  lblVersion = new TLabel(this);
  lblVersion->SetName("lblVersion");
  lblVersion->SetParent(this);
  lblVersion->SetCaption(std::string("Version ") + kProgramVersion);
  lblVersion->SetBounds(64, 40, 220, 16);

  lblDescription = new TLabel(this);
  lblDescription->SetName("lblDescription");
  lblDescription->SetParent(this);
  lblDescription->SetCaption("Accounting and time billing for small firms");
  lblDescription->SetBounds(16, 76, 266, 16);

  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(this);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  // Default and Cancel on the same button let both Enter and Esc close the window.
  btnOK->SetCancel(true);
  btnOK->SetModalResult(mrOk);
  btnOK->SetBounds(112, 114, 75, 25);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TfrmAbout::FormCreate(TObject*) {
  UseDesktopFont();
  const std::string title = ApplicationTitle();
  SetCaption("About " + title);
  lblProduct->SetCaption(title);
  lblProduct->SetFontBold(true);
}

void TfrmAbout::FormShow(TObject*) {
  // Focus is set only if the button can take it at that moment.
  if (btnOK->CanFocus()) btnOK->SetFocus();
}

void TfrmAbout::FormClose(TObject*, TCloseAction& Action) {
  // The form is freed on closing, so a caller must not use its pointer after the window has
  // closed.
  Action = TCloseAction::caFree;
}

}  // namespace kt7
