// The hook slots of the engine object: (object, routine) pairs through which
// the engine component's events reach the engine core. Each is empty by
// default. A set cipher, compression or text-index hook replaces the built-in
// routine; the other hooks add behaviour (custom functions, triggers, server
// events). The object part is whatever the std::function captures.
//
// Hooks run on the thread that triggers them (in a server, the connection's).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/custom_function_host.h"

namespace kt7 {

class TDataSession;    // a core session
class TDataCursor;     // a table cursor
class TDataDirectory;  // a database directory

// A cipher context: the built-in Blowfish state (4,184 bytes) or the block a
// cipher hook made. It owns its block and frees it with the deleter given;
// a hook that keeps the block itself hands over a null deleter (and may say
// size 0). Used by one thread at a time.
class TCipherContext {
 public:
  using Deleter = void (*)(void* data);

  TCipherContext() = default;
  TCipherContext(void* data, size_t size, Deleter deleter)
      : data_(data), size_(size), deleter_(deleter) {}
  TCipherContext(TCipherContext&& other) noexcept { *this = std::move(other); }
  TCipherContext& operator=(TCipherContext&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      deleter_ = std::exchange(other.deleter_, nullptr);
    }
    return *this;
  }
  TCipherContext(const TCipherContext&) = delete;
  TCipherContext& operator=(const TCipherContext&) = delete;
  ~TCipherContext() { Reset(); }

  void* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  void Reset() {
    if (data_ != nullptr && deleter_ != nullptr) deleter_(data_);
    data_ = nullptr;
    size_ = 0;
    deleter_ = nullptr;
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  Deleter deleter_ = nullptr;
};

// TCustomFunctionDescriptor, the declaration of a custom function, is the
// expression language's (custom_function_host.h).

// The most custom functions the engine holds.
inline constexpr size_t kMaxCustomFunctions = 1023;

// The server's log record handed to the log hooks; its layout is the server's.
inline constexpr size_t kLogRecordSize = 416;
using TLogRecordBytes = std::array<uint8_t, kLogRecordSize>;

// Error actions of the trigger-error hook.
enum : uint8_t { kTriggerErrorFail = 0, kTriggerErrorAbort = 1, kTriggerErrorRetry = 2 };

struct TEngineHooks {
  // Cipher (replaces Blowfish). Init gets the key (a 16-byte MD5 digest) and
  // makes the context; the block hooks transform 8 bytes in place.
  std::function<void(const uint8_t* key, size_t key_length, TCipherContext& context)> OnCryptoInit;
  std::function<void(void* context, uint8_t* block)> OnEncryptBlock;
  std::function<void(void* context, uint8_t* block)> OnDecryptBlock;
  std::function<void(void* context)> OnCryptoReset;

  // Compression (replaces zlib). The hook fills `out` with the result.
  std::function<void(const uint8_t* in, size_t in_bytes, uint8_t level, std::vector<uint8_t>& out)>
      OnCompress;
  std::function<void(const uint8_t* in, size_t in_bytes, std::vector<uint8_t>& out)> OnDecompress;

  // Full-text index: may replace the text to index, or refuse a word.
  std::function<void(std::string_view table_name, std::string_view field_name,
                     std::string& text_to_index)>
      OnTextIndexFilter;
  std::function<void(std::string_view table_name, std::string_view field_name,
                     std::string_view token, bool& include)>
      OnTextIndexTokenFilter;

  // Custom functions of filters and SQL: the function name in upper case, its
  // parameter count, the expected result type, the argument values and the
  // parameter descriptors (the expression layer's; opaque here) and the
  // capacity of that list. The hook leaves the value block in `value` and
  // returns true, or returns false for NULL.
  std::function<bool(std::string_view name, int param_count, uint8_t result_type,
                     const void* values, const void* param_descriptors, size_t capacity,
                     std::vector<uint8_t>& value)>
      OnCustomFunction;
  // Fills the custom function table; returns how many entries it filled.
  std::function<size_t(std::span<TCustomFunctionDescriptor> table)> OnLoadCustomFunctions;

  // Triggers: kinds 0 before insert, 1 after insert, 2 before update, 3 after
  // update, 4 before delete, 5 after delete; record number -1 before an insert.
  std::function<void(uint8_t kind, TDataSession* session, uint8_t* old_record, uint8_t* new_record,
                     int32_t record_number, TDataCursor* cursor, TDataDirectory* directory)>
      OnTrigger;
  // Trigger errors: kinds 0 insert, 1 update, 3 delete; `action` is one of
  // the kTriggerError values.
  std::function<void(uint8_t kind, TDataSession* session, uint8_t& action,
                     const std::exception_ptr& error, uint8_t* record, int32_t record_number,
                     TDataCursor* cursor, TDataDirectory* directory)>
      OnTriggerError;

  // Server events; called only on a server engine.
  std::function<void()> OnServerStart;
  std::function<void()> OnServerStop;
  std::function<void(const TLogRecordBytes& record)> OnServerLogEvent;
  std::function<void(int32_t& count)> OnServerLogCount;
  std::function<void(int32_t number, TLogRecordBytes& record)> OnServerLogRecord;
  std::function<void(bool encrypted, std::string_view address, void*& user_data)> OnServerConnect;
  std::function<void(bool encrypted, std::string_view address, void* user_data)> OnServerReconnect;
  std::function<void(std::string_view user_name, void* user_data)> OnServerLogin;
  std::function<void(void*& user_data)> OnServerLogout;
  std::function<void(void* user_data, std::string_view last_address)> OnServerDisconnect;
  std::function<void(std::string_view event_name, bool& completed)> OnServerScheduledEvent;
  std::function<void(TDataSession* session, std::string_view procedure_name,
                     const std::vector<uint8_t>& params_in, std::vector<uint8_t>& params_out)>
      OnServerProcedure;
};

}  // namespace kt7
