// Tutor commands and the channel that carries them from the bridge functions to the worker:
// unbounded, many senders, one receiver. The channel closes for the receiver once every sender
// is gone and nothing is left in it; a send fails (handing the command back) once the receiver
// is gone.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/bridge/wire.h"

namespace plumo::tutor {

struct Connect {
  std::string endpoint;
  std::string voice;
  std::string language;
  std::optional<std::string> token;
  bool greet = false;
};
struct Disconnect {};
struct SendText {
  std::string text;
};
struct SendContext {
  wire::Bytes bytes;
};
struct SendControl {
  std::string text;
};
struct OpenMic {};
struct CloseMic {};
struct SendAudio {
  wire::Bytes bytes;
};

using RuvoCmd = std::variant<Connect, Disconnect, SendText, SendContext, SendControl, OpenMic, CloseMic, SendAudio>;

namespace detail {
struct ChannelState {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<RuvoCmd> queue;
  int senders = 0;
  bool receiverAlive = true;
};
}  // namespace detail

inline constexpr const char* kClosedChannelText = "sending on a closed channel";

class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<detail::ChannelState> s);
  ~CommandSender();
  CommandSender(CommandSender&& o) noexcept : s_(std::move(o.s_)) {}
  CommandSender& operator=(CommandSender&&) = delete;

  // Never blocks. False when the receiver is gone; `cmd` is then left with the caller.
  bool send(RuvoCmd& cmd);

 private:
  std::shared_ptr<detail::ChannelState> s_;
};

enum class Take { got, empty, closed };

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
  ~CommandReceiver();
  CommandReceiver(CommandReceiver&& o) noexcept : s_(std::move(o.s_)) {}
  CommandReceiver& operator=(CommandReceiver&&) = delete;

  // Waits without a time limit; none once the channel is closed.
  std::optional<RuvoCmd> recv();
  Take tryTake(RuvoCmd& out);

 private:
  std::shared_ptr<detail::ChannelState> s_;
};

std::pair<CommandSender, CommandReceiver> makeCommandChannel();

}  // namespace plumo::tutor
