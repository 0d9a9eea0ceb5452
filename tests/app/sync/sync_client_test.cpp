// The sync client against the fake sync service: what goes on the wire, how answers map to
// records and errors, and the quota it remembers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "app/platform/base64.h"
#include "app/sync/sync_client.h"
#include "base/async/main_context.h"
#include "tests/support/fake_sync_service.h"
#include "tests/support/loopback.h"

namespace plumo::app {
namespace {

using plumo::test::FakeSyncService;

// The caller's temporary task lives until the full expression ends, so a call can be passed in
// directly.
template <class T>
T run(async::Task<T>&& task) {
  return async::runUntilDone(task);
}

template <class T>
std::string failureOf(async::Task<T>&& task) {
  try {
    async::runUntilDone(task);
  } catch (const std::exception& e) {
    return e.what();
  }
  // A text of its own, so a call that wrongly succeeds shows up clearly in a comparison with an
  // expected message.
  return "no failure";
}

class SyncClientTest : public ::testing::Test {
 protected:
  SyncClient client(std::string token = "tok", std::optional<std::string> device = "dev1") {
    // Both values are captured by copy, because the parameters are gone by the time the client
    // asks for them.
    return SyncClient(fake.url(), "/api/v1/sync", [token] { return token; }, [device] { return device; }, http);
  }
  FakeSyncService fake;
  HttpClient http;
};

// An If-Match that is set but empty differs from one left unset: the header still goes out,
// without a value. The coroutine keeps a reference to the client, which must outlive the task.
async::Task<void> rawPut(SyncClient& c) {
  SyncClient::Send options;
  options.ifMatch = std::string();
  options.raw = std::vector<uint8_t>{1, 2};
  options.acceptJson = true;
  co_await c.send("PUT", "/notebooks/x", std::move(options));
}

// The head of one request, as it arrived on a socket, answered with `reply`.
std::string capturedHead(HttpClient& http, const std::function<async::Task<void>(SyncClient&)>& call) {
  uint16_t port = 0;
  // Bound and listening before the thread starts, so a client that connects before accept() waits
  // in the backlog and is not refused.
  int fd = test::bindLoopback(SOCK_STREAM, port);
  ::listen(fd, 1);
  std::string head;
  std::thread server([&] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[8192];
    // The blank line may be split across two reads, so the whole text so far is searched and not
    // just the newest piece.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // 0 means the peer closed and a negative value is an error; without this the loop would not
      // end.
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    ::send(c, reply.data(), reply.size(), 0);
    ::close(c);
  });
  SyncClient client("http://127.0.0.1:" + std::to_string(port), "/api/v1/sync", [] { return std::string(); },
                    [] { return std::optional<std::string>("dev9"); }, http);
  try {
    // What the call returns does not matter, only what it sent. Exceptions are swallowed so that
    // join() is reached, since destroying a joinable thread ends the program.
    run(call(client));
  } catch (const std::exception&) {
  }
  // The thread writes head, so it must not be read before this.
  server.join();
  ::close(fd);
  // Cuts off the body and the last line break too, which is why the search for the final Accept
  // header has no \r\n at its end.
  return head.substr(0, head.find("\r\n\r\n"));
}

TEST_F(SyncClientTest, HeadersGoOutInOrder) {
  std::string head = capturedHead(http, [](SyncClient& c) { return rawPut(c); });
  size_t auth = head.find("\r\nAuthorization: Bearer \r\n");
  size_t device = head.find("\r\nX-Sync-Device-Id: dev9\r\n");
  size_t ifMatch = head.find("\r\nIf-Match:\r\n");
  // An empty header value may be written with or without a space after the colon, and both forms
  // are accepted.
  if (ifMatch == std::string::npos) ifMatch = head.find("\r\nIf-Match: \r\n");
  size_t type = head.find("\r\nContent-Type: application/octet-stream\r\n");
  size_t accept = head.find("\r\nAccept: application/json");
  // These must be fatal: npos is the largest size_t, so a missing header could pass the order
  // checks below.
  ASSERT_NE(auth, std::string::npos) << head;
  ASSERT_NE(device, std::string::npos) << head;
  ASSERT_NE(ifMatch, std::string::npos) << head;
  ASSERT_NE(type, std::string::npos) << head;
  ASSERT_NE(accept, std::string::npos) << head;
  EXPECT_LT(auth, device);
  EXPECT_LT(device, ifMatch);
  EXPECT_LT(ifMatch, type);
  EXPECT_LT(type, accept);
}

// The etag counts the changes: e1 after the create, e2 after the put, still e2 after the refused
// put, and e3 after the patch.
TEST_F(SyncClientTest, OperationsOnTheWire) {
  SyncClient c = client();
  NotebookPutResult made = run(c.createNotebook({1, 2, 3}, {4}, {5, 6}));
  EXPECT_EQ(made.etag, "e1");
  EXPECT_FALSE(made.id.empty());
  NotebookBody body = run(c.getNotebookBody(made.id));
  EXPECT_EQ(body.bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(body.etag, "e1");
  NotebookPutResult put = run(c.putNotebook(made.id, {9, 9}, ""));  // empty If-Match overwrites
  EXPECT_EQ(put.etag, "e2");
  // e1 is stale since the overwrite, so the put is refused. The list below shows one notebook
  // still there.
  EXPECT_EQ(failureOf(c.putNotebook(made.id, {7}, "e1")), "SyncException(412 precondition_failed: HTTP 412)");
  NotebookPutResult patched = run(c.patchNotebookMeta(made.id, {8}, "e2", std::vector<uint8_t>{3}));
  EXPECT_EQ(patched.etag, "e3");
  auto listed = run(c.listNotebooks());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].encryptedMeta, (std::vector<uint8_t>{8}));
  EXPECT_EQ(listed[0].wrappedDek, (std::vector<uint8_t>{3}));
  EXPECT_FALSE(listed[0].deletedAt);

