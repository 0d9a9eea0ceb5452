// The lab controller: replays one lesson recording at a time in a whiteboard engine of its own,
// gives the board's frame at any instant, and runs a recording end to end (final frame,
// validation, a 1536 × 1152 PNG and a JSON run report, both written atomically). Operations run
// one at a time: a second one waits for the first to end.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/task.h"
#include "lab/records/lesson_recording.h"
#include "lab/whiteboard_validator.h"
#include "script_vm/hosts/wbc_engine.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::app {
class SerialGate;
}

namespace plumo::lab {

inline constexpr const char* kNoChunksError =
    "recording has no bytecode chunks (captured before the migration) \xE2\x80\x94 re-capture to replay";
inline constexpr int kRasterWidth = 1536;
inline constexpr int kRasterHeight = 1152;
inline constexpr uint32_t kBoardPaper = 0xFFF1EBDD;

struct LabRunResult {
  std::string recordingId;
  std::string topic;
  double durationSec = 0;
  int cmdCount = 0;
  ValidationReport report;
  bool paintThrew = false;
  std::optional<std::string> paintError;
  std::vector<std::string> loadErrors;
  std::optional<std::string> pngPath;

  ordered_json toJson() const;
};

// The PNG bytes, or none with the failure's text.
struct Raster {
  std::optional<std::vector<uint8_t>> png;
  std::optional<std::string> failure;
};

// Paints a frame on a Cairo context of the given size; throws on failure.
using FramePainter = std::function<void(cairo_t*, const std::vector<tutor::DrawCmd>&, int width, int height)>;
// A surface as PNG bytes (empty: the encoder gave nothing).
using PngEncoder = std::function<std::vector<uint8_t>(cairo_surface_t*)>;

class LabController {
 public:
  LabController();
  ~LabController();
  LabController(const LabController&) = delete;
  LabController& operator=(const LabController&) = delete;

  // The board's length in seconds. A failure to load the base bundles reaches the caller.
  async::Task<double> loadRecording(LessonRecording recording);
  std::vector<tutor::DrawCmd> frameAtMs(double ms);
  // One second past the end of the board (10 s when it has no length).
  double finalFrameMs() const;
  std::vector<tutor::DrawCmd> finalFrame();
  // Refuses a recording whose id cannot name a file before touching anything; an empty output
  // directory writes nothing. A failed write reaches the caller.
  async::Task<LabRunResult> runAndExport(LessonRecording recording, std::string outputDir);
  void unload();

  static async::Task<Raster> rasterize(std::vector<tutor::DrawCmd> frame);
  static Raster rasterizeWith(const std::vector<tutor::DrawCmd>& frame, const FramePainter& paint,
                              const PngEncoder& encode);
  static std::string pretty(const ordered_json& object);
  static void paintBoard(cairo_t* cr, const std::vector<tutor::DrawCmd>& frame, int width, int height);
  static std::vector<uint8_t> encodePng(cairo_surface_t* surface);

  double duration() const { return duration_; }
  bool loaded() const { return loaded_; }
  const std::vector<std::string>& loadErrors() const { return loadErrors_; }
  // Tests swap these to make painting or encoding fail.
  FramePainter painter = paintBoard;
  PngEncoder encoder = encodePng;

 private:
  async::Task<double> loadUnlocked(const LessonRecording& recording);

  std::unique_ptr<script::WbcEngine> engine_;
  double duration_ = 0;
  bool loaded_ = false;
  std::vector<std::string> loadErrors_;
  std::unique_ptr<app::SerialGate> gate_;  // one operation at a time
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace plumo::lab
