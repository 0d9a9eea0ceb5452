/*
 * Parses chunks and bundles without a VM and checks the decoded fields or the exact format error.
 * Input comes from the assembler, is patched at known offsets, or is written out byte by byte
 * where the assembler would not produce it. The offsets in the tests therefore follow the file
 * layout and must move with it.
 */
#include <gtest/gtest.h>

#include "script_vm/asm/wbc_writer.h"
#include "script_vm/wbc_format.h"

namespace plumo::script {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns the format error as text, or "parsed" when parsing succeeds; other exception types
// escape and fail the test.
std::string chunkError(const Bytes& b) {
  try {
    WbcChunk::parse(b);
  } catch (const WbcFormatException& e) {
    return e.message();
  }
  return "parsed";
}
std::string bundleError(const Bytes& b) {
  try {
    WbcBundle::parse(b);
  } catch (const WbcFormatException& e) {
    return e.message();
  }
  return "parsed";
}

// The default head turns debug information on, which adds names and line runs to the bytes. Tests
// that need fixed offsets pass ".flags 0".
Bytes chunkText(const std::string& body, const std::string& head = ".flags 1") {
  return wasm::assemble(".chunk \"m\"\n" + head + "\n.fn \"f\"\n" + body + "\n.end\n");
}

TEST(WbcReader, FormErrorsAreReportedWithTheirPlace) {
  Bytes chunk = chunkText("NULL\nRETURN");
  Bytes bundle = wasm::assemble(".bundle\n.module \"a\"\n.fn \"f\"\nRETURN\n.end\n");
  // Byte 4 is the low byte of the format version and byte 6 that of the Wren version, both
  // little-endian: A0 0F reads as 0xfa0, and A1 in its place gives 0xfa1.
  Bytes badFormat = chunk;
  badFormat[4] = 3;
  Bytes badWren = chunk;
  badWren[6] = 0xA1;
  // A wrong first byte is reported as bad magic even in a two-byte input, while a correct but
  // short start counts as truncated.
  struct Case {
    Bytes bytes;
    bool asBundle;
    std::string message;
  } cases[] = {
      {{}, false, "truncated at offset 0"},
      {{0x57, 0x42}, false, "truncated at offset 2"},
      {{0x58, 0x00}, false, "not a .wbc chunk (bad magic)"},
      {chunk, true, "not a .wbc bundle (bad magic)"},
      {bundle, false, "not a .wbc chunk (bad magic)"},
      {badFormat, false, "format v3, expected v2"},
      {badWren, false, "built by Wren 0xfa1, expected 0xfa0"},
      // The last line run is cut: its record no longer fits after the run count.
      {Bytes(chunk.begin(), chunk.end() - 3), false, "truncated at offset " + std::to_string(chunk.size() - 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.asBundle ? bundleError(c.bytes) : chunkError(c.bytes), c.message);
  EXPECT_EQ(std::string(WbcFormatException("x").what()), "WbcFormatException: x");
}

TEST(WbcReader, RootModuleMustBeLastOrNone) {
  std::string three = ".module \"a\"\n.fn \"f\"\nRETURN\n.end\n.module \"b\"\n.fn \"f\"\nRETURN\n.end\n"
                      ".module \"c\"\n.fn \"f\"\nRETURN\n.end\n";
  // With three modules the last index is 2, which is also what the assembler writes when no root
  // is given.
  EXPECT_EQ(bundleError(wasm::assemble(".bundle\n.root 0\n" + three)),
            "root module is 0 but should be last (3 modules)");
  EXPECT_EQ(WbcBundle::parse(wasm::assemble(".bundle\n.root none\n" + three)).modules.size(), 3u);
  EXPECT_EQ(WbcBundle::parse(wasm::assemble(".bundle\n" + three)).rootModule, 2u);
}

TEST(WbcReader, UnknownConstantTagNamesTagAndOffset) {
  // Header 12, name 5, counts 12, function head 8, code 81, constant count 2: the tag sits at 120.
  std::string code = ".byte";
  for (int i = 0; i < 81; ++i) code += " 1";
  Bytes b = chunkText(".const null\n" + code, ".flags 0");
  // Confirms that the tag of the null constant is here before it is overwritten, so a changed
  // layout fails at this line and not with a puzzling message.
  ASSERT_EQ(b[120], 0);
  b[120] = 9;
  EXPECT_EQ(chunkError(b), "unknown constant tag 9 at offset 120");
}

TEST(WbcReader, LineRunsExpandOnlyWithDebugInformation) {
  WbcChunk debug = WbcChunk::parse(chunkText(".lines 12*3 13*2\n.byte 1 1 1 1 1"));
  ASSERT_TRUE(debug.fn.lines.has_value());
  EXPECT_EQ(*debug.fn.lines, (std::vector<uint32_t>{12, 12, 12, 13, 13}));
  EXPECT_EQ(debug.fn.debugName, "f");
  WbcChunk plain = WbcChunk::parse(chunkText(".byte 1 1", ".flags 0"));
  EXPECT_FALSE(plain.fn.lines.has_value());
  EXPECT_FALSE(plain.fn.debugName.has_value());
}

TEST(WbcReader, HugeLineRunNeverExpandsPastTheCode) {
  Bytes b = chunkText(".lines 7*1\n.byte 1");
  for (size_t i = b.size() - 4; i < b.size(); ++i) b[i] = 0xFF;  // count of the only run
  WbcChunk c = WbcChunk::parse(b);
  // The run now claims 4294967295 bytes, but the code has one, so a single entry comes out.
  EXPECT_EQ(*c.fn.lines, std::vector<uint32_t>{7});
}

TEST(WbcReader, CountsAreCheckedAgainstTheBytesLeft) {
  Bytes b = chunkText("RETURN", ".flags 0");
  // Symbol count (after header, the 5-byte name and the variable count) claims four billion.
  for (size_t i = 21; i < 25; ++i) b[i] = 0xFF;
  EXPECT_EQ(chunkError(b), "truncated at offset 25");
}

TEST(WbcReader, NestingDeeperThanTheLimitIsRefused) {
  Bytes b = {0x57, 0x42, 0x4B, 0, 2, 0, 0xA0, 0x0F, 0, 0, 0, 0, 1, 0, 0, 0, 'm', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Each level takes 11 bytes: an empty 8-byte function head, a constant count of 1 and tag 5,
  // which opens the next function. Without a depth limit, 100000 levels of recursion could exhaust
  // the stack.
  for (int i = 0; i < 100000; ++i) b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5});
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_NE(chunkError(b).find("nested deeper than 64"), std::string::npos);
}

TEST(WbcReader, ValuesAndTextsKeepTheirBytes) {
  Bytes b = wasm::assemble(".chunk \"m\"\n.symbol 3 \"bad\\xff()\"\n.fn \"f\"\n.const \"raw\\xff\"\n.const 1\nRETURN\n.end\n");
  WbcChunk c = WbcChunk::parse(b);
  EXPECT_EQ(c.symbolIds, std::vector<uint32_t>{3});
  // A symbol name is treated as text, so the invalid byte FF becomes U+FFFD (EF BF BD). The string
  // constant below keeps its raw byte.
  EXPECT_EQ(c.symbolNames[0], "bad\xEF\xBF\xBD()");
  EXPECT_EQ(std::get<WbcString>(c.fn.constants[0]).bytes, "raw\xff");
  EXPECT_EQ(std::get<WbcNum>(c.fn.constants[1]).value, 1.0);
  // 1.0 is stored little-endian: 00 00 00 00 00 00 F0 3F.
  Bytes one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_NE(std::search(b.begin(), b.end(), one.begin(), one.end()), b.end());
  Bytes start(b.begin(), b.begin() + 10);
  EXPECT_EQ(start, (Bytes{0x57, 0x42, 0x4B, 0x00, 0x02, 0x00, 0xA0, 0x0F, 0x00, 0x00}));
}

}  // namespace
}  // namespace plumo::script
