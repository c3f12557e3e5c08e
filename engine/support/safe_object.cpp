// The registry of live engine objects behind TSafeObject handles. Relies only
// on the C++ library. What must never happen here: answering a validity
// question by reading memory that may already be freed. Every question goes
// through the registry, under its lock; the signature of a registered object
// is read and cleared under the same lock.
#include "engine/support/safe_object.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace kt7 {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<uint32_t, TSafeObject*> objects;
  uint32_t last_id = 0;
};

// Never destroyed: objects that outlive static destruction at program exit
// still find it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

TSafeObject::TSafeObject() {
  signature_[0] = static_cast<char>(kSignature.size());
  std::memcpy(signature_ + 1, kSignature.data(), kSignature.size());
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // After a wrap of the counter, skip 0 and ids still held by live objects.
  do {
    ++r.last_id;
  } while (r.last_id == 0 || r.objects.contains(r.last_id));
  id_ = r.last_id;
  r.objects.emplace(id_, this);
}

TSafeObject::~TSafeObject() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  signature_[0] = 0;
  r.objects.erase(id_);
}

bool TSafeObject::IsValidObject() const {
  return static_cast<uint8_t>(signature_[0]) == kSignature.size() &&
         std::memcmp(signature_ + 1, kSignature.data(), kSignature.size()) == 0;
}

bool TSafeObject::IsValid(uint32_t id) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(id);
  return it != r.objects.end() && it->second->TSafeObject::IsValidObject();
}

TSafeObject* TSafeObject::Lookup(uint32_t id) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(id);
  if (it == r.objects.end() || !it->second->TSafeObject::IsValidObject()) return nullptr;
  return it->second;
}

}  // namespace kt7
