// Text at the boundary between the program (CP1252 bytes) and Qt (UTF-16).
//
// CP1252 to Qt never fails. Qt to CP1252 refuses a character that CP1252
// cannot hold: typed text is checked where it is typed (RefuseUntypable
// shows the refusal), and a text that arrives unchecked raises
// EConvertError naming the character. Nothing is ever replaced silently.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kt7 {

QString ToQString(std::string_view cp1252);
// A message as the system writes it ("\r" or "\r\n" line breaks) with "\n"
// line breaks for display.
QString MessageToQString(std::string_view cp1252);

// False when a character has no CP1252 byte; `out` then holds the text
// before it and *bad (when given) the character.
bool TryFromQString(const QString& text, std::string& out, char32_t* bad = nullptr);
// Raises EConvertError with RefusalMessage when a character has no byte.
std::string FromQString(const QString& text);

// "The character U+4E2D cannot be stored: only Western European
// (Windows-1252) characters are allowed."
std::string RefusalMessage(char32_t character);

// Checks text about to be typed or pasted. When it holds a character CP1252
// lacks, shows the refusal through the dialogs service and returns false.
bool AcceptTypedText(const QString& text);

}  // namespace kt7
