// A lesson's figure and experiment context through the real engine to the fake tutor.
#include <gtest/gtest.h>

#include "tests/app/state/ruvo_fixture.h"

namespace plumo::app::test {
namespace {

// Sends figure and experiment selections through a tutor session and compares the exact context
// packets that arrive. The session has to be connected before a selection counts, and the order of
// the calls fixes the index of each packet.
TEST_F(RuvoStateTest, FigureAndExperimentContext) {
  serve();
  start();
  // Dropped, not queued: the eight packets at the end are the first three plus one for each of the
  // five calls made after connecting.
  state.sendFigureContext("f1", "not connected");
  connect();
  ASSERT_TRUE(receivedAtLeast(3));
  // With a caption the image bytes are left out, and p[3] carries just the trimmed text.
  state.sendFigureContext("f1", "  A heat engine  ", std::vector<uint8_t>{1, 2, 3});
  // A caption of spaces counts as none, so the picture goes along in base64: bytes 1, 2, 3 become
  // AQID.
  state.sendFigureContext("f2", "   ", std::vector<uint8_t>{1, 2, 3});
  state.sendFigureContext("f3", "");
  // Damping has an empty range, so its line ends without the bracket that Length gets.
  state.sendExperimentContext("e1", {"Pendulum", {{"Length", "1.50 m", "0.1-2"}, {"Damping", "on", ""}}});
  state.sendExperimentContext("e2", {"Empty", {}});
  ASSERT_TRUE(receivedAtLeast(8));
  auto p = packets();
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p[3], R"(ctx:{"text":"[The student has selected a figure in what they are reading]\nBlock id: f1\n\n)"
                  R"([What the figure is captioned]\nA heat engine"})");
  EXPECT_EQ(p[4], R"(ctx:{"text":"[The student has selected a figure in what they are reading]\nBlock id: f2\n\n)"
                  R"([The figure has no caption — the picture itself is attached]","image":"AQID"})");
  EXPECT_EQ(p[5], R"(ctx:{"text":"[The student has selected a figure in what they are reading]\nBlock id: f3\n\n)"
                  R"([The figure has no caption — the picture itself is attached]"})");
  EXPECT_EQ(p[6], R"(ctx:{"text":"[The student has selected an experiment in what they are reading]\nBlock id: e1\n)"
                  R"(Title: Pendulum\n\n[Its controls, as the student has them now]\nLength: 1.50 m (range 0.1-2)\nDamping: on"})");
  EXPECT_EQ(p[7], R"(ctx:{"text":"[The student has selected an experiment in what they are reading]\nBlock id: e2\n)"
                  R"(Title: Empty"})");
}

}  // namespace
}  // namespace plumo::app::test
