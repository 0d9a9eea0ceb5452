// Model downloads through the real engine from a fake model store on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/engine/services/fake_server.h"
#include "tests/engine/services/temp_dir.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;
namespace fs = std::filesystem;
// Used both as the set name given to the engine and as the folder name on the fake store.
const std::string kLatin = "tessary-latin-v0.2.1";

EngineHost& host() { return EngineHost::instance(); }
// A file that does not exist reads as an empty string, so a test that cares about the difference
// has to check existence as well.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
Bytes fetch(const std::string& dir, const std::string& file, const std::string& base) {
  return host().call<Fn::models_fetch_file>(dir, file, kLatin, base);
}

// A fake store with one route per behaviour: a plain file, a redirect, a status chosen by the URL,
// and a file of the math set. The engine appends just the file name to the base it is given, which
// is why a test can steer it to another behaviour by passing a different base.
struct Store {
  FakeServer server;
  Store() {
    server.http().Get("/models/" + kLatin + "/step.onnx",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("STEP", "application/octet-stream"); });
    server.http().Get("/models/" + kLatin + "/vocab.json",
                      [](const httplib::Request&, httplib::Response& res) {
                        // The target is a path without a host, so the client has to resolve it
                        // against the store's own address.
                        res.set_redirect("/moved/vocab.json");
                        res.set_content("moved", "text/plain");  // never part of the file
                      });
    server.http().Get("/moved/vocab.json",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("{\"v\":1}", "application/json"); });
    // The wanted status is part of the path: a base ending in /status/503 makes the download of
    // vision.onnx answer 503.
    server.http().Get(R"(/status/(\d+)/vision.onnx)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // 200 and 204 go out without content, which gives the tests an empty success next to the
      // ones with a body.
      if (res.status != 200 && res.status != 204) res.set_content("BODY", "application/octet-stream");
    });
    server.http().Get("/models/tessary-math-bpe-v0.1.0/math_step.onnx",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("M", "application/octet-stream"); });
    server.start();
  }
  std::string base() const { return server.url() + "/models/" + kLatin; }
};

TEST(ModelDownload, OnlyCatalogueNamesAndHttpsReachTheDisk) {
  TempDir root;
  std::string dir = root / "models/latin";
  for (auto [file, base, error] : {std::tuple<std::string, std::string, std::string>{
                                       "model.bin", "https://store.example/x", "model.bin is not a model file"},
                                   {"../step.onnx", "https://store.example/x", "../step.onnx is not a model file"},
                                   {"step.onnx", "http://store.example/x", "step.onnx: downloads must use https"}}) {
    Bytes env = fetch(dir, file, base);
    EXPECT_EQ(textOf(env), error);
  }
  // The start of a real set name is not enough; the name has to match as a whole.
  EXPECT_EQ(textOf(host().call<Fn::models_fetch_file>(dir, std::string("step.onnx"), std::string("tessary-latin"),
                                                      std::string("https://x"))),
            "tessary-latin is not a known model set");
  // Looks at the parent folder, so even creating the directories before the checks would fail the
  // test.
  EXPECT_FALSE(fs::exists(root / "models"));
}

TEST(ModelDownload, ASuccessLeavesOnlyTheFinalFile) {
  Store store;
  TempDir root;
  // None of these folders exist yet, so the download has to create the whole chain.
  std::string dir = root / "a/b/latin";
  // A single zero byte is the complete envelope of a success that carries no value.
  ASSERT_EQ(fetch(dir, "step.onnx", store.base()), (Bytes{0}));
  EXPECT_EQ(readFile(dir + "/step.onnx"), "STEP");
  EXPECT_FALSE(fs::exists(dir + "/step.onnx.part"));
  // With step.onnx in place, the other two files of the set are still reported, in this order.
  auto left = valueOf<std::vector<std::string>>(host().call<Fn::models_missing>(dir, kLatin));
  EXPECT_EQ(left, (std::vector<std::string>{"vision.onnx", "vocab.json"}));
  ASSERT_EQ(fetch(dir, "vocab.json", store.base()), (Bytes{0}));  // through a redirect
  EXPECT_EQ(readFile(dir + "/vocab.json"), "{\"v\":1}");
  // Math files have a call of their own that takes no set name, yet they can share the directory
  // with the other set.
  EXPECT_EQ(host().call<Fn::models_fetch_math_file>(dir, std::string("math_step.onnx"),
                                                    store.server.url() + "/models/tessary-math-bpe-v0.1.0"),
            (Bytes{0}));
  EXPECT_EQ(readFile(dir + "/math_step.onnx"), "M");
}

