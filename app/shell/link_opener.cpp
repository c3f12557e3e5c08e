// Mail and web links through the desktop services (Qt), replaceable in tests.
#include "app/shell/link_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/core/format.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

TLinkOpener& LinkOpener() {
  static TLinkOpener opener = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  };
  return opener;
}

std::string MailToLink(std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Stored text is CP1252; a mail link carries its address as UTF-8.
  const std::string trimmed = ToQString(Trim(address)).toStdString();
  if (trimmed.empty()) return {};
  std::string link = "mailto:";
  for (const unsigned char c : trimmed) {
    // "@" and the unreserved characters stay; everything else is encoded.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '@';
    if (plain) {
      link += static_cast<char>(c);
    } else {
      link += '%';
      link += kHex[c >> 4];
      link += kHex[c & 15];
    }
  }
  return link;
}

bool OpenLink(const std::string& url) {
  if (url.empty() || !LinkOpener()) return false;
  return LinkOpener()(url);
}

}  // namespace kt7
