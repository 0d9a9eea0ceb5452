#include <gtest/gtest.h>

#include <onnx/onnx_pb.h>

#include <fstream>
#include <random>

#include "engine/vision/photo_capture.h"
#include "tests/engine/vision/written_pages.h"

using namespace plumo::vision;
using namespace plumo::test::vision;

namespace {

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VisionError& e) {
    return e.what();
  }
  return "no error";
}

PvState freshState() {
  PvState s;
  s.detector = TextDetector::load(PLUMO_TEXT_DETECTOR);
  s.canvas_w = 768;
  s.canvas_h = 1024;
  return s;
}

std::vector<uint8_t> photoJpeg(const RgbImage& page, const Mat3& pose) {
  return encode_jpeg(photograph(page, pose, kPhotoW, kPhotoH), 90);
}

RgbImage noise(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  std::mt19937 gen(99);
  for (uint8_t& v : img.data) v = uint8_t(gen());
  return img;
}

// Points of the strokes that lie farther than r from the field's ink: every segment's end points
// and points along it. (Inner Bézier control points are not on the curve: at a U-turn of a letter
// they lie outside it by a third of the turn again.)
size_t pointsAway(const std::vector<CubicStroke>& strokes, const InkField& ink, float r) {
  size_t away = 0;
  for (const CubicStroke& s : strokes)
    for (const Cubic& c : s)
      for (float u : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) away += !ink.near(bezier_at(c, u), r);
  return away;
}

// A detector that passes the load check on 64 × 32 and fails on any other size: its output is
// reshaped to a fixed 64 × 32.
std::string failingDetector() {
  ::onnx::ModelProto m;
  m.set_ir_version(8);
  m.add_opset_import()->set_version(13);
  ::onnx::GraphProto* g = m.mutable_graph();
  g->set_name("failing");
  auto* in = g->add_input();
  in->set_name("image");
  auto* t = in->mutable_type()->mutable_tensor_type();
  t->set_elem_type(::onnx::TensorProto::FLOAT);
  for (const char* d : {"1", "3", "H", "W"}) {
    auto* dim = t->mutable_shape()->add_dim();
    if (d[0] >= '0' && d[0] <= '9') dim->set_dim_value(std::atoi(d));
    else dim->set_dim_param(d);
  }
  auto* out = g->add_output();
  out->set_name("prob");
  out->mutable_type()->mutable_tensor_type()->set_elem_type(::onnx::TensorProto::FLOAT);
  auto* w = g->add_initializer();
  w->set_name("w");
  w->set_data_type(::onnx::TensorProto::FLOAT);
  for (int d : {1, 3, 1, 1}) w->add_dims(d);
  for (int k = 0; k < 3; ++k) w->add_float_data(0.1f);
  auto* shape = g->add_initializer();
  shape->set_name("shape");
  shape->set_data_type(::onnx::TensorProto::INT64);
  shape->add_dims(4);
  for (int d : {1, 1, 64, 32}) shape->add_int64_data(d);
  auto* conv = g->add_node();
  conv->set_op_type("Conv");
  conv->add_input("image"), conv->add_input("w"), conv->add_output("grey");
  auto* reshape = g->add_node();
  reshape->set_op_type("Reshape");
  reshape->add_input("grey"), reshape->add_input("shape"), reshape->add_output("prob");
  const std::string path = testing::TempDir() + "/failing_det.onnx";
  std::ofstream(path, std::ios::binary) << m.SerializeAsString();
  return path;
}

}  // namespace

TEST(VisionTextDetector, RefusesWhatIsNotSuchAModel) {
  EXPECT_EQ(errorOf([] { TextDetector::load("/nonexistent/det.mnn"); }), "load PaddleOCR detection model");
  const std::string junk = testing::TempDir() + "/junk.mnn";
  std::ofstream(junk) << "not a model";
  EXPECT_EQ(errorOf([&] { TextDetector::load(junk); }), "load PaddleOCR detection model");
}

