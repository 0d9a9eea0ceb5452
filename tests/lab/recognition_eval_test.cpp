// The capture file's text, its time stamps in UTC and in the process's zone, the free file name,
// and the prompt list the developer command reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "lab/records/recognition_eval.h"

namespace plumo::lab {
namespace {

// 2026-03-01T09:15:02Z in microseconds.
constexpr int64_t kNineFifteen = 1772356502LL * 1'000'000;

// Switches the time zone of the whole process for the life of the object. tzset() follows each
// change because the C library may otherwise go on using the zone it read before.
class InZone {
 public:
  // The old value is copied into a string at once, since the pointer from getenv may not outlive
  // the setenv that follows.
  explicit InZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~InZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which the destructor restores by unsetting it; setting it to
  // an empty text would not be the same.
  std::optional<std::string> old_;
};

TEST(EvalCapture, EncodesTwoSpaceJsonWithRawTextAndEmptyArrays) {
  EvalCapture c;
  c.notebookId = "nb-1";
  c.notebookPath = "/data/notebooks/nb-1.plumo";
  c.startedAtUs = kNineFifteen + 123'000;
  // One item with strokes and one without: written() counts just the first, yet both are encoded.
  c.items = {{"w1", "café", EvalKind::word, {7, 9}, 0}, {"m1", "x²", EvalKind::math, {}, 2}};
  EXPECT_EQ(c.written(), 1);
  // The whole text is compared, so indentation, key order, unescaped "é" and "²", the empty array
  // kept on one line and the missing final newline are all fixed by this test.
  EXPECT_EQ(c.encode(),
            "{\n"
            "  \"v\": 1,\n"
            "  \"notebookId\": \"nb-1\",\n"
            "  \"notebookPath\": \"/data/notebooks/nb-1.plumo\",\n"
            "  \"startedAt\": \"2026-03-01T09:15:02.123Z\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"promptId\": \"w1\",\n"
            "      \"expected\": \"café\",\n"
            "      \"kind\": \"word\",\n"
            "      \"strokeIds\": [\n"
            "        7,\n"
            "        9\n"
            "      ],\n"
            "      \"pageIdx\": 0\n"
            "    },\n"
            "    {\n"
            "      \"promptId\": \"m1\",\n"
            "      \"expected\": \"x²\",\n"
            "      \"kind\": \"math\",\n"
            "      \"strokeIds\": [],\n"
            "      \"pageIdx\": 2\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(EvalCapture, AnEmptyRunEncodesAnEmptyItemList) {
  EvalCapture c;
  c.startedAtUs = kNineFifteen;
  EXPECT_NE(c.encode().find("\"items\": []"), std::string::npos);
  EXPECT_EQ(c.written(), 0);
}

TEST(EvalCapture, StampsInUtcAndLocalTime) {
  // In a POSIX zone text the sign is reversed: "CET-1" is one hour ahead of UTC, with no summer
  // time, so 09:15:02 UTC is 10:15:02 here and no zone database is needed.
  InZone cet("CET-1");
  // The UTC text has three decimals when the microseconds are whole milliseconds (123'000 gives
  // .123, 0 gives .000) and six otherwise. The local stamp drops the fraction without rounding, so
  // 999'999 stays in second 02. The last case adds 14:44:57 to 09:15:02, giving 23:59:59 UTC and
  // 00:59:59 the next day in the zone.
  struct Case {
    int64_t us;
    const char* utc;
    const char* stamp;
  } cases[] = {
      {kNineFifteen + 123'456, "2026-03-01T09:15:02.123456Z", "2026-03-01T10-15-02"},
      {kNineFifteen + 123'000, "2026-03-01T09:15:02.123Z", "2026-03-01T10-15-02"},
      {kNineFifteen, "2026-03-01T09:15:02.000Z", "2026-03-01T10-15-02"},
      {kNineFifteen + 999'999, "2026-03-01T09:15:02.999999Z", "2026-03-01T10-15-02"},
      // Just before midnight UTC is already the next day in the zone.
      {kNineFifteen + (14 * 3600 + 44 * 60 + 57) * 1'000'000LL + 1, "2026-03-01T23:59:59.000001Z", "2026-03-02T00-59-59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isoUtc(c.us), c.utc);
    EXPECT_EQ(captureStamp(c.us), c.stamp);
  }
}

TEST(EvalCapture, ASecondRunInTheSameSecondGetsTheNextFreeName) {
  InZone cet("CET-1");
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("plumo_eval_names_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  EXPECT_EQ(freeCapturePath(d, kNineFifteen), d + "/capture-2026-03-01T10-15-02.json");
  std::ofstream(d + "/capture-2026-03-01T10-15-02.json") << "{}";
  // Half a second later the stamp is still the same, because it holds whole seconds, so the name
  // written just above is taken and numbering goes on from 2.
  EXPECT_EQ(freeCapturePath(d, kNineFifteen + 500'000), d + "/capture-2026-03-01T10-15-02-2.json");
  std::ofstream(d + "/capture-2026-03-01T10-15-02-2.json") << "{}";
  EXPECT_EQ(freeCapturePath(d, kNineFifteen), d + "/capture-2026-03-01T10-15-02-3.json");
  std::filesystem::remove_all(dir);
}

// Prompts are numbered from 0 in the messages, so a fault in the second entry is reported as
// "prompt 1", even when the entry before it is good.
TEST(EvalPrompts, ReadsTheListAndNamesWhatIsWrong) {
  auto ok = parseEvalPrompts(R"([{"promptId":"a","expected":"hello","kind":"word"},
                                 {"promptId":"b","expected":"x+1","kind":"math"},
                                 {"promptId":"c","expected":"Hi there.","kind":"sentence"}])");
  EXPECT_EQ(ok, (std::vector<EvalPrompt>{{"a", "hello", EvalKind::word}, {"b", "x+1", EvalKind::math},
                                         {"c", "Hi there.", EvalKind::sentence}}));
  struct Bad {
    const char* text;
    const char* reason;
  } bad[] = {
      {"[{", "not JSON"},
      {R"({"promptId":"a"})", "expected a JSON array of prompts"},
      {"[]", "no prompts"},
      {R"([1])", "prompt 0: expected an object"},
      {R"([{"promptId":"a","expected":"x","kind":"word"},{"expected":"y","kind":"word"}])",
       "prompt 1: \"promptId\" must be text"},
      {R"([{"promptId":"a","expected":3,"kind":"word"}])", "prompt 0: \"expected\" must be text"},
      {R"([{"promptId":"a","expected":"x","kind":"poem"}])", "prompt 0: unknown kind \"poem\" (word, sentence or math)"},
  };
  // Catches by hand because the message matters as well as the type. The JSON library's own
  // exceptions do not derive from std::runtime_error, so a parse error let through unchanged would
  // escape this handler and fail the test.
  for (const auto& b : bad) {
    try {
      parseEvalPrompts(b.text);
      ADD_FAILURE() << "accepted " << b.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), b.reason) << b.text;
    }
  }
  // A file that cannot be read raises the same type as a bad list, so a caller needs one handler
  // for both.
  EXPECT_THROW(readEvalPromptsFile("/nonexistent/prompts.json"), std::runtime_error);
}

}  // namespace
}  // namespace plumo::lab