TEST(ModelDownload, FailuresKeepTheOldFileAndLeaveNoPart) {
  Store store;
  TempDir dir;
  std::ofstream(dir / "vision.onnx") << "OLD";
  // The store has no vision.onnx under its normal base, which gives the 404; the other answers
  // come from the status route. 599 has no standard reason phrase, so the text shows the
  // placeholder. The comparison is on the full text, so the "BODY" sent along must not appear in
  // it.
  struct Case {
    std::string base;
    std::string prefix;
  } cases[] = {{store.base(), "vision.onnx: HTTP 404 Not Found"},
               {store.server.url() + "/status/400", "vision.onnx: HTTP 400 Bad Request"},
               {store.server.url() + "/status/503", "vision.onnx: HTTP 503 Service Unavailable"},
               {store.server.url() + "/status/599", "vision.onnx: HTTP 599 <unknown status code>"}};
  for (const auto& c : cases) {
    Bytes env = fetch(dir.path(), "vision.onnx", c.base);
    EXPECT_EQ(statusOf(env), 1);
    EXPECT_EQ(textOf(env), c.prefix);
    EXPECT_EQ(readFile(dir / "vision.onnx"), "OLD");
    EXPECT_FALSE(fs::exists(dir / "vision.onnx.part"));
  }
  // Here no earlier file exists, so the failure must not create one, not even an empty one.
  Bytes missing = fetch(dir.path(), "step.onnx", store.server.url() + "/nowhere");
  // rfind with position 0 is a "starts with" test; the rest of the text is left open.
  EXPECT_EQ(textOf(missing).rfind("step.onnx: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "step.onnx"));
  EXPECT_FALSE(fs::exists(dir / "step.onnx.part"));
}

// Every final status outside 400 to 599 succeeds; its body, even an empty one, replaces the file
// whole, and an empty file still counts as missing.
TEST(ModelDownload, OnlyErrorStatusesFailAndAnEmptyBodyIsAnEmptyFile) {
  Store store;
  struct Case {
    int status;
    std::string content;
  } cases[] = {{200, ""}, {203, "BODY"}, {204, ""}, {299, "BODY"}};
  for (const auto& c : cases) {
    // A new directory per case puts "OLD" back, so each success has to prove that it replaces the
    // file.
    TempDir dir;
    std::ofstream(dir / "vision.onnx") << "OLD";
    Bytes env = fetch(dir.path(), "vision.onnx", store.server.url() + "/status/" + std::to_string(c.status));
    EXPECT_EQ(env, (Bytes{0})) << c.status << ": " << textOf(env);
    EXPECT_EQ(readFile(dir / "vision.onnx"), c.content) << c.status;
    EXPECT_FALSE(fs::exists(dir / "vision.onnx.part")) << c.status;
    auto missing = valueOf<std::vector<std::string>>(host().call<Fn::models_missing>(dir.path(), kLatin));
    // For 200 and 204 the file exists with zero bytes and is listed once; with the four bytes of
    // "BODY" it is not listed.
    EXPECT_EQ(std::count(missing.begin(), missing.end(), "vision.onnx"), c.content.empty() ? 1 : 0) << c.status;
  }
}

TEST(ModelDownload, ABodyCutShortFails) {
  // A raw server that promises 1000 bytes and sends 4.
  uint16_t port = 0;
  // The port goes in as 0 and is used below as the one that was bound, so runs do not compete for
  // a fixed number.
  int fd = bindLoopback(SOCK_STREAM, port);
  // Listening starts before the thread does, so a connection made before accept runs waits in the
  // queue instead of being refused.
  ASSERT_EQ(::listen(fd, 1), 0);
  std::thread server([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    // The request is taken off the socket before the reply. Closing a socket with unread input can
    // reset the connection and lose the four bytes this test depends on.
    char buf[4096];
    ::recv(c, buf, sizeof buf, 0);
    // The send below leaves out the terminating zero of this array; otherwise the body would be
    // five bytes, not four.
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nSTEP";
    ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(c);
  });
  TempDir dir;
  std::ofstream(dir / "step.onnx") << "OLD";
  Bytes env = fetch(dir.path(), "step.onnx", "http://127.0.0.1:" + std::to_string(port));
  // The thread still uses fd in accept, so it has to finish before fd is closed.
  server.join();
  ::close(fd);
  EXPECT_EQ(textOf(env).rfind("step.onnx: ", 0), 0u) << textOf(env);
  EXPECT_EQ(readFile(dir / "step.onnx"), "OLD");
  EXPECT_FALSE(fs::exists(dir / "step.onnx.part"));
}

TEST(ModelDownload, APlantedPartLinkIsNeverWrittenThrough) {
  Store store;
  TempDir dir;
  std::ofstream(dir / "victim") << "KEEP";
  // Opening the .part path in the usual way would follow this link and empty the victim file.
  fs::create_symlink(dir / "victim", dir / "step.onnx.part");
  // The link must not make the download fail either: it is put out of the way and the file arrives
  // as normal.
  ASSERT_EQ(fetch(dir.path(), "step.onnx", store.base()), (Bytes{0}));
  EXPECT_EQ(readFile(dir / "victim"), "KEEP");
  EXPECT_EQ(readFile(dir / "step.onnx"), "STEP");
  // exists() follows links, and the victim is still there, so a link left behind would be noticed.
  EXPECT_FALSE(fs::exists(dir / "step.onnx.part"));
}

}  // namespace
}  // namespace plumo::test
