// The custom function host slot and the declaration's name. Nothing here
// calls a function: the host does that.
#include "engine/expr/custom_function_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kt7 {
namespace {
std::atomic<const TCustomFunctionHost*> g_host{nullptr};
}  // namespace

void TCustomFunctionDescriptor::SetName(std::string_view text) {
  name_length = static_cast<uint8_t>(std::min(text.size(), sizeof name));
  std::memset(name, 0, sizeof name);
  std::memcpy(name, text.data(), name_length);
}

void SetCustomFunctionHost(const TCustomFunctionHost* host) {
  g_host.store(host, std::memory_order_release);
}

const TCustomFunctionHost* CustomFunctionHost() {
  return g_host.load(std::memory_order_acquire);
}

}  // namespace kt7
