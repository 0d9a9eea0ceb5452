/*
 * Commands pass through one shared ChannelState, whose mutex guards the queue, the sender count
 * and the receiver flag. Sends append at the back and takes remove from the front, so commands
 * arrive in sending order. When the last sender goes, a waiting receiver wakes, drains what is
 * left and then sees the channel closed.
 */
#include "engine/tutor/commands.h"

namespace plumo::tutor {

CommandSender::CommandSender(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {
  std::lock_guard lock(s_->mu);
  ++s_->senders;
}

CommandSender::~CommandSender() {
  // Moving a sender leaves its s_ null, so the moved-from object must not lower the count again.
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  if (--s_->senders == 0) s_->ready.notify_all();
}

bool CommandSender::send(RuvoCmd& cmd) {
  std::lock_guard lock(s_->mu);
  if (!s_->receiverAlive) return false;
  s_->queue.push_back(std::move(cmd));
  s_->ready.notify_one();
  return true;
}

CommandReceiver::~CommandReceiver() {
  if (!s_) return;
  std::deque<RuvoCmd> dropped;  // destroyed outside the lock
  std::lock_guard lock(s_->mu);
  s_->receiverAlive = false;
  dropped.swap(s_->queue);
}

std::optional<RuvoCmd> CommandReceiver::recv() {
  std::unique_lock lock(s_->mu);
  s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
  if (s_->queue.empty()) return std::nullopt;
  RuvoCmd cmd = std::move(s_->queue.front());
  s_->queue.pop_front();
  return cmd;
}

Take CommandReceiver::tryTake(RuvoCmd& out) {
  std::lock_guard lock(s_->mu);
  if (s_->queue.empty()) return s_->senders == 0 ? Take::closed : Take::empty;
  out = std::move(s_->queue.front());
  s_->queue.pop_front();
  return Take::got;
}

std::pair<CommandSender, CommandReceiver> makeCommandChannel() {
  auto s = std::make_shared<detail::ChannelState>();
  return {CommandSender(s), CommandReceiver(s)};
}

}  // namespace plumo::tutor
