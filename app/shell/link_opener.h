// Opens mail and web links through the desktop's services. A link is built
// from its parts here, never handed to a shell, so that what a record holds
// cannot become a command. Tests replace the opener and see the link.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kt7 {

// The opener every link goes through: true when the desktop took the link.
// By default the desktop services' URL opener.
using TLinkOpener = std::function<bool(const std::string& url)>;
TLinkOpener& LinkOpener();

// "mailto:" and the trimmed address (CP1252) as UTF-8, percent-encoded
// (nothing but the address, so no header or second recipient can be slipped
// in). Empty for
// an address that is empty once trimmed.
std::string MailToLink(std::string_view address);

// Hands `url` to the link opener; false for an empty link.
bool OpenLink(const std::string& url);

}  // namespace kt7