TEST(VisionTextDetector, FindsWordsOrderedByTopThenLeft) {
  RgbImage page = filled(1000, 700, 240);
  drawWord(page, 520, 100, 300, 60, 1, 3);
  drawWord(page, 100, 105, 250, 60, 2, 3);
  drawWord(page, 150, 400, 400, 70, 3, 3);
  const std::vector<TextBox> boxes = TextDetector::load(PLUMO_TEXT_DETECTOR)->detect(page);
  ASSERT_EQ(boxes.size(), 3u);
  for (size_t i = 1; i < boxes.size(); ++i)
    EXPECT_TRUE(boxes[i - 1].top < boxes[i].top || (boxes[i - 1].top == boxes[i].top && boxes[i - 1].left < boxes[i].left));
  EXPECT_GT(boxes[2].top, 300);
  for (const TextBox& b : boxes) {
    EXPECT_GE(b.height, 60);
    EXPECT_LE(b.height, 160);
  }
  EXPECT_TRUE(TextDetector::load(PLUMO_TEXT_DETECTOR)->detect(filled(640, 480, 240)).empty());
}

TEST(VisionCapture, BoxFilterAndNewContentTest) {
  // 24 high, or 599 px², is dropped; 25 high with 600 px² stays.
  const std::vector<TextBox> boxes{{0, 0, 100, 24}, {0, 0, 1, 599}, {0, 0, 24, 25}, {5, 5, 40, 30}};
  EXPECT_EQ(filter_boxes(boxes), (std::vector<TextBox>{{0, 0, 24, 25}, {5, 5, 40, 30}}));
  const TextBox old{100, 100, 200, 100};
  struct Case {
    TextBox current;
    bool isNew;
  } cases[] = {
      {{100, 100, 200, 100}, false},  // the same box
      {{150, 125, 100, 50}, true},    // wholly inside one of 4× its area
      {{120, 110, 150, 80}, false},   // inside, a larger share of the old one
      {{400, 100, 50, 50}, true},     // elsewhere
      {{50, 50, 400, 300}, true},     // contains a small old one
  };
  for (const Case& c : cases)
    EXPECT_EQ(new_boxes({c.current}, {old}).size(), c.isNew ? 1u : 0u) << c.current.left << "," << c.current.top;
  EXPECT_EQ(new_boxes({old}, {}).size(), 1u);
}

TEST(VisionCapture, TheFullFrameCropStaysInsideThePhoto) {
  // 4000 × 2999: work frame 1024 × 768, scale 3.90625; 768 rows scale to 3000 > 2999.
  const TextBox r = crop_rect({{10, 0, 900, 768}}, 1024, 768, 4000.0 / 1024, 4000, 2999);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.height, 2999);
  EXPECT_LE(r.left + r.width, 4000);

  RgbImage page = filled(4000, 2999, 240);
  for (int x = 300; x < 3700; x += 700) drawLine(page, {float(x), 0}, {float(x + 300), 2998}, 12);
  PvState s = freshState();
  CaptureResult res = capture_step(s, encode_jpeg(page, 90));
  EXPECT_EQ(res.message.rfind("baseline; ", 0), 0u) << res.message;
  EXPECT_FALSE(res.strokes.empty());
}

TEST(VisionCapture, AWorkFrameIsThePhotoUpTo1024) {
  EXPECT_EQ(work_frame_of(filled(1024, 700, 1)).width, 1024u);
  const RgbImage w = work_frame_of(filled(1025, 700, 1));
  EXPECT_EQ(w.width, 1024u);
  EXPECT_EQ(w.height, 699u);  // round(700 · 1024 / 1025) = round(699.3)
}

