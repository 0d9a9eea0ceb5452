// The fake tutor service as a program, for journeys and for trying the tutor by hand
// (PLUMO_TUTOR_URL=<url>): the tutor stream on 127.0.0.1, without TLS. It prints "port <n>" and
// "url <address>", writes every client message it receives to the log file as one line
// ("ctl:<json>", "ctx:<bytes>", "txt:<json>", "pcm:<byte count>"), and ends when its stdin pipe
// closes or after --max-seconds (600 by default).
//
//   fake_tutor_service --log FILE [--port N] [--max-seconds S] [--closing-ms MS]
//
// Each typed line opens one tutor turn: a board step whose strokes are three thick lines in a band
// of their own (turn k at y = 80 + 800 (k - 1), in the k-th of red, green, blue, …), spoken audio, a
// line of text, and the turn's end. With --closing-ms the tutor then announces that the student's
// turn closes in that many milliseconds.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "script_vm/asm/wbc_writer.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/engine/tutor/fake/tutor_wire.h"

namespace {

using plumo::test::RawBytes;
namespace wire = plumo::test::tutor;

constexpr const char* kColours[] = {"rgba(220,38,38,1)", "rgba(22,163,74,1)", "rgba(37,99,235,1)",
                                    "rgba(217,119,6,1)", "rgba(147,51,234,1)"};

double bandTop(int turn) { return 80 + 800.0 * (turn - 1); }

// The first chunk keeps the board's lines in a module list and draws every one each frame; each
// turn's chunk adds its own, so the board grows as a real one does and keeps what came before.
std::string boardText(int turn) {
  std::string t = ".chunk \"main\"\n.fn \"main\"\n.line 1\n";
  if (turn == 1)
    t += "IMPORT_MODULE \"drawing\"\nPOP\nIMPORT_VARIABLE \"Drawing\"\nSTORE_MODULE_VAR Drawing\nPOP\n"
         "LOAD_MODULE_VAR List\nCALL_0 \"new()\"\nSTORE_MODULE_VAR lines\nPOP\n";
  const std::string colour = kColours[(turn - 1) % std::size(kColours)];
  t += "LOAD_MODULE_VAR lines\n";
  for (int i = 0; i < 3; ++i)
    t += "CONSTANT " + std::to_string(bandTop(turn) + 60 * i) + "\nCALL_1 \"addCore_(_)\"\nCONSTANT \"" + colour +
         "\"\nCALL_1 \"addCore_(_)\"\n";
  t += "POP\n";
  if (turn == 1)
    t += "NULL\nCONSTANT \"Animation\"\nLOAD_MODULE_VAR Object\nCLASS 0\nSTORE_MODULE_VAR Animation\nEND_CLASS\n"
         ".fn \"stepFinalize()\" arity=0\nLOAD_MODULE_VAR Drawing\nCONSTANT 1\nCALL_1 \"setSceneDuration(_)\"\nPOP\n"
         "NULL\nRETURN\nEND\n.end\n"
         "CLOSURE \"stepFinalize()\"\nLOAD_MODULE_VAR Animation\nMETHOD_STATIC \"stepFinalize()\"\n"
         ".fn \"animateFrame(_)\" arity=1\nCONSTANT 0\n"
         "next:\nLOAD_LOCAL_2\nLOAD_MODULE_VAR lines\nCALL_0 \"count\"\nCALL_1 \"<(_)\"\nJUMP_IF done\n"
         "LOAD_MODULE_VAR Drawing\nCONSTANT 120\nLOAD_MODULE_VAR lines\nLOAD_LOCAL_2\nCALL_1 \"[_]\"\n"
         "CONSTANT 900\nLOAD_MODULE_VAR lines\nLOAD_LOCAL_2\nCALL_1 \"[_]\"\n"
         "LOAD_MODULE_VAR lines\nLOAD_LOCAL_2\nCONSTANT 1\nCALL_1 \"+(_)\"\nCALL_1 \"[_]\"\n"
         "CONSTANT 24\nCALL_6 \"line(_,_,_,_,_,_)\"\nPOP\n"
         "LOAD_LOCAL_2\nCONSTANT 2\nCALL_1 \"+(_)\"\nSTORE_LOCAL 2\nPOP\nLOOP next\n"
         "done:\nNULL\nRETURN\nEND\n.end\n"
         "CLOSURE \"animateFrame(_)\"\nLOAD_MODULE_VAR Animation\nMETHOD_STATIC \"animateFrame(_)\"\n";
  return t + "NULL\nRETURN\nEND\n.end\n";
}

RawBytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return RawBytes(std::istreambuf_iterator<char>(in), {});
}

