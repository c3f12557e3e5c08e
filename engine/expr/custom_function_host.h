// Functions registered with the engine, as the expression language sees
// them: their fixed-size declarations and the call into the hook that
// registered them. The engine sits above the language, so it installs itself
// here as the host; with no host installed no custom function exists.
//
// Threads: the host is installed once, before any parse or evaluation that
// names a custom function; every thread may then use it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt7 {

// The fixed-size declaration of a custom function (260 bytes):
//   offset  size  meaning
//        0   129  name: length byte + up to 128 characters
//      129     1  engine type of the result
//      130     1  engine subtype of the result
//      131     1  number of parameters
//      132   128  per parameter: engine type byte, engine subtype byte
//                 (pairs beyond the count are zero)
struct TCustomFunctionDescriptor {
  uint8_t name_length = 0;
  char name[128] = {};
  uint8_t result_type = 0;
  uint8_t result_subtype = 0;
  uint8_t param_count = 0;
  uint8_t params[64][2] = {};

  std::string_view Name() const { return {name, name_length}; }
  void SetName(std::string_view text);  // cut to 128 characters
};
static_assert(sizeof(TCustomFunctionDescriptor) == 260);

// One argument of a call: a field of the values record, which the host lays
// out as a field descriptor for the hook.
struct TCustomFunctionParam {
  int16_t field_number = 0;  // 1-based; 0 for a missing argument (an empty descriptor)
  std::string name;          // at most 60 characters
  uint8_t data_type = 0;     // engine field type
  uint8_t sub_type = 0;
  uint16_t data_size = 0;
  uint8_t data_scale = 0;
  uint16_t offset = 0;  // of the argument's presence byte in the values record
};

class TCustomFunctionHost {
 public:
  virtual ~TCustomFunctionHost() = default;
  // The table the loader hook filled at start-up.
  virtual const std::vector<TCustomFunctionDescriptor>& CustomFunctions() const = 0;
  virtual const TCustomFunctionDescriptor* FindCustomFunction(std::string_view name) const = 0;
  // Calls the function with `values` (per argument a presence byte and the
  // value) described by `params`; clears `value` first. False for NULL (or no hook).
  virtual bool CallCustomFunction(std::string_view name, uint8_t result_type, const uint8_t* values,
                                  std::span<const TCustomFunctionParam> params,
                                  std::vector<uint8_t>& value) const = 0;
};

// Installs the host (not owned; nullptr: none).
void SetCustomFunctionHost(const TCustomFunctionHost* host);
// The installed host, or nullptr.
const TCustomFunctionHost* CustomFunctionHost();

}  // namespace kt7
