// The guard around the process-wide format settings (FormatSettings) and the
// settings of a table's locale. Texts written by old engine versions were
// formatted with the settings of the table's locale; converting them means
// parsing with those settings installed process-wide, and no other thread
// may format or parse with the global while they are. Every such user enters
// the engine's format-settings section first.
//
// There is one FormatSettings per process, so there is one section for it
// (FormatSettingsSection); every engine object hands out that same section.
// The engine's own helpers that format or parse with the global enter it for
// the call; it is re-entrant, so a thread that installed a locale's settings
// may call them meanwhile.
//
// Thread safety: GetLocaleFormatSettings may be called from any thread.
// SaveFormatSettings and RestoreFormatSettings enter the section for the copy
// themselves; a caller that installs settings for a span of work holds it for
// the whole span (TLocaleFormatGuard).
#pragma once

#include "engine/support/locales.h"
#include "engine/support/os_sync.h"
#include "platform/core/format.h"

namespace kt7 {

// Currency text and formats, separators, currency decimals, date and time
// formats, AM and PM texts, month and day names.
using TLocaleSettings = TFormatSettings;

// The section that guards FormatSettings: made on first use and never freed,
// so that it outlives every engine object and every thread that formats.
CriticalSectionRecord* FormatSettingsSection();

void LockFormatSettings(CriticalSectionRecord* section);
void UnlockFormatSettings(CriticalSectionRecord* section);
// A copy of the process-wide settings.
void SaveFormatSettings(TLocaleSettings& settings);
// Installs settings process-wide.
void RestoreFormatSettings(const TLocaleSettings& settings);

// Locale 0: fixed settings ("yyyy-mm-dd", "-", ".", ",", English names).
// Any other locale: the system's locale data, item by item, with US defaults
// for what it does not give (or gives in characters Windows-1252 lacks).
void GetLocaleFormatSettings(LocaleID locale, TLocaleSettings& settings);

// Enters the section, saves the process-wide settings and installs those of
// the locale; the destructor restores the saved ones and leaves the section,
// whatever happened meanwhile.
class TLocaleFormatGuard {
 public:
  TLocaleFormatGuard(CriticalSectionRecord* section, LocaleID locale);
  // The same with settings made beforehand (GetLocaleFormatSettings).
  TLocaleFormatGuard(CriticalSectionRecord* section, const TLocaleSettings& settings);
  ~TLocaleFormatGuard();
  TLocaleFormatGuard(const TLocaleFormatGuard&) = delete;
  TLocaleFormatGuard& operator=(const TLocaleFormatGuard&) = delete;

 private:
  CriticalSectionRecord* section_;
  TLocaleSettings saved_;
};

}  // namespace kt7
