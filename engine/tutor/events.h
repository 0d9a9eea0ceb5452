// The tutor event queue (one per handle, shared by the bridge and the worker) and the process-wide
// shaping map of whiteboard steps. Lock order: a queue lock only inside the handle lock; the
// shaping lock never together with another.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "engine/bridge/records.h"
#include "engine/common/poison_lock.h"

namespace plumo::tutor {

// The engine's event is the bridge record itself: same cases, same order, same fields.
using RuvoEvent = bridge::RuvoEventDto;

struct EventQueue {
  PoisonMutex mu;
  std::deque<RuvoEvent> events;
};

// Appends at the back; a poisoned queue drops the event silently.
void push_event(EventQueue& queue, RuvoEvent event);

// Takes the front event; none when empty or poisoned. The caller holds the handle lock.
std::optional<RuvoEvent> popEvent(EventQueue& queue);

inline constexpr size_t kShapingCapacity = 64;

// Stores a step's shaping text (empty text stores nothing), replacing an earlier one, and evicts
// the smallest steps beyond the capacity.
void storeShaping(uint32_t step, std::string text);

// Removes and returns the step's text, empty when none. Throws bridge::Panic on a poisoned lock.
std::string takeShaping(uint32_t step);

}  // namespace plumo::tutor
