// The remote log sink through the real engine, against `openssl s_server` as a DTLS 1.2 PSK
// collector on 127.0.0.1 (its stdin held open; -msg shows every record it receives).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/engine/services/temp_dir.h"
#include "tests/support/engine_host.h"

// Sends log lines through the engine to a real DTLS server process and reads back what that server
// printed. Collector starts the server with the parent's environment, sends its output to a file,
// and finds the received records by parsing that file. Tests start a collector first, then point
// the sink at its port with init and send lines. As delivery shows only in the file, they poll
// with a time limit before comparing. The sink is shared by the process, so a new init redirects
// it for later calls.
extern char** environ;

namespace plumo::test {
namespace {

using bridge::Fn;

EngineHost& host() { return EngineHost::instance(); }

// Owns one server process for its lifetime. The constructor returns once the server reports that
// it accepts connections, or after the polling limit has passed.
class Collector {
 public:
  explicit Collector(const std::string& pskHex) : port_(freeUdpPort()), out_(dir_ / "out.txt") {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    // The parent keeps the write end until the destructor, so the server never sees end of input
    // on its stdin.
    stdinWrite_ = in[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // The child must drop its own copy of the write end, or the pipe would stay open whatever the
    // parent does.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so stderr is duplicated only after stdout
    // points to the file, and both end up there.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string accept = "127.0.0.1:" + std::to_string(port_);
    // Unbuffered, so each record shows as soon as it arrives.
    std::vector<std::string> args = {"stdbuf", "-o0", "-e0", "openssl", "s_server", "-dtls1_2", "-nocert", "-psk", pskHex, "-cipher",
                                     "PSK-AES128-GCM-SHA256", "-accept", accept, "-msg"};
    // These pointers refer to the strings in args, which must stay alive and unchanged until the
    // spawn call; the list has to end with a null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, "stdbuf", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    waitFor([](const std::string& o) { return o.find("ACCEPT") != std::string::npos; });
  }
  // stdbuf replaces itself with the command it runs, so pid_ is the server itself. It is stopped
  // and reaped before the pipe is closed and the directory goes away.
  ~Collector() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdinWrite_);
  }
  uint16_t port() const { return port_; }
  std::string output() const {
    std::ifstream in(out_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The application-data records received after the handshake, one text per record.
  std::vector<std::string> records() const {
    std::string o = output();
    // This text is printed once the handshake is complete. Until then there are no records, and
    // what came before it is cut off so that handshake messages are not counted.
    auto at = o.find("CIPHER is");
    if (at == std::string::npos) return {};
    o = o.substr(at);
    auto first = o.find("<<< ");
    if (first == std::string::npos) return {};
    o = o.substr(first);
    // Matches a header line with content type 256 together with the indented dump lines under it,
    // leaving the plain payload between matches.
    static const std::regex header(R"(<<< [^\n]*content_type=256\) \[length [0-9a-fA-F]+\]\n(    [^\n]*\n)*)");
    std::vector<std::string> out;
    // Index -1 selects the text between matches. The piece before the first header is not a record
    // and is skipped: header, "a", header, "bc" gives "a" and "bc".
    for (std::sregex_token_iterator it(o.begin(), o.end(), header, -1), end; it != end; ++it)
      if (it != std::sregex_token_iterator(o.begin(), o.end(), header, -1)) out.push_back(it->str());
    return out;
  }
  // Bounded wait for the output to satisfy `done`.
  template <class Pred>
  bool waitFor(Pred done) const {
    // 300 tries with 50 ms pauses make a limit of about 15 seconds.
    for (int i = 0; i < 300; ++i) {
      if (done(output())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool waitForRecords(size_t n) const {
    for (int i = 0; i < 300; ++i) {
      if (records().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  // Must stay declared before out_, whose initializer builds a path inside this directory.
  TempDir dir_;
  uint16_t port_;
  std::string out_;
  pid_t pid_ = 0;
  int stdinWrite_ = -1;
};

Bytes send(const std::string& line) { return host().call<Fn::log_send>(Bytes(line.begin(), line.end())); }
Bytes init(uint16_t port, const std::string& hex) {
  return host().call<Fn::log_init>(std::string("127.0.0.1"), port, hex, std::string("plumo-client"));
}

TEST(LogSink, LinesArriveAsOneRecordEachAndFollowANewCollector) {
  // Without a sink the call still succeeds; the line is dropped, as the last check of this test
  // confirms.
  EXPECT_EQ(send("before"), (Bytes{0}));
  Collector first("0a0b0c0d");
  // Surrounding whitespace and mixed case in the key are accepted: this is the collector's key in
  // another spelling.
  ASSERT_EQ(init(first.port(), " 0A0b0C0d\n"), (Bytes{0}));
  // Three sends but two records: the empty line produces none.
  for (const char* line : {"a", "", "bc"}) EXPECT_EQ(send(line), (Bytes{0}));
  ASSERT_TRUE(first.waitForRecords(2)) << first.output();
  EXPECT_EQ(first.records(), (std::vector<std::string>{"a", "bc"}));

  Collector second("0a0b0c0d");
  ASSERT_EQ(init(second.port(), "0a0b0c0d"), (Bytes{0}));
  // Empty, blank, odd-length and non-hex keys are all refused. The refusal leaves the current
  // connection alone, since "d" still reaches the second collector.
  for (const char* bad : {"", "  ", "abc", "0g"}) EXPECT_EQ(textOf(init(second.port(), bad)), "log: bad psk hex");
  send("d");
  ASSERT_TRUE(second.waitForRecords(1)) << second.output();
  EXPECT_EQ(second.records(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(first.records(), (std::vector<std::string>{"a", "bc"}));

  // Closing twice is allowed and succeeds both times.
  EXPECT_EQ(host().call<Fn::log_close>(), (Bytes{0}));
  EXPECT_EQ(host().call<Fn::log_close>(), (Bytes{0}));
  EXPECT_EQ(send("after"), (Bytes{0}));
  send("d2");  // dropped too: nothing after the close reaches the collector
  EXPECT_EQ(second.records(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(second.output().find("after"), std::string::npos);
  EXPECT_EQ(first.output().find("before"), std::string::npos);
}

TEST(LogSink, BridgeWarningsArriveAsWarningRecords) {
  Collector collector("0a0b0c0d");
  ASSERT_EQ(init(collector.port(), "0a0b0c0d"), (Bytes{0}));
  // A number the table does not assign: the bridge answers with a failure and warns.
  auto answer = host().wait(host().callPrimary(81, Bytes{}), std::chrono::seconds(10));
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(collector.waitForRecords(1)) << collector.output();
  // A warning is sent as one record with its level and its source in front of the text.
  EXPECT_EQ(collector.records(), (std::vector<std::string>{
                                     "WRN [bridge] internal error: entered unreachable code: function 81 on the primary entry"}));
  EXPECT_EQ(host().call<Fn::log_close>(), (Bytes{0}));
}

TEST(LogSink, AWrongKeyGetsNoRecord) {
  Collector collector("ffeeddcc");
  // Init succeeds despite the wrong key, so a failed handshake is not reported to the caller, and
  // neither is the lost line sent next.
  ASSERT_EQ(init(collector.port(), "0a0b0c0d"), (Bytes{0}));
  EXPECT_EQ(send("secret line"), (Bytes{0}));
  // The client's last handshake flight reaches the collector, which cannot read it.
  EXPECT_TRUE(collector.waitFor([](const std::string& o) { return o.find("content_type=20)") != std::string::npos; }))
      << collector.output();
  // The handshake never completed, by the same marker that records() looks for.
  EXPECT_EQ(collector.output().find("CIPHER is"), std::string::npos);
  EXPECT_EQ(collector.output().find("secret line"), std::string::npos);
}

}  // namespace
}  // namespace plumo::test
