// Several instances of the program take numbers from the company's counters
// at once, each in its own process, while some of them are killed (as by a
// power switch) just after a random write or sync of theirs, and others
// start in their place. Each
// instance writes down every number a routine handed it, once the routine
// has returned (its document, if any, committed); a test then checks that
// no number was handed out twice and that every counter stands past every
// number written down and every document on disk.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/components/movari_table.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "engine/support/os_layer.h"
#include "platform/core/exceptions.h"

namespace kt7::test {

struct TCounterRace {
  int Workers = 4;       // instances running at once
  int Steps = 20;        // operations each instance makes unless killed
  int Kills = 6;         // instances to be killed (each replaced by a new one)
  int KillWithin = 400;  // a doomed instance dies at one of its first this many writes and syncs
  // Through a server an instance writes no file: a doomed one dies instead
  // this many microseconds at most after it starts (0: by its writes).
  int KillWithinMicros = 0;
  uint32_t Seed = 1;
};

// One number a routine handed out: the counter's name and the number.
struct TTakenNumber {
  std::string Counter;
  int32_t Number;
};

// One operation of an instance: calls a routine that takes numbers and
// returns what it was handed. A refused exclusive open or lock (another
// instance holds the counter) raises the engine's error; the instance waits
// a little and asks again, as a user answering Retry would. A duplicate key
// ends the instance as a failure.
using TCounterStep = std::function<std::vector<TTakenNumber>(std::mt19937& random)>;

struct TCounterRaceResult {
  int Failed = 0;                                     // instances that ended with another error
  int Killed = 0;                                     // instances this race killed
  std::vector<std::string> Errors;                    // the messages of the failed ones
  std::map<std::string, std::vector<int32_t>> Taken;  // by counter, as written down
};

namespace counter_race_detail {

inline void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

inline void WriteError(const std::string& base, const std::string& text) {
  const int err = ::open((base + ".error").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WriteAll(err, "instance " + std::to_string(::getpid()) + ": " + text);
  ::close(err);
}

inline int64_t calls_left = 0;  // writes and syncs before the instance dies

inline void CountDown(const FileCall& call) {
  if (call.type == FileCallType::kWrite || call.type == FileCallType::kSync ||
      call.type == FileCallType::kSyncName || call.type == FileCallType::kSyncFolder ||
      call.type == FileCallType::kSyncAll) {
    if (--calls_left == 0) ::raise(SIGKILL);
  }
}

inline void KillOnAlarm(int) {
  ::raise(SIGKILL);
}

// The body of one instance; never returns. `kill_at` > 0: killed just after
// its kill_at-th write or sync, or with `timed` that many microseconds
// after it starts; until then it takes numbers past its `steps`.
[[noreturn]] inline void Instance(const std::string& folder, uint32_t seed, int steps,
                                  int64_t kill_at, bool timed,
                                  const std::function<void()>& open_engine,
                                  const TCounterStep& step) {
  if (kill_at > 0 && timed) {
    ::signal(SIGALRM, &KillOnAlarm);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(kill_at / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(kill_at % 1000000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
  }
  const std::string base = folder + "/" + std::to_string(::getpid());
  const int log = ::open((base + ".taken").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::mt19937 random(seed);
  int refusals = 0;
  try {
    open_engine();
    if (kill_at > 0 && !timed) {
      calls_left = kill_at;
      RecordFileCalls(&CountDown);
    }
    // A doomed instance works on until it dies: one quicker than its
    // kill would otherwise leave the race with fewer kills than it planned.
    for (int i = 0; kill_at > 0 || i < steps; ++i) {
      for (;;) {
        try {
          std::string line;
          for (const TTakenNumber& t : step(random))
            line += t.Counter + " " + std::to_string(t.Number) + "\n";
          WriteAll(log, line);
          break;
        } catch (const EMOVARIEngineError& e) {
          // A number handed out twice is what the race looks for: no retry.
          if (e.ErrorCode == MOVARI_KEYVIOL || ++refusals > 20000) throw;
          ::usleep(200 + random() % 1500);
        }
      }
    }
  } catch (const Exception& e) {
    WriteError(base, e.Message());
    ::_exit(3);
  } catch (const std::exception& e) {
    WriteError(base, std::string("std::exception: ") + e.what());
    ::_exit(4);
  } catch (...) {
    WriteError(base, "an exception of unknown type");
    ::_exit(4);
  }
  ::_exit(0);
}

}  // namespace counter_race_detail

// Runs the race in processes forked from this one; `close_engine` runs
// before the forks (no instance may share this one's open files and locks)
// and `open_engine` in each instance and again here at the end. `folder`
// keeps each instance's list of numbers.
inline TCounterRaceResult RunCounterRace(const TCounterRace& race, const std::string& folder,
                                         const std::function<void()>& close_engine,
                                         const std::function<void()>& open_engine,
                                         const TCounterStep& step) {
  namespace fs = std::filesystem;
  using counter_race_detail::Instance;
  TCounterRaceResult result;
  fs::create_directories(folder);
  close_engine();
  std::mt19937 random(race.Seed);
  int running = 0, planned = 0;
  uint32_t next_seed = race.Seed * 7919u;
  const auto start = [&] {
    const bool timed = race.KillWithinMicros > 0;
    const int64_t within = timed ? race.KillWithinMicros : race.KillWithin;
    const int64_t kill_at =
        planned < race.Kills ? (++planned, 1 + static_cast<int64_t>(random() % within)) : 0;
    const uint32_t seed = ++next_seed;
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) Instance(folder, seed, race.Steps, kill_at, timed, open_engine, step);
    if (pid > 0) ++running;
  };
  for (int w = 0; w < race.Workers; ++w) start();
  while (running > 0) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid <= 0) break;
    --running;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++result.Killed;
      start();  // another user starts the program again
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++result.Failed;
      // Its message, if it left one, is read below; this says how it ended.
      result.Errors.push_back("instance " + std::to_string(pid) +
                              (WIFEXITED(status)
                                   ? " exited with " + std::to_string(WEXITSTATUS(status))
                                   : " died of signal " + std::to_string(WTERMSIG(status))));
    }
  }
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    std::ifstream in(e.path());
    if (e.path().extension() == ".error") {
      result.Errors.emplace_back(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
      continue;
    }
    std::string counter;
    int32_t number;
    while (in >> counter >> number) result.Taken[counter].push_back(number);
  }
  open_engine();
  return result;
}

}  // namespace kt7::test
