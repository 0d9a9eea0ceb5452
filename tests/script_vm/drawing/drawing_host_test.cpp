/*
 * Checks what script calls to the foreign drawing methods leave in the host: recorded commands,
 * scene state and answers to queries. The fixture ties one host to one VM; a test calls a method
 * by its signature through call() and then reads the host, often the newest command through
 * last(). Arguments that are maps or lists come from helpers that root them in the VM first.
 * Colour parsing and command JSON are also tested directly, without a script call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "script_vm/drawing/drawing_host.h"
#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {
namespace {

// A VM drawing into a host, with the runtime bundle loaded and Drawing and FileIO imported into
// module "main".
class Drawing : public ::testing::Test {
 protected:
  Drawing() : s(true, oscalForeignBinder(host)) {
    // The bundle has to load first, because importing a module the VM does not know is a runtime
    // error. Both variables are then read from the single import of "drawing".
    EXPECT_EQ(loadBundle(*s.vm, readAsset("runtime.wbc")), InterpretResult::success);
    EXPECT_EQ(s.runMain("IMPORT_MODULE \"drawing\"\nPOP\nIMPORT_VARIABLE \"Drawing\"\nSTORE_MODULE_VAR Drawing\n"
                        "POP\nIMPORT_VARIABLE \"FileIO\"\nSTORE_MODULE_VAR FileIO\nPOP"),
              InterpretResult::success);
  }
  // Looks the class up as a variable of module "main" for each call and roots the result, so the
  // value stays usable after r is gone. A failed call only records a test failure and goes on with
  // the value that came back.
  Value call(const std::string& sig, std::vector<Value> args, const char* cls = "Drawing") {
    auto r = s.call(s.global(cls), sig, std::move(args));
    EXPECT_EQ(r.result, InterpretResult::success) << sig;
    return s.keep(r.value.get());
  }
  Value map(std::vector<std::pair<std::string, Value>> entries) {
    ObjMap* m = s.vm->newMap();
    // Rooted before it is filled: s.str allocates for each key, and an allocation can run the
    // collector.
    Value v = s.keep(Value::object(m));
    for (auto& [k, val] : entries) m->set(s.str(k), val);
    return v;
  }
  // newList() may collect while the items are held only by the C++ vector, so heap items must
  // already be rooted by whoever made them. Nested list() calls do that.
  Value list(std::vector<Value> items) {
    ObjList* l = s.vm->newList();
    Value v = s.keep(Value::object(l));
    l->elements = std::move(items);
    return v;
  }
  // The reference points into host.commands, so read it before the next call that records or
  // clears commands. If the newest command is of another type, std::get throws and the test fails.
  template <class T>
  const T& last() {
    EXPECT_FALSE(host.commands.empty());
    return std::get<T>(host.commands.back());
  }
  // Reads num without checking the class, so it suits only lists made up of numbers.
  std::vector<double> numbers(Value v) {
    std::vector<double> out;
    for (const Value& e : v.as<ObjList>()->elements) out.push_back(e.num);
    return out;
  }

  // Declared before the VM because the VM's constructor takes a binder over this host; it is
  // therefore also destroyed after the VM.
  DrawingHost host;
  ScriptVm s;
};

TEST_F(Drawing, LineIsAQuadraticCurveThroughItsMidpoint) {
  call("line(_,_,_,_,_,_)", {s.num(0), s.num(0), s.num(10), s.num(20), s.str("#00ff00"), s.num(3)});
  const auto& q = last<QuadraticBezierCommand>();
  // The control point is the middle of the two ends, (0+10)/2 = 5 and (0+20)/2 = 10, which makes
  // the curve a straight line.
  EXPECT_EQ(q.x1, 5);
  EXPECT_EQ(q.y1, 10);
  EXPECT_EQ(q.x2, 10);
  EXPECT_EQ(q.color, (Color{0, 255, 0, 1}));
  EXPECT_EQ(q.strokeWidth, 3);
  EXPECT_EQ(q.dashOn, 0);
  EXPECT_EQ(q.dashOff, 0);
}

// Text after '@' holds the dash lengths, on and then off. In "#0000ff@ 2 , 7 ,9" blanks are
// ignored and the third number is dropped, giving 2 and 7. A lone number leaves off at 0, text
// that is no number reads as 0, and a bad colour turns black but keeps its dash.
TEST_F(Drawing, DashesFollowTheColour) {
  struct Case {
    const char* text;
    Color color;
    double on, off;
  } cases[] = {
      {"rgba(0,0,0,1)@6,4", {0, 0, 0, 1}, 6, 4},
      {"#ff0000@5", {255, 0, 0, 1}, 5, 0},
      {"nonsense@3", {0, 0, 0, 1}, 3, 0},
      {"@x,y", {0, 0, 0, 1}, 0, 0},
      {"#0000ff@ 2 , 7 ,9", {0, 0, 255, 1}, 2, 7},
  };
  for (const auto& c : cases) {
    call("cubicBezier(_,_,_,_,_,_,_,_,_,_)", {s.num(0), s.num(0), s.num(1), s.num(1), s.num(2), s.num(2), s.num(3),
                                               s.num(3), s.str(c.text), s.num(1)});
    const auto& b = last<CubicBezierCommand>();
    EXPECT_EQ(b.color, c.color) << c.text;
    EXPECT_EQ(b.dashOn, c.on) << c.text;
    EXPECT_EQ(b.dashOff, c.off) << c.text;
  }
}

TEST_F(Drawing, ColourTexts) {
  // Channels are clamped to 0..255 and cut to whole numbers: 300 becomes 255, -5 becomes 0 and
  // 12.9 becomes 12. Alpha is not clamped, so 1.5 below stays 1.5.
  auto c = Color::parse("rgba(300, -5, 12.9, 0.5)");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Color{255, 0, 12, 0.5f}));
  EXPECT_EQ(*Color::parse("rgba( 1 , 2 , 3 , 1.5 )"), (Color{1, 2, 3, 1.5f}));
  EXPECT_EQ(*Color::parse("#FF8000"), (Color{255, 128, 0, 1}));
  EXPECT_EQ(*Color::parse("#ff8000"), (Color{255, 128, 0, 1}));
  // Rejected are a missing or non-numeric part, a leading blank, the rgb form, hex with three or
  // eight digits, colour names and empty text.
  for (const char* bad : {"rgba(1,2,3)", "rgba(1,x,3,1)", " rgba(1,2,3,1)", "rgb(1,2,3)", "#fff", "#ff800000", "red", ""})
    EXPECT_FALSE(Color::parse(bad)) << bad;
  EXPECT_EQ(Color::parseOrBlack("#fff"), Color::black());
  EXPECT_EQ(Color::black().toString(), "rgba(0, 0, 0, 1)");
  EXPECT_EQ((Color{1, 2, 3, 0.35f}).toString(), "rgba(1, 2, 3, 0.35)");
  EXPECT_EQ((Color{1, 2, 3, 0}).toString(), "rgba(1, 2, 3, 0.0)");
  // JSON shows the float alpha widened to a double, so 0.35f appears as 0.3499999940395355 where
  // toString prints 0.35.
  EXPECT_EQ((Color{0, 0, 0, 0.35f}).toJson().dump(), R"({"r":0,"g":0,"b":0,"a":0.3499999940395355})");
}

TEST_F(Drawing, ArgumentsOfTheWrongClassReadAsDefaults) {
  // The string given for y reads as 0, the null colour as black and the null style as "fill"; the
  // call itself still succeeds.
  call("rect(_,_,_,_,_,_,_)", {s.num(1), s.str("x"), s.num(3), s.num(4), Value(), Value(), s.num(2)});
  const auto& r = last<RectCommand>();
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.color, Color::black());
  EXPECT_EQ(r.style, "fill");
  // Of the four entries, the one-number list and the string are skipped. The three-number list
  // keeps its first two numbers, which leaves (0,0) and (2,3).
  Value points = list({list({s.num(0), s.num(0)}), list({s.num(1)}), s.str("p"), list({s.num(2), s.num(3), s.num(4)})});
  call("polygon(_,_,_)", {points, Value(), s.str("stroke")});
  const auto& p = last<PolygonCommand>();
  ASSERT_EQ(p.points.size(), 2u);
  EXPECT_EQ(p.points[1], (std::array<double, 2>{2, 3}));
  EXPECT_EQ(p.style, "stroke");
  // A null colour does not mean black here: hatchRect has its own translucent default.
  call("hatchRect(_,_,_,_,_,_)", {s.num(0), s.num(0), s.num(1), s.num(1), Value(), s.num(0.5)});
  EXPECT_EQ(last<HatchRectCommand>().color, (Color{255, 240, 0, 0.35f}));
}

TEST_F(Drawing, SpecsAreReadFromMapsAndNonIntegersFallBack) {
  size_t before = host.commands.size();
  // Without a map there is no spec, so no command is recorded, yet the script sees no error.
  call("nativeText(_,_,_)", {s.num(1), s.num(2), s.str("not a map")});
  EXPECT_EQ(host.commands.size(), before);
  // Neither value can be converted to an integer, so fontWeight falls back to 400 and tabSize to
  // 4. A finite fraction is cut instead, 712.9 to 712.
  double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  call("nativeText(_,_,_)",
       {s.num(1), s.num(2), map({{"text", s.str("hi")}, {"fontWeight", s.num(nan)}, {"italic", Value::boolean(true)}})});
  const auto& t = last<NativeTextCommand>().spec;
  EXPECT_EQ(t.text, "hi");
  EXPECT_EQ(t.fontWeight, 400);
  EXPECT_TRUE(t.italic);
  EXPECT_EQ(t.fontSize, 24);
  EXPECT_EQ(t.alignment, "left");
  call("nativeText(_,_,_)", {s.num(1), s.num(2), map({{"fontWeight", s.num(712.9)}})});
  EXPECT_EQ(last<NativeTextCommand>().spec.fontWeight, 712);
  call("codeBlock(_,_,_)", {s.num(0), s.num(0), map({{"tabSize", s.num(inf)}, {"language", s.str("wren")}})});
  const auto& code = last<CodeBlockCommand>().spec;
  EXPECT_EQ(code.tabSize, 4);
  EXPECT_EQ(code.theme, "InspiredGitHub");
  // The script gave no highlights, and the JSON still carries an empty array rather than null.
  EXPECT_EQ(toJson(host.commands.back())["CodeBlock"]["spec"]["highlights"], ordered_json::array());
}

TEST_F(Drawing, SceneStateSurvivesClearFrameAndIsCapped) {
  call("setSceneDuration(_)", {s.num(4)});
  // Leaves no entry. The other three calls, through either method, append to the same pageStarts
  // in call order.
  call("pageBreak(_)", {s.num(-1)});
  call("recordPageStart(_)", {s.num(2)});
  call("pageBreak(_)", {s.num(5)});
  call("recordPageStart(_)", {s.num(6)});
  EXPECT_EQ(host.pageStarts, (std::vector<double>{2, 5, 6}));
  call("zoomKeyframe(_,_,_,_,_,_)", {s.num(1), s.num(2), s.num(3), s.num(4), s.num(5), s.num(6)});
  call("circle(_,_,_,_,_,_)", {s.num(1), s.num(1), s.num(1), s.str("#000000"), Value(), s.num(1)});
  // Drops the frame's commands only; scene length, keyframes and page starts belong to the whole
  // scene.
  host.clearFrame();
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(host.sceneDuration, 4);
  EXPECT_EQ(host.zoomKeyframes.size(), 1u);
  // The list already holds three entries, so the loop offers 13 more than fit. Repeated values,
  // and values smaller than the last one, take up room like others.
  for (size_t i = 0; i < DrawingHost::kMaxRecorded + 10; ++i) call("pageBreak(_)", {s.num(1)});
  EXPECT_EQ(host.pageStarts.size(), DrawingHost::kMaxRecorded);
}

TEST_F(Drawing, QueriesWithoutAMeasurerOrShaper) {
  EXPECT_EQ(numbers(call("measureNativeText(_,_,_,_,_,_)",
                         {s.str("a"), s.str(""), s.num(10), s.num(400), Value(), s.num(0)})),
            (std::vector<double>{0, 0}));
  EXPECT_EQ(numbers(call("measureCodeBlock(_,_,_,_,_)", {Value(), Value(), Value(), Value(), Value()})),
            (std::vector<double>{0, 0}));
  EXPECT_TRUE(numbers(call("shapeStroke(_)", {s.str("x")})).empty());
  EXPECT_EQ(wrenValueToString(call("isAbstractMode()", {})), "false");
  call("setAbstractMode(_)", {Value::boolean(true)});
  EXPECT_EQ(wrenValueToString(call("isAbstractMode()", {})), "true");
  // Only a boolean counts. The number 1, although truthy in a script, reads as false and switches
  // the mode off again.
  call("setAbstractMode(_)", {s.num(1)});
  EXPECT_FALSE(host.abstractMode);
  // Both FileIO methods bind and return normally; the refusal shows in the answer, null for a read
  // and false for a write, not as a runtime error.
  EXPECT_EQ(wrenValueToString(call("readText(_)", {s.str("/etc/passwd")}, "FileIO")), "null");
  EXPECT_EQ(wrenValueToString(call("writeText(_,_)", {s.str("/tmp/x"), s.str("y")}, "FileIO")), "false");
}

TEST_F(Drawing, MeasurerAndShaperAreAskedWithTheScriptsArguments) {
  std::string asked;
  // Joins the arguments into one text so that a single comparison checks their order and
  // conversion; the NaN weight arrives as 400.
  host.textMeasurer = [&](const std::string& text, const std::string& family, double size, int weight, bool italic,
                          double maxW) {
    asked = text + "|" + family + "|" + std::to_string(int(size)) + "|" + std::to_string(weight) + "|" +
            (italic ? "i" : "n") + "|" + std::to_string(int(maxW));
    return std::array<double, 2>{12, 3};
  };
  host.strokeShaper = [](const std::string&) { return std::vector<ShapingValue>{std::string("g"), 1.5}; };
  EXPECT_EQ(numbers(call("measureNativeText(_,_,_,_,_,_)", {s.str("a"), s.str("Caveat"), s.num(10),
                                                              s.num(std::nan("")), Value::boolean(true), s.num(90)})),
            (std::vector<double>{12, 3}));
  EXPECT_EQ(asked, "a|Caveat|10|400|i|90");
  // Letting the script's own toString print the list shows that the string and the number arrived
  // as proper script values.
  auto text = s.call(call("shapeStroke(_)", {s.str("w")}), "toString");
  EXPECT_EQ(text.value.get().as<ObjString>()->text(), "[g, 1.5]");
}

TEST_F(Drawing, OnlyStaticMethodsOfDrawingAndFileIOBind) {
  // Declares a class in module "main" and then puts a signature string, not a closure, under it
  // for the METHOD instruction, which makes the VM ask the foreign binder. Old errors are cleared
  // so that errors[0] belongs to this run.
  auto declare = [&](const std::string& cls, const std::string& op) {
    s.errors.clear();
    return s.runMain("NULL\nCONSTANT \"" + cls + "\"\nLOAD_MODULE_VAR Object\nCLASS 0\nSTORE_MODULE_VAR " + cls +
                     "\nEND_CLASS\nCONSTANT \"line(_,_,_,_,_,_)\"\nLOAD_MODULE_VAR " + cls + "\n" + op +
                     " \"line(_,_,_,_,_,_)\"");
  };
  EXPECT_EQ(declare("Drawing", "METHOD_INSTANCE"), InterpretResult::runtimeError);
  ASSERT_FALSE(s.errors.empty());
  EXPECT_NE(s.errors[0].find("Could not find foreign method 'line(_,_,_,_,_,_)' for class Drawing"), std::string::npos);
  EXPECT_EQ(declare("Pencil", "METHOD_STATIC"), InterpretResult::runtimeError);
  // The class declared here lives in "main", so the binder accepts the name Drawing outside module
  // "drawing" too.
  EXPECT_EQ(declare("Drawing", "METHOD_STATIC"), InterpretResult::success);
}

TEST_F(Drawing, CommandJsonNamesTheVariant) {
  DrawCommand g = GradientPathCommand{"[]", "{}", 1, 2, 3, 4};
  // Comparing the dumped text also fixes the key order: gradient_json comes last although it is
  // the second field of the initializer.
  EXPECT_EQ(toJson(g).dump(),
            R"({"GradientPath":{"segments_json":"[]","x":1.0,"y":2.0,"scale_x":3.0,"scale_y":4.0,"gradient_json":"{}"}})");
  DrawCommand p = PolygonCommand{{{1, 2}}, Color::black(), "fill"};
  EXPECT_EQ(toJson(p).dump(), R"({"Polygon":{"points":[[1.0,2.0]],"color":{"r":0,"g":0,"b":0,"a":1.0},"style":"fill"}})");
}

}  // namespace
}  // namespace plumo::script::test
