// The app's structured logger: levels, records with fields and an error, one console line each.
// Records below info are dropped; context fields (device id, platform) ride on every record but
// never appear in the console line. Called on the UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plumo::app {

enum class LogLevel { trace, debug, info, warn, error };

const char* levelCode(LogLevel level);  // "TRC" … "ERR"
const char* levelName(LogLevel level);  // "trace" … "error"

struct LogRecord {
  std::chrono::system_clock::time_point ts;
  LogLevel level = LogLevel::info;
  std::string tag;
  std::string msg;
  std::optional<nlohmann::ordered_json> fields;
  std::optional<std::string> err;
  std::optional<nlohmann::ordered_json> context;

  // "09:05:03.007 WRN [Storage] could not stamp the page err=DB not open" (local time).
  std::string toLine() const;
  nlohmann::ordered_json toJson() const;
};

class Log {
 public:
  static void d(const std::string& tag, const std::string& msg);
  static void i(const std::string& tag, const std::string& msg, std::optional<nlohmann::ordered_json> fields = {});
  static void w(const std::string& tag, const std::string& msg, std::optional<std::string> error = {});
  static void e(const std::string& tag, const std::string& msg, std::optional<nlohmann::ordered_json> fields = {},
                std::optional<std::string> error = {});
  static void emit(LogLevel level, const std::string& tag, const std::string& msg,
                   std::optional<nlohmann::ordered_json> fields, std::optional<std::string> error);

  static constexpr bool debug = false;
  static void setContext(nlohmann::ordered_json context);
  static const nlohmann::ordered_json& context();

  // The sink receives each record; the default prints toLine() to standard output.
  using Sink = std::function<void(const LogRecord&)>;
  static void setSink(Sink sink);
  static void resetSink();
  // The clock records are stamped with (tests pin it).
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static void setClock(Clock clock);
};

// Plain bracket-tagged console lines ("[recognition] …") go through the same channel.
void printLine(const std::string& line);

}  // namespace plumo::app
