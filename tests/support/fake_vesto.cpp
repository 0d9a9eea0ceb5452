// A stand-in for the external script compiler in tests. It appends its arguments (one per line,
// then "--") to $FAKE_VESTO_ARGV and behaves as $FAKE_VESTO_MODE says:
//   chunk (default)  writes a small assembled chunk to the path after --out, exits 0
//   fail             exits 1, printing nothing
//   noisy            prints "out" and "err" on its two streams, exits 1
//   nothing          exits 0 without writing
//   hang             prints, then never exits on its own
//   symlink          links "escape" in the output folder to $FAKE_VESTO_TARGET, then as chunk
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "script_vm/asm/wbc_writer.h"

int main(int argc, char** argv) {
  std::string mode = std::getenv("FAKE_VESTO_MODE") ? std::getenv("FAKE_VESTO_MODE") : "chunk";
  if (const char* log = std::getenv("FAKE_VESTO_ARGV")) {
    std::ofstream out(log, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    out << "--\n";
  }
  std::string target;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--out") target = argv[i + 1];
  if (mode == "fail") return 1;
  if (mode == "noisy") {
    std::printf("out");
    std::fprintf(stderr, "err");
    return 1;
  }
  if (mode == "nothing") return 0;
  if (mode == "hang") {
    for (int i = 0; i < 20000; ++i) std::printf("still compiling %d\n", i);
    std::fflush(stdout);
    while (true) pause();
  }
  if (mode == "symlink" && !target.empty()) {
    std::string dir = target.substr(0, target.rfind('/'));
    if (const char* t = std::getenv("FAKE_VESTO_TARGET")) symlink(t, (dir + "/escape").c_str());
  }
  auto bytes = plumo::script::wasm::assemble(".chunk \"main\"\n.fn \"main\"\nNULL\nRETURN\nEND\n.end\n");
  std::ofstream out(target, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 2;
}
