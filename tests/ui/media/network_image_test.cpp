/*
 * Checks how pictures are decoded, fetched, cached and shown. The decoding test works on bytes in
 * memory, while the fixture's tests fetch from a local server through the one shared NetworkImages
 * instance, which is cleared before each of them. Answers to a fetch arrive through the main loop,
 * so a test starts its loads and then pumps until the callbacks have run. The last test follows a
 * picture through a whole UI tree, from the placeholder to the painted pixels.
 */
#include "ui/media/network_image.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/async/fake_scheduler.h"
#include "tests/ui/media/media_fixture.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/surface.h"
#include "ui/text.h"

namespace plumo::ui {
namespace {

// Bit-by-bit CRC-32 as PNG uses it, low bit first. `0u - (c & 1u)` is all ones when the low bit is
// set and zero otherwise, so the polynomial is mixed in without a branch.
uint32_t crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG that claims to be w x h: signature and header only.
std::string pngHeader(uint32_t w, uint32_t h) {
  // PNG stores its numbers with the high byte first: 8000 is 0x1F40 and becomes 00 00 1F 40.
  auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length 5 is given because the literal holds zero bytes; read as a plain C string it would
  // end after two.
  std::string ihdr = "IHDR" + be(w) + be(h) + std::string("\x08\x06\x00\x00\x00", 5);
  // 13 counts the data alone: 4 bytes of width, 4 of height and the 5 above. The checksum also
  // covers the "IHDR" name, but not the length.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc32(ihdr));
}

// Refers to a second picture at another address; both tests that use it expect the outer picture
// to decode all the same.
const char* kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect width='40' height='20' fill='#ff0000'/>"
    "<image href='http://127.0.0.1:9/never.png' width='10' height='10'/></svg>";

TEST(Decode, RasterSvgAndLimits) {
  auto png = decodeRaster(test::pngOf(30, 10, 0xFF00FF00));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width(), 30);
  EXPECT_EQ(png->height(), 10);
  auto svg = decodeSvg(kSvg);
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->width(), 40);
  EXPECT_FALSE(decodeRaster("not a picture"));
  EXPECT_FALSE(decodeRaster(std::string(kMaxImageBytes + 1, 'x')));
  EXPECT_FALSE(decodeSvg("<svg"));
  // Decoding stops at the header of a picture over 40 megapixels.
  EXPECT_FALSE(decodeRaster(pngHeader(8000, 5001)));
  // 81 million pixels asked for by a very short text, so the limit on bytes can't be what turns it
  // down.
  EXPECT_FALSE(decodeSvg("<svg xmlns='http://www.w3.org/2000/svg' width='9000' height='9000'/>"));
}

// The cache outlives a single test, so it is emptied here; otherwise a picture kept from an
// earlier test could answer in place of the server.
struct NetworkImageTest : ::testing::Test {
  NetworkImageTest()
      : server({{"/a.png", {test::pngOf(20, 10, 0xFF0000FF), "image/png"}},
                {"/b.svg", {kSvg, "image/svg+xml"}},
                {"/junk.png", {"junk", "image/png"}}}) {
    NetworkImages::instance().clear();
  }
  test::MediaServer server;
};

TEST_F(NetworkImageTest, LoadsOnceAndAnswersFromTheCache) {
  int answers = 0;
  std::shared_ptr<const Picture> got;
  auto done = [&](std::shared_ptr<const Picture> p) {
    ++answers;
    got = p;
  };
  // A nonzero token means the answer is still to come. The second load of the same address has its
  // own callback, and both must be called.
  int first = NetworkImages::instance().load(server.url("/a.png"), false, done);
  EXPECT_NE(first, 0);
  NetworkImages::instance().load(server.url("/a.png"), false, done);
  ASSERT_TRUE(test::pumpUntil([&] { return answers == 2; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width(), 20);
  EXPECT_EQ(NetworkImages::instance().status(server.url("/a.png")), ImageStatus::ready);
  // Known now: answered at once.
  EXPECT_EQ(NetworkImages::instance().load(server.url("/a.png"), false, done), 0);
  // The third answer came inside load() itself, as the main loop has not run since the second.
  EXPECT_EQ(answers, 3);
}

TEST_F(NetworkImageTest, FailuresAndRefusedAddresses) {
  std::map<std::string, bool> ok;
  // Each callback copies `path`, because the loop variable is gone by the time the answer arrives.
  for (std::string path : {"/missing.png", "/junk.png", "/b.svg"})
    NetworkImages::instance().load(server.url(path), path.ends_with(".svg"), [&, path](auto p) { ok[path] = p != nullptr; });
  ASSERT_TRUE(test::pumpUntil([&] { return ok.size() == 3; }));
  EXPECT_FALSE(ok["/missing.png"]);
  EXPECT_FALSE(ok["/junk.png"]);
  EXPECT_TRUE(ok["/b.svg"]);
  // A refused address is answered with a null picture before load() returns 0, so there is no
  // pumping here.
  for (const char* bad : {"file:///etc/passwd", "ftp://127.0.0.1/x.png", "javascript:alert(1)", ""}) {
    bool answered = false, failed = false;
    EXPECT_EQ(NetworkImages::instance().load(bad, false, [&](auto p) { answered = true, failed = !p; }), 0);
    EXPECT_TRUE(answered && failed) << bad;
  }
}

TEST_F(NetworkImageTest, CancelledWaitersHearNothing) {
  bool heard = false;
  int token = NetworkImages::instance().load(server.url("/a.png"), false, [&](auto) { heard = true; });
  NetworkImages::instance().cancel(token);
  bool other = false;
  // A second waiter on the same address shows when an answer has come. Without it, silence from
  // the cancelled one could just mean that nothing had arrived yet.
  NetworkImages::instance().load(server.url("/a.png"), false, [&](auto) { other = true; });
  ASSERT_TRUE(test::pumpUntil([&] { return other; }));
  EXPECT_FALSE(heard);
}

TEST_F(NetworkImageTest, ElementShowsPlaceholderThenPicture) {
  // The clock and its scope are declared before the root, so they outlive it.
  async::FakeScheduler clock{0};
  async::ScopedScheduler scoped{clock};
  UiRoot root{clock};
  root.resize({200, 200});
  root.setContent(column({networkImage({.url = server.url("/a.png"), .loading = text("loading"), .failed = text("failed"),
                                        .radius = 0})},
                         0, MainAlign::start, CrossAlign::stretch));
  root.flush();
  auto shows = [&](const std::string& label) {
    for (const auto& n : root.semantics())
      if (n.label == label) return true;
    return false;
  };
  EXPECT_TRUE(shows("loading"));
  // Pumping brings in the answer, and the flush lets the tree take it up before the labels are
  // read again.
  ASSERT_TRUE(test::pumpUntil([&] {
    root.flush();
    return !shows("loading");
  }));
  EXPECT_FALSE(shows("failed"));
  // 20 x 10 across 200: 100 high, blue.
  auto image = root.render();
  EXPECT_EQ(image->pixel(100, 50), 0xFF0000FFu);
  EXPECT_EQ(image->pixel(100, 150) >> 24, 0u);
}

}  // namespace
}  // namespace plumo::ui
