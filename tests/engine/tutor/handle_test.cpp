// The tutor's bridge functions before and after ruvo_init, through the real engine. One test in
// its own binary: the handle is process-wide and init cannot be undone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "tests/engine/tutor/tutor_test_util.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::test::tutor;
using bridge::Fn;
using test::EngineHost;

namespace {

int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The eight queuing functions, each called once.
void queueOneOfEach() {
  auto& h = EngineHost::instance();
  Bytes pcm{1, 2};
  std::vector<Bytes> answers = {
      h.call<Fn::ruvo_close_mic>(),
      h.call<Fn::ruvo_connect>(std::string("not a uri"), std::string("female"), std::string(""),
                               std::optional<std::string>(), false),
      h.call<Fn::ruvo_disconnect>(),
      h.call<Fn::ruvo_open_mic>(),
      h.call<Fn::ruvo_send_audio_chunk>(pcm),
      h.call<Fn::ruvo_send_context>(pcm),
      h.call<Fn::ruvo_send_control>(std::string("{}")),
      h.call<Fn::ruvo_send_text>(std::string("hi")),
  };
  for (const auto& a : answers) EXPECT_EQ(a, (Bytes{0}));
}

}  // namespace

TEST(TutorHandle, BeforeAndAfterInit) {
  auto& h = EngineHost::instance();
  StderrCapture err;

  // Before init: nothing to poll, no shaping, every command dropped with one line.
  EXPECT_EQ(pollRaw(), (Bytes{0, 0}));
  EXPECT_EQ(h.call<Fn::ruvo_take_shaping>(uint32_t{7}), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(test::statusOf(h.callSync(static_cast<int32_t>(Fn::ruvo_take_shaping), Bytes{1, 0, 0})), 3);
  queueOneOfEach();
  auto lines = err.ruvoLines();
  EXPECT_EQ(count(lines, "send_cmd: DROPPED — init() has not run"), 8);
  EXPECT_EQ(lines.size(), 8u);

  // After init: nothing produced yet; dropped commands are not replayed.
  EXPECT_EQ(h.call<Fn::ruvo_init>(), (Bytes{0}));
  EXPECT_EQ(pollRaw(), (Bytes{0, 0}));

  // A disconnect while idle: one disconnected event, then nothing.
  disconnect();
  auto events = pollThroughDisconnected();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Bytes{0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(pollRaw(), (Bytes{0, 0}));

  // One of each while idle: the bad address fails before dialling; the idle disconnect gives one
  // disconnected; the other six give nothing.
  queueOneOfEach();
  EXPECT_EQ(describeAll(pollThroughDisconnected()),
            (std::vector<std::string>{"control:ERR:addr:invalid URI", "disconnected"}));
  EXPECT_EQ(describeAll(pollThroughDisconnected()), std::vector<std::string>{"disconnected"});
  EXPECT_EQ(eventsBeforeIdleDisconnect(), std::vector<std::string>{});

  lines = err.ruvoLines();
  // queued: 54 alone, then 53 and 54 of the set, then the sentinel disconnect
  EXPECT_EQ(count(lines, "send_cmd: queued"), 4);
  EXPECT_EQ(count(lines, "init: spawning worker"), 1);
  EXPECT_EQ(count(lines, "bad address: invalid URI"), 1);
  EXPECT_EQ(count(lines, "session start addr=not a uri auth=false"), 1);
  EXPECT_EQ(count(lines, "dialling…"), 0);

  // A second init replaces the handle: the earlier queue's events are lost with it, and the
  // earlier worker, whose channel is now closed, ends its thread.
  disconnect();
  EXPECT_EQ(h.call<Fn::ruvo_init>(), (Bytes{0}));
  EXPECT_EQ(pollRaw(), (Bytes{0, 0}));
  const std::string ended = "worker: command channel closed; thread ends";
  for (int i = 0; i < 5000 && count(err.ruvoLines(), ended) == 0; ++i) usleep(1000);
  EXPECT_EQ(count(err.ruvoLines(), ended), 1);
  EXPECT_EQ(eventsBeforeIdleDisconnect(), std::vector<std::string>{});  // the new worker answers
}
