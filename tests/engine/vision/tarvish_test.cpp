// The ink generator's pure parts: the token grammar, the text image, the model directory and the
// generation, on tiny models made by make_tarvish.py at build time and checked against its NumPy maths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "engine/text/tokenizer_json.h"
#include "engine/vision/tarvish_model.h"
#include "engine/vision/text_image.h"

using namespace plumo::vision;
namespace fs = std::filesystem;
using Tokens = std::vector<int64_t>;

namespace {

// The build sets this path. Tests that change a model do so in a temporary copy, so the directory
// stays as built for the others.
const fs::path kModels = PLUMO_TARVISH_MODELS;

// The directory lives as long as the object, so it is also removed when a failed ASSERT leaves the
// test early. mkdtemp writes the final name over the X characters, which is why the template is a
// writable local string.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "plumo-tarvish-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Returns the message of a failed load, or an empty string when the load succeeds. It catches any
// std::exception, so the callers check the text and not the type.
std::string loadError(const fs::path& dir) {
  try {
    TarvishModel::load(dir.string());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Binary mode and the string's own length keep arbitrary bytes intact, which the reference test
// needs for its raw floats. The temporary stream closes at the end of the statement, so the file
// is complete before the next one reads it.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Scales from the 0 to 999 view box to 0 to 1. The division is done in double and then narrowed,
// and the tests compare the result with ==, so the rounding has to agree with that of
// svg_to_strokes.
InkStroke::value_type pt(double x, double y) { return {static_cast<float>(x / 999), static_cast<float>(y / 999)}; }

// ---- token grammar ------------------------------------------------------------------------------

TEST(SvgTokens, PathTextAndStrokes) {
  // Coordinates are stored with 10 added. 5 opens the path, 7 takes 110 210 as M100,200, 8 takes
  // the next four as Q150,250,200,300, and 6 closes it. The tokens 1, 3 and 2 around the path
  // leave nothing in the SVG.
  const Tokens tokens{1, 3, 5, 7, 110, 210, 8, 160, 260, 210, 310, 6, 2};
  const std::string svg = tokens_to_svg(tokens);
  EXPECT_EQ(svg, "<svg viewBox=\"0 0 999 999\"><path d=\"M100,200Q150,250,200,300\"/></svg>");
  auto strokes = svg_to_strokes(svg);
  ASSERT_EQ(strokes.size(), 1u);
  // The move gives one point and the curve 20 more, so index 10 is the curve at t = 10/20. There x
  // is 100/4 + 150/2 + 200/4 = 150 and y is 200/4 + 250/2 + 300/4 = 250.
  ASSERT_EQ(strokes[0].size(), 21u);
  EXPECT_EQ(strokes[0].front(), pt(100, 200));
  EXPECT_FLOAT_EQ(strokes[0].back().first, 200.0f / 999);
  EXPECT_FLOAT_EQ(strokes[0].back().second, 300.0f / 999);
  // Halfway along the curve: (1/4) p + (1/2) c + (1/4) e.
  EXPECT_NEAR(strokes[0][10].first, 150.0 / 999, 1e-6);
  EXPECT_NEAR(strokes[0][10].second, 250.0 / 999, 1e-6);
}

TEST(SvgTokens, Grammar) {
  // A command needs its full number of coordinates: in the first case 7 finds 110 and then 8,
  // which is below 10, so the move is dropped and 8 starts a curve. Opening a path again discards
  // what the unfinished one held, yet a path still open at the end of the tokens is kept. The
  // largest coordinate token here, 1009, gives 999.
  struct Case {
    const char* name;
    Tokens tokens;
    const char* paths;  // the SVG between head and tail
  } cases[] = {
      {"short move dropped, 8 read next", {5, 7, 110, 8, 10, 20, 30, 40, 6}, R"(<path d="Q0,10,20,30"/>)"},
      {"commands outside a path", {7, 10, 20, 5, 7, 11, 12, 6, 7, 13, 14}, R"(<path d="M1,2"/>)"},
      {"unterminated path counts", {5, 7, 10, 10, 9, 11, 12, 13, 14, 15, 16}, R"(<path d="M0,0C1,2,3,4,5,6"/>)"},
      {"reopened path dropped", {5, 7, 10, 10, 5, 7, 12, 12, 6}, R"(<path d="M2,2"/>)"},
      {"empty path adds nothing", {5, 6, 5, 6}, ""},
      {"specials and loose coordinates", {0, 4, 300, 5, 7, 1009, 1000, 3, 6}, R"(<path d="M999,990"/>)"},
      {"no tokens", {}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokens_to_svg(c.tokens), std::string("<svg viewBox=\"0 0 999 999\">") + c.paths + "</svg>") << c.name;
}

TEST(SvgTokens, StrokesFromPaths) {
  EXPECT_TRUE(svg_to_strokes(R"(<svg><path d="M100,200"/></svg>)").empty());  // a lone move: one point
  // A path that begins with a curve starts from (0, 0); a second move jumps within the stroke.
  auto s = svg_to_strokes(R"(<path d="Q0,0,999,999M5,5"/><path d="M1,1M2,2"/><path d="M3,3)");
  // Three paths give two strokes: the last has no closing quote and holds just one point.
  ASSERT_EQ(s.size(), 2u);
  // The implied start (0, 0) is not stored, so these are the curve's 20 points and the move to (5,
  // 5). The first is at t = 1/20, where the start and control points are zero and the end point
  // has weight 1/400.
  EXPECT_EQ(s[0].size(), 21u);
  EXPECT_NEAR(s[0].front().first, 1.0 / 400, 1e-6);
  EXPECT_NEAR(s[0].front().second, 1.0 / 400, 1e-6);
  EXPECT_EQ(s[0].back(), pt(5, 5));
  EXPECT_EQ(s[1], (InkStroke{pt(1, 1), pt(2, 2)}));
  auto cubic = svg_to_strokes(R"(<path d="M0,0C0,999,999,999,999,0"/>)");
  ASSERT_EQ(cubic.size(), 1u);
  EXPECT_EQ(cubic[0].size(), 21u);
  // Index 10 is t = 1/2, where both control points have weight 3/8 and y = 999, so y is 2 * 3/8 =
  // 0.75 after scaling.
  EXPECT_NEAR(cubic[0][10].second, 0.75, 1e-6);
}

// ---- text image ---------------------------------------------------------------------------------

std::string renderError(const std::string& text, const std::string& lang) {
  // An exception of another type is not caught here and fails the test, so the cases below also
  // fix the error type.
  try {
    render_text_image(text, lang);
  } catch (const VisionError& e) {
    return e.what();
  }
  return "";
}

TEST(TextImage, Failures) {
  // Starts with a space, so the message for an empty language has two spaces before the bracket.
  const std::string unknown = " (expected en/ta/hi/bn/gu/pn/kn/ma/od/te/ur)";
  EXPECT_EQ(renderError("", "en"), "nothing rendered (empty ink)");
  EXPECT_EQ(renderError("   ", "en"), "nothing rendered (empty ink)");
  // Codes are compared exactly: neither upper case nor a longer code that begins with a known one
  // is accepted.
  EXPECT_EQ(renderError("hi", "EN"), "unknown lang EN" + unknown);
  EXPECT_EQ(renderError("hi", "eng"), "unknown lang eng" + unknown);
  EXPECT_EQ(renderError("hi", ""), "unknown lang " + unknown);
  // A script the font lacks draws no boxes.
  EXPECT_EQ(renderError("\u0ba4\u0bae\u0bbf\u0bb4\u0bcd", "en"), "nothing rendered (empty ink)");
  // Both sides of the limit are tested, because 256 characters must still render.
  EXPECT_EQ(renderError(std::string(257, 'a'), "en"), "text too long: 257 characters (at most 256)");
  EXPECT_EQ(renderError(std::string(256, 'a'), "en"), "");
}

TEST(TextImage, CanvasAndFit) {
  EXPECT_EQ(text_canvas_width(0), 512u);
  EXPECT_EQ(text_canvas_width(2), 512u);
  EXPECT_EQ(text_canvas_width(10), 1456u);
  // The picture is scaled to a width of 224 or a height of 112, whichever is reached first, and
  // centred with offsets rounded down. 600 x 100 becomes 224 x 37, since 100 * 224 / 600 = 37.3,
  // and y is (224 - 37) / 2 = 93. 1 x 1 is enlarged to 112 x 112. For 100000 x 1 the height would
  // round to 0 and is held at 1.
  struct Case {
    uint32_t w, h;
    Placement want;
  } cases[] = {{600, 100, {224, 37, 0, 93}},
               {50, 100, {56, 112, 84, 56}},
               {1, 1, {112, 112, 56, 56}},
               {100000, 1, {224, 1, 0, 111}}};
  for (const Case& c : cases) {
    Placement p = fit_in_square(c.w, c.h);
    EXPECT_EQ(std::tie(p.width, p.height, p.x, p.y), std::tie(c.want.width, c.want.height, c.want.x, c.want.y))
        << c.w << " x " << c.h;
  }
}

TEST(TextImage, TensorPlanes) {
  GrayImage image(224, 224);
  std::fill(image.data.begin(), image.data.end(), uint8_t{255});
  // A single black pixel at index 1 of a white image shows both the scaling and the position of a
  // value in the tensor.
  image.data[1] = 0;
  std::vector<float> t = text_image_to_tensor(image);
  ASSERT_EQ(t.size(), 3u * 224 * 224);
  // The three channels follow one another as whole planes of 50176 values, so pixel 1 of channel c
  // is at c * plane + 1. Interleaved channels would put the black values elsewhere.
  const size_t plane = 224 * 224;
  const float white[3] = {2.2489f, 2.4286f, 2.64f}, black[3] = {-2.1179f, -2.0357f, -1.8044f};
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(t[c * plane], white[c], 1e-4) << c;
    EXPECT_NEAR(t[c * plane + 1], black[c], 1e-4) << c;
  }
}

TEST(TextImage, EveryLanguageHasInkInTheMiddle) {
  const std::pair<const char*, const char*> words[] = {
      {"en", "hello"},
      {"ta", "\u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd"},
      {"hi", "\u0928\u092e\u0938\u094d\u0924\u0947"},
      {"bn", "\u09a8\u09ae\u09b8\u09cd\u0995\u09be\u09b0"},
      {"gu", "\u0aa8\u0aae\u0ab8\u0acd\u0aa4\u0ac7"},
      {"pn", "\u0a38\u0a24\u0a3f \u0a38\u0a4d\u0a30\u0a40"},
      {"kn", "\u0ca8\u0cae\u0cb8\u0ccd\u0c95\u0cbe\u0cb0"},
      {"ma", "\u0d28\u0d2e\u0d38\u0d4d\u0d15\u0d3e\u0d30\u0d02"},
      {"od", "\u0b28\u0b2e\u0b38\u0b4d\u0b15\u0b3e\u0b30"},
      {"te", "\u0c28\u0c2e\u0c38\u0c4d\u0c15\u0c3e\u0c30\u0c02"},
      {"ur", "\u0633\u0644\u0627\u0645"},
  };
  for (auto [lang, word] : words) {
    GrayImage g = render_text_image(word, lang);
    ASSERT_EQ(g.width, 224u);
    ASSERT_EQ(g.height, 224u);
    InkBox k = ink_box(g, 128);
    // A minimum amount of ink, so that a few stray pixels do not count as a rendered word.
    EXPECT_GT(k.count, 100u) << lang;
    // Fitted: the full width or half the height, centred.
    EXPECT_TRUE(k.width() >= 220 || k.height() >= 108) << lang;
    // 111.5 is the middle of the pixel indices 0 to 223. The limits above are the full 224 and 112
    // less four pixels, and the centre has the same four pixels of play.
    EXPECT_NEAR((k.left + k.right) / 2.0, 111.5, 4) << lang;
    EXPECT_NEAR((k.top + k.bottom) / 2.0, 111.5, 4) << lang;
  }
  // Full-coverage pixels are black.
  GrayImage ll = render_text_image("ll", "en");
  EXPECT_LT(*std::min_element(ll.data.begin(), ll.data.end()), 30);
}

TEST(TextImage, CapByInk) {
  GrayImage g(224, 224);
  // Clears the image and draws one box with its top left corner at (5, 10). The shade 199 is quite
  // light but must still count as ink for the cap.
  auto box = [&](uint32_t w, uint32_t h) {
    std::fill(g.data.begin(), g.data.end(), uint8_t{255});
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) g.data[(10 + y) * 224 + 5 + x] = 199;
  };
  // The result is the smaller of the requested fraction and a cap that depends on the shape of the
  // ink. This wide, low box brings 0.6 down to 0.192; the square one below has a cap of 0.85, so
  // 0.6 passes unchanged and 0.95 is cut.
  box(200, 40);
  EXPECT_NEAR(cap_height_fraction(g, 0.6f), 0.192f, 1e-6);
  box(100, 100);
  EXPECT_FLOAT_EQ(cap_height_fraction(g, 0.6f), 0.6f);
  EXPECT_FLOAT_EQ(cap_height_fraction(g, 0.95f), 0.85f);
  box(2, 1);  // two dark pixels: no cap
  EXPECT_FLOAT_EQ(cap_height_fraction(g, 0.95f), 0.95f);
}

// ---- token choice -------------------------------------------------------------------------------

TEST(TokenChoice, LastRowHighestLaterOnTies) {
  using plumo::onnx::Tensor;
  // The nines in the first row are higher than anything in the last, so a search over the whole
  // tensor would give a different index.
  const float rows[] = {9, 9, 9, 1, 5, 5, 0, 3, 3};
  EXPECT_EQ(choose_token(Tensor::f32({3, 3}, rows)), 2);  // the last row [0, 3, 3]: the later 3
  const float negative[] = {-0.0f, 0.0f, -1.0f};
  EXPECT_EQ(choose_token(Tensor::f32({3}, negative)), 1);  // +0 above -0 in the total order
  // Ordinary comparisons with NaN are false, so a plain search for the largest value would pass
  // over it and settle on index 2.
  const float nan[] = {1.0f, std::nanf(""), 2.0f};
  EXPECT_EQ(choose_token(Tensor::f32({3}, nan)), 1);  // a positive NaN above everything
  // An empty last row gives token 0 and is no error, while a scalar, which has no row at all, is
  // refused.
  EXPECT_EQ(choose_token(Tensor::f32({2, 0}, {})), 0);
  EXPECT_THROW(choose_token(Tensor::scalarF32(1)), VisionError);
  const int64_t ints[] = {1, 2};
  // The wrong element type is reported by the tensor's own error class, not as a VisionError.
  EXPECT_THROW(choose_token(Tensor::i64({2}, ints)), plumo::onnx::Error);
}

// ---- model directory ----------------------------------------------------------------------------

// The nine keys in order, with `value` in place of the given key's (nothing: the key is left out).
std::string metaWith(const std::string& key = "", std::optional<std::string> value = std::string()) {
  // An absent value removes the key, an empty one keeps the default shown here, and other text is
  // inserted as it stands, so a case can also add a line break or a second key. The order and the
  // single spaces matter: the expected messages name columns, and n_head, for instance, begins at
  // column 16.
  const std::pair<const char*, const char*> keys[] = {
      {"n_layer", "1"}, {"n_head", "2"}, {"head_dim", "3"}, {"vocab_size", "4"},    {"max_positions", "5"},
      {"bos", "-1"},    {"eos", "7"},    {"svg", "8"},      {"max_new_tokens", "9"}};
  std::string out;
  for (auto [k, v] : keys) {
    if (k == key && !value) continue;
    out += std::string(out.empty() ? "{" : ", ") + '"' + k + "\": " + (k == key && !value->empty() ? *value : v);
  }
  return out + "}";
}

TEST(TarvishMeta, Readings) {
  // Cuts off the closing brace to add an unknown key. The bos nested inside it must neither
  // replace the real one nor count as a duplicate.
  TarvishMeta m = parse_tarvish_meta(metaWith().substr(0, metaWith().size() - 1) + R"(, "extra": {"bos": [1, 2.5]}})");
  EXPECT_EQ(
      std::tie(m.n_layer, m.n_head, m.head_dim, m.vocab_size, m.max_positions, m.bos, m.eos, m.svg, m.max_new_tokens),
      std::make_tuple(1u, 2u, 3u, 4u, 5u, -1, 7, 8, 9u));
  // The list form has no names, so its values are taken in the same order as the nine keys; white
  // space around it is allowed.
  m = parse_tarvish_meta(" [1, 2, 3, 4, 5, -6, 7, 8, 9]\n");
  EXPECT_EQ(m.bos, -6);
  EXPECT_EQ(m.max_new_tokens, 9u);

  // A bad value is reported at its key's opening quote, and a missing key at the closing brace,
  // here column 110. In a list that is too long the position is that of the tenth value: 1 + 9 * 3
  // + 1 = 29. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and 5.0 is
  // refused although it is whole.
  struct Case {
    std::string json, message;
  } cases[] = {
      {metaWith("max_new_tokens", std::nullopt), "meta.json: missing key max_new_tokens at line 1, column 110"},
      {metaWith("svg", "8,\n  \"eos\": 3"), "meta.json: key eos is given twice at line 2, column 3"},
      {metaWith("n_head", "-1"), "meta.json: n_head must be an unsigned integer, not -1 at line 1, column 16"},
      {metaWith("n_layer", "5.0"), "meta.json: n_layer must be an unsigned integer, not 5.0 at line 1, column 2"},
      {metaWith("n_layer", "\"1\""), "meta.json: n_layer must be an unsigned integer, not \"1\" at line 1, column 2"},
      {metaWith("head_dim", "[3]"), "meta.json: head_dim must be an unsigned integer, not a list at line 1, column 29"},
      {metaWith("bos", "9223372036854775808"),
       "meta.json: bos must be an integer, not 9223372036854775808 at line 1, column 81"},
      {"[1, 2, 3]", "meta.json: expected 9 values, got 3 at line 1, column 9"},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", "meta.json: more than 9 values at line 1, column 29"},
      {"7", "meta.json: expected an object or a list of 9 values"},
  };
  for (const Case& c : cases) {
    try {
      parse_tarvish_meta(c.json);
      // Reached only if nothing was thrown. It records the failure without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << c.json;
    } catch (const VisionError& e) {
      EXPECT_EQ(e.what(), c.message) << c.json;
    }
  }
  try {
    parse_tarvish_meta(metaWith() + "\n x");
    ADD_FAILURE();
  } catch (const VisionError& e) {
    // Text after a complete object is an error, located at the x. Just the beginning is compared,
    // as more detail may follow the position.
    EXPECT_TRUE(std::string(e.what()).starts_with("meta.json: parse error at line 2, column 2")) << e.what();
  }
}

TEST(TarvishModel, LoadFailures) {
  TempDir empty;
  // The graphs and meta.json are missing too, so this also shows that the tokenizer's failure is
  // the one reported first.
  EXPECT_TRUE(loadError(empty.path).starts_with("tokenizer: ")) << loadError(empty.path);
  // Searching from position 1 makes sure the prefix was not added twice on the way up.
  EXPECT_EQ(loadError(empty.path).find("tokenizer: ", 1), std::string::npos);

  // The temporary directory's name is not known here, so messages are written with a bare slash
  // where it belongs and the loop below fills it in.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string message;  // "" loads; a trailing "*" matches the beginning
  } cases[] = {
      {"good", [](const fs::path&) {}, ""},
      {"no meta", [](const fs::path& d) { fs::remove(d / "meta.json"); }, "/meta.json: No such file or directory"},
      {"no step graph", [](const fs::path& d) { fs::remove(d / "tarvish_step.onnx"); }, "loading /tarvish_step.onnx"},
      {"graph not ONNX", [](const fs::path& d) { writeText(d / "tarvish_memory.onnx", "not a model"); },
       "loading /tarvish_memory.onnx"},
      {"graph is a directory",
       [](const fs::path& d) {
         // create_directory does not replace a file, so the file has to go first.
         fs::remove(d / "tarvish_prefill.onnx");
         fs::create_directory(d / "tarvish_prefill.onnx");
       },
       "loading /tarvish_prefill.onnx"},
      {"inputs that do not fit",
       [](const fs::path& d) {
         // This is a valid graph in the wrong place, so it can be read but its inputs do not match
         // those the memory graph is given.
         fs::copy_file(d / "tarvish_prefill.onnx", d / "tarvish_memory.onnx", fs::copy_options::overwrite_existing);
       },
       "input 0*"},
      {"operator not interpreted",
       [](const fs::path& d) {
         fs::copy_file(kModels / "unsupported_op.onnx", d / "tarvish_memory.onnx",
                       fs::copy_options::overwrite_existing);
       },
       "unsupported operator Hardmax"},
      {"array meta", [](const fs::path& d) { writeText(d / "meta.json", "[1, 1, 1, 320, 64, 1, 2, 3, 100]"); }, ""},
      {"meta is a directory",
       [](const fs::path& d) {
         fs::remove(d / "meta.json");
         fs::create_directory(d / "meta.json");
       },
       "/meta.json: Is a directory"},
      {"tokenizer is a directory",
       [](const fs::path& d) {
         fs::remove(d / "tokenizer.json");
         fs::create_directory(d / "tokenizer.json");
       },
       "tokenizer: /tokenizer.json: read failed"},
      {"tokenizer unsupported",
       [](const fs::path& d) { writeText(d / "tokenizer.json", R"({"model": {"type": "Mystery", "vocab": {}}})"); },
       "tokenizer: model Mystery is not supported"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so each case damages a fresh copy and leaves nothing behind for
    // the next one.
    TempDir d;
    fs::copy(kModels / "scripted", d.path);
    c.change(d.path);
    std::string got = loadError(d.path);
    std::string want = c.message;
    // The three prefixes exclude one another, so at most one replacement applies. The offsets 11
    // and 8 are the lengths of the text before the slash, which itself is kept: "loading /x"
    // becomes "loading ", the directory and "/x". A message such as the one about model Mystery
    // has no slash there and stays unchanged.
    if (want.starts_with("/")) want = d.path.string() + want;
    if (want.starts_with("tokenizer: /")) want = "tokenizer: " + d.path.string() + want.substr(11);
    if (want.starts_with("loading /")) want = "loading " + d.path.string() + want.substr(8);
    if (want.ends_with("*"))
      EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 1))) << c.name << ": " << got;
    else
      EXPECT_EQ(got, want) << c.name;
  }
}

