/*
 * Turns log calls into records and passes them to a replaceable sink. The d, i, w and e calls all
 * go through emit, which drops low levels, stamps the time, redacts the fields and attaches the
 * shared context. Context, sink and clock are process-wide slots that the setters replace. A
 * record can be rendered as a console line in local time or as JSON in UTC.
 */
#include "app/log/log.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace plumo::app {
namespace {

// A static inside a function is built on first use, so logging already works while other globals
// are being initialised.
nlohmann::ordered_json& contextSlot() {
  static nlohmann::ordered_json ctx = nlohmann::ordered_json::object();
  return ctx;
}

void consoleSink(const LogRecord& r) { printLine(r.toLine()); }

Log::Sink& sinkSlot() {
  static Log::Sink sink = consoleSink;
  return sink;
}

Log::Clock& clockSlot() {
  static Log::Clock clock = [] { return std::chrono::system_clock::now(); };
  return clock;
}

// Field names that carry credentials; their values never reach a sink.
bool secretName(std::string name) {
  // The cast matters because tolower() is undefined for negative char values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"token", "secret", "password", "passphrase", "apikey", "api_key", "authorization", "psk"})
    if (name.find(word) != std::string::npos) return true;
  // Beyond the word list, "key" counts only alone or after a non-letter: "file_key" is redacted,
  // "monkey" is not. The length test protects the index size - 4.
  return name == "key" || (name.size() > 3 && name.compare(name.size() - 3, 3, "key") == 0 &&
                           !std::isalpha(static_cast<unsigned char>(name[name.size() - 4])));
}

// Walks nested objects and arrays in place. A value under a secret name is replaced whole, even if
// it is an object; null stays, which shows that nothing was set.
void redactSecrets(nlohmann::ordered_json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (secretName(it.key()) && !it.value().is_null())
        it.value() = "<redacted>";
      else
        redactSecrets(it.value());
    }
  } else if (j.is_array()) {
    for (auto& v : j) redactSecrets(v);
  }
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

const char* levelCode(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "TRC";
    case LogLevel::debug: return "DBG";
    case LogLevel::info: return "INF";
    case LogLevel::warn: return "WRN";
    case LogLevel::error: return "ERR";
  }
  // Reached only by a value outside the enumerators, which then reads as info, as it does in
  // levelName.
  return "INF";
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
  }
  return "info";
}

std::string LogRecord::toLine() const {
  using namespace std::chrono;
  std::time_t t = system_clock::to_time_t(ts);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = duration_cast<milliseconds>(ts.time_since_epoch()).count() % 1000;
  // The remainder takes the sign of the dividend, so a time before 1970 can give -1, which becomes
  // 999 and still fits three digits.
  if (ms < 0) ms += 1000;
  char msText[8];
  std::snprintf(msText, sizeof msText, "%03d", static_cast<int>(ms));
  std::string line = two(local.tm_hour) + ":" + two(local.tm_min) + ":" + two(local.tm_sec) + "." + msText;
  line += std::string(" ") + levelCode(level) + " [" + tag + "] " + msg;
  if (fields && !fields->empty()) line += " " + fields->dump();
  if (err) line += " err=" + *err;
  return line;
}

nlohmann::ordered_json LogRecord::toJson() const {
  using namespace std::chrono;
  // The context goes in first, so a record's own "ts", "lvl", "tag" or "msg" replaces a context
  // entry of the same name.
  nlohmann::ordered_json j = context ? *context : nlohmann::ordered_json::object();
  std::time_t t = system_clock::to_time_t(ts);
  std::tm utc{};
  gmtime_r(&t, &utc);
  auto us = duration_cast<microseconds>(ts.time_since_epoch()).count() % 1000000;
  if (us < 0) us += 1000000;
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  char frac[16];
  // Whole milliseconds print three digits and finer times six: 123000 gives ".123", 123456 gives
  // ".123456".
  if (us % 1000 == 0)
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(us / 1000));
  else
    std::snprintf(frac, sizeof frac, ".%06d", static_cast<int>(us));
  j["ts"] = std::string(buf) + frac + "Z";
  j["lvl"] = levelName(level);
  j["tag"] = tag;
  j["msg"] = msg;
  if (fields && !fields->empty()) j["fields"] = *fields;
  if (err) j["err"] = *err;
  return j;
}

void Log::d(const std::string& tag, const std::string& msg) { emit(LogLevel::debug, tag, msg, {}, {}); }

void Log::i(const std::string& tag, const std::string& msg, std::optional<nlohmann::ordered_json> fields) {
  emit(LogLevel::info, tag, msg, std::move(fields), {});
}

void Log::w(const std::string& tag, const std::string& msg, std::optional<std::string> error) {
  emit(LogLevel::warn, tag, msg, {}, std::move(error));
}

void Log::e(const std::string& tag, const std::string& msg, std::optional<nlohmann::ordered_json> fields,
            std::optional<std::string> error) {
  emit(LogLevel::error, tag, msg, std::move(fields), std::move(error));
}

void Log::emit(LogLevel level, const std::string& tag, const std::string& msg,
               std::optional<nlohmann::ordered_json> fields, std::optional<std::string> error) {
  // Debug and trace stop here before the clock or sink is touched. The comparison relies on the
  // order of LogLevel's values.
  if (level < LogLevel::info) return;
  try {
    LogRecord r;
    r.ts = clockSlot()();
    r.level = level;
    r.tag = tag;
    r.msg = msg;
    r.fields = std::move(fields);
    // Must come before the sink call, since the sink receives the record as it stands.
    if (r.fields) redactSecrets(*r.fields);
    r.err = std::move(error);
    if (!contextSlot().empty()) r.context = contextSlot();
    sinkSlot()(r);
  } catch (...) {
    // Logging never fails the caller.
  }
}

void Log::setContext(nlohmann::ordered_json context) { contextSlot() = std::move(context); }
// Returns a reference to the shared slot, so a later setContext() changes what the caller sees.
const nlohmann::ordered_json& Log::context() { return contextSlot(); }
// A sink stays until it is replaced. Calling an empty one throws inside emit, which swallows it,
// so records are then dropped.
void Log::setSink(Sink sink) { sinkSlot() = std::move(sink); }
void Log::resetSink() { sinkSlot() = consoleSink; }
void Log::setClock(Clock clock) { clockSlot() = std::move(clock); }

// Writes by length, so an embedded zero byte does not cut the line short. The flush makes each
// line appear at once, even when stdout is buffered.
void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace plumo::app
