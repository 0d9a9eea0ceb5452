// The app's side of the runner's plugins: named method channels with JSON arguments and results,
// and the events plugins send back on them. A channel without a handler answers
// "<channel>: not available".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::app {

struct ChannelError {
  std::string message;
};

using ChannelResult = std::variant<nlohmann::json, ChannelError>;

class MethodChannels {
 public:
  using Handler = std::function<ChannelResult(const std::string& method, const nlohmann::json& args)>;
  static MethodChannels& instance();
  void setHandler(const std::string& channel, Handler handler);
  bool has(const std::string& channel) const;
  ChannelResult invoke(const std::string& channel, const std::string& method,
                       const nlohmann::json& args = nlohmann::json::object()) const;
  std::vector<std::string> channels() const;  // in registration order

  // Events on a channel (e.g. "maximize" on the window manager), delivered on the main thread.
  using Listener = std::function<void(const std::string& event, const nlohmann::json& args)>;
  using ListenerId = uint64_t;
  ListenerId addListener(const std::string& channel, Listener listener);
  // Removing an id that is gone does nothing.
  void removeListener(ListenerId id);
  size_t listenerCount(const std::string& channel) const;
  // Calls the channel's listeners in the order they were added; one removed by an earlier
  // listener of the same event is not called.
  void emit(const std::string& channel, const std::string& event,
            const nlohmann::json& args = nlohmann::json::object());

 private:
  struct Registered {
    std::string channel;
    Listener listener;
  };
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> order_;
  std::map<ListenerId, Registered> listeners_;
  ListenerId nextListener_ = 1;
};

}  // namespace plumo::app
