// The sample locale variant: the Canadian sample for a user whose locale's
// territory is Canada, the generic one for everybody else. The two share
// every number, date and amount and differ only in names and texts.
//
// The territory comes from the user's locale; tests fix it with
// FixedSampleCountry. Threads: the main thread only.
#pragma once

#include <string>
#include <string_view>

namespace kt7 {

inline constexpr char kCanadianVariant[] = "Canada";
inline constexpr char kGenericVariant[] = "Generic";

// The English name of the territory of the user's locale ("Canada",
// "United States"); "unknown" when the locale names none (the C locale).
// The fixed name while a FixedSampleCountry guard lives.
std::string UserLocaleCountry();

// The variant for a territory name: "Canada" only for exactly "Canada"
// (case counts), else "Generic".
std::string SampleVariantOf(std::string_view country);

// Makes UserLocaleCountry() give `country` until the guard goes; guards
// nest.
class FixedSampleCountry {
 public:
  explicit FixedSampleCountry(std::string country);
  ~FixedSampleCountry();
  FixedSampleCountry(const FixedSampleCountry&) = delete;
  FixedSampleCountry& operator=(const FixedSampleCountry&) = delete;

 private:
  bool had_previous_;
  std::string previous_;
};

}  // namespace kt7
