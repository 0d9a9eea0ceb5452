/*
 * Checks keypoint detection and frame registration on input generated in memory. Seeded generators
 * make it repeatable: texture() draws pictures for the detector, while synthetic() and moved()
 * build keypoints with known descriptors and a known transform, so matching and fitting can be
 * tested without the detector. The nearest-descriptor search is compared with a plain double loop
 * written in the test. The last test joins the steps, from two pictures through detection and
 * matching to a matrix that is compared with the one that made the second picture.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/vision/keypoints.h"
#include "engine/vision/registration.h"
#include "tests/engine/vision/page_fixtures.h"

using namespace plumo::vision;
using namespace plumo::test::vision;

namespace {

// Dark blobs of random size and shade on a light page: corners everywhere, none alike.
RgbImage texture(uint32_t w, uint32_t h, uint32_t seed) {
  RgbImage img = filled(w, h, 230);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> ux(0, float(w)), uy(0, float(h)), ur(2, 7), ul(-25, 25);
  std::uniform_int_distribution<int> shade(10, 120);
  for (int k = 0; k < 500; ++k) {
    Point2f a{ux(gen), uy(gen)};
    drawLine(img, a, {a.x + ul(gen), a.y + ul(gen)}, ur(gen) / 2, uint8_t(shade(gen)));
  }
  return img;
}

// Two independent random 256-bit descriptors differ in about 128 bits, far above the 80 that
// registration accepts, so a point's true partner stands out clearly.
Keypoints synthetic(const std::vector<Point2f>& pts, uint32_t seed) {
  std::mt19937 gen(seed);
  Keypoints k;
  k.points = pts;
  for (size_t i = 0; i < pts.size(); ++i) {
    Descriptor d;
    for (uint8_t& b : d) b = uint8_t(gen());
    k.descriptors.push_back(d);
  }
  return k;
}

// The same descriptors with exactly `bits` bits flipped.
Keypoints moved(const Keypoints& k, const Mat3& h, uint32_t bits) {
  Keypoints out;
  for (size_t i = 0; i < k.points.size(); ++i) {
    out.points.push_back(project(h, k.points[i]));
    Descriptor d = k.descriptors[i];
    // Flips from the lowest bit up: 80 inverts bytes 0 to 9, and 81 also flips the lowest bit of
    // byte 10. The distance to the original is therefore exactly the given number, which must not
    // exceed 256.
    for (uint32_t b = 0; b < bits; ++b) d[b / 8] ^= uint8_t(1u << (b % 8));
    out.descriptors.push_back(d);
  }
  return out;
}

// The points are scattered at random, not in rows. The fixed seed gives the same points for the
// same range, and a smaller n gives the first ones of a larger set.
std::vector<Point2f> grid(int n, float lo = 20, float hi = 500) {
  std::vector<Point2f> p;
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(lo, hi);
  for (int i = 0; i < n; ++i) p.push_back({u(gen), u(gen)});
  return p;
}

}  // namespace

TEST(VisionKeypoints, SmallOrUniformPicturesHaveNone) {
  // One side of 32 pixels is enough to rule out keypoints, whichever side it is; the 100 x 100
  // picture shows that the texture itself has corners.
  EXPECT_TRUE(detect_keypoints(texture(32, 100, 1)).points.empty());
  EXPECT_TRUE(detect_keypoints(texture(100, 32, 1)).points.empty());
  EXPECT_TRUE(detect_keypoints(filled(200, 200, 128)).points.empty());
  EXPECT_FALSE(detect_keypoints(texture(100, 100, 1)).points.empty());
}

TEST(VisionKeypoints, TheSamePictureTwiceGivesTheSameKeypoints) {
  const RgbImage pic = texture(300, 200, 3);
  const Keypoints a = detect_keypoints(pic), b = detect_keypoints(pic);
  // Without this minimum, two empty results would pass as equal.
  ASSERT_GT(a.points.size(), 50u);
  ASSERT_EQ(a.points.size(), b.points.size());
  for (size_t i = 0; i < a.points.size(); ++i) {
    EXPECT_EQ(a.points[i].x, b.points[i].x);
    EXPECT_EQ(a.points[i].y, b.points[i].y);
    EXPECT_EQ(a.descriptors[i], b.descriptors[i]);
  }
}

TEST(VisionKeypoints, OnlyTheTwoThousandBestCornersAreConsidered) {
  // 2,500 single dark dots, one corner each: 500 faint ones score lower and fall off the list.
  RgbImage pic = filled(440, 440, 255);
  int k = 0;
  for (int gy = 0; gy < 50; ++gy)
    for (int gx = 0; gx < 50; ++gx, ++k) pic.pixel(uint32_t(20 + gx * 8), uint32_t(20 + gy * 8))[0] = 0,
                                          pic.pixel(uint32_t(20 + gx * 8), uint32_t(20 + gy * 8))[1] = 0,
                                          pic.pixel(uint32_t(20 + gx * 8), uint32_t(20 + gy * 8))[2] = k % 5 == 0 ? 200 : 0;
  // Luma of the faint ones: (7152·0 + 2126·0 + 722·200) / 10000 = 14, still a corner but weaker.
  EXPECT_EQ(fast_corners(luma_of(pic)).size(), 2500u);
  const Keypoints kp = detect_keypoints(pic);
  EXPECT_EQ(kp.points.size(), 2000u);
  // Turns a position back into the dot's number k: (28, 36) gives 2 * 50 + 1 = 101, and 101 % 5 =
  // 1, a dark dot. A multiple of 5 would be a faint dot that had displaced a darker one.
  for (const Point2f& p : kp.points) EXPECT_NE(((int(p.y) - 20) / 8 * 50 + (int(p.x) - 20) / 8) % 5, 0);
}

TEST(VisionRegistration, NearestDescriptorsAreTheFirstOfTheSmallestBothWays) {
  // Few distinct descriptors, so equal distances are common; sizes around the eight-wide blocks.
  std::mt19937 gen(31);
  auto pick = [&](size_t n) {
    std::vector<Descriptor> out(n);
    for (Descriptor& d : out) {
      // The fill is 0x00, 0x55 or 0xAA, and then one of 64 bits is flipped. That makes at most 3 *
      // 64 = 192 different descriptors, so the sets of 300 and 301 must hold duplicates.
      d.fill(uint8_t(gen() % 3 * 0x55));
      d[gen() % 32] ^= uint8_t(1u << (gen() % 2));
    }
    return out;
  };
  auto distance = [](const Descriptor& a, const Descriptor& b) {
    uint32_t d = 0;
    for (size_t k = 0; k < 32; ++k) d += uint32_t(__builtin_popcount(unsigned(a[k] ^ b[k])));
    return d;
  };
  auto reference = [&](const std::vector<Descriptor>& q, const std::vector<Descriptor>& t) {
    // The strict comparison below keeps the lowest index among equal distances. With no candidates
    // the entry stays at index 0 and distance UINT32_MAX.
    std::vector<Nearest> out(q.size(), Nearest{0, UINT32_MAX});
    for (size_t i = 0; i < q.size(); ++i)
      for (size_t j = 0; j < t.size(); ++j)
        if (distance(q[i], t[j]) < out[i].distance) out[i] = {uint32_t(j), distance(q[i], t[j])};
    return out;
  };
  // Covers an empty side, sizes just below and above eight, exact multiples of eight, and larger
  // sizes that leave a remainder.
  const std::pair<size_t, size_t> sizes[] = {{5, 0}, {1, 1}, {7, 9}, {16, 8}, {37, 23}, {300, 301}};
  for (auto [nq, nt] : sizes) {
    const std::vector<Descriptor> q = pick(nq), t = pick(nt);
    // The caller sizes and fills the result vectors beforehand, so the 5/0 case expects these
    // starting values back.
    std::vector<Nearest> forward(nq, Nearest{0, UINT32_MAX}), backward(nt, Nearest{0, UINT32_MAX});
    nearest_descriptors(q, t, forward, &backward);
    const std::vector<Nearest> wantForward = reference(q, t), wantBackward = reference(t, q);
    for (size_t i = 0; i < nq; ++i)
      EXPECT_TRUE(forward[i].index == wantForward[i].index && forward[i].distance == wantForward[i].distance)
          << nq << "/" << nt << " forward " << i;
    for (size_t j = 0; j < nt; ++j)
      EXPECT_TRUE(backward[j].index == wantBackward[j].index && backward[j].distance == wantBackward[j].distance)
          << nq << "/" << nt << " backward " << j;
    const std::vector<Nearest> alone = match_descriptors(q, t);
    for (size_t i = 0; i < nq; ++i) EXPECT_EQ(alone[i].index, wantForward[i].index) << i;
  }
}

TEST(VisionRegistration, IdenticalFramesGiveTheIdentity) {
  const Keypoints k = detect_keypoints(texture(400, 300, 5));
  std::optional<Mat3> m = register_frames(k, k);
  ASSERT_TRUE(m);
  // Comparing element by element also requires the matrix to be scaled so that its last element is
  // 1.
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR((*m)[i], kIdentity[i], 1e-6) << i;
}

TEST(VisionRegistration, NeedsEightMutualMatchesWithinEightyBits) {
  const Keypoints base = synthetic(grid(40), 11);
  // Row-major, so this moves points by (5, 3).
  const Mat3 shift{1, 0, 5, 0, 1, 3, 0, 0, 1};
  EXPECT_TRUE(register_frames(base, moved(base, shift, 80)));
  // All 40 points are still there, so one bit more than the limit is what makes this fail.
  EXPECT_FALSE(register_frames(base, moved(base, shift, 81)));
  const Keypoints seven = synthetic(grid(7), 12);
  // Here the descriptors are equal and the shift is the accepted one; the number of matches is
  // what falls short.
  EXPECT_FALSE(register_frames(seven, moved(seven, shift, 0)));
}

TEST(VisionRegistration, RefusesImplausibleScaleAndCollinearPoints) {
  // Centred, small coordinates keep the unnormalised 4-point fits exact, so every sample is the scale.
  const Keypoints base = synthetic(grid(40, -40, 40), 13);
  EXPECT_FALSE(register_frames(base, moved(base, Mat3{1.5, 0, 0, 0, 1.5, 0, 0, 0, 1}, 0)));
  std::vector<Point2f> line;
  // Whole-number steps of (7, 3) put the points exactly on one line, which cannot determine a
  // homography. The small shift used below would be plausible by itself.
  for (int i = 0; i < 40; ++i) line.push_back({float(10 + 7 * i), float(20 + 3 * i)});
  const Keypoints onLine = synthetic(line, 14);
  EXPECT_FALSE(register_frames(onLine, moved(onLine, Mat3{1, 0, 4, 0, 1, 2, 0, 0, 1}, 0)));
}

TEST(VisionRegistration, RecoversATurnedScaledShiftedPhoto) {
  const RgbImage before = texture(640, 480, 21);
  // Current = h(previous): 4°, × 1.08, shifted, about the centre.
  const Mat3 h = mul(mul(Mat3{1, 0, 320 + 12, 0, 1, 240 - 9, 0, 0, 1}, pose(1.08, 4, 0, 0)),
                     Mat3{1, 0, -320, 0, 1, -240, 0, 0, 1});
  // h takes the centre (320, 240) to (332, 231). The last argument equals the page shade that
  // texture() starts from.
  const RgbImage after = photograph(before, h, 640, 480, 230);
  std::optional<Mat3> m = register_frames(detect_keypoints(before), detect_keypoints(after));
  ASSERT_TRUE(m);
  // Errors in angle and scale grow with the distance from the centre, so the corners show them
  // best. Pixel distances also give one tolerance, where the matrix elements have different units.
  for (Point2f c : std::vector<Point2f>{{0, 0}, {639, 0}, {639, 479}, {0, 479}}) {
    const Point2f got = project(*m, c), want = project(h, c);
    EXPECT_LE(std::hypot(got.x - want.x, got.y - want.y), 1.5) << c.x << "," << c.y;
  }
}
