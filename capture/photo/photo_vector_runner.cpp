/*
 * Runs photos through the engine's ink pipeline and returns the strokes it finds. A capture first
 * makes sure that the engine is initialised with the model file, then sends the JPEG, logs a
 * summary and samples the returned curves into pen points. The ready and initializing flags are
 * shared by all callers and are plain members without a lock, so the coroutines must run on one
 * thread.
 */
#include "capture/photo/photo_vector_runner.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "app/platform/preferences.h"

namespace plumo::capture {

namespace fs = std::filesystem;

PhotoVectorRunner& PhotoVectorRunner::instance() {
  static PhotoVectorRunner runner;
  return runner;
}

std::string PhotoVectorRunner::copyModelIfNeeded() {
  // The platform's directory even under a data-directory override: the model is the app's, not
  // the user's data.
  const fs::path dir = fs::path(app::platformSupportDir()) / "photo_vector";
  fs::create_directories(dir);
  const fs::path file = dir / kDetectorModelName;
  if (!fs::exists(file)) {
    const std::string asset = app::assetsDir() + "/models/" + kDetectorModelName;
    auto bytes = app::readFileBytes(asset);
    if (!bytes) throw std::runtime_error("missing asset " + asset);
    // The write has to be atomic because the test above looks only at existence: a partly written
    // file would be taken for the finished model on every later start.
    app::writeFileAtomically(file.string(), std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                             0644);
  }
  return file.string();
}

async::Task<void> PhotoVectorRunner::ensureInitialized() {
  if (ready_) co_return;
  if (!initializing_) {
    // Set before the first suspension, so a caller arriving while pvInit is pending waits below
    // instead of starting a second one.
    initializing_ = true;
    std::string failure;
    try {
      co_await app::pvInit(copyModelIfNeeded());
      ready_ = true;
      initError_.reset();
    } catch (const async::TaskCancelled&) {
      // Without this reset a cancelled attempt would leave later callers polling forever.
      initializing_ = false;
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    initializing_ = false;
    if (!failure.empty()) {
      // Stored for the callers waiting below, which throw the same message. The failure is not
      // final: with initializing_ cleared, the next call tries again.
      initError_ = failure;
      throw std::runtime_error(failure);
    }
    co_return;
  }
  while (initializing_) co_await async::delay(async::Millis(50));
  if (!ready_ && initError_) throw std::runtime_error(*initError_);
}

app::CommittedStroke PhotoVectorRunner::strokeFromCubics(const std::vector<bridge::PvCubicDto>& cubics) {
  std::vector<app::SP> points;
  points.reserve(cubics.size() * 12 + 1);
  for (size_t i = 0; i < cubics.size(); ++i) {
    const auto& c = cubics[i];
    // Every curve after the first skips j = 0, since its start is taken to be the end point
    // already added. Two curves thus give 13 + 12 = 25 points, matching the 12 per curve plus one
    // reserved above.
    for (int j = i == 0 ? 0 : 1; j <= 12; ++j) {
      const double t = j / 12.0, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
      points.push_back({a * c.x0 + b * c.x1 + d * c.x2 + e * c.x3, a * c.y0 + b * c.y1 + d * c.y2 + e * c.y3, 1.5});
    }
  }
  app::CommittedStroke stroke;
  stroke.points = std::move(points);
  stroke.color = 0xFF0D0D0D;
  stroke.tool = app::BrushTool::pen;
  stroke.baseRadius = 1.0;
  return stroke;
}

namespace {

std::string oneDecimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

}  // namespace

async::Task<PhotoVectorCaptureResult> PhotoVectorRunner::capture(std::vector<uint8_t> jpeg) {
  co_await ensureInitialized();
  bridge::PvCaptureDto dto = co_await app::pvCapture(jpeg);
  app::printLine("[PhotoVector] step=" + std::to_string(dto.step) + " cubic-strokes=" + std::to_string(dto.strokes.size()) +
                 " msg=" + dto.message);
  if (!dto.strokes.empty()) {
    size_t cubics = 0;
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (const auto& s : dto.strokes) {
      cubics += s.cubics.size();
      for (const auto& c : s.cubics) {
        for (double x : {c.x0, c.x1, c.x2, c.x3}) minX = std::min(minX, x), maxX = std::max(maxX, x);
        for (double y : {c.y0, c.y1, c.y2, c.y3}) minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    // With no curves the bounds would still be infinite, so zeros are logged instead.
    if (cubics == 0) minX = maxX = minY = maxY = 0;
    app::printLine("[PhotoVector]   cubics=" + std::to_string(cubics) + "  bbox: x=[" + oneDecimal(minX) + ".." +
                   oneDecimal(maxX) + "] y=[" + oneDecimal(minY) + ".." + oneDecimal(maxY) + "] (canvas=768x1024)");
  }
  PhotoVectorCaptureResult result;
  result.step = static_cast<int>(dto.step);
  result.message = dto.message;
  for (const auto& s : dto.strokes) {
    auto stroke = strokeFromCubics(s.cubics);
    // A stroke with no curves gives no points and is dropped here; a single curve already gives
    // 13.
    if (stroke.points.size() >= 2) result.strokes.push_back(std::move(stroke));
  }
  co_return result;
}

async::Task<void> PhotoVectorRunner::reset() {
  // A reset during initialisation does nothing either, as ready_ is set only once pvInit has
  // finished.
  if (!ready_) co_return;
  co_await app::pvReset();
}

}  // namespace plumo::capture
