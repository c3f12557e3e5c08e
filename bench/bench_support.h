// What the benchmark programs share: the program's index page cache, the
// temporary folder they work in, the clock, and the line each measured
// operation prints:
//
//   <operation>: ours=<rate> sqlite=<rate> ratio=<ours/sqlite>
//
// with n/a for a side without a figure; a program that counts the work of
// each side (WorkCounter) appends the counts per op, which hold across
// machines where rates do not:
//
//   ... ours_sys/row=<n> sqlite_sys/row=<n> ours_ins/row=<n> sqlite_ins/row=<n>
//
// Threads: one at a time.
#pragma once

#include <linux/perf_event.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// The process's user-mode instructions (the instructions:u event) and system
// calls (the raw_syscalls:sys_enter tracepoint) between Start and Stop, with
// threads started meanwhile. A counter the system refuses (no PMU, a
// paranoid perf_event setting, no tracing file system) stays absent.
class WorkCounter {
 public:
  struct Counts {
    std::optional<uint64_t> instructions, syscalls;
  };

  WorkCounter() {
    instructions_ = Open(PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS);
    const int64_t id = SyscallTracepointId();
    if (id >= 0) syscalls_ = Open(PERF_TYPE_TRACEPOINT, static_cast<uint64_t>(id));
  }
  ~WorkCounter() {
    for (int fd : {instructions_, syscalls_})
      if (fd >= 0) close(fd);
  }
  WorkCounter(const WorkCounter&) = delete;
  WorkCounter& operator=(const WorkCounter&) = delete;

  void Start() {
    for (int fd : {instructions_, syscalls_}) {
      if (fd < 0) continue;
      ioctl(fd, PERF_EVENT_IOC_RESET, 0);
      ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
    }
  }
  Counts Stop() {
    Counts counts;
    counts.instructions = Read(instructions_);
    counts.syscalls = Read(syscalls_);
    return counts;
  }

 private:
  static int Open(uint32_t type, uint64_t config) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = type;
    attr.config = config;
    attr.disabled = 1;
    attr.inherit = 1;
    attr.exclude_kernel = type == PERF_TYPE_HARDWARE ? 1 : 0;
    attr.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  static int64_t SyscallTracepointId() {
    for (const char* file : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
      std::ifstream in(file);
      int64_t id = -1;
      if (in >> id) return id;
    }
    return -1;
  }
  static std::optional<uint64_t> Read(int fd) {
    if (fd < 0) return std::nullopt;
    ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t value = 0;
    if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
    return value;
  }

  int instructions_ = -1;
  int syscalls_ = -1;
};

// The counts per op of each side for the next line printed: set by a
// program that counts, taken by ReportRates.
struct WorkPerOp {
  std::optional<double> syscalls, instructions;
};
struct LineWork {
  bool counted = false;  // the program counts: lines carry the counts
  WorkPerOp ours, sqlite;
};
inline LineWork& PendingLineWork() {
  static LineWork work;
  return work;
}

// Counts divided by the ops they did.
inline WorkPerOp PerOp(const WorkCounter::Counts& counts, int64_t ops) {
  WorkPerOp per_op;
  if (ops <= 0) return per_op;
  const auto n = static_cast<double>(ops);
  if (counts.syscalls) per_op.syscalls = static_cast<double>(*counts.syscalls) / n;
  if (counts.instructions) per_op.instructions = static_cast<double>(*counts.instructions) / n;
  return per_op;
}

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
  std::printf("%s: ours=%s sqlite=%s ratio=%s", operation, ours_text, sqlite_text, ratio_text);
  LineWork& work = PendingLineWork();
  if (work.counted) {
    auto print = [](const char* name, std::optional<double> value) {
      if (value) {
        std::printf(" %s=%.*f", name, *value < 10 ? 3 : 0, *value);
      } else {
        std::printf(" %s=n/a", name);
      }
    };
    print("ours_sys/row", work.ours.syscalls);
    print("sqlite_sys/row", work.sqlite.syscalls);
    print("ours_ins/row", work.ours.instructions);
    print("sqlite_ins/row", work.sqlite.instructions);
    work.ours = {};
    work.sqlite = {};
  }
  std::printf("\n");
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
