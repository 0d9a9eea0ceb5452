// The native side of the scripts' foreign classes Drawing and FileIO: a DrawingHost collects
// what a script draws in one frame, and oscalForeignBinder resolves the foreign methods onto it.
// No foreign method raises a script error: arguments of the wrong class read as 0, "" or false.
#pragma once

#include <array>
#include <deque>
#include <string_view>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "script_vm/drawing/draw_command.h"
#include "script_vm/vm.h"

namespace plumo::script {

// One value of a stroke shaping: a glyph key (text) or a number.
using ShapingValue = std::variant<std::string, double>;

struct DrawingHost {
  // The lists scripts append to without reading them back stop growing here, so a script that
  // records a page on every frame cannot grow memory for as long as the board plays.
  static constexpr size_t kMaxRecorded = 4096;

  std::vector<DrawCommand> commands;
  std::optional<double> sceneDuration;
  std::vector<double> pageStarts;
  std::vector<std::array<double, 6>> zoomKeyframes;
  bool abstractMode = false;
  // (text, family, size, weight, italic, max width) → width, height.
  std::function<std::array<double, 2>(const std::string&, const std::string&, double, int, bool, double)>
      textMeasurer;
  std::function<std::vector<ShapingValue>(const std::string&)> strokeShaper;

  void clearFrame() { commands.clear(); }
};

// The binder for a VM drawing into `host`; the host must outlive the VM.
ForeignBinder oscalForeignBinder(DrawingHost& host);

// Readers of a script Map under a String key: the value there when it has the asked class,
// otherwise the fallback (the experiment engine reads its maps the same way).
const Value* mapValue(const ObjMap* map, std::string_view key);
double mapNum(const ObjMap* map, std::string_view key, double fallback);
std::string mapStr(const ObjMap* map, std::string_view key, const std::string& fallback);
bool mapBool(const ObjMap* map, std::string_view key);

// Error lines of a script host: the newest kMax only, so a script failing on every frame cannot
// grow memory.
class ErrorLines {
 public:
  static constexpr size_t kMax = 256;
  void add(std::string line) {
    lines_.push_back(std::move(line));
    while (lines_.size() > kMax) lines_.pop_front();
  }
  void clear() { lines_.clear(); }
  std::string joined() const {
    std::string out;
    for (const auto& l : lines_) out += (out.empty() ? "" : "\n") + l;
    return out;
  }
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  std::deque<std::string> lines_;
};

}  // namespace plumo::script
