/*
 * Checks that events reach the listeners of their channel and stop once a listener is removed,
 * even in the middle of an event. The channels are one shared instance, so each test removes what
 * it added: the lambdas hold references to its locals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/platform/method_channels.h"

using plumo::app::MethodChannels;

TEST(ChannelEvents, ListenersHearTheirOwnChannelUntilRemoved) {
  auto& channels = MethodChannels::instance();
  std::vector<std::string> heard;
  auto a = channels.addListener("test/a", [&](const std::string& e, const nlohmann::json& args) {
    heard.push_back("a:" + e + args.dump());
  });
  auto b = channels.addListener("test/b", [&](const std::string& e, const nlohmann::json&) { heard.push_back("b:" + e); });
  channels.emit("test/a", "maximize", {{"n", 1}});
  channels.emit("test/b", "unmaximize");
  channels.removeListener(a);
  channels.removeListener(a);  // already gone
  channels.emit("test/a", "maximize");
  EXPECT_EQ(heard, (std::vector<std::string>{"a:maximize{\"n\":1}", "b:unmaximize"}));
  EXPECT_EQ(channels.listenerCount("test/a"), 0u);
  channels.removeListener(b);
}

TEST(ChannelEvents, AListenerRemovedDuringAnEventIsNotCalled) {
  auto& channels = MethodChannels::instance();
  std::vector<int> called;
  // Captured by reference, so the first listener sees the id assigned after it was added. It runs
  // first and removes the second before its turn.
  MethodChannels::ListenerId second = 0;
  auto first = channels.addListener("test/c", [&](const std::string&, const nlohmann::json&) {
    called.push_back(1);
    channels.removeListener(second);
  });
  second = channels.addListener("test/c", [&](const std::string&, const nlohmann::json&) { called.push_back(2); });
  channels.emit("test/c", "close");
  EXPECT_EQ(called, std::vector<int>{1});
  channels.removeListener(first);
}
