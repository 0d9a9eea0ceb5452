// The page context the tutor is sent, on the real hub, engine and store with the canvas's own
// capture: the diagram regions the composition root lends, and a notebook switch inside the delay.
#include <gtest/gtest.h>

#include "app/bridge/reply_ports.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "ui/root.h"
#include "velmara/context_diagrams.h"

namespace plumo::app::test {
namespace {

using async::Millis;
using Bytes = std::vector<uint8_t>;

// A closed rectangle 300 by 200, drawn as one stroke.
CommittedStroke drawnBox() {
  std::vector<SP> points;
  auto side = [&](double x0, double y0, double x1, double y1) {
    for (int i = 0; i < 20; ++i) points.push_back({x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20, 1.04});
  };
  side(100, 300, 400, 300), side(400, 300, 400, 500), side(400, 500, 100, 500), side(100, 500, 100, 300);
  points.push_back({100, 300, 1.04});
  return penStroke(std::move(points));
}

class ContextCapture : public StateTest {
 protected:
  ContextCapture() {
    openLibrary();
    velmara::installDiagramRegions(state);
    state.ruvoConnected = true;  // no transport: what would leave is read from the capture
  }
  // The capture the hub holds, wrapped so that every packet it builds is kept.
  void keepPackets() {
    CaptureCanvas lent = state.captureCanvas;
    ASSERT_TRUE(lent);
    state.captureCanvas = [this, lent](std::vector<CommittedStroke> strokes, ContextCaptureInput in) {
      return keep(lent(std::move(strokes), std::move(in)));
    };
  }
  async::Task<std::optional<Bytes>> keep(async::Task<std::optional<Bytes>> built) {
    std::optional<Bytes> packet = co_await std::move(built);
    if (packet) packets.push_back(nlohmann::json::parse(std::string(packet->begin(), packet->end())));
    co_return packet;
  }

  ui::UiRoot root{clock};
  std::vector<nlohmann::json> packets;
};

TEST_F(ContextCapture, ADrawnBoxOnThePageGoesOutAsADiagramRegion) {
  root.resize({768, 800});
  root.setContent(canvas::notebookView({canvas::notebookModelFor(state), canvas::processStrokeThroughEngine, [] { return int64_t(1000); }}));
  root.flush();
  ASSERT_NO_FATAL_FAILURE(keepPackets());
  run(state.addCommittedStroke(0, drawnBox()));
  root.flush();
  run(state.captureAndSendContext(0));
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_TRUE(packets[0].contains("diagrams")) << packets[0].dump();
  EXPECT_EQ(packets[0]["diagrams"].size(), 1u);
  root.setContent(nullptr);
  root.flush();
}

TEST_F(ContextCapture, ANotebookSwitchInsideTheDelaySendsNothing) {
  int asked = 0;
  state.captureCanvas = [&](std::vector<CommittedStroke>, ContextCaptureInput) {
    ++asked;
    return async::ready(std::optional<Bytes>(Bytes{'{', '}'}));
  };
  run(state.addCommittedStroke(0, lineAt(100)));
  state.scheduleContextCapture(0);  // what the committed stroke asks for once the tutor is set up
  clock.advance(Millis(500));
  run(state.createNotebook(0xFF00FF00, "Other", ""));
  // The other notebook's first page has ink of its own.
  state.strokesByPage[0] = {std::make_shared<const CommittedStroke>(lineAt(200))};
  clock.advance(Millis(1500));
  // A capture that started would be waiting on the store's reply now.
  runUntil([] { return Ports::instance().waitingReplies() == 0; });
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(state.contextSentCounts.empty());
}

}  // namespace
}  // namespace plumo::app::test