// ---- generation ---------------------------------------------------------------------------------

TEST(TarvishGenerate, ScriptedModel) {
  TarvishModel m = TarvishModel::load((kModels / "scripted").string());
  // The result includes the two starting tokens 1 and 3 and the end token 2. These are the tokens
  // whose SVG is worked out in PathTextAndStrokes, so the strokes below follow from it.
  EXPECT_EQ(m.generateTokens("hi", "en", 0.6f), (Tokens{1, 3, 5, 7, 110, 210, 8, 160, 260, 210, 310, 6, 2}));
  auto strokes = m.generate("hi", "en", 0.6f);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].size(), 21u);
  EXPECT_EQ(strokes[0].back(), pt(200, 300));
  // Nothing is generated here, so just the starting tokens come back; in the next model the end
  // token comes at once and is kept, but gives no strokes.
  EXPECT_EQ(TarvishModel::load((kModels / "scripted_zero").string()).generateTokens("hi", "en", 0.6f), (Tokens{1, 3}));
  TarvishModel eos = TarvishModel::load((kModels / "scripted_eos").string());
  EXPECT_EQ(eos.generateTokens("hi", "en", 0.6f), (Tokens{1, 3, 2}));
  EXPECT_TRUE(eos.generate("hi", "en", 0.6f).empty());
}

