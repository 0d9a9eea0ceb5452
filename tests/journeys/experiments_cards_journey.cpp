// Every catalogue card after the first, worked the way its blurb says (a drag or a tap on the
// stage, a slider, a pill, a switch, typed digits) through XTest in the experiments window; the
// card's status says what the experiment worked out from that input, and its stage redraws.
#include <regex>
#include <thread>

#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

enum class Do { drag, tapStage, slider, pill, toggle, type };

// One thing the student does. Stage points are in the experiment's own 400 x 360 coordinates; a
// slider is tapped at a share of its track (0 its minimum, 1 its maximum).
struct Step {
  // Decides how the other fields are read: a drag uses both points, a stage tap only the first, a
  // slider keeps its share in x0, and only typing uses text.
  Do what;
  const char* control = "";
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const char* text = "";
};

struct Card {
  const char* title;
  std::vector<Step> steps;
  // The status once the steps are done (a pattern, searched for).
  const char* status;
  // What the status shows before the student starts (the experiment has settled).
  const char* before = "";
  // False where the figure on show stays by design and only the drawing moves.
  bool statusChanges = true;
};

// These helpers fill Step by position, so they depend on the order of its fields; type() passes
// four zeros just to reach text.
Step drag(double x0, double y0, double x1, double y1) { return {Do::drag, "", x0, y0, x1, y1}; }
Step tapAt(double x, double y) { return {Do::tapStage, "", x, y}; }
Step slide(const char* label, double share) { return {Do::slider, label, share}; }
Step pill(const char* name) { return {Do::pill, name}; }
Step toggle(const char* name) { return {Do::toggle, name}; }
Step type(const char* field, const char* digits) { return {Do::type, field, 0, 0, 0, 0, digits}; }

