// CP1252 <-> Qt text for every control, caption and message of the windows.
//
// Relies on the base layer's CP1252 tables (platform/core/cp1252.h), the
// engine's own, so that the windows and the engine agree on every byte. Never replace a
// character: a character without a byte is refused and named.
#include "platform/ui/ui_text.h"

#include <cstdio>

#include "platform/core/cp1252.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"

namespace kt7 {

QString ToQString(std::string_view cp1252) {
  std::u16string utf16;
  AppendCp1252AsUtf16(cp1252, utf16);
  return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

QString MessageToQString(std::string_view cp1252) {
  QString text = ToQString(cp1252);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

bool TryFromQString(const QString& text, std::string& out, char32_t* bad) {
  out.clear();
  std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                            static_cast<size_t>(text.size()));
  size_t offset = 0;
  if (Utf16ToCp1252(units, out, &offset)) return true;
  if (bad != nullptr) {
    char32_t c = units[offset];
    if (QChar::isHighSurrogate(c) && offset + 1 < units.size() &&
        QChar::isLowSurrogate(units[offset + 1])) {
      c = QChar::surrogateToUcs4(units[offset], units[offset + 1]);
    }
    *bad = c;
  }
  return false;
}

std::string FromQString(const QString& text) {
  std::string out;
  char32_t bad = 0;
  if (!TryFromQString(text, out, &bad)) throw EConvertError(RefusalMessage(bad));
  return out;
}

std::string RefusalMessage(char32_t character) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  return std::string("The character ") + code +
         " cannot be stored: only Western European (Windows-1252) characters are allowed.";
}

bool AcceptTypedText(const QString& text) {
  std::string ignored;
  char32_t bad = 0;
  if (text.isEmpty() || TryFromQString(text, ignored, &bad)) return true;
  MessageBox(ApplicationTitle(), RefusalMessage(bad), TMsgDlgType::mtError, mbOK);
  return false;
}

}  // namespace kt7
