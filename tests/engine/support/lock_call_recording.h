// Records the lock system calls this process makes while it lives, for
// tests that check the exact calls behind a sequence of lock operations.
#pragma once

#include <string>
#include <vector>

#include "engine/support/os_layer.h"

namespace kt7::test {

class LockCallRecording {
 public:
  LockCallRecording() {
    Calls().clear();
    RecordLockCalls(Record);
  }
  ~LockCallRecording() { RecordLockCalls(nullptr); }
  LockCallRecording(const LockCallRecording&) = delete;
  LockCallRecording& operator=(const LockCallRecording&) = delete;

  // The calls made since the recording began or was last taken.
  const std::vector<LockCall>& Made() const { return Calls(); }
  std::vector<LockCall> Take() {
    std::vector<LockCall> calls;
    calls.swap(Calls());
    return calls;
  }

 private:
  static std::vector<LockCall>& Calls() {
    static std::vector<LockCall> calls;
    return calls;
  }
  static void Record(const LockCall& call) { Calls().push_back(call); }
};

// "(handle type start length) " for each call, for failure messages.
inline std::string DescribeLockCalls(const std::vector<LockCall>& calls) {
  std::string text;
  for (const LockCall& c : calls) {
    const char* type = c.type == LockCallType::kRead    ? "read"
                       : c.type == LockCallType::kWrite ? "write"
                                                        : "unlock";
    text += "(" + std::to_string(c.handle) + " " + type + " " + std::to_string(c.start) + " " +
            std::to_string(c.length) + ") ";
  }
  return text;
}

}  // namespace kt7::test
