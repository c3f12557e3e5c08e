// Linked into every test executable. Tests that talk to forked children
// through pipes must see a child that died early as a failed write, which the
// test reports, not as SIGPIPE, which would end the whole executable without
// naming the case.
#include <csignal>

namespace {
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();
}  // namespace
