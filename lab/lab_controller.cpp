/*
 * Turns a recording into a board that can be asked for its frame at any time, and into files on
 * disk. Loading feeds the chunks of each step to the engine and collects failures as text instead
 * of stopping. An export then takes the final frame, validates it, paints it to a PNG and writes
 * the report last. loadRecording and runAndExport each hold the gate from start to end, because
 * they share the engine, the duration and the error list.
 */
#include "lab/lab_controller.h"

#include <cmath>
#include <filesystem>

#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "canvas/painting/oscal_painter.h"

namespace plumo::lab {

namespace {

// Frees the surface on every return path of rasterizeWith. The context is declared after it there
// and so is destroyed first.
struct SurfaceRef {
  cairo_surface_t* s;
  ~SurfaceRef() { cairo_surface_destroy(s); }
};
struct ContextRef {
  cairo_t* cr;
  ~ContextRef() { cairo_destroy(cr); }
};

// Cairo hands over the PNG in pieces; closure is the vector that gathers them in order.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Leaves the controller's turn when an operation ends, however it ends.
class Turn {
 public:
  // Built only after the gate has been entered, so that leave_ pairs with an enter that succeeded.
  Turn(std::function<void()> leave) : leave_(std::move(leave)) {}
  ~Turn() { leave_(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::function<void()> leave_;
};

}  // namespace

// Optional members appear only when there is something to tell; pngPath is not put in the report.
ordered_json LabRunResult::toJson() const {
  ordered_json j{{"recordingId", recordingId}, {"topic", topic},           {"durationSec", durationSec},
                 {"cmdCount", cmdCount},       {"paintThrew", paintThrew}};
  if (paintError) j["paintError"] = *paintError;
  if (!loadErrors.empty()) j["loadErrors"] = loadErrors;
  j["report"] = report.toJson();
  return j;
}

LabController::LabController()
    : engine_(std::make_unique<script::WbcEngine>()), gate_(std::make_unique<app::SerialGate>()) {}

// A Turn may end after the controller is gone. Its callback holds only a weak reference to this
// flag and leaves gate_ alone once the flag is false or expired.
LabController::~LabController() { *alive_ = false; }

async::Task<double> LabController::loadRecording(LessonRecording recording) {
  co_await gate_->enter();
  Turn turn([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) gate_->leave();
  });
  co_return co_await loadUnlocked(recording);
}

// The caller must hold the turn. runAndExport already does when it calls this, so entering the
// gate here would make it wait for itself.
async::Task<double> LabController::loadUnlocked(const LessonRecording& recording) {
  engine_->unload();
  loaded_ = false;
  duration_ = 0;
  loadErrors_.clear();
  bool anyChunk = false;
  for (const auto& s : recording.steps) anyChunk = anyChunk || !s.wbc.empty();
  if (!anyChunk) {
    loadErrors_.push_back(kNoChunksError);
    // Having nothing to replay counts as a finished load of length 0, with the reason in
    // loadErrors_; the base bundles are not loaded for it.
    loaded_ = true;
    co_return 0.0;
  }
  // An exception here passes to the caller and leaves loaded_ false, so frameAtMs keeps giving
  // empty frames.
  co_await engine_->loadFromAssets();
  const size_t n = recording.steps.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& step = recording.steps[i];
    if (step.wbc.empty()) continue;
    try {
      engine_->loadChunkBytes(step.wbc);
    } catch (const std::exception& e) {
      // Steps count from 1 and include those without a chunk: a failure at index 2 of 5 reads
      // "step 3/5: ...". The chunks after it are still loaded.
      std::string text = "step " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + e.what();
      app::printLine("[Lab] chunk load failed (" + recording.id + ") " + text);
      loadErrors_.push_back(std::move(text));
    }
  }
  // A missing, infinite, NaN or negative length becomes 0, which finalFrameMs treats as no length.
  double d = engine_->duration().value_or(0);
  duration_ = std::isfinite(d) && d > 0 ? d : 0;
  loaded_ = true;
  co_return duration_;
}

std::vector<tutor::DrawCmd> LabController::frameAtMs(double ms) {
  if (!loaded_) return {};
  return engine_->frame(ms);
}

// A board of 12.5 s gives 13500 ms; one without a length gives (10 * 1000) + 1000 = 11000 ms.
double LabController::finalFrameMs() const { return (duration_ > 0 ? duration_ : 10) * 1000 + 1000; }

std::vector<tutor::DrawCmd> LabController::finalFrame() { return frameAtMs(finalFrameMs()); }

// loadErrors_ stays readable after this; the next load clears it.
void LabController::unload() {
  engine_->unload();
  loaded_ = false;
  duration_ = 0;
}

void LabController::paintBoard(cairo_t* cr, const std::vector<tutor::DrawCmd>& frame, int width, int height) {
  static const canvas::BoardImages noImages;
  canvas::OscalPainter painter;
  painter.commands = &frame;
  painter.images = &noImages;
  painter.onNeedImage = [](const std::string&) {};
  painter.paint(cr, {static_cast<double>(width), static_cast<double>(height)});
}

std::vector<uint8_t> LabController::encodePng(cairo_surface_t* surface) {
  std::vector<uint8_t> out;
  // Bytes gathered before a failure are dropped, since rasterizeWith knows a failed encoding by
  // its empty result.
  if (cairo_surface_write_to_png_stream(surface, appendBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

Raster LabController::rasterizeWith(const std::vector<tutor::DrawCmd>& frame, const FramePainter& paint,
                                    const PngEncoder& encode) {
  SurfaceRef surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kRasterWidth, kRasterHeight)};
  if (auto st = cairo_surface_status(surface.s); st != CAIRO_STATUS_SUCCESS) return {std::nullopt, cairo_status_to_string(st)};
  ContextRef ctx{cairo_create(surface.s)};
  // kBoardPaper is packed as alpha, red, green, blue from the top byte down: 0xF1 gives red 241 /
  // 255, about 0.945. The paper is filled before the frame is painted over it.
  cairo_set_source_rgba(ctx.cr, ((kBoardPaper >> 16) & 0xFF) / 255.0, ((kBoardPaper >> 8) & 0xFF) / 255.0,
                        (kBoardPaper & 0xFF) / 255.0, ((kBoardPaper >> 24) & 0xFF) / 255.0);
  cairo_rectangle(ctx.cr, 0, 0, kRasterWidth, kRasterHeight);
  cairo_fill(ctx.cr);
  try {
    paint(ctx.cr, frame, kRasterWidth, kRasterHeight);
  } catch (const std::exception& e) {
    return {std::nullopt, std::string(e.what())};
  } catch (...) {
    return {std::nullopt, std::string("painting failed")};
  }
  // Cairo reports errors through the context's status and does not throw, so a painter can return
  // normally and still have failed.
  if (auto st = cairo_status(ctx.cr); st != CAIRO_STATUS_SUCCESS) return {std::nullopt, cairo_status_to_string(st)};
  // Finishes pending drawing, so that an encoder reading the pixels directly sees all of it.
  cairo_surface_flush(surface.s);
  std::vector<uint8_t> png;
  try {
    png = encode(surface.s);
  } catch (const std::exception& e) {
    return {std::nullopt, std::string(e.what())};
  }
  // No image is a failure, never a clean run.
  if (png.empty()) return {std::nullopt, std::string("PNG encoder produced no data")};
  return {std::move(png), std::nullopt};
}

// Uses the built-in painter and encoder, not the replaceable members that runAndExport uses.
async::Task<Raster> LabController::rasterize(std::vector<tutor::DrawCmd> frame) {
  co_return rasterizeWith(frame, paintBoard, encodePng);
}

// Invalid UTF-8 is replaced, where the default handler would throw and lose the report.
std::string LabController::pretty(const ordered_json& object) {
  return object.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

async::Task<LabRunResult> LabController::runAndExport(LessonRecording recording, std::string outputDir) {
  // The id becomes part of the file names below, so it is checked before the gate, the engine or
  // the disk is touched.
  if (!isRecordingId(recording.id)) throw RecordingFormatError("not a recording id: refusing to export");
  co_await gate_->enter();
  Turn turn([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) gate_->leave();
  });
  double d = co_await loadUnlocked(recording);
  auto frame = finalFrame();
  static const WhiteboardValidator validator;
  LabRunResult result;
  result.report = validator.validate(frame);
  // A failed painting does not throw here; it ends up in paintThrew and paintError, and the report
  // is still written.
  Raster raster = rasterizeWith(frame, painter, encoder);
  std::optional<std::string> reportPath;
  if (!outputDir.empty()) {
    if (raster.png) {
      std::string png = outputDir + "/" + recording.id + ".png";
      app::writeFileAtomically(png, std::string_view(reinterpret_cast<const char*>(raster.png->data()), raster.png->size()),
                               0644);
      // Set only once the write has succeeded. A write that throws ends the run before the report
      // is written.
      result.pngPath = png;
    } else {
      std::error_code ignored;  // an image of an earlier run would pass for this one
      std::filesystem::remove(outputDir + "/" + recording.id + ".png", ignored);
    }
    reportPath = outputDir + "/" + recording.id + ".json";
  }
  result.recordingId = recording.id;
  result.topic = recording.topic;
  result.durationSec = d;
  result.cmdCount = static_cast<int>(frame.size());
  result.paintThrew = raster.failure.has_value();
  result.paintError = raster.failure;
  result.loadErrors = loadErrors_;
  // Comes last because toJson needs every field filled in above.
  if (reportPath) app::writeFileAtomically(*reportPath, pretty(result.toJson()), 0644);
  co_return result;
}

}  // namespace plumo::lab
