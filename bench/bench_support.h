// What the benchmark programs share: the program's index page cache, the
// temporary folder they work in, the clock, and the line each measured
// operation prints:
//
//   <operation>: ours=<rate> sqlite=<rate> ratio=<ours/sqlite>
//
// with n/a for a side without a figure. Threads: one at a time.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kt7 {

// The index page cache the program gives each table (the engine's default
// is 65,536 bytes).
inline constexpr int32_t kProgramIndexBufferSize = 196'608;

using BenchClock = std::chrono::steady_clock;

inline double Since(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// A new folder under /tmp, removed with everything in it when the run ends,
// however it ends.
class TempFolder {
 public:
  // prefix: the start of the folder's name, e.g. "kt7bench".
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a folder in /tmp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Prints an operation's line, the rates with `decimals` places, and flushes
// it, so that a long run shows each line as it is measured.
inline void ReportRates(const char* operation, std::optional<double> ours,
                        std::optional<double> sqlite, int decimals) {
  char ours_text[32] = "n/a";
  char sqlite_text[32] = "n/a";
  char ratio_text[32] = "n/a";
  if (ours) std::snprintf(ours_text, sizeof ours_text, "%.*f", decimals, *ours);
  if (sqlite) std::snprintf(sqlite_text, sizeof sqlite_text, "%.*f", decimals, *sqlite);
  if (ours && sqlite && *sqlite > 0)
    std::snprintf(ratio_text, sizeof ratio_text, "%.3f", *ours / *sqlite);
  std::printf("%s: ours=%s sqlite=%s ratio=%s\n", operation, ours_text, sqlite_text, ratio_text);
  std::fflush(stdout);
}

// Whether `line` is named in the comma-separated list of the environment
// variable `variable`; every line is when it is unset or empty. Lets a
// profile hold one line.
inline bool LineChosen(const char* variable, std::string_view line) {
  const char* chosen = std::getenv(variable);
  if (chosen == nullptr || *chosen == 0) return true;
  std::string_view rest = chosen;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == line) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace kt7
