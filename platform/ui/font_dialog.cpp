// The font dialog (see font_dialog.h): the toolkit's font chooser inside a
// dialog that adds the colour box and the buttons.
#include "platform/ui/font_dialog.h"

#include <utility>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// The colours the dialog offers, as the windows give colours (0x00BBGGRR).
constexpr std::pair<const char*, TColor> kFontColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF}};

// Works on a copy of the request in the widgets and writes back only after OK with an accepted
// name, so a cancelled run leaves the request as it was.
bool RunFontDialog(TFontChoice& request) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Font"));
  auto* layout = new QVBoxLayout(&dialog);
  // The toolkit's font chooser (name, style, size, effects) inside this
  // dialog, which adds the colour and the buttons.
  auto* chooser = new QFontDialog(&dialog);
  // A QFontDialog is a window of its own by default; the plain widget flag lets it sit in the
  // layout as a child.
  chooser->setWindowFlags(Qt::Widget);
  // The platform's native font dialog could not be embedded, so Qt's own is required.
  chooser->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
  QFont start(ToQString(request.name));
  // Size 0 means none given and is no valid point size; the font then keeps its default size.
  if (request.size > 0) start.setPointSize(request.size);
  start.setBold(request.bold);
  start.setItalic(request.italic);
  start.setUnderline(request.underline);
  start.setStrikeOut(request.strike_out);
  chooser->setCurrentFont(start);
  layout->addWidget(chooser);
  auto* colour_form = new QFormLayout;
  auto* colour = new QComboBox(&dialog);
  for (const auto& [name, value] : kFontColors) colour->addItem(QString::fromLatin1(name), value);
  // A colour outside the table, say 0x123456, gives -1 here; it is added as "Custom" at index 16,
  // after the 16 named ones, so OK without a new pick returns it unchanged.
  int current = colour->findData(request.color);
  if (current < 0) {
    colour->addItem(QStringLiteral("Custom"), request.color);
    current = colour->count() - 1;
  }
  colour->setCurrentIndex(current);
  colour_form->addRow(QStringLiteral("&Color:"), colour);
  layout->addLayout(colour_form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A refused name runs the same dialog again, with the user's other choices still in place.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted) return false;
    const QFont chosen = chooser->currentFont();
    std::string name;
    char32_t bad = 0;
    if (!TryFromQString(chosen.family(), name, &bad)) {
      QMessageBox::critical(nullptr, QString(), ToQString(RefusalMessage(bad)));
      continue;
    }
    request.name = std::move(name);
    // pointSize() is -1 for a font sized in pixels; the size passed in then stays.
    request.size = chosen.pointSize() > 0 ? chosen.pointSize() : request.size;
    request.bold = chosen.bold();
    request.italic = chosen.italic();
    request.underline = chosen.underline();
    request.strike_out = chosen.strikeOut();
    request.color = colour->currentData().toInt();
    return true;
  }
}

}  // namespace

// Returns a reference, so assigning to it replaces the chooser for later calls.
TFontChooser& FontChooser() {
  static TFontChooser chooser = RunFontDialog;
  return chooser;
}

// An emptied chooser counts as cancelled; calling it would throw std::bad_function_call.
bool ChooseFont(TFontChoice& font) {
  return FontChooser() ? FontChooser()(font) : false;
}

}  // namespace kt7
