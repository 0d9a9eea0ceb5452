// DremaClient against a fake learning service on 127.0.0.1: the requests as they arrive (headers,
// URLs, bodies), the error mapping, the one re-authentication, and replies that do not decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/app/drema/drema_fixture.h"
#include "tests/support/fake_server.h"

namespace plumo::app::test {
namespace {

using Seen = plumo::test::FakeDrema::Seen;

// The test framework builds a new fixture object for each test, so the fake's log, the token "t1"
// and the device "dev1" start over every time.
class DremaRequests : public ClientTest {};

// One client serves the whole table. The fixture's client asks for token, device and platform
// through lambdas that read the fixture's fields, so changing a field between calls is enough to
// change the next request.
TEST_F(DremaRequests, HeadersFollowTokenDeviceAndBody) {
  struct Case {
    const char* name;
    // An empty token and a missing one are separate rows because both must leave Authorization
    // out; "Bearer " with nothing after it would be wrong.
    std::optional<std::string> token, device;
    std::string platform;
    std::function<async::Task<void>(DremaClient&)> call;
    std::string route;
    std::vector<std::pair<std::string, std::string>> present;
    // These names must be missing altogether. A header that is sent with an empty value fails the
    // check.
    std::vector<std::string> absent;
  };
  // The coroutine lambdas capture nothing. A coroutine reaches its captures through the closure
  // object, which may be gone by the time it resumes, while the client reference is a parameter
  // and lives in the coroutine itself.
  auto goals = [](DremaClient& c) -> async::Task<void> { co_await c.getGoals(); };
  auto addGoal = [](DremaClient& c) -> async::Task<void> { co_await c.addGoal("exam"); };
  auto complete = [](DremaClient& c) -> async::Task<void> { co_await c.completeItem(3, 4); };
  // This one reply answers all five rows that call getGoals. It has to be an array, or decoding
  // would fail and hide the header checks behind a format error.
  fake.on("GET /api/v1/goals", 200, "[]");
  fake.on("POST /api/v1/goals", 200, R"({"id":1})");
  fake.on("POST /api/v1/courses/3/items/4/complete", 200, "");
  std::vector<Case> cases = {
      {"all six",
       "t1",
       "dev1",
       "linux",
       addGoal,
       "POST /api/v1/goals",
       {{"Accept", "application/json"},
        {"X-Client", "plumo"},
        {"Authorization", "Bearer t1"},
        {"X-Device-Id", "dev1"},
        {"X-Device-Platform", "linux"},
        {"Content-Type", "application/json"}},
       {"Expect"}},
      {"no body, no content type", "t1", "dev1", "linux", goals, "GET /api/v1/goals", {{"Accept", "application/json"}}, {"Content-Type"}},
      {"bodyless POST", "t1", "dev1", "linux", complete, "POST /api/v1/courses/3/items/4/complete", {}, {"Content-Type", "Expect"}},
      {"empty token", "", "dev1", "linux", goals, "GET /api/v1/goals", {{"X-Device-Id", "dev1"}}, {"Authorization"}},
      {"no token", std::nullopt, "dev1", "linux", goals, "GET /api/v1/goals", {}, {"Authorization"}},
      {"empty device id", "t1", "", "linux", goals, "GET /api/v1/goals", {{"Authorization", "Bearer t1"}},
       {"X-Device-Id", "X-Device-Platform"}},
      {"no platform", "t1", "dev1", "", goals, "GET /api/v1/goals", {{"X-Device-Id", "dev1"}}, {"X-Device-Platform"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    token = c.token;
    device = c.device;
    platform = c.platform;
    // Comparing with the count from before the call shows that the row sent exactly one request,
    // and it guarantees that log.back() below belongs to this row.
    size_t before = fake.log().size();
    EXPECT_EQ(failureOf(c.call(*client)), "");
    // The log is held in a local variable because s refers to an element inside it.
    auto log = fake.log();
    ASSERT_EQ(log.size(), before + 1);
    const Seen& s = log.back();
    EXPECT_EQ(s.method + " " + s.path, c.route);
    for (const auto& [name, value] : c.present) EXPECT_EQ(s.header(name), value) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(s.has(name)) << name;
  }
  // Each row adds one entry, so index 2 is the third row, the bodyless POST. It must still state a
  // length of 0, although it carries no Content-Type.
  EXPECT_EQ(fake.log()[2].body, "");
  EXPECT_EQ(fake.log()[2].header("Content-Length"), "0");
}

// The path already carries weekOf. A query with the same key replaces that value, a new key is
// appended after it, and an empty query changes nothing, just like no query at all.
TEST_F(DremaRequests, QueryMergesWithThePathsOwn) {
  // Routes are matched without the query string, so one registration answers every row.
  fake.on("GET /api/v1/x", 200, "{}");
  struct Case {
    std::optional<DremaQuery> query;
    // The target is the path with its query exactly as sent, so it shows the percent-encoding: "a
    // b&c=d" must arrive as a%20b%26c%3Dd, or the & would start a second parameter.
    std::string target;
  };
  std::vector<Case> cases = {
      {DremaQuery{{"a", "1"}}, "/api/v1/x?weekOf=2024-06-03&a=1"},
      {DremaQuery{{"weekOf", "b"}}, "/api/v1/x?weekOf=b"},
      {DremaQuery{}, "/api/v1/x?weekOf=2024-06-03"},
      {std::nullopt, "/api/v1/x?weekOf=2024-06-03"},
      {DremaQuery{{"q", "a b&c=d"}}, "/api/v1/x?weekOf=2024-06-03&q=a%20b%26c%3Dd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(client->send("GET", "/x?weekOf=2024-06-03", std::nullopt, c.query)), "");
    EXPECT_EQ(fake.log().back().target, c.target);
  }
}

// Bodies are compared as text, not as parsed JSON, so the order of the keys and the absence of
// unset ones are checked too.
TEST_F(DremaRequests, EndpointsWriteTheirBodiesAndQueries) {
  fake.on("PATCH /api/v1/goals/7", 200, R"({"id":7})");
  fake.on("POST /api/v1/questions/grade", 200, "{}");
  fake.on("PUT /api/v1/users/profile", 200, "");
  fake.on("GET /api/v1/questions", 200, R"({"questions":[]})");
  fake.on("GET /api/v1/papers", 200, "[]");
  fake.on("GET /api/v1/goals/7/plan/week-review", 200, "{}");
  fake.on("POST /api/v1/goals", 200, "{}");
  struct Case {
    std::function<async::Task<void>(DremaClient&)> call;
    std::string target, body;
  };
  // Optional filters given as "" are left out of the URL, as in listPapers("", "", 2023), which
  // sends only year=2023. The profile update does the opposite and writes its unset fields as
  // empty strings.
  std::vector<Case> cases = {
      {[](DremaClient& c) -> async::Task<void> { DremaGoalChanges ch;
         // Only isPrimary is set, so the body must hold that one key; fields left unset are not
         // sent as null.
         ch.isPrimary = true;
         co_await c.updateGoal(7, ch); }, "/api/v1/goals/7",
       R"({"isPrimary":true})"},
      {[](DremaClient& c) -> async::Task<void> {
         // An empty exam date and a false flag are values that have been set, so both must be
         // written. Testing them for truth instead of presence would drop them.
         DremaGoalChanges ch{"", false, 2, 30, 60, std::vector<std::string>{"2024-06-09"}};
         co_await c.updateGoal(7, ch);
       },
       "/api/v1/goals/7",
       R"({"examDate":"","isPrimary":false,"courseId":2,"weekdayMins":30,"weekendMins":60,"blackouts":["2024-06-09"]})"},
      {[](DremaClient& c) -> async::Task<void> { co_await c.gradeQuestions({}); }, "/api/v1/questions/grade",
       R"({"answers":[]})"},
      {[](DremaClient& c) -> async::Task<void> {
         // Question 5 is put before question 3 on purpose: the body keeps the order in which
         // answers were given, and a container sorted by id would swap them.
         DremaAnswers answers{{5, 1}, {3, 0}};
         co_await c.gradeQuestions(answers, "maths");
       },
       "/api/v1/questions/grade", R"({"answers":[{"questionId":5,"choice":1},{"questionId":3,"choice":0}],"subject":"maths"})"},
      {[](DremaClient& c) -> async::Task<void> { co_await c.updateProfile("JEE", "", "11"); }, "/api/v1/users/profile",
       R"({"role":"STUDENT","goal":"JEE","standard":"11","mobile":"","city":"","state":"","country":"","pincode":""})"},
      {[](DremaClient& c) -> async::Task<void> { co_await c.getQuestions(30, ""); }, "/api/v1/questions?page=1&limit=30", ""},
      {[](DremaClient& c) -> async::Task<void> { co_await c.getQuestions(10, "maths", "sets"); },
       "/api/v1/questions?page=1&limit=10&subject=maths&topic=sets", ""},
      {[](DremaClient& c) -> async::Task<void> { co_await c.listPapers("", "", 2023); }, "/api/v1/papers?year=2023", ""},
      {[](DremaClient& c) -> async::Task<void> { co_await c.getWeekReview(7, "2024-06-03"); },
       "/api/v1/goals/7/plan/week-review?weekOf=2024-06-03", ""},
      {[](DremaClient& c) -> async::Task<void> { co_await c.getWeekReview(7, ""); }, "/api/v1/goals/7/plan/week-review", ""},
      // Outside text stays one query value.
      {[](DremaClient& c) -> async::Task<void> { co_await c.getWeekReview(7, "x&limit=9"); },
       "/api/v1/goals/7/plan/week-review?weekOf=x%26limit%3D9", ""},
      // Invalid UTF-8 in a text is replaced, not refused.
      {[](DremaClient& c) -> async::Task<void> { co_await c.addGoal("a\xff"); }, "/api/v1/goals",
       "{\"goal\":\"a\xEF\xBF\xBD\"}"},
  };
  // The rows have no names, so the index identifies a failing one. For the GET rows the expected
  // body is the empty string.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(failureOf(cases[i].call(*client)), "");
    EXPECT_EQ(fake.log().back().target, cases[i].target);
    EXPECT_EQ(fake.log().back().body, cases[i].body);
  }
}

TEST_F(DremaRequests, SessionIdIsOnePathSegment) {
  // This route is a trap. If the slash in "a/b?c" went out unescaped, the request would land here
  // and the count at the end would no longer be 0.
  fake.on("GET /api/v1/tutor/sessions/a/b", 200, R"({"history":[]})");
  for (auto [id, target] : std::vector<std::pair<std::string, std::string>>{
           {"s-1", "/api/v1/tutor/sessions/s-1"},
           {"a/b?c", "/api/v1/tutor/sessions/a%2Fb%3Fc"},
           {"..", "/api/v1/tutor/sessions/%2E%2E"}}) {
    // No reply is registered for these ids, so the outcome of the call is ignored; only the target
    // that reached the fake matters. The dots of ".." are escaped as well, since a plain ".."
    // segment means one level up when a URL is resolved.
    failureOf(client->getTutorSessionHistory(id));
    EXPECT_EQ(fake.log().back().target, target);
  }
  EXPECT_EQ(fake.count("GET /api/v1/tutor/sessions/a/b"), 0u);
}

TEST_F(DremaRequests, TutorHistoryMayBeAStringOfJson) {
  // The history here is a string that has to be parsed a second time. Its second element, 3, is
  // not an object and is skipped, which leaves one turn.
  fake.on("GET /api/v1/tutor/sessions/s", 200, R"({"history":"[{\"role\":\"user\",\"text\":\"hi\"},3]"})");
  auto turns = await(client->getTutorSessionHistory("s"));
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].role, "user");
  // A null history counts as an empty one and is not an error.
  fake.on("GET /api/v1/tutor/sessions/n", 200, R"({"history":null})");
  EXPECT_TRUE(await(client->getTutorSessionHistory("n")).empty());
}

// Three replies are queued for one route and served in the order they were added, so the three
// calls below see the bare array, the array under "courses", and an object without that key. The
// last gives an empty list, whereas getGoals rejects an object.
TEST_F(DremaRequests, ListsComeBareOrHeld) {
  fake.on("GET /api/v1/courses", 200, R"([{"id":1}])");
  fake.on("GET /api/v1/courses", 200, R"({"courses":[{"id":1},{"id":2}]})");
  fake.on("GET /api/v1/courses", 200, R"({"other":1})");
  EXPECT_EQ(await(client->listCourses()).size(), 1u);
  EXPECT_EQ(await(client->listCourses()).size(), 2u);
  EXPECT_EQ(await(client->listCourses()).size(), 0u);
  fake.on("GET /api/v1/goals/1/mastery", 200, "null");
  EXPECT_TRUE(await(client->getMastery(1)).empty());
}

class DremaErrors : public ClientTest {};

// The message comes from the "error" field. When that is null or missing, or the body cannot be
// parsed as JSON, the text falls back to "HTTP" and the status; an "error" that is an object is
// shown as its JSON text.
TEST_F(DremaErrors, StatusRepliesBecomeDremaExceptions) {
  struct Case {
    int status;
    std::string body, location;
    std::string what;
  };
  std::vector<Case> cases = {
      {404, R"({"error":"not found"})", "", "DremaException(404: not found)"},
      {500, R"({"error":null})", "", "DremaException(500: HTTP 500)"},
      {500, R"({"message":"x"})", "", "DremaException(500: HTTP 500)"},
      {500, "<html><body>oops</body></html>", "", "DremaException(500: HTTP 500)"},
      {500, "{\"error\":\"\xff\xfe\"}", "", "DremaException(500: HTTP 500)"},
      {400, R"({"error":{"code":3}})", "", R"(DremaException(400: {"code":3}))"},
      {302, "", "http://127.0.0.1:1/elsewhere", "DremaException(302: HTTP 302)"},
  };
  for (const auto& c : cases) {
    // The last field is the redirect address, which is empty for all rows but the 302.
    fake.on("GET /api/v1/goals", {c.status, c.body, false, false, c.location});
    EXPECT_EQ(failureOf(client->getGoals()), c.what) << c.body;
  }
  EXPECT_EQ(fake.count("GET /api/v1/goals"), cases.size());  // the redirect was not followed
  // The first warning belongs to the 404 row and carries the method, the path and the decoded
  // message.
  EXPECT_EQ(logs.warnings().front(), "✗ 404 GET /api/v1/goals: not found");
}

// A failure without any HTTP reply is still a DremaException, with status 0, so callers can tell
// it from a real status.
TEST_F(DremaErrors, NoConnectionIsStatusZero) {
  plumo::test::RefusedPort refused;
  make(refused.url());
  auto task = client->getGoals();
  // The task must have finished before get() is called; if it did not settle, the assertion ends
  // the test here.
  ASSERT_TRUE(settle(task));
  try {
    task.get();
    FAIL() << "no failure";
  } catch (const DremaException& e) {
    EXPECT_EQ(e.status(), 0);
    // Searching with rfind from position 0 is a test for the prefix. What follows it describes the
    // particular failure and is not pinned down.
    EXPECT_EQ(e.error().rfind("network error: ", 0), 0u) << e.error();
  }
  ASSERT_EQ(logs.warnings().size(), 1u);
  EXPECT_EQ(logs.warnings()[0], "✗ GET /api/v1/goals network error");
  // The log record also carries the error itself, beside the short message.
  EXPECT_TRUE(logs.records.back().err.has_value());
}

TEST_F(DremaErrors, PlainHttpToAnotherMachineSendsNothing) {
  // The fake stands in as the proxy, so a request that went out would be seen here.
  ::setenv("http_proxy", fake.url().c_str(), 1);
  ::setenv("PLUMO_DREMA_URL", "http://example.test", 1);
  // The address is read from the environment, so this has to come after setenv. It replaces the
  // client that the fixture built on the fake's own URL.
  make(learningServiceBase());
  // The result is stored first so that both variables are cleared before anything is checked and
  // cannot reach later tests.
  std::string failure = failureOf(client->getGoals());
  ::unsetenv("PLUMO_DREMA_URL");
  ::unsetenv("http_proxy");
  EXPECT_EQ(failure, "DremaException(0: the learning service address is not https: http://example.test)");
  // The text after << is evaluated only when the check fails, which is when the log has an entry,
  // so front() is never called on an empty log.
  EXPECT_TRUE(fake.log().empty()) << fake.log().front().target;
}

TEST_F(DremaErrors, StalledServiceEndsAtTheStallLimit) {
  // The second setting, one second, is the one that should end this request; the first is fifteen
  // seconds and would be reached much later.
  make(fake.url(), HttpSettings{std::chrono::milliseconds(15'000), std::chrono::seconds(1)});
  // The fourth field makes the fake stall, so the 200 and the "[]" given here do not lead to a
  // successful call.
  fake.on("GET /api/v1/goals", {200, "[]", false, true, {}});
  auto task = client->getGoals();
  ASSERT_TRUE(settle(task, 5000));
  try {
    task.get();
    FAIL() << "no failure";
  } catch (const DremaException& e) {
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.error().rfind("network error: ", 0), 0u) << e.error();
  }
}

class DremaReauth : public ClientTest {};

// A 401 leads to one renewal and one resend. If the resend also gets 401, that second error is
// raised; if the renewal is refused, the first error is raised and nothing is sent again.
TEST_F(DremaReauth, OneReauthenticationOneResend) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    // With no value the fixture's reauthenticate callback answers false; with one it stores the
    // new token and answers true.
    std::optional<std::string> renewTo;
    std::vector<std::pair<int, std::string>> replies;
    int reauths;
    size_t requests;
    std::string outcome;
  };
  // The empty-token row shows that a 401 without a token does not trigger a renewal, even though
  // renewTo is set and it would have succeeded. The 403 row shows that only the 401 status does.
  std::vector<Case> cases = {
      {"renewed then served", "t1", "t2", {{401, R"({"error":"first"})"}, {200, "[]"}}, 1, 2, ""},
      {"second 401 raised", "t1", "t2", {{401, R"({"error":"first"})"}, {401, R"({"error":"second"})"}}, 1, 2,
       "DremaException(401: second)"},
      {"renewal refused", "t1", std::nullopt, {{401, R"({"error":"first"})"}}, 1, 1, "DremaException(401: first)"},
      {"no token", "", "t2", {{401, R"({"error":"first"})"}}, 0, 1, "DremaException(401: first)"},
      {"403 not retried", "t1", "t2", {{403, R"({"error":"first"})"}}, 0, 1, "DremaException(403: first)"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    token = c.token;
    renewTo = c.renewTo;
    reauths = 0;
    // Every row has its own server, so its log starts at zero and no reply queued for one row can
    // be served to the next.
    plumo::test::FakeDrema own;
    make(own.url());
    for (const auto& [status, body] : c.replies) own.on("GET /api/v1/goals", status, body);
    EXPECT_EQ(failureOf(client->getGoals()), c.outcome);
    EXPECT_EQ(reauths, c.reauths);
    auto log = own.log();
    ASSERT_EQ(log.size(), c.requests);
    // The resend must ask for the token again; reusing the headers of the first request would
    // repeat "Bearer t1".
    if (c.requests == 2) {
      EXPECT_EQ(log[1].header("Authorization"), "Bearer t2");
    }
    // The client still points at this row's server, which is destroyed at the end of the
    // iteration, so pending requests are finished and the client is released first.
    drain();
  }
}

TEST_F(DremaReauth, GoogleSignInIsNeverReauthenticated) {
  // A renewal would succeed if it were tried, and the token is "t1", so a count of 0 shows that
  // sign-in itself is exempt.
  renewTo = "t2";
  fake.on("POST /api/v1/auth/google", 401, R"({"error":"bad id token"})");
  EXPECT_EQ(failureOf(client->signInWithGoogle("idt")), "DremaException(401: bad id token)");
  EXPECT_EQ(reauths, 0);
  EXPECT_EQ(fake.log().back().body, R"({"idToken":"idt"})");
}

class DremaReplies : public ClientTest {};

TEST_F(DremaReplies, BadRepliesAreFormatErrorsNamingThePath) {
  // The brackets balance, so this is valid JSON and can only be refused for its depth. Parsing or
  // freeing such a value by recursion could exhaust the stack.
  std::string deep(100'000, '[');
  deep += std::string(100'000, ']');
  struct Case {
    std::string body, key;
  };
  // The key is the place inside the reply: "reply" for the whole, [0] for an element and [0].id
  // for its field. The quoted "ok" is valid JSON of the wrong type, while the bare ok is not JSON
  // at all.
  std::vector<Case> cases = {
      {"{}", "reply: expected array"},
      {"[1]", "[0]: expected object"},
      {R"([{"id":"x"}])", "[0].id: expected number"},
      {R"([{"id":1,"goal":5}])", "[0].goal: expected string"},
      {"\"ok\"", "reply: expected array"},
      {"ok", "reply: expected JSON"},
      {R"([{"id":1},)", "reply: expected JSON"},
      {deep, "reply: expected at most 256 levels of nesting"},
  };
  for (const auto& c : cases) {
    fake.on("GET /api/v1/goals", 200, c.body);
    auto task = client->getGoals();
    ASSERT_TRUE(settle(task));
    try {
      task.get();
      // ADD_FAILURE lets the remaining rows run, and the cut to 20 characters keeps the 200,000
      // brackets out of the output.
      ADD_FAILURE() << "decoded " << c.body.substr(0, 20);
    } catch (const DremaFormatError& e) {
      EXPECT_EQ(std::string(e.what()), "bad reply from /api/v1/goals: " + c.key);
    }
  }
  // A reply that does not decode reaches the caller as an exception only; no warning is logged
  // under the client's tag.
  EXPECT_TRUE(logs.warnings().empty());
}

// Numbers outside the signed 64-bit range stop at its ends. The last value is the largest unsigned
// 64-bit number, which a plain cast would turn into -1.
TEST_F(DremaReplies, BigNumbersSaturate) {
  fake.on("GET /api/v1/goals", 200, R"([{"id":99999999999999999999999,"weekdayMins":-1e300,"weekendMins":18446744073709551615}])");
  auto goals = await(client->getGoals());
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].id, INT64_MAX);
  EXPECT_EQ(goals[0].weekdayMins, INT64_MIN);
  EXPECT_EQ(goals[0].weekendMins, INT64_MAX);
}

// A missing edition is an ordinary answer here, so the 404 gives an empty optional where other
// calls would throw.
TEST_F(DremaReplies, EditionFailuresAreNone) {
  fake.on("GET /api/v1/encyclopedia/items/4/edition", 404, R"({"error":"no edition"})");
  EXPECT_FALSE(await(client->getItemEdition(4, "ta")).has_value());
  EXPECT_EQ(fake.log().back().query, "lang=ta");
  fake.on("GET /api/v1/encyclopedia/items/5/edition", 200, R"({"courseId":2,"itemId":9})");
  // The item id comes from the reply, 9, and not from the 5 that was asked for.
  EXPECT_EQ(await(client->getItemEdition(5, "ta"))->itemId, 9);
}

// Header order is only visible in the raw request bytes.
TEST(DremaWire, HeadersGoOutInOrder) {
  uint16_t port = 0;
  int listener = plumo::test::bindLoopback(SOCK_STREAM, port);
  // Listening starts before the client exists, so its connection waits in the queue even if the
  // thread has not reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  // The server thread fills this string, and the test reads it only after join().
  std::string raw;
  std::thread server([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    // The head may arrive in several pieces, so reading goes on until the blank line is seen or
    // recv reports the end or an error.
    for (ssize_t n; raw.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      raw.append(buf, static_cast<size_t>(n));
    size_t head = raw.find("\r\n\r\n") + 4;
    while (raw.size() < head + 12) {  // the body {"goal":"g"}
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
  });
  {
    DremaClient client([] { return std::optional<std::string>("dev1"); }, [] { return std::string("linux"); },
                       [] { return async::ready(false); }, [] { return std::optional<std::string>("t1"); },
                       "http://127.0.0.1:" + std::to_string(port));
    // sendOnce is called directly with its own JSON body, and the reauthenticate callback above
    // answers false, so one connection is all the server has to accept.
    auto task = client.sendOnce("POST", "/goals", Json{{"goal", "g"}});
    EXPECT_TRUE(settle(task));
  }
  server.join();
  ::close(listener);
  std::vector<std::string> order = {"POST /api/v1/goals HTTP/1.1\r\n",   "Accept: application/json\r\n",
                                    "X-Client: plumo\r\n",              "Authorization: Bearer t1\r\n",
                                    "X-Device-Id: dev1\r\n",            "X-Device-Platform: linux\r\n",
                                    "Content-Type: application/json\r\n"};
  // The search position only moves forward, so each line must come after the one before it. Other
  // headers may stand in between, and a line that is not found leaves the position alone so the
  // rest are still checked.
  size_t at = 0;
  for (const auto& line : order) {
    size_t found = raw.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " in\n" << raw;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(raw.find("Expect"), std::string::npos);
  EXPECT_EQ(raw.find("charset"), std::string::npos);
  // Everything after the blank line must be the body and nothing else.
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), R"({"goal":"g"})");
}

}  // namespace
}  // namespace plumo::app::test
