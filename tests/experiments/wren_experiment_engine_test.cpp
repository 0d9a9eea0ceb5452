/*
 * Runs WrenExperimentEngine against two kinds of bundle. The first fixture builds small ones from
 * a SimSpec, so a test states just the controls, status or declaration it is about and checks what
 * the engine makes of them, or what is left after a load or a script call fails. The second loads
 * compiled experiments from the asset directory and plays a few steps with them. Both follow one
 * order: load first, then read, update, send pointer events or draw.
 */
#include "script_vm/hosts/wren_experiment_engine.h"

#include <gtest/gtest.h>

#include "tests/experiments/experiment_bundles.h"

namespace plumo::experiments::test {
namespace {

using nlohmann::ordered_json;

// gtest builds a new fixture for each test, so one load can only follow another within the same
// test.
class Experiment : public ::testing::Test {
 protected:
  void load(const SimSpec& spec) { engine.load(script::test::coreBytes(), simBundle(spec)); }
  // The message of the script's status. A missing status gets a text of its own, so a failed
  // comparison shows it and no empty optional is dereferenced.
  std::string calls() {
    auto s = engine.readStatus();
    return s ? s->message : "<no status>";
  }
  WrenExperimentEngine engine;
};

TEST_F(Experiment, ControlsTakeTheirDefaults) {
  // Six entries go in and five controls come out: the bare 7 is dropped, which makes the number
  // control c[4]. The toggle's default of 1 is no boolean and falls back to false, and the 3 among
  // the options is left out.
  load({.controls = ordered_json::parse(R"([
      {"key": "a"},
      {"kind": "toggle", "key": "t", "default": 1},
      {"kind": "choice", "key": "c", "options": ["A", 3, "B"]},
      {"kind": "choice", "key": "e"},
      7,
      {"kind": "number", "key": "n", "label": "Mass", "min": 2, "max": 9, "unit": "kg", "default": 4.5}])")});
  auto c = engine.readControls();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].kind, "slider");
  EXPECT_EQ(c[0].min, 0);
  EXPECT_EQ(c[0].max, 1);
  EXPECT_EQ(c[0].defaultValue, ExpValue(0.0));
  EXPECT_EQ(c[1].defaultValue, ExpValue(false));
  EXPECT_EQ(c[2].options, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c[2].defaultValue, ExpValue(std::string("A")));
  EXPECT_EQ(c[3].defaultValue, ExpValue(std::string()));
  EXPECT_EQ(c[4].label, "Mass");
  EXPECT_EQ(c[4].unit, "kg");
  EXPECT_EQ(c[4].defaultValue, ExpValue(4.5));
}

TEST_F(Experiment, ControlsThatAreNoListGiveNone) {
  load({.controls = ordered_json::parse(R"({"key": "a"})")});
  EXPECT_TRUE(engine.readControls().empty());
}

TEST_F(Experiment, ABundleWithoutSimFails) {
  // Written out instead of EXPECT_THROW because the message is checked too. FAIL() is reached only
  // if the load does not throw.
  try {
    load({.defineSim = false});
    FAIL();
  } catch (const script::VmStateError& e) {
    EXPECT_STREQ(e.what(), "experiment defines no top-level `sim`");
  }
  // With no earlier experiment to fall back on, the engine stays unloaded, and drawing or reading
  // controls gives empty results instead of throwing.
  EXPECT_FALSE(engine.loaded());
  EXPECT_TRUE(engine.draw().empty());
  EXPECT_TRUE(engine.readControls().empty());
}

TEST_F(Experiment, AFailedLoadKeepsThePreviousExperiment) {
  load({.controls = ordered_json::parse(R"([{"key": "a"}])")});
  EXPECT_ANY_THROW(load({.defineSim = false}));
  // The second spec sets no controls, so the single one found here is left from the first load.
  EXPECT_EQ(engine.readControls().size(), 1u);
}

TEST_F(Experiment, DeclarationsAreCutBelowTwelveLevels) {
  ordered_json deep = "bottom";
  // Wraps the text in 14 arrays, more than the reader follows, so the cut falls inside them and
  // "bottom" is never reached.
  for (int i = 0; i < 14; ++i) deep = ordered_json::array({deep});
  load({.machine = ordered_json{{"name", "lever"}, {"#3", "lost"}, {"deep", deep}, {"ok", true}}});
  auto d = engine.readDeclaration();
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["name"], "lever");
  EXPECT_FALSE(d->contains("3"));
  EXPECT_EQ((*d)["ok"], true);
  ordered_json v = (*d)["deep"];
  int levels = 1;  // the declaration itself
  while (v.is_array()) v = v[0], ++levels;
  EXPECT_TRUE(v.is_null());
  // The declaration is level 1 and twelve of the fourteen arrays survive below it, which makes 13.
  // The thirteenth array is replaced by null, where the loop stops.
  EXPECT_EQ(levels, 13);
}