TEST(TarvishGenerate, RunawayTokenizerPatternFailsTheEncode) {
  TempDir d;
  fs::copy(kModels / "scripted", d.path);
  // A run of the letter a can be split into a and aa in a number of ways that grows exponentially
  // with its length. The c at the end of the text keeps $ from matching, so a backtracking matcher
  // would try them all. The test expects an error instead of an endless run.
  writeText(d.path / "tokenizer.json",
            R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(a|aa)+$"}, "behavior": "Isolated"},
                                           "model": {"type": "WordLevel", "vocab": {"<unk>": 0}, "unk_token": "<unk>"}})");
  TarvishModel m = TarvishModel::load(d.path.string());
  try {
    m.generate(std::string(60, 'a') + "c", "en", 0.6f);
    ADD_FAILURE() << "the pattern ran to the end";
  } catch (const VisionError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("encode: tokenizer: pattern (a|aa)+$: ")) << e.what();
  }
  // 13 is the length of the scripted sequence in ScriptedModel.
  EXPECT_EQ(m.generateTokens("ab", "en", 0.6f).size(), 13u);  // the model is still usable
}

TEST(TarvishGenerate, MemoryGraphGetsTheFirst32Ids) {
  TarvishModel m = TarvishModel::load((kModels / "probe").string());
  // 40 letters: ids 1..10 four times. The probe writes the mask's ones, then the sum of the ids.
  std::string text;
  for (int i = 0; i < 4; ++i) text += "abcdefghij";
  // The first 32 ids are three full rounds of 1 to 10, each with the sum 55, and then 1 and 2: 165
  // + 3 = 168. Taking all 40 would give 220.
  EXPECT_EQ(m.generateTokens(text, "en", 0.6f), (Tokens{1, 3, 32, 3 * 55 + 1 + 2}));
  // Two letters give two ones in the mask and the sum 1 + 2 = 3, so the unused places add nothing
  // to either.
  EXPECT_EQ(m.generateTokens("ab", "en", 0.6f), (Tokens{1, 3, 2, 3}));
}

