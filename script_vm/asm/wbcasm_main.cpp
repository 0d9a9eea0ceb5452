// wbcasm: assemble the text form into a chunk or bundle, or disassemble one (-d).
//   wbcasm [--link FILE]... INPUT -o OUTPUT
//   wbcasm -d INPUT [-o OUTPUT]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "script_vm/asm/wbc_writer.h"

namespace {

// Reads whole files as bytes, turns the input into assembled bytes or disassembled text, and
// writes the result. The argument loop loads each link file as it meets it, so the links reach
// assemble in command-line order. Failures in reading, assembling or writing are thrown as
// exceptions, and main turns them into one message and exit code 1.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const void* data, size_t size) {
  std::string tmp = path + ".tmp";
  {
    // The inner scope closes the stream before the rename. The flush is checked first, so a full
    // disk is noticed while the old output is still untouched.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plumo::script;
  std::string input, output;
  bool disassemble = false;
  wasm::AssembleOptions options;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "-d") disassemble = true;
      else if (a == "-o" && i + 1 < argc) output = argv[++i];
      else if (a == "--link" && i + 1 < argc) options.links.push_back(readFile(argv[++i]));
      else if (input.empty()) input = a;
      else throw std::runtime_error("unexpected argument " + a);
    }
    // Only disassembly can go to standard output; assembling without -o ends here with exit code
    // 2.
    if (input.empty() || (!disassemble && output.empty())) {
      std::cerr << "usage: wbcasm [--link FILE]... INPUT -o OUTPUT | wbcasm -d INPUT [-o OUTPUT]\n";
      return 2;
    }
    auto bytes = readFile(input);
    if (disassemble) {
      std::string text = wasm::disassemble(bytes);
      if (output.empty()) std::cout << text;
      else writeFile(output, text.data(), text.size());
      return 0;
    }
    auto out = wasm::assemble(std::string(bytes.begin(), bytes.end()), options);
    writeFile(output, out.data(), out.size());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "wbcasm: " << input << ": " << e.what() << "\n";
    return 1;
  }
}