// Keep the entries in the order of the page. bringToTop only wheels down while a card is absent
// from the tree, so a card already passed and dropped from the tree would not be found again.
// Status patterns are regular expressions, so a literal dot needs its double backslash.
const std::vector<Card>& cards() {
  static const std::vector<Card> kCards = {
      {"Pendulum", {slide("Length", 0)}, "Period [01]\\.[0-9]+ s"},
      {"Ohm\u2019s law", {slide("Voltage", 1)}, "I = V / R = [1-9]"},
      {"Hooke\u2019s law", {drag(120, 170, 120, 240)}, "Extension -?0\\.[0-9]+ m"},
      {"Converging lens \u2014 ray diagram", {drag(80, 175, 170, 175)}, "virtual, upright"},
      {"Photoelectric effect", {pill("Zinc")}, "no electrons"},
      {"Gravity drop", {slide("Drop height", 0)}, "Height", "", false},
      {"Motor effect F = I \u00d7 B", {drag(140, 200, 260, 150)}, "force 0\\.2 N", "", false},
      {"Logic gates and their truth tables", {toggle("Input A")}, "A 1 \u00b7 B 0 \u00b7 NAND gives 1"},
      {"E and B, and c = f x wavelength", {slide("Frequency", 1)}, "\u03bb 399\\.7 nm"},
      {"Balance the equation", {type("Second reactant", "2"), type("Second product", "2")}, "balanced in lowest terms"},
      {"Acid\u2013base titration", {slide("Base added", 1)}, "Phenolphthalein pink"},
      {"Boyle\u2019s law \u2014 push the piston", {drag(210, 180, 135, 180)}, "Volume 2[4-6]"},
      {"Isomers of C5H12", {tapAt(200, 170)}, "Not pentane: you picked 2-methylbutane"},
      {"Label the neuron", {drag(165, 331, 250, 165)}, "correctly placed 1 of 6"},
      {"Mendel\u2019s cross", {pill("3:1")}, "tall 3"},
      {"Tangents and turning points", {drag(240, 150, 280, 150)}, "turning point"},
      {"The unit circle", {drag(300, 190, 150, 103.4)}, "\u03b8 1(19|20|21)"},
      {"Pythagoras, as areas", {drag(150, 150, 180, 210)}, "b (3\\.9[5-9]|4(\\.0[0-5])?) \u00b7"},
      {"Angle at the centre", {drag(200, 70, 289, 174)}, "angle APB 60\u00b0", "", false},
      {"Galton board", {tapAt(200, 150)}, "Beads 100 \u00b7"},
      {"Order the events", {tapAt(200, 73), tapAt(200, 129)}, "Order: Printing press in Europe, The first powered flight"},
      {"Schelling\u2019s segregation model", {slide("Alike neighbours wanted", 1)}, "Round", "settled"},
      {"Find the missing figure", {type("Missing figure", "6000"), pill("Credit")}, "it balances"},
      {"Predicting one token", {tapAt(200, 200)}, "sampled "},
  };
  return kCards;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Scrolling moves the nodes, so the helpers read the accessibility tree afresh instead of keeping
// positions between steps. Lookups go through cardNodes, which keeps a control of the same name on
// another card from being picked.
class CardsJourney : public Journey {
 protected:
  // The card's nodes: from its title to the next card's eyebrow.
  Tree cardNodes(const std::string& title) {
    // Relies on the tree listing cards one after another, each eyebrow before its title. The
    // result is empty while the card is not in the tree, which callers take as not there yet.
    Tree tree = a11y->read(), out;
    bool in = false;
    for (const Node& n : tree) {
      if (!in && n.role == "label" && n.name == title) in = true;
      else if (in && n.name == "INTERACTIVE EXPERIMENT") break;
      if (in) out.push_back(n);
    }
    return out;
  }
  // The pointer leads into the tree passed in, so that tree must outlive it. Calling this on a
  // temporary is only sound when the result is used up in the same expression.
  static const Node* find(const Tree& nodes, const std::function<bool(const Node&)>& match) {
    for (const Node& n : nodes)
      if (match(n)) return &n;
    return nullptr;
  }
  // The stage is recognised only by its role and its height of exactly 360; a change of that
  // height must be made here and in perform too.
  static const Node* stage(const Tree& nodes) {
    return find(nodes, [](const Node& n) { return n.role == "panel" && n.height == 360; });
  }
  // Returns a copy of the name, so it can be called on a temporary tree. A missing status bar and
  // an empty one both read as "".
  static std::string status(const Tree& nodes) {
    const Node* s = find(nodes, [](const Node& n) { return n.role == "status bar"; });
    return s ? s->name : "";
  }

  // Wheels the page until the card's title stands near the top of the window; false when it
  // never comes (bounded).
  bool bringToTop(const std::string& title) {
    Point o = origin();
    int wx, wy, ww, wh;
    if (!screen->window(wx, wy, ww, wh)) return false;
    for (int turn = 0; turn < 80; ++turn) {
      Tree nodes = cardNodes(title);
      int clicks = 5;  // not built yet: further down
      if (!nodes.empty()) {
        int y = nodes.front().y - static_cast<int>(o.y);
        if (y >= 40 && y <= 110) return true;
        // The number of clicks shrinks as the title nears its band of 40 to 110 px, so it does not
        // shoot past: at y = 400 it is 5, at 200 it is 2, at 111 the division gives 0 and the
        // clamp makes it 1. A title above the band goes back one click at a time.
        clicks = y > 110 ? std::clamp((y - 75) / 60, 1, 5) : -1;
      }
      hands->wheel(o.x + 150, o.y + wh / 2.0, clicks);
      std::this_thread::sleep_for(120ms);
    }
    return false;
  }

  // Wheels down until the node is wholly inside the window (bounded).
  const Node* onScreen(const std::string& title, const std::function<bool(const Node&)>& match, Tree& nodes) {
    // The result points into the caller's nodes, which every turn replaces, so it holds only until
    // that tree is changed. The wheel goes one way here: a node already above the top is never
    // reached, which is why the card is brought to the top before its steps.
    int wx, wy, ww, wh;
    if (!screen->window(wx, wy, ww, wh)) return nullptr;
    for (int turn = 0; turn < 20; ++turn) {
      nodes = cardNodes(title);
      const Node* n = find(nodes, match);
      // Leaves 40 px free at the top and 10 px at the bottom, so a stage 360 px high needs a
      // window of at least 410 px.
      if (n && n->y >= wy + 40 && n->y + n->height <= wy + wh - 10) return n;
      hands->wheel(wx + 150, wy + wh / 2.0, 1);
      std::this_thread::sleep_for(120ms);
    }
    return nullptr;
  }

  // The stage's pixels in a grab of the window.
  std::vector<uint32_t> stagePixels(const std::string& title, const std::string& label) {
    Tree nodes = cardNodes(title);
    const Node* s = stage(nodes);
    // The stage's position was read before this grab, so the page must stay still between the two.
    Shot shot = settledShot(label, 1s);
    std::vector<uint32_t> out;
    if (!s) return out;
    Point o = origin();
    // Goes row by row. Pixels off the left or top count as 0 to keep the others at their index,
    // while those past the right or bottom edge are left out. An empty result means no stage was
    // found.
    for (int y = s->y - static_cast<int>(o.y); y < s->y - o.y + s->height && y < shot.height; ++y)
      for (int x = s->x - static_cast<int>(o.x); x < s->x - o.x + s->width && x < shot.width; ++x)
        out.push_back(y >= 0 && x >= 0 ? shot.at(x, y) : 0);
    return out;
  }

  Point onStage(const Node& s, double x, double y) {
    // One scale for both directions, with the drawing centred in what is left over. On a panel of
    // 800 x 360 the scale is min(2, 1) = 1 and the side margin 200, so stage point (200, 180)
    // lands 400 px in and 180 px down.
    double scale = std::min(s.width / 400.0, s.height / 360.0);
    return {s.x + (s.width - 400 * scale) / 2 + x * scale, s.y + (s.height - 360 * scale) / 2 + y * scale};
  }

  // Does the step; false (with a failure) when its control cannot be reached.
  bool perform(const Card& card, const Step& step) {
    // Declared out here because the nodes found below point into it.
    Tree nodes;
    std::string control = step.control;
    // Hides the shared named() within this function: the role varies, while the name is always the
    // step's control.
    auto named = [&](const char* role) {
      return [role, control](const Node& n) { return n.role == role && n.name == control; };
    };
    switch (step.what) {
      case Do::drag:
      case Do::tapStage: {
        const Node* s = onScreen(card.title, [](const Node& n) { return n.role == "panel" && n.height == 360; }, nodes);
        // ADD_FAILURE records the failure but does not leave the function; the comma supplies the
        // false to return.
        if (!s) return ADD_FAILURE() << card.title << ": the stage is not on screen", false;
        Point a = onStage(*s, step.x0, step.y0);
        if (step.what == Do::tapStage) {
          hands->tap(a.x, a.y);
          return true;
        }
        Point b = onStage(*s, step.x1, step.y1);
        Path path;
        // Thirteen points, both ends included, so the stage sees a movement and not a single jump.
        // A drag from y = 170 to 240 at scale 1 advances by about 5.8 px a point.
        for (int i = 0; i <= 12; ++i) path.push_back({a.x + (b.x - a.x) * i / 12, a.y + (b.y - a.y) * i / 12});
        hands->draw(path);
        return true;
      }
      case Do::slider: {
        const Node* label = onScreen(card.title, named("label"), nodes);
        if (!label) return ADD_FAILURE() << card.title << ": no slider row " << control, false;
        const Node* track = nullptr;
        // Takes the first slider in tree order that starts lower than the label, so with several
        // sliders on a card each label is expected above its own.
        for (const Node& n : nodes)
          if (n.role == "slider" && n.y > label->y) {
            track = &n;
            break;
          }
        if (!track) return ADD_FAILURE() << card.title << ": the row " << control << " has no slider", false;
        // The thumb's travel runs 8 px in from either end; beyond it the slider holds its bound.
        double x = step.x0 <= 0 ? track->x + 2 : step.x0 >= 1 ? track->x + track->width - 2
                                                                : track->x + 8 + step.x0 * (track->width - 16);
        // On a track 200 px wide a share of 0.5 taps at 8 + 0.5 * 184 = 100, a share of 0 at 2 and
        // a share of 1 at 198.
        hands->tap(x, track->centreY());
        return true;
      }
      case Do::pill:
      case Do::toggle:
      case Do::type: {
        const char* role = step.what == Do::pill ? "push button" : step.what == Do::toggle ? "toggle button" : "text";
        const Node* n = onScreen(card.title, named(role), nodes);
        if (!n) return ADD_FAILURE() << card.title << ": no " << role << " " << control, false;
        hands->tap(n->centreX(), n->centreY());
        if (step.what == Do::type) {
          // Gives the tapped field time to take the focus before keys are sent. Selecting
          // everything first makes the digits replace the old value instead of joining it.
          std::this_thread::sleep_for(150ms);
          hands->key("ctrl+a");
          hands->type(step.text);
          hands->key("Return");
        }
        return true;
      }
    }
    return false;
  }
};

// Each card goes through the same round: scroll to it, note its status and pixels, do the steps,
// then compare. A card that cannot be reached or has no stage ends the whole test, while a wrong
// status or an unchanged stage is recorded and the next card still gets its turn.
TEST_F(CardsJourney, EachCardAnswersItsOwnGestureOnItsStageAndInItsStatus) {
  plumo::xtest::seedReturningStudent(dataDir);
  launch({"--window", "experiments"});
  need(anyNamed("Pendulum"), "the pendulum card's title");
  for (const Card& card : cards()) {
    SCOPED_TRACE(card.title);
    ASSERT_TRUE(bringToTop(card.title)) << "never scrolled to: " << card.title;
    if (*card.before) {
      // Running out of these 15 s is not a failure in itself; the steps then start from whatever
      // the status shows.
      for (auto end = std::chrono::steady_clock::now() + 15s;
           std::chrono::steady_clock::now() < end && status(cardNodes(card.title)).find(card.before) == std::string::npos;)
        std::this_thread::sleep_for(200ms);
    }
    // Both readings must come after the settling and before the first step, or a change the card
    // makes by itself would count as an answer to the student.
    std::string was = status(cardNodes(card.title));
    std::vector<uint32_t> before = stagePixels(card.title, "before");
    ASSERT_FALSE(before.empty()) << card.title << ": no stage";
    for (const Step& step : card.steps) {
      // A step that fails skips the rest of the card's steps, but the checks below still run and
      // may add failures of their own.
      if (!perform(card, step)) break;
      std::this_thread::sleep_for(250ms);
    }
    // The steps may have wheeled the page further down; returning to the title puts the stage back
    // in view for the second grab.
    ASSERT_TRUE(bringToTop(card.title));
    const std::regex want(card.status);
    std::string now;
    for (auto end = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < end;) {
      now = status(cardNodes(card.title));
      // Stops early only when the pattern is found and, where a change is expected, the text
      // differs from before; a status that already matched is not enough. Otherwise the last
      // reading goes on to the checks.
      if (std::regex_search(now, want) && (!card.statusChanges || now != was)) break;
      std::this_thread::sleep_for(150ms);
    }
    EXPECT_TRUE(std::regex_search(now, want)) << card.title << ": the status reads \"" << now << "\" (was \"" << was
                                              << "\"), not " << card.status;
    if (card.statusChanges) {
      EXPECT_NE(now, was) << card.title << ": the status did not change";
    }
    std::vector<uint32_t> after = stagePixels(card.title, "after");
    int changed = 0;
    // Compares by index over the shorter of the two grabs. More than 100 pixels must differ, so a
    // handful of stray ones does not pass for a redraw.
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) changed += before[i] != after[i];
    EXPECT_GT(changed, 100) << card.title << ": the stage did not redraw";
    std::cerr << card.title << ": \"" << was << "\" -> \"" << now << "\", " << changed << " pixels\n";
  }
  EXPECT_TRUE(gone(nameStarts("label", "Wren VM error"), 1s)) << "a card shows its failure display";
}

}  // namespace
}  // namespace plumo::journey
