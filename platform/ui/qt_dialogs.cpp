// Qt implementations of the program's standard dialogs.
//
// Relies on Qt Widgets only (no print support module: the print dialog
// offers the printers its caller names). A password is read from its box
// into the request and nowhere else.
#include "platform/ui/qt_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// Turns request structures into modal Qt dialogs, runs them and writes the user's answer back into
// the same request. Texts are converted from CP1252 on the way in and back to it on the way out.
// Where typed or chosen text may not fit CP1252 (login, input box, folder and file pickers), the
// dialog runs in a loop: a refusal message is shown and the user is asked again. A request is
// written only after the answer has been accepted and converted, so a cancelled dialog returns
// false and leaves it as it was.
QMessageBox::StandardButton StandardButton(TMsgDlgBtn b) {
  switch (b) {
    case mbYes:
      return QMessageBox::Yes;
    case mbNo:
      return QMessageBox::No;
    case mbOK:
      return QMessageBox::Ok;
    case mbCancel:
      return QMessageBox::Cancel;
    case mbAbort:
      return QMessageBox::Abort;
    case mbRetry:
      return QMessageBox::Retry;
    case mbIgnore:
      return QMessageBox::Ignore;
    case mbNone:
      break;
  }
  return QMessageBox::NoButton;
}

// The switch has no default, so a compiler that checks enum switches can warn about a new type;
// mtCustom ends up without an icon.
QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

// Reads a typed text; false (after the refusal message) when CP1252 cannot
// hold it.
bool TypedText(const QLineEdit* edit, std::string& out) {
  char32_t bad = 0;
  // The contents of out count only when the result is true; on failure bad names the character
  // that the message is about.
  if (TryFromQString(edit->text(), out, &bad)) return true;
  QMessageBox::critical(nullptr, QString(), ToQString(RefusalMessage(bad)));
  return false;
}

}  // namespace

// The answer is found by matching the clicked button's pointer against the buttons that were
// added, then mapped with ButtonResult.
TModalResult QtDialogService::ShowMessage(const MessageRequest& request) {
  QMessageBox box(IconOf(request.type), ToQString(request.caption), MessageToQString(request.text));
  std::vector<TMsgDlgBtn> buttons = ButtonList(request.buttons);
  // An empty button set still shows OK; without it front() below would read an empty vector.
  if (buttons.empty()) buttons.push_back(mbOK);
  TMsgDlgBtn default_button = buttons.front();
  // A requested default counts only if it is among the buttons shown. With Yes and No offered and
  // Cancel named as default, the first button in the list stays the default.
  if (request.default_button != mbNone && (request.buttons & request.default_button) != 0) {
    default_button = request.default_button;
  }
  for (TMsgDlgBtn b : buttons) {
    QPushButton* pb = box.addButton(StandardButton(b));
    if (b == default_button) box.setDefaultButton(pb);
  }
  // Escape and the window's close button mean Cancel when it is offered, or the lone button when
  // there is just one. For other sets, such as Yes and No, Qt's own search for an escape button
  // decides.
  if ((request.buttons & mbCancel) != 0) {
    box.setEscapeButton(box.button(QMessageBox::Cancel));
  } else if (buttons.size() == 1) {
    box.setEscapeButton(box.button(StandardButton(buttons.front())));
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (TMsgDlgBtn b : buttons) {
    if (clicked == box.button(StandardButton(b))) return ButtonResult(b);
  }
  // Reached when no listed button was clicked. The caller still gets a definite answer: cancel if
  // it was offered, otherwise the default button's result.
  return (request.buttons & mbCancel) != 0 ? mrCancel : ButtonResult(default_button);
}

// The dialog lives on the stack and owns the widgets created with new, so they go with it on each
// return path.
bool QtDialogService::Login(LoginRequest& request) {
  QDialog dialog;
  dialog.setWindowTitle(ToQString(request.caption));
  auto* layout = new QVBoxLayout(&dialog);
  auto* group = new QGroupBox(QStringLiteral("Database"), &dialog);
  auto* group_layout = new QVBoxLayout(group);
  group_layout->addWidget(new QLabel(ToQString(request.database), group));
  layout->addWidget(group);
  auto* form = new QFormLayout;
  auto* user = new QLineEdit(ToQString(request.user_name), &dialog);
  auto* password = new QLineEdit(&dialog);
  password->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("&User Name:"), user);
  form->addRow(QStringLiteral("&Password:"), password);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // With a user name already filled in, the password is what remains to be typed.
  if (!request.user_name.empty()) password->setFocus();
  for (;;) {
    // Running exec again after a refusal shows the same dialog, with what the user typed still in
    // its boxes.
    if (dialog.exec() != QDialog::Accepted) return false;
    std::string typed_user, typed_password;
    // The user name is checked first and a refusal skips the password check, so one round shows at
    // most one message.
    if (TypedText(user, typed_user) && TypedText(password, typed_password)) {
      // Both texts have passed by now, so the request can't end up with a new name beside an old
      // password.
      request.user_name = std::move(typed_user);
      request.password = std::move(typed_password);
      return true;
    }
  }
}

bool QtDialogService::InputQuery(InputRequest& request) {
  QDialog dialog;
  dialog.setWindowTitle(ToQString(request.caption));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(ToQString(request.prompt), &dialog));
  auto* edit = new QLineEdit(ToQString(request.value), &dialog);
  layout->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The first key typed replaces the offered value, while an arrow key keeps it for editing.
  edit->selectAll();
  for (;;) {
    if (dialog.exec() != QDialog::Accepted) return false;
    std::string typed;
    if (TypedText(edit, typed)) {
      request.value = std::move(typed);
      return true;
    }
  }
}