  // Entries follow the calls above: 0 create, 1 download, 2 overwrite, 3 refused put, 4 patch, 5
  // list.
  auto log = fake.log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json; charset=utf-8");
  // The arguments are body, meta and data key: 1, 2, 3 becomes AQID, 4 becomes BA== and 5, 6
  // becomes BQY=. Parsed JSON is compared, so the order of the fields does not matter.
  EXPECT_EQ(nlohmann::json::parse(log[0].body),
            (nlohmann::json{{"ciphertext", "AQID"}, {"wrapped_dek", "BQY="}, {"encrypted_meta", "BA=="}}));
  EXPECT_NE(log[1].header("Accept"), "application/json");  // the body download
  EXPECT_EQ(log[3].header("If-Match"), "e1");
  EXPECT_EQ(log[2].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(log[2].body, std::string("\x09\x09", 2));
}

TEST_F(SyncClientTest, ErrorsAndQuota) {
  SyncClient c = client("");
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {413, R"({"code":"big"})", "SyncException(413 big: HTTP 413)"},
      {500, "<html>oops</html>", "SyncException(500 unknown: HTTP 500)"},
      {403, R"({"code":"no","message":"Not yours."})", "SyncException(403 no: Not yours.)"},
  };
  // Missing parts of an error are filled in: without a message the text is "HTTP" and the status,
  // and a body that is not JSON gets the code "unknown".
  for (const auto& k : cases) {
    fake.script("GET /notebooks", k.status, k.body);
    EXPECT_EQ(failureOf(c.listNotebooks()), k.text);
  }
  EXPECT_EQ(fake.log().back().header("Authorization"), "Bearer");  // the fake trims; the wire is checked above

