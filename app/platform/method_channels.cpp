/*
 * Connects callers and providers by channel name through one shared registry. Calls go through
 * invoke to a channel's single handler, which returns a result; events go through emit to all of
 * the channel's listeners present when it starts, with nothing returned. The two sides are stored
 * separately, so a channel can have listeners without a handler.
 */
#include "app/platform/method_channels.h"

#include <algorithm>

namespace plumo::app {

MethodChannels& MethodChannels::instance() {
  static MethodChannels channels;
  return channels;
}

void MethodChannels::setHandler(const std::string& channel, Handler handler) {
  // Setting a handler again replaces it but keeps the channel's first place in the order.
  if (std::find(order_.begin(), order_.end(), channel) == order_.end()) order_.push_back(channel);
  handlers_[channel] = std::move(handler);
}

bool MethodChannels::has(const std::string& channel) const { return handlers_.count(channel) != 0; }

ChannelResult MethodChannels::invoke(const std::string& channel, const std::string& method,
                                     const nlohmann::json& args) const {
  auto it = handlers_.find(channel);
  // An empty handler is reported like a missing one, though has() still returns true for it.
  if (it == handlers_.end() || !it->second) return ChannelError{channel + ": not available"};
  try {
    return it->second(method, args);
  } catch (const std::exception& e) {
    return ChannelError{channel + "." + method + ": " + e.what()};
  }
}

std::vector<std::string> MethodChannels::channels() const { return order_; }

MethodChannels::ListenerId MethodChannels::addListener(const std::string& channel, Listener listener) {
  // The id is the only way to remove the listener later, so the caller has to keep it.
  ListenerId id = nextListener_++;
  listeners_[id] = {channel, std::move(listener)};
  return id;
}

void MethodChannels::removeListener(ListenerId id) { listeners_.erase(id); }

size_t MethodChannels::listenerCount(const std::string& channel) const {
  return static_cast<size_t>(std::count_if(listeners_.begin(), listeners_.end(),
                                           [&](const auto& l) { return l.second.channel == channel; }));
}

void MethodChannels::emit(const std::string& channel, const std::string& event, const nlohmann::json& args) {
  std::vector<ListenerId> ids;
  for (const auto& [id, l] : listeners_)
    if (l.channel == channel) ids.push_back(id);
  // A listener may add or remove listeners (a screen going away); look each one up again.
  for (ListenerId id : ids) {
    auto it = listeners_.find(id);
    if (it == listeners_.end()) continue;
    // Called through a copy, since a listener that removes itself would otherwise destroy the
    // function while it runs.
    Listener call = it->second.listener;
    call(event, args);
  }
}

}  // namespace plumo::app
