// The app's side of the runner's plugins: named method channels with JSON arguments and results.
// A channel without a handler answers "<channel>: not available".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <variant>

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

 private:
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> order_;
};

}  // namespace plumo::app
