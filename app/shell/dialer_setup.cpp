// The dialer's set-up window: one radio group of ports, stored in the ini
// file on OK.
//
// Relies on the ini file (read and written at once, nothing cached) and the
// windows layer. A "DialerPort" the window does not know leaves the
// selection empty rather than guessing.
#include "app/shell/dialer_setup.h"

#include "platform/core/app_paths.h"
#include "platform/core/ini_file.h"

namespace kt7 {

// Lets the user pick one of four serial ports and keeps the choice in the ini file, where the
// dialer reads it at its next dial. Showing the form turns the stored text into a radio button,
// and OK turns the button back into text. Cancel has no click handler, only a modal result, so it
// leaves the file alone.
TfrmDialerSetup::TfrmDialerSetup(TComponent* owner) : TForm(owner) {
  SetName("frmDialerSetup");
  SetCaption("Dialer Setup");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(250, 160);

  Panel1 = new TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBevelOuter(TPanelBevel::bvNone);
  Panel1->SetHeight(36);
  Panel1->SetAlign(TAlign::alBottom);

  PageControl1 = new TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  // The page control takes whatever room the bottom panel with the buttons leaves.
  PageControl1->SetAlign(TAlign::alClient);

  TabSheet1 = new TTabSheet(this);
  TabSheet1->SetName("TabSheet1");
  TabSheet1->SetCaption("General");
  TabSheet1->SetPageControl(PageControl1);

  radioPort = new TRadioGroup(this);
  radioPort->SetName("radioPort");
  radioPort->SetParent(TabSheet1);
  radioPort->SetCaption("Port");
  radioPort->SetColumns(2);
  // The order matters: the item index plus one is the port number in the stored setting.
  radioPort->SetItems({"COM1", "COM2", "COM3", "COM4"});
  radioPort->SetBounds(8, 8, 220, 70);

  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(Panel1);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnOK->SetBounds(84, 6, 75, 25);

  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(Panel1);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(167, 6, 75, 25);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
}

void TfrmDialerSetup::FormCreate(TObject*) {
  UseDesktopFont();
}

void TfrmDialerSetup::FormShow(TObject*) {
  IniFile ini(IniFileName());
  const std::string setting = ini.ReadString("General", "DialerPort", "com1");
  for (int i = 0; i < 4; ++i) {
    // The match is exact and in lower case: "com3" selects index 2, while "COM3" selects nothing.
    // A missing setting reads as "com1" and selects the first button.
    if (setting == "com" + std::to_string(i + 1)) radioPort->SetItemIndex(i);
  }
}

void TfrmDialerSetup::btnOKClick(TObject*) {
  const int index = radioPort->ItemIndex();
  IniFile ini(IniFileName());
  // Index 2 is stored as "com3", the form that FormShow and the dialer's OK handler compare
  // against.
  ini.WriteString("General", "DialerPort", index >= 0 ? "com" + std::to_string(index + 1) : "");
}

void TfrmDialerSetup::FormClose(TObject*, TCloseAction& Action) {
  // The form frees itself on closing, by OK or Cancel alike, so a caller must not touch its
  // pointer after ShowModal returns.
  Action = TCloseAction::caFree;
}

}  // namespace kt7
