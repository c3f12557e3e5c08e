// The sample variant from the user's locale, read through Qt's view of the
// system locale (LC_ALL, LC_MESSAGES, LANG).
#include "app/sampledata/sample_variant.h"

#include <QLocale>
#include <optional>
#include <utility>

namespace kt7 {
namespace {

std::optional<std::string>& FixedCountry() {
  static std::optional<std::string> country;
  return country;
}

}  // namespace

std::string UserLocaleCountry() {
  if (FixedCountry()) return *FixedCountry();
  const QLocale::Territory territory = QLocale::system().territory();
  if (territory == QLocale::AnyTerritory) return "unknown";
  return QLocale::territoryToString(territory).toStdString();
}

std::string SampleVariantOf(std::string_view country) {
  return country == kCanadianVariant ? kCanadianVariant : kGenericVariant;
}

FixedSampleCountry::FixedSampleCountry(std::string country)
    : had_previous_(FixedCountry().has_value()), previous_(FixedCountry().value_or("")) {
  FixedCountry() = std::move(country);
}

FixedSampleCountry::~FixedSampleCountry() {
  if (had_previous_)
    FixedCountry() = previous_;
  else
    FixedCountry().reset();
}

}  // namespace kt7
