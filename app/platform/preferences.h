// The preferences store: typed values in one JSON file, rewritten atomically on every change.
// Keys carry the prefix set before the first use ("plumo_test." under a test data directory).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::app {

class Preferences {
 public:
  // Must run before instance(); fails with "setPrefix cannot be called after getInstance" afterwards.
  static void setPrefix(const std::string& prefix);
  // Where the file lives; set before instance() (defaults to preferencesPath()).
  static void setFilePath(const std::string& path);
  static Preferences& instance();
  // Drops the process-wide instance so a test can start again with a new prefix or file.
  static void resetForTests();

  std::optional<int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const;

  void setInt(const std::string& key, int64_t v);
  void setDouble(const std::string& key, double v);
  void setBool(const std::string& key, bool v);
  void setString(const std::string& key, const std::string& v);
  void setStringList(const std::string& key, const std::vector<std::string>& v);
  void remove(const std::string& key);
  // Removes several keys with one rewrite of the file.
  void remove(const std::vector<std::string>& keys);
  // Removes every key under the prefix; keys of other prefixes stay.
  void clear();
  // The keys under the prefix, without it, sorted.
  std::vector<std::string> keys() const;

  const std::string& filePath() const { return path_; }

 private:
  Preferences(std::string path, std::string prefix);
  const nlohmann::json* find(const std::string& key) const;
  void put(const std::string& key, nlohmann::json value);
  void save() const;

  std::string path_;
  std::string prefix_;
  nlohmann::json values_ = nlohmann::json::object();
  // Each key's line of the file as last written, so a change re-encodes only its own value.
  std::map<std::string, std::string> lines_;
};

// Writes bytes to path through a temporary file in the same directory: write, fsync, rename,
// fsync the directory. The file gets `mode` (private unless asked). Throws std::runtime_error
// naming the path on failure.
void writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace plumo::app
