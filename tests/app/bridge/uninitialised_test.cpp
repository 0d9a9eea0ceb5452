// Before EngineLib::init has completed, every wrapper refuses at the call and nothing reaches
// the engine.
#include <gtest/gtest.h>

#include "app/bridge/engine_calls.h"

namespace plumo::app {
namespace {

TEST(Uninitialised, WrappersRefuseAtTheCall) {
  bridge::RawStrokeDto stroke{0, 1, 2, 3, 1.0f, 1, false, {}};
  EXPECT_THROW((void)storageSaveStroke(0, stroke, 1.0, kOriginLabel), BridgeStateError);
  EXPECT_THROW((void)authFetchChallenge(), BridgeStateError);
  EXPECT_THROW(storageClose(), BridgeStateError);
  EXPECT_THROW((void)pelmorStrokes("hi"), BridgeStateError);
  try {
    (void)libraryList();
  } catch (const BridgeStateError& e) {
    EXPECT_NE(std::string(e.what()).find("EngineLib::init()"), std::string::npos);
  }
  EXPECT_FALSE(EngineLib::instance().ready());
}

}  // namespace
}  // namespace plumo::app
