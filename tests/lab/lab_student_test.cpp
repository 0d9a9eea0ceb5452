// The simulated student against a fake hosted model on 127.0.0.1: the exact request, how the
// answer is read, failures that give no answer, and a key that never reaches the console.
#include "lab/records/lab_student.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

#include "base/async/main_context.h"
#include "tests/support/fake_hosted_model.h"

namespace plumo::lab {
namespace {

using plumo::test::FakeHostedModel;
// Both sent with requests and searched for in the captured output, so the text must be one that no
// ordinary log line could contain.
constexpr const char* kKey = "AIzaTopSecret";

// Takes the task by rvalue so a call's result can be passed straight in; the temporary lives until
// the full expression ends, which covers the whole wait.
template <class T>
T run(async::Task<T>&& t) {
  return async::runUntilDone(t);
}

// Output is captured from SetUp on, so every test, whatever else it checks, fails if the key was
// printed during its body. The members are constructed before SetUp, so the capture does not cover
// their constructors.
class Student : public ::testing::Test {
 protected:
  void SetUp() override { testing::internal::CaptureStdout(); }
  // GetCapturedStdout ends the capture and may be called once per capture, so the first call keeps
  // the text for TearDown to look at again. Output printed after that first call is no longer
  // seen, so a test should call this after its last request.
  std::string console() {
    if (!captured_) {
      captured_ = true;
      out_ = testing::internal::GetCapturedStdout();
    }
    return out_;
  }
  void TearDown() override {
    EXPECT_EQ(console().find(kKey), std::string::npos) << console();
  }
  FakeHostedModel model;
  // Must be declared after the model, whose url() it needs; destruction runs the other way, so the
  // student goes before the server it talks to.
  LabStudent student{kKey, std::chrono::milliseconds(1000), model.url()};
  bool captured_ = false;
  std::string out_;
};

TEST_F(Student, AsksForAnOptionWithExactlyThisRequest) {
  model.script(FakeHostedModel::text("1"));
  EXPECT_EQ(run(student.chooseOption({"A", "B"}, "Q?", "T")), 1);
  auto seen = model.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1beta/models/gemini-2.5-flash-lite:generateContent");
  EXPECT_EQ(seen[0].key, kKey);
  EXPECT_EQ(seen[0].contentType, "application/json");
  // ordered_json keeps keys in the order they are written here, so comparing the dumped text below
  // checks key order and number format as well as the values.
  nlohmann::ordered_json expected{
      {"contents",
       nlohmann::ordered_json::array(
           {{{"parts", nlohmann::ordered_json::array(
                           {{{"text", "You are a curious student in a 1:1 lesson about \"T\".\nYour tutor asks: \"Q?\"\n"
                                      "Options:\n0: A\n1: B\n\nReply with ONLY the number of the option you choose."}}})}}})},
      {"generationConfig", {{"temperature", 0.6}, {"maxOutputTokens", 80}}}};
  EXPECT_EQ(seen[0].body, expected.dump());
}

// An index is accepted only if it names one of the three choices: "7" is out of range and the
// 23-digit number overflows, so both fall back to 0, as does an answer without digits. "option 1
// or 2" gives 1 because reading stops at the first run.
TEST_F(Student, TheFirstRunOfDigitsPicksTheOption) {
  struct Case {
    std::string answer;
    int index;
  } cases[] = {{"I pick 2", 2}, {"7", 0}, {"none", 0}, {"option 1 or 2", 1}, {"99999999999999999999999", 0}};
  for (const auto& c : cases) {
    model.script(FakeHostedModel::text(c.answer));
    EXPECT_EQ(run(student.chooseOption({"a", "b", "c"}, "q", "t")), c.index) << c.answer;
  }
}

TEST_F(Student, NoChoicesOrNoKeyAsksNothing) {
  EXPECT_EQ(run(student.chooseOption({}, "q", "t")), 0);
  // The keyless student still points at the fake model, so a request it sent by mistake would show
  // up in seen().
  LabStudent keyless("", std::chrono::milliseconds(1000), model.url());
  EXPECT_FALSE(keyless.available());
  EXPECT_EQ(run(keyless.chooseOption({"a", "b"}, "q", "t")), 0);
  EXPECT_EQ(run(keyless.reply("hi", "t")), "");
  EXPECT_TRUE(model.seen().empty());
}

TEST_F(Student, RepliesAreTrimmedAndCarryTheTutorsWords) {
  // The two answers are used in the order they are scripted, one per request: the first has text
  // inside its white space, the second is nothing but white space and trims to empty.
  model.script(FakeHostedModel::text("  \n Please draw it.\t\n"));
  model.script(FakeHostedModel::text(" \n "));
  EXPECT_EQ(run(student.reply("Now you try", "Fractions")), "Please draw it.");
  EXPECT_EQ(run(student.reply("Next", "Fractions")), "");
  auto body = nlohmann::json::parse(model.seen()[0].body);
  const std::string prompt = body["contents"][0]["parts"][0]["text"];
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(prompt.rfind("You are a concise student learning about \"Fractions\" from a tutor", 0), 0u);
  EXPECT_NE(prompt.find("\nThe tutor just said: \"Now you try\"\n\nReply in ONE short"), std::string::npos);
}

TEST_F(Student, FailuresGiveNoAnswerAndAreLoggedWithoutTheKey) {
  // The body repeats the key, as a server's error text might, and the 3000 filler characters push
  // it past the logging limit.
  model.script({500, std::string("quota exceeded for key=") + kKey + std::string(3000, 'x'), false});
  EXPECT_EQ(run(student.chooseOption({"a", "b"}, "q", "t")), 0);
  model.script({200, "not json", false});
  EXPECT_EQ(run(student.reply("hi", "t")), "");
  model.script({200, R"({"candidates":[{"content":"flat"}]})", false});
  EXPECT_EQ(run(student.reply("hi", "t")), "");
  model.script({200, R"({"candidates":[]})", false});
  EXPECT_EQ(run(student.reply("hi", "t")), "");
  std::string out = console();
  EXPECT_NE(out.find("[LabStudent] 500: quota exceeded for key=[key]xxx"), std::string::npos) << out;
  auto line500 = out.substr(out.find("[LabStudent] 500: "));
  line500 = line500.substr(0, line500.find('\n'));
  EXPECT_EQ(line500.size(), std::string("[LabStudent] 500: ").size() + LabStudent::kLoggedBodyLimit);
  EXPECT_NE(out.find("[LabStudent] error: "), std::string::npos);
}

TEST_F(Student, SilenceEndsAtTheTimeLimit) {
  model.script(FakeHostedModel::silence());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(student.chooseOption({"a", "b"}, "q", "t")), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  // The limit is 1000 ms; the lower bound allows for a slightly early timer and the upper one for
  // a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  EXPECT_NE(console().find("[LabStudent] error: no answer within the time limit"), std::string::npos);
}

TEST_F(Student, DisposeEndsTheTransferAndTheCallStillCompletes) {
  model.script(FakeHostedModel::silence());
  auto waiting = student.reply("hi", "t");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Turns the default GLib context by hand, without blocking, until the request has reached the
  // model. Using run() here would wait for the call to end, and dispose() must strike while the
  // transfer is open.
  while (model.seen().empty() && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(model.seen().size(), 1u);
  student.dispose();
  // The context is not turned again after dispose(), so the waiting call has to be completed by
  // dispose() itself.
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.get(), "");
  EXPECT_EQ(run(student.chooseOption({"a", "b"}, "q", "t")), 0);  // a disposed student asks nothing
  EXPECT_EQ(model.seen().size(), 1u);
}

// The two calls give different results within one process, so the variable is read on each call
// and not remembered from the first.
TEST(HostedModel, TheAddressIsASetting) {
  unsetenv("PLUMO_HOSTED_MODEL_URL");
  EXPECT_EQ(hostedModelBase(), "https://generativelanguage.googleapis.com");
  setenv("PLUMO_HOSTED_MODEL_URL", "http://127.0.0.1:9", 1);
  EXPECT_EQ(hostedModelBase(), "http://127.0.0.1:9");
  unsetenv("PLUMO_HOSTED_MODEL_URL");
}

}  // namespace
}  // namespace plumo::lab