TEST(TarvishGenerate, EqualsTheNumPyReference) {
  const fs::path dir = kModels / "random";
  TarvishModel m = TarvishModel::load(dir.string());
  TempDir tmp;
  std::string cases;
  std::vector<Tokens> ours;
  for (std::string word : {"hello", "ink", "Quiz"}) {
    GrayImage image = render_text_image(word, "en");
    // Asking for 1.0 returns the cap of this word's ink. The shares below keep both fractions
    // under it, so a further capping would not change them and the reference gets the value
    // actually used.
    const float cap = cap_height_fraction(image, 1.0f);
    for (float share : {0.5f, 0.9f}) {
      const float fraction = cap * share;
      ours.push_back(m.generateTokens(word, "en", fraction));
      // One record is the word's length as four bytes, its letters, the fraction as a 32-bit float
      // and then the image tensor, without padding and in the machine's byte order. The reference
      // script has to read the same layout.
      uint32_t n = static_cast<uint32_t>(word.size());
      cases.append(reinterpret_cast<const char*>(&n), 4).append(word);
      cases.append(reinterpret_cast<const char*>(&fraction), 4);
      std::vector<float> t = text_image_to_tensor(image);
      cases.append(reinterpret_cast<const char*>(t.data()), t.size() * 4);
    }
  }
  writeText(tmp.path / "cases", cases);
  std::string cmd = std::string("/usr/bin/python3 ") + PLUMO_SOURCE_DIR +
                    "/tests/engine/vision/make_tarvish.py reference " + dir.string() + " " +
                    (tmp.path / "cases").string() + " " + (tmp.path / "out").string();
  // A failed script must end the test here, since there would be no dependable output to read.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(tmp.path / "out", std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), {});
  size_t at = 0;
  std::set<Tokens> distinct;
  for (const Tokens& mine : ours) {
    // The answers come in the order of the cases, each as a four-byte count and then that many
    // 64-bit tokens; 13 tokens take 4 + 104 = 108 bytes. The check stops the test if the output
    // ends before the next count.
    ASSERT_LE(at + 4, out.size());
    uint32_t n = 0;
    std::memcpy(&n, out.data() + at, 4);
    Tokens ref(n);
    std::memcpy(ref.data(), out.data() + at + 4, n * 8);
    at += 4 + n * 8;
    EXPECT_EQ(mine, ref);
    // Equal results would prove little if both sides stopped at once: 1, 3 and an end token make
    // three.
    EXPECT_GT(mine.size(), 3u);
    distinct.insert(mine);
  }
  // Of the six runs, at most three could differ if the fraction were ignored, and at most two if
  // the result depended on the share alone.
  EXPECT_GE(distinct.size(), 4u);  // the words and the fractions reach the tokens
}

}  // namespace
