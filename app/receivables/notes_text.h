// The stored form of job and task notes and its readings. Notes are kept
// as HTML (fonts, sizes, colours, bold, underline); text that is not HTML,
// as older and sample rows hold, reads as plain text, and text in the old
// "{\rtf" form as the plain text it holds. Outside resources named in a
// note (images, style sheets) are never loaded.
//
// Threads: the main thread only (Qt's text document).
#pragma once

#include <string>

namespace kt7 {

// Whether the stored text is a rich (HTML) note.
bool IsRichNote(const std::string& stored);

// The note as the rich-text box and rich printing take it: HTML as stored,
// anything else as HTML holding its plain text.
std::string NoteHtml(const std::string& stored);

// The note's plain text, lines kept (for plain printing).
std::string NotePlainText(const std::string& stored);

}  // namespace kt7
