/*
 * Drives the logger through its static calls and checks the record that reaches the sink, both as
 * a text line and as JSON. The clock, sink and context are shared by the whole process, so the
 * fixture fixes all three before each test and puts them back afterwards. Each emitted record
 * lands in the fixture's list, which the tests then compare with exact text.
 */
#include "app/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace plumo::app;
using namespace std::chrono;

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected lines hold a fixed time of day, so the zone is pinned; tzset makes the C
    // library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-12-16 09:05:03.007 UTC
    Log::setClock([] { return system_clock::time_point(milliseconds(1797411903007LL)); });
    Log::setSink([this](const LogRecord& r) { records.push_back(r); });
    Log::setContext(nlohmann::ordered_json::object());
  }
  void TearDown() override {
    // The sink points at this fixture and must be gone before the fixture is destroyed.
    Log::resetSink();
    Log::setClock([] { return system_clock::now(); });
    Log::setContext(nlohmann::ordered_json::object());
  }
  std::vector<LogRecord> records;
};

}  // namespace

TEST_F(LogTest, LinesByLevelFieldsAndError) {
  // Absent or empty fields leave no braces in the line, and an absent error leaves no "err=".
  struct Case {
    std::function<void()> emit;
    std::string line;
  } cases[] = {
      {[] { Log::w("Storage", "could not stamp the page", "DB not open"); },
       "09:05:03.007 WRN [Storage] could not stamp the page err=DB not open"},
      {[] { Log::w("Storage", "could not stamp the page"); }, "09:05:03.007 WRN [Storage] could not stamp the page"},
      {[] { Log::i("Boot", "app start", nlohmann::ordered_json{{"debug", false}}); },
       "09:05:03.007 INF [Boot] app start {\"debug\":false}"},
      {[] { Log::i("Sync", "empty fields", nlohmann::ordered_json::object()); },
       "09:05:03.007 INF [Sync] empty fields"},
      {[] { Log::e("Boot", "library open failed", nlohmann::ordered_json{{"dataDir", "/d"}}, "bad"); },
       "09:05:03.007 ERR [Boot] library open failed {\"dataDir\":\"/d\"} err=bad"},
  };
  for (const auto& c : cases) {
    records.clear();
    c.emit();
    ASSERT_EQ(records.size(), 1u) << c.line;
    EXPECT_EQ(records[0].toLine(), c.line);
  }
}

// Redaction goes by the key and reaches into nested objects and arrays. "device_key" is hidden,
// while "keys" and "monkey" merely contain the letters and stay. A null under a credential key
// stays null, as there is nothing to hide.
TEST_F(LogTest, CredentialFieldsAreRedactedAtAnyDepth) {
  Log::i("Auth", "signed in",
         nlohmann::ordered_json{{"uid", "u1"},
                                {"idToken", "eyJ.secret"},
                                {"session", {{"refresh_token", "r"}, {"device_key", "k"}, {"keys", 3}}},
                                {"headers", nlohmann::ordered_json::array({{{"Authorization", "Bearer x"}}})},
                                {"monkey", "fine"},
                                {"psk", nullptr}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields->dump(),
            R"({"uid":"u1","idToken":"<redacted>","session":{"refresh_token":"<redacted>","device_key":"<redacted>",)"
            R"("keys":3},"headers":[{"Authorization":"<redacted>"}],"monkey":"fine","psk":null})");
}

TEST_F(LogTest, LevelsBelowInfoAreDropped) {
  Log::d("Drema", "token rejected");
  // Calling emit directly does not get round the level filter.
  Log::emit(LogLevel::trace, "x", "y", {}, {});
  EXPECT_TRUE(records.empty());
}

TEST_F(LogTest, ContextRidesOnTheRecordButNotTheLine) {
  Log::setContext({{"dev", "abc"}, {"plat", "linux"}});
  Log::i("Boot", "app start", nlohmann::ordered_json{{"debug", false}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].toLine().find("abc"), std::string::npos);
  auto j = records[0].toJson();
  // The context's keys come ahead of the record's own in the JSON.
  EXPECT_EQ(j.dump(),
            R"({"dev":"abc","plat":"linux","ts":"2026-12-16T09:05:03.007Z","lvl":"info","tag":"Boot","msg":"app start","fields":{"debug":false}})");
}

TEST_F(LogTest, AThrowingSinkNeverFailsTheCaller) {
  Log::setSink([](const LogRecord&) { throw std::runtime_error("sink down"); });
  EXPECT_NO_THROW(Log::i("Boot", "x"));
}
