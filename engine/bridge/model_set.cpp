/*
 * Maps numeric handle ids to shared model sets and counts the references held on each id. An
 * accessor call looks its handle up through HandleUse, locks that one set to read or write it, and
 * gives up one count on the way out. The registry lock guards the map and the counts, while each
 * set's own lock guards its value, so work on one set does not hold up lookups of others.
 */
#include "engine/bridge/model_set.h"

#include <mutex>
#include <unordered_map>

#include "engine/bridge/failure.h"
#include "engine/bridge/handler.h"
#include "engine/bridge/ops.h"
#include "engine/bridge/plumo_bridge_abi.h"

namespace plumo::bridge {
namespace {

struct Entry {
  std::shared_ptr<SharedModelSet> set;
  // Counts handle references only; a running call also keeps the set alive through its shared_ptr,
  // which does not show here.
  int32_t count;
};

struct Registry {
  std::shared_mutex lock;
  std::unordered_map<uint64_t, Entry> entries;
  uint64_t nextId = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

void release(uint64_t id) {
  auto& r = registry();
  std::unique_lock lock(r.lock);
  auto it = r.entries.find(id);
  if (it == r.entries.end()) {
    warn("[bridge] model_set_release: unknown handle " + std::to_string(id));
    return;
  }
  if (--it->second.count <= 0) r.entries.erase(it);
}

// The call's count of the handle, released when the call ends.
class HandleUse {
 public:
  // Adds no count, although the destructor drops one, so the caller must have retained the handle
  // for this call. Registering gives 1, model_set_retain makes it 2, and an accessor call leaves
  // 1. For an unknown id the constructor throws, so the destructor does not run and nothing is
  // released.
  explicit HandleUse(uint64_t id) : id_(id) {
    auto& r = registry();
    std::shared_lock lock(r.lock);
    auto it = r.entries.find(id);
    if (it == r.entries.end()) throw Panic("unknown model set handle " + std::to_string(id));
    set_ = it->second.set;
  }
  ~HandleUse() { release(id_); }
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;
  SharedModelSet& operator*() { return *set_; }

 private:
  uint64_t id_;
  std::shared_ptr<SharedModelSet> set_;
};

}  // namespace

uint64_t registerModelSet(ModelSet value) {
  auto& r = registry();
  std::unique_lock lock(r.lock);
  uint64_t id = r.nextId++;
  auto set = std::make_shared<SharedModelSet>();
  set->value = value;
  // Ids rise from 1 and are not reused, so no two sets share a lockOrder.
  set->lockOrder = id;
  r.entries.emplace(id, Entry{std::move(set), 1});
  return id;
}

int32_t modelSetCount(uint64_t id) {
  auto& r = registry();
  std::shared_lock lock(r.lock);
  auto it = r.entries.find(id);
  return it == r.entries.end() ? -1 : it->second.count;
}

Outcome<uint64_t> ops::ModelSet_auto_accessor_get_approx_bytes(ModelSetHandle that) {
  HandleUse use(that.id);
  // Declared after use, so it is unlocked before the handle is released and the set possibly
  // destroyed.
  std::shared_lock lock((*use).lock);
  return (*use).value.approx_bytes;
}

Outcome<void> ops::ModelSet_auto_accessor_set_approx_bytes(ModelSetHandle that, uint64_t approx_bytes) {
  HandleUse use(that.id);
  std::unique_lock lock((*use).lock);
  (*use).value.approx_bytes = approx_bytes;
  return {};
}

}  // namespace plumo::bridge

extern "C" {

void model_set_retain(uint64_t id) {
  auto& r = plumo::bridge::registry();
  std::unique_lock lock(r.lock);
  auto it = r.entries.find(id);
  if (it == r.entries.end()) {
    // Unlocked first so that the warning sink does not run under the registry lock.
    lock.unlock();
    plumo::bridge::warn("[bridge] model_set_retain: unknown handle " + std::to_string(id));
    return;
  }
  ++it->second.count;
}

void model_set_release(uint64_t id) { plumo::bridge::release(id); }

}  // extern "C"
