#include "app/platform/method_channels.h"

#include <algorithm>

namespace plumo::app {

MethodChannels& MethodChannels::instance() {
  static MethodChannels channels;
  return channels;
}

void MethodChannels::setHandler(const std::string& channel, Handler handler) {
  if (std::find(order_.begin(), order_.end(), channel) == order_.end()) order_.push_back(channel);
  handlers_[channel] = std::move(handler);
}

bool MethodChannels::has(const std::string& channel) const { return handlers_.count(channel) != 0; }

ChannelResult MethodChannels::invoke(const std::string& channel, const std::string& method,
                                     const nlohmann::json& args) const {
  auto it = handlers_.find(channel);
  if (it == handlers_.end() || !it->second) return ChannelError{channel + ": not available"};
  try {
    return it->second(method, args);
  } catch (const std::exception& e) {
    return ChannelError{channel + "." + method + ": " + e.what()};
  }
}

std::vector<std::string> MethodChannels::channels() const { return order_; }

}  // namespace plumo::app
