#include "engine/tutor/events.h"

#include <map>
#include <utility>

#include "engine/bridge/failure.h"

namespace plumo::tutor {
namespace {

struct ShapingSlot {
  PoisonMutex mu;
  std::optional<std::map<uint32_t, std::string>> map;  // created on first store
};

// Never destroyed: a detached worker may still store into it while the process exits.
ShapingSlot& shapingSlot() {
  static auto* slot = new ShapingSlot;
  return *slot;
}

}  // namespace

void push_event(EventQueue& queue, RuvoEvent event) {
  PoisonGuard g(queue.mu);
  if (g.poisoned()) return;
  queue.events.push_back(std::move(event));
}

std::optional<RuvoEvent> popEvent(EventQueue& queue) {
  PoisonGuard g(queue.mu);
  if (g.poisoned() || queue.events.empty()) return std::nullopt;
  RuvoEvent e = std::move(queue.events.front());
  queue.events.pop_front();
  return e;
}

void storeShaping(uint32_t step, std::string text) {
  if (text.empty()) return;
  std::string replaced;  // freed after the lock is released
  auto& slot = shapingSlot();
  PoisonGuard g(slot.mu);
  if (g.poisoned()) return;  // the text is dropped; the step event still goes out
  if (!slot.map) slot.map.emplace();
  auto& map = *slot.map;
  auto [it, inserted] = map.try_emplace(step);
  if (!inserted) replaced = std::move(it->second);
  it->second = std::move(text);
  while (map.size() > kShapingCapacity) map.erase(map.begin());
}

std::string takeShaping(uint32_t step) {
  auto& slot = shapingSlot();
  PoisonGuard g(slot.mu);
  if (g.poisoned()) throw bridge::Panic(std::string("ruvo_take_shaping: ") + kPoisonedText);
  if (!slot.map) return {};
  auto it = slot.map->find(step);
  if (it == slot.map->end()) return {};
  std::string text = std::move(it->second);
  slot.map->erase(it);
  return text;
}

}  // namespace plumo::tutor