  fake.script("GET /notebooks", 200, R"({"notebooks":[]})", {{"x-sync-quota-used", "5"}, {"x-sync-quota-limit", "10"}});
  run(c.listNotebooks());
  // This answer has no limit header, so used moves from 5 to 6 and the limit stays at 10.
  fake.script("GET /notebooks", 200, R"({"notebooks":[]})", {{"x-sync-quota-used", "6"}});
  run(c.listNotebooks());
  EXPECT_EQ(c.quotaUsed(), 6);
  EXPECT_EQ(c.quotaLimit(), 10);
  // "7a" is not a number as a whole. It must not be read as 7, so the 6 stays.
  fake.script("GET /notebooks", 404, "{}", {{"x-sync-quota-used", "7a"}});
  failureOf(c.listNotebooks());
  EXPECT_EQ(c.quotaUsed(), 6);

  fake.script("GET /notebooks", 200,
              R"({"notebooks":[{"id":"n","wrapped_dek":"","encrypted_meta":"","etag":"e","updated_at":1}]})");
  // The entry has no size, and the error has to name the field that is absent.
  EXPECT_NE(failureOf(c.listNotebooks()).find("size"), std::string::npos);
}

TEST_F(SyncClientTest, KeyWrapsDevicesAndClaims) {
  SyncClient c = client();
  // No key wrap yet is a normal state and gives an empty result. The 500 below is a failure and
  // throws.
  EXPECT_FALSE(run(c.fetchKeyWrap()));
  fake.script("GET /key-wraps/me", 500);
  EXPECT_EQ(failureOf(c.fetchKeyWrap()), "SyncException(500 unknown: HTTP 500)");
  // One byte either side of the 32 that a public key needs. The service answered 200, so the 502
  // in the error is the client's own.
  for (size_t size : {31u, 33u}) {
    std::vector<uint8_t> key(size, 1);
    fake.script("POST /pairings/claim", 200, nlohmann::json{{"public_key", encodeBase64(key)}, {"device_id", "d"}}.dump());
    EXPECT_EQ(failureOf(c.claimPairing("123456")),
              "SyncException(502 bad_public_key: The server sent a key of the wrong size.)");
  }
  fake.script("GET /devices", 200, R"({"devices":[{"id":"d1","label":null,"fingerprint":null,"revoked_at":12.7}]})");
  auto devices = run(c.listDevices());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].label, "Unnamed device");
  EXPECT_EQ(devices[0].fingerprint, "");
  // The time came as 12.7, and the fraction is dropped, not rounded.
  EXPECT_EQ(devices[0].revokedAt, 12);
}

TEST_F(SyncClientTest, IdsTravelAsOneSegmentAndTheTokenOnlyOverSafeLinks) {
  SyncClient c = client();
  failureOf(c.getNotebookBody("a/../b"));
  // The slashes are escaped, so the id stays one path segment and its dots cannot climb to another
  // path.
  EXPECT_EQ(fake.log().back().path, "/notebooks/a%2F..%2Fb");
  // Escaping slashes does not help here: a bare ".." is itself a path step, and an empty id would
  // leave the path without a segment. Both are refused.
  EXPECT_EQ(failureOf(c.getNotebookBody("..")), "not a usable service id");
  EXPECT_EQ(failureOf(c.getNotebookBody("")), "not a usable service id");
  EXPECT_FALSE(tokenMayTravelTo("http://sync.example/api"));
  // Starts with "127." but is a host name, so looking at the start of the host is not enough.
  EXPECT_FALSE(tokenMayTravelTo("http://127.evil.example/"));
  // Refused although the host is loopback, because of the user part before the '@'.
  EXPECT_FALSE(tokenMayTravelTo("http://user@127.0.0.1/"));
  EXPECT_TRUE(tokenMayTravelTo("https://sync.example"));
  EXPECT_TRUE(tokenMayTravelTo("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(tokenMayTravelTo("http://localhost/x"));
  SyncClient plain("http://sync.example", "/api/v1/sync", [] { return std::string("tok"); },
                   [] { return std::nullopt; }, http);
  // Building the client with such an address is allowed; the refusal comes with the call.
  EXPECT_NE(failureOf(plain.listNotebooks()).find("not https"), std::string::npos);
}

}  // namespace
}  // namespace plumo::app
