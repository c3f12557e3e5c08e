// Another instance of the program, in a child process, that does something
// (opens a window, locks a row) and then holds it until it is killed: how a
// test shows what a killed instance leaves behind.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kt7::test {

class HeldInstance {
 public:
  // Forks; the child runs `hold` and reports whether it held. Nothing of the
  // parent's engine may be open when it forks (the two would share locks).
  explicit HeldInstance(const std::function<bool()>& hold) {
    int ready[2], keep[2];
    if (pipe(ready) != 0) return;
    if (pipe(keep) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(keep[1]);
      char c = 'f';
      try {
        if (hold()) c = 'r';
      } catch (...) {
      }
      if (write(ready[1], &c, 1) != 1) _exit(1);
      while (read(keep[0], &c, 1) > 0) {
      }  // until killed
      _exit(0);
    }
    close(ready[1]);
    close(keep[0]);
    keep_ = keep[1];
    char c = 0;
    held_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'r';
    close(ready[0]);
  }
  ~HeldInstance() { Kill(); }
  HeldInstance(const HeldInstance&) = delete;
  HeldInstance& operator=(const HeldInstance&) = delete;

  // Whether the child did what it was to hold.
  bool Held() const { return held_; }
  // Kills the child as a power switch would; true once it is gone.
  bool Kill() {
    bool gone = false;
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      gone = waitpid(pid_, &status, 0) == pid_;
    }
    pid_ = -1;
    if (keep_ >= 0) close(keep_);
    keep_ = -1;
    return gone;
  }

 private:
  pid_t pid_ = -1;
  int keep_ = -1;
  bool held_ = false;
};

}  // namespace kt7::test