// A tenth of a second of silence, 16 kHz mono 16-bit.
RawBytes silentWav() {
  const uint32_t data = 3200;
  RawBytes w(44 + data, 0);
  size_t at = 0;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto tag = [&](const char* s) {
    for (int i = 0; i < 4; ++i) w[at++] = static_cast<uint8_t>(s[i]);
  };
  tag("RIFF");
  put(36 + data, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);      // PCM
  put(1, 2);      // mono
  put(16000, 4);  // samples a second
  put(32000, 4);  // bytes a second
  put(2, 2);
  put(16, 2);
  tag("data");
  put(data, 4);
  return w;
}

class Tutor {
 public:
  Tutor(std::string log, RawBytes core, int closingMs)
      : log_(std::move(log)), core_(std::move(core)), closingMs_(closingMs) {}

  std::vector<RawBytes> answer(size_t call, const RawBytes& message) {
    const std::string line = wire::describeClientMsg(message);
    {
      std::lock_guard lock(mu_);
      std::ofstream(log_, std::ios::app) << line << "\n";
    }
    if (line.rfind("txt:", 0) != 0) return {};
    auto& chunks = chunks_[call];
    const int turn = static_cast<int>(chunks.size()) + 1;
    plumo::script::wasm::AssembleOptions links;
    links.links.push_back(core_);
    links.links.insert(links.links.end(), chunks.begin(), chunks.end());
    try {
      chunks.push_back(plumo::script::wasm::assemble(boardText(turn), links));
    } catch (const std::exception& e) {
      std::cerr << "board of turn " << turn << " does not assemble: " << e.what() << std::endl;
      return {};
    }
    const std::string n = std::to_string(turn);
    std::vector<RawBytes> out = {wire::wbStep(static_cast<uint32_t>(turn), "Band " + n + " is on the board.", 1000, chunks.back()),
                                 wire::ttsAudio(silentWav()), wire::tutorSays("That was turn " + n + "."),
                                 wire::control(R"({"type":"turn_over","reason":"done"})")};
    if (closingMs_ > 0)
      out.push_back(wire::control(R"({"type":"turn_closing","remaining_ms":)" + std::to_string(closingMs_) + "}"));
    return out;
  }

 private:
  std::string log_;
  RawBytes core_;
  int closingMs_;
  std::mutex mu_;
  std::map<size_t, std::vector<RawBytes>> chunks_;  // the fake's own thread only
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0, closingMs = 0;
  long maxSeconds = 600;
  std::string log;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool value = i + 1 < argc;
    if (a == "--port" && value) {
      port = std::atoi(argv[++i]);
    } else if (a == "--max-seconds" && value) {
      maxSeconds = std::max(1L, std::atol(argv[++i]));
    } else if (a == "--log" && value) {
      log = argv[++i];
    } else if (a == "--closing-ms" && value) {
      closingMs = std::atoi(argv[++i]);
    } else {
      log.clear();
      break;
    }
  }
  if (log.empty()) {
    std::cerr << "usage: fake_tutor_service --log FILE [--port N] [--max-seconds S] [--closing-ms MS]\n";
    return 2;
  }
  RawBytes core = readFile(std::string(PLUMO_WBC_DIR) + "/core.wbc");
  if (core.empty()) {
    std::cerr << "cannot read " << PLUMO_WBC_DIR << "/core.wbc\n";
    return 1;
  }
  std::ofstream(log, std::ios::trunc).close();
  Tutor tutor(log, std::move(core), closingMs);
  using Fake = plumo::test::FakeTutor;
  // Calls stay open for the program's life, not the tests' ten seconds.
  Fake fake(Fake::Options{.port = port, .waitBound = std::chrono::seconds(maxSeconds)},
            [&tutor](size_t call, const RawBytes& m) { return tutor.answer(call, m); });
  if (!fake.listening()) {
    std::cerr << "cannot listen on 127.0.0.1 port " << port << "\n";
    return 1;
  }
  std::cout << "port " << fake.port() << "\nurl http://" << fake.address() << std::endl;

  // Only a pipe's end means the caller has gone; a terminal or /dev/null leaves the time bound.
  struct stat in {};
  const bool piped = fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  char buf[256];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (!piped) {
      poll(nullptr, 0, 100);
    } else if (poll(&p, 1, 100) > 0 && read(STDIN_FILENO, buf, sizeof buf) <= 0) {
      break;
    }
  }
  return 0;
}