TEST(VisionCapture, AUsersSequenceOfPhotos) {
  PvState s = freshState();
  std::vector<Point2f> oldInk, newInk;
  const RgbImage first = writtenPage(baselineWords(), &oldInk);
  std::vector<Word> more = baselineWords();
  more.push_back(kNewWord);
  RgbImage second = writtenPage(more);
  drawWord(second, kNewWord.left, kNewWord.top, kNewWord.width, kNewWord.height, kNewWord.seed, 0, &newInk);

  // Baseline: every word, on the canvas where the ink lies.
  CaptureResult base = capture_step(s, photoJpeg(first, firstPose()));
  EXPECT_EQ(base.step, 0u);
  EXPECT_EQ(base.message, "baseline; " + std::to_string(base.strokes.size()) + " strokes");
  EXPECT_GT(base.strokes.size(), 6u);
  ASSERT_EQ(s.work_w, 768u);
  ASSERT_EQ(s.work_h, 1024u);
  const Mat3 toCanvas = pageToCanvas(768, 1024, s.work_w, s.work_h);
  const InkField oldField(oldInk, toCanvas, 768, 1024), newField(newInk, toCanvas, 768, 1024);
  EXPECT_EQ(pointsAway(base.strokes, oldField, 6), 0u);

  // One more word, shot in another perspective: only that word, placed where it lies in the baseline.
  CaptureResult next = capture_step(s, photoJpeg(second, secondPose()));
  EXPECT_EQ(next.step, 1u);
  EXPECT_EQ(next.message, std::to_string(next.strokes.size()) + " strokes from 1 new dets");
  EXPECT_FALSE(next.strokes.empty());
  EXPECT_EQ(pointsAway(next.strokes, newField, 6), 0u);
  // The state maps the current work frame onto the baseline one as the two poses do.
  const double sc = double(kPhotoW) / s.work_w;
  const Mat3 workToPhoto{sc, 0, 0, 0, sc, 0, 0, 0, 1}, photoToWork{1 / sc, 0, 0, 0, 1 / sc, 0, 0, 0, 1};
  const Mat3 known = mul(mul(mul(photoToWork, firstPose()), inverse(secondPose())), workToPhoto);
  for (Point2f c : std::vector<Point2f>{{0, 0}, {767, 0}, {767, 1023}, {0, 1023}}) {
    const Point2f got = project(s.homography, c), want = project(known, c);
    EXPECT_LE(std::hypot(got.x - want.x, got.y - want.y), 2.0) << c.x << "," << c.y;
  }

  // The same photo again: nothing new.
  CaptureResult same = capture_step(s, photoJpeg(second, secondPose()));
  EXPECT_EQ(same.step, 2u);
  EXPECT_EQ(same.message, "no new content detected");
  EXPECT_TRUE(same.strokes.empty());

  // Something else: not registered, and the next photo registers against the one before it.
  CaptureResult lost = capture_step(s, encode_jpeg(noise(1200, 1600), 90));
  EXPECT_EQ(lost.message, "registration failed");
  EXPECT_EQ(lost.step, 3u);
  CaptureResult back = capture_step(s, photoJpeg(second, secondPose()));
  EXPECT_EQ(back.message, "no new content detected");
  EXPECT_EQ(back.step, 4u);
}

TEST(VisionCapture, AFailedDetectionInAFollowUpPutsBackThePreviousFrames) {
  PvState s = freshState();
  const std::vector<uint8_t> photo = photoJpeg(writtenPage(baselineWords()), firstPose());
  capture_step(s, photo);
  const std::shared_ptr<const TextDetector> good = s.detector;
  s.detector = TextDetector::load(failingDetector());
  const Mat3 before = s.homography;
  const std::vector<TextBox> boxes = s.prev_boxes;
  EXPECT_EQ(errorOf([&] { capture_step(s, photo); }).rfind("detect: ", 0), 0u);
  EXPECT_EQ(s.step, 1u);  // only the step moved
  EXPECT_TRUE(s.prev_frame && s.prev_work);
  EXPECT_EQ(s.homography, before);
  EXPECT_EQ(s.prev_boxes, boxes);
  s.detector = good;
  CaptureResult again = capture_step(s, photo);
  EXPECT_EQ(again.message, "no new content detected");
  EXPECT_EQ(again.step, 2u);
}

TEST(VisionCapture, ABlankPageIsABaselineWithoutStrokes) {
  PvState s = freshState();
  CaptureResult r = capture_step(s, photoJpeg(writtenPage({}), firstPose()));
  EXPECT_EQ(r.message, "baseline; 0 strokes");
  EXPECT_TRUE(s.prev_frame.has_value());  // the next photo is a follow-up
}
