// Two processes post the same waiting documents at once: each makes its run
// before either posts (so both count every document), then both lock,
// retrying while the other holds the tables, and post. Whatever the order,
// each document must be posted once.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kt7::test {

// A lock question's answer that waits a little and retries.
inline bool RetryPatiently(const std::string&) {
  usleep(2000);
  return true;
}

// `close_engine` runs before the fork (neither process may share the
// other's open files and locks); each process then runs `open_engine`, makes
// a `Run`, expects `expected` waiting documents, and gives the run to `post`
// (lock and post); the child ends with `close_engine`. Returns the child's
// exit code: 0 when it counted and posted without an exception, 1 on a wrong
// count, 2 on an exception, 3 when the two could not signal; -1 when the fork
// or its pipes failed.
template <class Run>
int PostInTwoProcesses(int expected, const std::function<void()>& close_engine,
                       const std::function<void()>& open_engine,
                       const std::function<void(Run&)>& post) {
  close_engine();
  int made[2], go[2];
  if (pipe(made) != 0 || pipe(go) != 0) return -1;
  const auto signal = [](int fd) {
    const char c = 'x';
    return write(fd, &c, 1) == 1;
  };
  const auto wait = [](int fd) {
    char c;
    return read(fd, &c, 1) == 1;
  };
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = 0;
    try {
      open_engine();
      {
        Run run;
        if (run.WaitingCount() != expected) code = 1;
        if (!signal(made[1]) || !wait(go[0])) code = 3;
        post(run);
      }
      close_engine();
    } catch (...) {
      code = 2;
    }
    _exit(code);
  }
  open_engine();
  bool signalled = false;
  {
    Run run;
    EXPECT_EQ(run.WaitingCount(), expected);
    signalled = wait(made[0]) && signal(go[1]);
    post(run);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || !signalled) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kt7::test
