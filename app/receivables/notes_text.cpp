// Readings of stored notes through Qt's text document, with resource
// loading turned off so a note never reaches a file or the network.
#include "app/receivables/notes_text.h"

#include <QTextDocument>
#include <QVariant>
#include <cctype>
#include <string_view>

#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

class OfflineDocument : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The text of an old "{\rtf" note: groups of the header skipped, control
// words dropped, \par as a line break, \'hh as the byte it names.
std::string RtfPlainText(const std::string& rtf) {
  std::string out;
  int depth = 0;
  int skip_depth = 0;  // inside a header group (font table, colours, ...)
  for (size_t i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (c == '{') {
      ++depth;
      continue;
    }
    if (c == '}') {
      if (skip_depth == depth) skip_depth = 0;
      --depth;
      continue;
    }
    if (c == '\\') {
      if (i + 1 < rtf.size() && (rtf[i + 1] == '\\' || rtf[i + 1] == '{' || rtf[i + 1] == '}')) {
        if (skip_depth == 0) out += rtf[i + 1];
        ++i;
        continue;
      }
      if (i + 3 < rtf.size() && rtf[i + 1] == '\'') {
        if (skip_depth == 0) out += static_cast<char>(std::stoi(rtf.substr(i + 2, 2), nullptr, 16));
        i += 3;
        continue;
      }
      size_t j = i + 1;
      while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
      const std::string word = rtf.substr(i + 1, j - i - 1);
      while (j < rtf.size() && (std::isdigit(static_cast<unsigned char>(rtf[j])) || rtf[j] == '-'))
        ++j;
      if (j < rtf.size() && rtf[j] == ' ') ++j;
      if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
          word == "pict")
        skip_depth = depth;
      else if (skip_depth == 0 && (word == "par" || word == "line"))
        out += "\r\n";
      else if (skip_depth == 0 && word == "tab")
        out += '\t';
      i = j - 1;
      continue;
    }
    if (c == '\r' || c == '\n') continue;
    if (skip_depth == 0 && depth > 0) out += c;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

bool IsRichNote(const std::string& stored) {
  return Qt::mightBeRichText(ToQString(stored)) && !StartsWith(stored, "{\\rtf");
}

std::string NoteHtml(const std::string& stored) {
  if (IsRichNote(stored)) return stored;
  OfflineDocument doc;
  doc.setPlainText(ToQString(NotePlainText(stored)));
  return FromQString(doc.toHtml());
}

std::string NotePlainText(const std::string& stored) {
  if (StartsWith(stored, "{\\rtf")) return RtfPlainText(stored);
  if (!IsRichNote(stored)) return stored;
  OfflineDocument doc;
  doc.setHtml(ToQString(stored));
  // Pictures and other objects leave a placeholder character; plain text
  // has no room for them.
  QString plain = doc.toPlainText();
  plain.remove(QChar::ObjectReplacementCharacter);
  std::string text = FromQString(plain);
  // Lines as the engine's memos keep them.
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

}  // namespace kt7
