// The application object: the form registry, the message loop, deferred
// release of forms, the default exception handler and the hourglass.
//
// Relies on QApplication for the loop and on the dialogs service for every
// message. An exception must never reach Qt: whatever escapes a handler
// ends here and is shown (or, for the silent abort, dropped).
#include "platform/ui/application.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>

#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/ui/opening_keys.h"
#include "platform/ui/qt_dialogs.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

TApplication* Application = nullptr;

namespace {

// The windows are laid out for a proportional sans font. A desktop whose
// default font is monospaced (a bare system where fontconfig's sans falls
// to the only fonts present) would widen every caption past its control,
// so the program takes a proportional sans of the same size instead: a
// common one when present, else the first proportional family there is.
void UseProportionalDesktopFont() {
  if (QGuiApplication::instance() == nullptr) return;
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (!QFontInfo(font).fixedPitch()) return;
  QStringList families;
  for (const char* name : {"DejaVu Sans", "Liberation Sans", "Nimbus Sans", "Noto Sans", "FreeSans",
                           "Arial", "Helvetica"})
    families.push_back(QString::fromLatin1(name));
  families += QFontDatabase::families();
  for (const QString& family : families) {
    if (!QFontDatabase::hasFamily(family) || QFontDatabase::isFixedPitch(family)) continue;
    font.setFamilies({family});
    if (QFontInfo(font).fixedPitch()) continue;
    QApplication::setFont(font);
    return;
  }
}

}  // namespace

TApplication::TApplication() : TComponent(nullptr) {
  Application = this;
  UseProportionalDesktopFont();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  qt_dialogs_ = std::make_unique<QtDialogService>();
  // A service installed before (a test's scripted one) stays in charge.
  previous_dialogs_ = InstallDialogService(nullptr);
  InstallDialogService(previous_dialogs_ != nullptr ? previous_dialogs_ : qt_dialogs_.get());
  // Exceptions caught where they cannot be raised reach this default handler.
  InstallExceptionHandler([this](const std::exception& e) { HandleException(e); });
  OpeningKeys::Install();
}

TApplication::~TApplication() {
  Destroying();
  // Owned forms go first (TComponent would free them after this body, when
  // the registry is gone).
  while (ComponentCount() > 0) {
    TComponent* c = Components(ComponentCount() - 1);
    RemoveComponent(c);
    delete c;
  }
  if (&Dialogs() == qt_dialogs_.get()) InstallDialogService(nullptr);
  if (Application == this) {
    Application = nullptr;
    InstallExceptionHandler(nullptr);
  }
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  QGuiApplication::setApplicationDisplayName(ToQString(title));
}

void TApplication::RegisterForm(TForm* form) {
  forms_.push_back(form);
}

void TApplication::UnregisterForm(TForm* form) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  if (main_form_ == form) main_form_ = nullptr;
}

TForm* TApplication::FindForm(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) {
    if (SameText((*it)->Name(), name)) return *it;
  }
  return nullptr;
}

bool TApplication::HasForm(const TForm* form) const {
  return std::find(forms_.begin(), forms_.end(), form) != forms_.end();
}

void TApplication::ReleaseForm(TForm* form) {
  std::weak_ptr<bool> alive = form->alive_;
  QMetaObject::invokeMethod(
      qApp,
      [this, form, alive] {
        auto a = alive.lock();
        if (a && *a && Application == this && HasForm(form)) delete form;
      },
      Qt::QueuedConnection);
}

void TApplication::Run() {
  terminated_ = false;
  if (main_form_ != nullptr) {
    CallHandler([&] { main_form_->Show(); });
  }
  if (!terminated_) QApplication::exec();
}

void TApplication::Terminate() {
  terminated_ = true;
  QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, 0);
}

bool TQtApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    if (Application != nullptr) {
      Application->HandleException(e);
    } else {
      std::fprintf(stderr, "%s\n", e.what());
    }
  } catch (...) {
    if (Application != nullptr) Application->HandleException(Exception("Unknown error"));
  }
  return true;
}

void TApplication::HandleException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e) != nullptr) return;
  if (OnException) {
    OnException(this, e);
  } else {
    ShowException(e);
  }
}

void TApplication::ShowException(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  std::string text = own != nullptr ? own->Message() : std::string(e.what());
  MessageBox(text, title_, TMsgDlgType::mtError, mbOK);
}

TModalResult TApplication::MessageBox(const std::string& text, const std::string& caption,
                                      TMsgDlgType type, TMsgDlgButtons buttons,
                                      TMsgDlgBtn default_button) {
  return kt7::MessageBox(caption.empty() ? title_ : caption, text, type, buttons, default_button);
}

void TApplication::HelpContext(int context) {
  if (OnHelp) OnHelp(context);
}

std::string ApplicationTitle() {
  return Application != nullptr ? Application->Title() : std::string("KT7");
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        TMsgDlgBtn default_button) {
  return MessageBox(ApplicationTitle(), text, type, buttons, default_button);
}

HourglassCursor::HourglassCursor() {
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

HourglassCursor::~HourglassCursor() {
  QGuiApplication::restoreOverrideCursor();
}

bool HourglassShown() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c != nullptr && c->shape() == Qt::WaitCursor;
}

}  // namespace kt7