TEST_F(Experiment, StatusIsReadFromAMap) {
  load({.status = ordered_json{{"message", "well done"}}});
  auto s = engine.readStatus();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message, "well done");
  EXPECT_EQ(s->kind, "info");
  // A status that is null and a script with no status at all both read as no status; only the
  // second is also checked with respondsToStatus().
  load({.status = nullptr});
  EXPECT_FALSE(engine.readStatus());
  load({});
  EXPECT_FALSE(engine.respondsToStatus());
  EXPECT_FALSE(engine.readStatus());
}

TEST_F(Experiment, UpdatesPointerAndDrawReachTheScript) {
  load({.pointer = true, .statusEchoesCalls = true});
  EXPECT_TRUE(engine.respondsToPointer());
  engine.updateWith({{"speed", ExpValue(2.5)}, {"on", ExpValue(true)}, {"mode", ExpValue(std::string("fast"))},
                     {"none", std::nullopt}},
                    0.25);
  engine.pointer(1, 10, 20);
  // The script's own log, with its calls split by "|": first the time step and the values, then
  // the pointer event as kind, x, y. The values stand in key order, not in the order given above,
  // and nullopt arrives as null.
  EXPECT_EQ(calls(), "u:0.25:{mode: fast, none: null, on: true, speed: 2.5}|[1, 10, 20]");
  auto d = engine.draw();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(std::get<tutor::DrawCmd_Circle>(d[0]).x, 2);
  EXPECT_EQ(std::get<tutor::DrawCmd_Circle>(d[0]).color, "rgba(0, 255, 0, 1.0)");
  engine.call("reset()");
  // x was 2 after one update and one pointer event and is 3 after reset(), which shows that call()
  // reached the script.
  EXPECT_EQ(std::get<tutor::DrawCmd_Circle>(engine.draw()[0]).x, 3);
}

TEST_F(Experiment, WithoutPointerEventsAreIgnored) {
  load({.statusEchoesCalls = true});
  EXPECT_FALSE(engine.respondsToPointer());
  engine.pointer(0, 1, 1);
  EXPECT_EQ(calls(), "");
}

TEST_F(Experiment, ScriptFailuresOnlyAddErrorLines) {
  load({.controls = ordered_json::parse(R"([{"key": "a"}])")});
  // The failing call does not throw. The error is kept as text, and later reads still return
  // normally.
  engine.call("nothing(_)", {script::Value::number(1)});
  EXPECT_NE(engine.errorText().find("Sim metaclass does not implement 'nothing(_)'"), std::string::npos)
      << engine.errorText();
  EXPECT_FALSE(engine.readDeclaration());
}

}  // namespace
}  // namespace plumo::experiments::test

namespace plumo::experiments::test {
namespace {

// Runs a task that finishes without waiting (asset reads are synchronous here).
void runNow(async::Task<void> t) {
  // ASSERT_TRUE returns from this helper only: a task still waiting fails the test and get() is
  // not called on it, but the calling test goes on.
  ASSERT_TRUE(t.done());
  t.get();
}

class ShippedExperiments : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the 1 replaces a value already set, and
  // TearDown removes the variable before the next test.
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override { unsetenv("PLUMO_ASSETS_DIR"); }
  WrenExperimentEngine engine;
};

TEST_F(ShippedExperiments, PointerBallFollowsADrag) {
  runNow(engine.loadFromAssets("assets/experiments/pointer.wbc"));
  auto controls = engine.readControls();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].kind, "toggle");
  EXPECT_TRUE(engine.respondsToPointer());
  engine.updateWith({{"trail", ExpValue(true)}, {"radius", ExpValue(10.0)}}, 0.016);
  // 0 opens the drag, 1 moves it, and 2 closes it at the place already reached, so the ball must
  // rest at 70, 80.
  engine.pointer(0, 50, 60);
  engine.pointer(1, 70, 80);
  engine.pointer(2, 70, 80);
  auto d = engine.draw();
  ASSERT_EQ(d.size(), 3u);  // two trail dots and the ball
  auto ball = std::get<tutor::DrawCmd_Circle>(d.back());
  EXPECT_EQ(ball.x, 70);
  EXPECT_EQ(ball.r, 10);
  EXPECT_EQ(engine.readStatus()->message, "Ball at 70, 80");
  EXPECT_EQ(engine.errorText(), "");
}

TEST_F(ShippedExperiments, CameraDeclaresBothAngles) {
  // This path leaves out the leading "assets/" that the pointer test uses; the engine takes both
  // forms.
  runNow(engine.loadFromAssets("experiments/camera.wbc"));
  auto controls = engine.readControls();
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].key, "cameraYaw");
  EXPECT_EQ(controls[0].defaultValue, ExpValue(45.0));
  EXPECT_EQ(engine.draw().size(), 2u);
  EXPECT_EQ(engine.errorText(), "");
}

TEST_F(ShippedExperiments, PathsOutsideTheAssetsAreRefused) {
  for (const char* path : {"assets/../secret.wbc", "/etc/passwd", "experiments//x.wbc", ""})
    EXPECT_THROW(runNow(engine.loadFromAssets(path)), script::VmStateError) << path;
}

}  // namespace
}  // namespace plumo::experiments::test
