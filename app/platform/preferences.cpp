/*
 * Keeps the settings as one JSON object in memory and replaces the whole file when they change.
 * The parsed values and a ready-made text line for each stand side by side under the same full
 * key, prefix included, so a save joins lines instead of formatting everything again. Every change
 * therefore has to touch both. The prefix and path are fixed when the single instance is first
 * asked for, so they must be set before that. Saving goes through writeFileAtomically, which
 * builds a temporary file and renames it over the target.
 */
#include "app/platform/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "app/platform/data_dir.h"

namespace plumo::app {
namespace {

// Function-local statics are built on first use, so these slots work even during another file's
// static initialisation.
std::string& prefixSlot() {
  static std::string prefix;
  return prefix;
}

std::string& pathSlot() {
  static std::string path;
  return path;
}

std::unique_ptr<Preferences>& instanceSlot() {
  static std::unique_ptr<Preferences> instance;
  return instance;
}

// One member of the file's top-level object, laid out as dump(2) lays it out there.
std::string memberLine(const std::string& key, const nlohmann::json& value) {
  // The value is formatted as if it stood alone, then each later line is indented two more: key a
  // with {"b":1} puts "b" four spaces in and the closing brace two.
  std::string text = value.dump(2);
  std::string line = "  " + nlohmann::json(key).dump() + ": ";
  line.reserve(line.size() + text.size());
  for (char c : text) {
    line += c;
    if (c == '\n') line += "  ";  // raw newlines only come from the layout; strings escape theirs
  }
  return line;
}

// Does not return, so the callers need no exit of their own after it.
void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  namespace fs = std::filesystem;
  fs::path target(path);
  // The temporary file goes in the target's own directory because a rename cannot cross file
  // systems. A bare file name means the current directory.
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(dir);
  std::string tmp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // mkstemp writes the chosen name into the string, which then serves for the rename or the
  // clean-up.
  int fd = mkstemp(tmp.data());
  if (fd < 0) fail("cannot create a temporary file beside", path);
  size_t done = 0;
  // write() may take only part of the data, so the loop goes on from what was accepted. An
  // interrupted call is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      fail("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp already creates the file as 0600. Another mode is set before the rename, so the target
  // does not appear with the wrong one.
  if (mode != 0600 && ::fchmod(fd, mode) != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    fail("cannot set the mode of", path);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    fail("cannot flush", path);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    fail("cannot replace", path);
  }
  // Flushing the directory makes the rename itself durable. Failure is ignored here because the
  // file has already been replaced.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void Preferences::setPrefix(const std::string& prefix) {
  // The constructor copies the prefix, so a later change would have no effect; it is refused
  // instead.
  if (instanceSlot()) throw std::logic_error("setPrefix cannot be called after getInstance");
  prefixSlot() = prefix;
}

void Preferences::setFilePath(const std::string& path) {
  if (instanceSlot()) throw std::logic_error("setFilePath cannot be called after getInstance");
  pathSlot() = path;
}

Preferences& Preferences::instance() {
  auto& slot = instanceSlot();
  // An empty path slot means the default from preferencesPath().
  if (!slot) slot.reset(new Preferences(pathSlot().empty() ? preferencesPath() : pathSlot(), prefixSlot()));
  return *slot;
}

// Destroys the instance, so references obtained from instance() are no longer valid. The setters
// work again afterwards.
void Preferences::resetForTests() {
  instanceSlot().reset();
  prefixSlot().clear();
  pathSlot().clear();
}

Preferences::Preferences(std::string path, std::string prefix) : path_(std::move(path)), prefix_(std::move(prefix)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  // A damaged file is kept aside rather than overwritten silently on the next save.
  auto parsed = nlohmann::json::parse(ss.str(), nullptr, false);
  // Parsing without exceptions yields a discarded value for bad text, which is not an object. An
  // empty file or a top-level array therefore also counts as damaged.
  if (parsed.is_object()) {
    values_ = std::move(parsed);
    // Lines are made for all keys, also those outside the prefix, so that a save keeps them.
    for (auto it = values_.begin(); it != values_.end(); ++it) lines_[it.key()] = memberLine(it.key(), it.value());
  } else {
    std::error_code ec;
    std::filesystem::rename(path_, path_ + ".damaged", ec);
  }
}

// The pointer leads into values_ and holds only until the next change; the getters copy from it at
// once.
const nlohmann::json* Preferences::find(const std::string& key) const {
  auto it = values_.find(prefix_ + key);
  return it == values_.end() ? nullptr : &*it;
}

std::optional<int64_t> Preferences::getInt(const std::string& key) const {
  auto* v = find(key);
  // A stored 3.0 is not an integer and gives none here, while getDouble accepts a stored 3.
  if (v && v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<double> Preferences::getDouble(const std::string& key) const {
  auto* v = find(key);
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto* v = find(key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto* v = find(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::vector<std::string>> Preferences::getStringList(const std::string& key) const {
  auto* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *v) {
    // One element of another type rejects the whole list instead of shortening it.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

void Preferences::put(const std::string& key, nlohmann::json value) {
  const std::string full = prefix_ + key;
  // Formatting can throw, for instance on text that is not valid UTF-8, so it happens before
  // anything is changed.
  std::string line = memberLine(full, value);
  std::optional<nlohmann::json> oldValue;
  std::optional<std::string> oldLine;
  if (auto it = values_.find(full); it != values_.end()) {
    // The old value and line are moved out and kept until the save has succeeded.
    oldValue = std::move(*it);
    oldLine = std::move(lines_[full]);
  }
  values_[full] = std::move(value);
  lines_[full] = std::move(line);
  try {
    save();
  } catch (...) {
    // memory and file stay in step
    if (oldValue) {
      values_[full] = std::move(*oldValue);
      lines_[full] = std::move(*oldLine);
    } else {
      values_.erase(full);
      lines_.erase(full);
    }
    throw;
  }
}

void Preferences::setInt(const std::string& key, int64_t v) { put(key, v); }
void Preferences::setDouble(const std::string& key, double v) { put(key, v); }
void Preferences::setBool(const std::string& key, bool v) { put(key, v); }
void Preferences::setString(const std::string& key, const std::string& v) { put(key, v); }
void Preferences::setStringList(const std::string& key, const std::vector<std::string>& v) { put(key, v); }

void Preferences::remove(const std::string& key) {
  lines_.erase(prefix_ + key);
  // Removing an absent key does not rewrite the file.
  if (values_.erase(prefix_ + key) > 0) save();
}

// Removes all the keys with a single write. A key listed twice counts once, since its second erase
// finds nothing.
void Preferences::remove(const std::vector<std::string>& keys) {
  size_t removed = 0;
  for (const auto& key : keys) {
    lines_.erase(prefix_ + key);
    removed += values_.erase(prefix_ + key);
  }
  if (removed > 0) save();
}

void Preferences::clear() {
  bool changed = false;
  for (auto it = values_.begin(); it != values_.end();) {
    // True only when the key starts with the prefix; an empty prefix matches every key.
    if (it.key().rfind(prefix_, 0) == 0) {
      lines_.erase(it.key());
      // erase() returns the next element, so this branch must not advance the iterator again.
      it = values_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) save();
}

std::vector<std::string> Preferences::keys() const {
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it)
    if (it.key().rfind(prefix_, 0) == 0) out.push_back(it.key().substr(prefix_.size()));
  return out;  // nlohmann::json objects iterate in sorted key order
}

void Preferences::save() const {
  if (lines_.empty()) {
    writeFileAtomically(path_, "{}");
    return;
  }
  // Four bytes for the braces and their newlines, plus two per line for its separator. Lines of 10
  // and 12 bytes reserve 30, and the text takes 28.
  size_t size = 4;
  for (const auto& [key, line] : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  text += "{\n";
  for (const auto& [key, line] : lines_) {
    // More than the two opening bytes means a member has been written, so a comma is due before
    // the next.
    if (text.size() > 2) text += ",\n";
    text += line;
  }
  text += "\n}";
  writeFileAtomically(path_, text);
}

}  // namespace plumo::app