// Each round opens a new picker, so after a refusal it starts again at start_folder and not at the
// folder just refused.
bool QtDialogService::SelectFolder(FolderRequest& request) {
  for (;;) {
    QString chosen = QFileDialog::getExistingDirectory(nullptr, ToQString(request.caption),
                                                       ToQString(request.start_folder),
                                                       QFileDialog::ShowDirsOnly);
    // An empty path is how Qt reports that the picker was cancelled.
    if (chosen.isEmpty()) return false;
    std::string folder;
    char32_t bad = 0;
    if (TryFromQString(chosen, folder, &bad)) {
      request.folder = std::move(folder);
      return true;
    }
    QMessageBox::critical(nullptr, QString(), ToQString(RefusalMessage(bad)));
  }
}

namespace {

// "Desc (*.a)|*.a|Desc2 (*.b)|*.b" -> "Desc (*.a);;Desc2 (*.b)": the
// description already names its patterns.
QString QtFilter(const std::string& filter) {
  QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList names;
  // Even positions hold descriptions and odd ones patterns. Qt reads the patterns from the
  // parentheses in the description, so a description has to carry them. An empty filter gives an
  // empty string.
  for (qsizetype i = 0; i < parts.size(); i += 2) names << parts[i];
  return names.join(QStringLiteral(";;"));
}

// Shared by SaveFile and OpenFile. file_name goes in as the suggested name and comes back as the
// absolute path chosen.
bool RunFileDialog(FileRequest& request, bool save) {
  QFileDialog dialog(nullptr, ToQString(request.caption), ToQString(request.initial_folder),
                     QtFilter(request.filter));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving must accept a name that does not exist yet; opening accepts just an existing file.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.default_ext.empty()) dialog.setDefaultSuffix(ToQString(request.default_ext));
  if (!request.file_name.empty()) dialog.selectFile(ToQString(request.file_name));
  for (;;) {
    // The emptiness check comes before front() is called on the list below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    std::string chosen;
    char32_t bad = 0;
    if (TryFromQString(dialog.selectedFiles().front(), chosen, &bad)) {
      request.file_name = std::move(chosen);
      return true;
    }
    QMessageBox::critical(nullptr, QString(), ToQString(RefusalMessage(bad)));
  }
}

}  // namespace

bool QtDialogService::SaveFile(FileRequest& request) {
  return RunFileDialog(request, true);
}

bool QtDialogService::OpenFile(FileRequest& request) {
  return RunFileDialog(request, false);
}

bool QtDialogService::Print(PrintRequest& request) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Print"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* printer = new QComboBox(&dialog);
  for (const std::string& p : request.printers) printer->addItem(ToQString(p));
  int current = printer->findText(ToQString(request.printer));
  // A printer name that is not in the list leaves the first entry selected, which QComboBox picked
  // when it was added.
  if (current >= 0) printer->setCurrentIndex(current);
  auto* top = new QFormLayout;
  top->addRow(QStringLiteral("&Name:"), printer);
  layout->addLayout(top);

  auto* range = new QGroupBox(QStringLiteral("Print range"), &dialog);
  auto* range_layout = new QFormLayout(range);
  auto* all = new QRadioButton(QStringLiteral("&All"), range);
  auto* pages = new QRadioButton(QStringLiteral("Pa&ges"), range);
  auto* from = new QSpinBox(range);
  auto* to = new QSpinBox(range);
  // The upper limit is never below the lower: min_page 1 with max_page 0 gives 1 to 1. The ranges
  // must be set before the values, because a spin box clamps to its current range, at first 0 to
  // 99, and page 120 would become 99.
  from->setRange(request.min_page, std::max(request.min_page, request.max_page));
  to->setRange(request.min_page, std::max(request.min_page, request.max_page));
  from->setValue(request.from_page);
  to->setValue(request.to_page);
  (request.page_range ? pages : all)->setChecked(true);
  pages->setEnabled(request.allow_page_range);
  range_layout->addRow(all);
  range_layout->addRow(pages);
  range_layout->addRow(QStringLiteral("&from:"), from);
  range_layout->addRow(QStringLiteral("&to:"), to);
  layout->addWidget(range);

  auto* copies_form = new QFormLayout;
  auto* copies = new QSpinBox(&dialog);
  copies->setRange(1, 999);
  // A request for 0 copies shows 1, and one for 2000 shows 999 through the range set above.
  copies->setValue(std::max(1, request.copies));
  auto* collate = new QCheckBox(QStringLiteral("C&ollate"), &dialog);
  collate->setChecked(request.collate);
  copies_form->addRow(QStringLiteral("Number of &copies:"), copies);
  copies_form->addRow(collate);
  layout->addLayout(copies_form);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return false;
  if (printer->currentIndex() >= 0) {
    // The combo was filled in list order, so its index fits request.printers and the original
    // bytes are taken without converting back. With no printers the index is -1 and the request
    // keeps its name.
    request.printer = request.printers[static_cast<size_t>(printer->currentIndex())];
  }
  request.page_range = pages->isChecked();
  // The page numbers are stored even when All is chosen; page_range tells the caller which choice
  // was made.
  request.from_page = from->value();
  request.to_page = to->value();
  request.copies = copies->value();
  request.collate = collate->isChecked();
  return true;
}

}  // namespace kt7
