// TSafeObject: the base of every engine object whose handle crosses an
// interface (directories, cursors, BLOB buffers, statements, server
// sessions). A handle is the object's 32-bit registry id, never its address:
// a stale or foreign handle is recognised by looking the id up among the live
// objects, so no possibly freed memory is ever read to decide validity.
//
// The constructor registers the object under a fresh id and stores the
// engine signature "MOVARI_SIG"; the destructor clears the signature's length
// byte and removes the id. Ids are handed out in increasing order (0 is never
// used) and are not reused until the 32-bit counter wraps.
//
// Threads: the registry takes its own lock, so ids may be looked up from any
// thread. The objects themselves take no locks; their owners guard them. A
// pointer returned by Lookup stays usable only while the caller's own
// locking keeps the object alive; an object is still found while its derived
// destructors run, so owners serialise destruction with their lookups.
#pragma once

#include <cstdint>
#include <string_view>

namespace kt7 {

class TSafeObject {
 public:
  static constexpr std::string_view kSignature = "MOVARI_SIG";

  TSafeObject();
  virtual ~TSafeObject();

  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // True while this object still carries the engine signature. Call it only
  // on an object known to be alive; for a handle use IsValid / Lookup.
  virtual bool IsValidObject() const;

  // The handle of this object: its registry id, never 0.
  uint32_t Id() const { return id_; }

  // True when `id` names a live object that carries the signature.
  static bool IsValid(uint32_t id);
  // The live object registered under `id`, or nullptr.
  static TSafeObject* Lookup(uint32_t id);
  // The live object under `id` when it is a T, else nullptr (a handle of
  // another kind of object answers nullptr).
  template <class T>
  static T* LookupAs(uint32_t id) {
    return dynamic_cast<T*>(Lookup(id));
  }

 private:
  uint32_t id_;
  // Counted short text: byte 0 the length, then the characters.
  char signature_[1 + kSignature.size()];
};

}  // namespace kt7
