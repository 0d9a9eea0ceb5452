/*
 * Validates a proposed library folder and carries the notebook files over to it. Folder checks
 * compare paths first as text and then in canonical form. The move runs in a fixed order: write
 * pending logs into their notebooks, plan free names, copy and verify each file, flush the
 * destination directory, and only then delete the sources. An error before the deletions ends the
 * move with the sources still in place, so that order must be kept.
 */
#include "app/library/library_location.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/bridge/engine_calls.h"
#include "app/platform/preferences.h"

namespace plumo::app {

namespace fs = std::filesystem;

namespace {

// Blank input gives an empty string, which checkLocation reports as empty. " /data/lib// " becomes
// "/data/lib", while a lone "/" is kept.
std::string normalised(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The canonical form of an existing prefix plus the rest, or none when it cannot be worked out.
std::optional<std::string> canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return std::nullopt;
  return normalised(p.string());
}

// p is the proposed folder and c the current one. The added slash keeps "/library" from counting
// as inside "/lib", while "/lib/a" does. A current folder of "/" needs its own test, because c +
// "/" would be "//" and match no ordinary path.
std::optional<LocationProblem> compare(const std::string& p, const std::string& c) {
  if (p == c) return LocationProblem::unchanged;
  if (c == "/" ? p.size() > 1 && p.front() == '/' : p.rfind(c + "/", 0) == 0) return LocationProblem::insideSource;
  return std::nullopt;
}

[[noreturn]] void failErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Sole owner of a descriptor. Copying is disabled because two owners would close the same number
// twice, and after release() the stored -1 makes the destructor do nothing.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Flushing a file does not by itself persist its name in the directory. move() calls this before
// deleting, so the new entries are on disk before the old ones go.
void fsyncDir(const fs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) failErrno("cannot open " + dir.string());
  if (::fsync(d.get()) != 0) failErrno("cannot flush " + dir.string());
}

// Creates target (never replacing anything) with source's bytes, flushed to disk.
void copyExclusively(const fs::path& source, const fs::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) failErrno("cannot open " + source.string());
  // O_EXCL makes the open fail if the name exists, even as a link, so a file that appeared after
  // the plan was made is not overwritten.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) failErrno("cannot create " + target.string());
  std::array<char, 1 << 16> buf{};
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failErrno("cannot read " + source.string());
    }
    if (n == 0) break;
    // write() may accept fewer bytes than asked, so the loop goes on from done until the whole
    // chunk is out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failErrno("cannot write " + target.string());
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) failErrno("cannot flush " + target.string());
  // Some file systems report a write error only at close, so its result counts. release() hands
  // the descriptor over first, so the destructor does not close it again.
  if (::close(out.release()) != 0) failErrno("cannot close " + target.string());
}

// Reads the file in 64 KiB chunks, so memory use does not grow with the notebook's size.
std::vector<unsigned char> digestOf(const fs::path& file) {
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) failErrno("cannot open " + file.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("no SHA-256");
  std::array<char, 1 << 16> buf{};
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failErrno("cannot read " + file.string());
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  // The buffer starts at the largest digest size OpenSSL supports and is cut to the length
  // actually written, 32 bytes for SHA-256.
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  out.resize(len);
  return out;
}

// Returns a description of the mismatch, or none when the files agree. Lengths are compared first
// because that avoids reading both files; errors while reading them are thrown and caught in
// move().
std::optional<std::string> verifyCopy(const fs::path& source, const fs::path& copy) {
  const auto copyLen = fs::file_size(copy);
  const auto sourceLen = fs::file_size(source);
  if (copyLen != sourceLen)
    return "copy is " + std::to_string(copyLen) + " bytes, original is " + std::to_string(sourceLen) + " bytes";
  if (digestOf(copy) != digestOf(source)) return std::string("copy does not match the original");
  return std::nullopt;
}

// A size that cannot be read, as with a missing file, counts as no data, so the caller needs no
// separate existence test.
bool holdsData(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return !ec && size > 0;
}

}  // namespace

std::optional<std::string> readChosenLibraryDir(const Preferences& prefs) {
  auto v = prefs.getString(kChosenLibraryDirKey);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> readChosenLibraryDir() { return readChosenLibraryDir(Preferences::instance()); }

void writeChosenLibraryDir(Preferences& prefs, const std::optional<std::string>& folder) {
  if (folder && !folder->empty()) {
    prefs.setString(kChosenLibraryDirKey, *folder);
  } else {
    prefs.remove(kChosenLibraryDirKey);
  }
}

std::optional<LocationProblem> checkLocation(const std::string& proposed, const std::string& current) {
  const std::string p = normalised(proposed);
  const std::string c = normalised(current);
  if (p.empty()) return LocationProblem::empty;
  // Only a textual match is final here. "/lib/../other" looks as if it lies inside "/lib", yet its
  // canonical form "/other" does not, so the canonical verdict overrides the text whenever both
  // paths resolve; otherwise the textual verdict stands.
  const auto asWritten = compare(p, c);
  if (asWritten == LocationProblem::unchanged) return asWritten;
  // Links, "." and ".." can make different texts one folder, or hide that one is inside the other.
  auto cp = canonical(p);
  auto cc = canonical(c);
  if (cp && cc) return compare(*cp, *cc);
  return asWritten;
}

// Compares whole path segments, ignoring case and surrounding blanks: "/home/Dropbox/notes"
// matches, "/home/dropbox-old" does not. The first matching segment from the left decides.
std::optional<std::string> syncedFolderIn(const std::string& path) {
  static const std::pair<const char*, const char*> kServices[] = {
      {"dropbox", "Dropbox"},           {"onedrive", "OneDrive"},         {"google drive", "Google Drive"},
      {"googledrive", "Google Drive"},  {"gdrive", "Google Drive"},       {"icloud drive", "iCloud Drive"},
      {"mobile documents", "iCloud Drive"}, {"nextcloud", "Nextcloud"},   {"owncloud", "ownCloud"},
      {"syncthing", "Syncthing"},       {"pcloud", "pCloud"},             {"mega", "MEGA"},
      {"yandex.disk", "Yandex.Disk"},   {"box sync", "Box"}};
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  size_t start = 0;
  // The last segment ends at the string's end, which sets start to size + 1 and stops the loop. An
  // empty path gives one empty segment and no match.
  while (start <= lower.size()) {
    size_t end = lower.find_first_of("/\\", start);
    if (end == std::string::npos) end = lower.size();
    std::string segment = lower.substr(start, end - start);
    const auto a = segment.find_first_not_of(' ');
    segment = a == std::string::npos ? "" : segment.substr(a, segment.find_last_not_of(' ') - a + 1);
    for (const auto& [folder, service] : kServices)
      if (segment == folder) return std::string(service);
    start = end + 1;
  }
  return std::nullopt;
}

std::string PlannedCopy::text() const {
  return renamed() ? "PlannedCopy(" + sourceName + " → " + targetName + ")" : "PlannedCopy(" + sourceName + ")";
}

// Keeps the order of the sources. With "a-2.plumo" and "a.plumo" to copy and "a.plumo" already
// there, the first keeps its name and the second becomes "a-3.plumo", since "a-2.plumo" has just
// been taken.
std::vector<PlannedCopy> planCopies(const std::vector<std::string>& sources, const std::vector<std::string>& existing) {
  std::set<std::string> taken(existing.begin(), existing.end());
  std::vector<PlannedCopy> plan;
  for (const auto& s : sources) {
    std::string target = s;
    if (taken.count(s) > 0) {
      const auto dot = s.rfind('.');
      // A leading dot is not treated as the start of an extension, so such a name gets its number
      // at the end.
      const bool split = dot != std::string::npos && dot != 0;
      const std::string stem = split ? s.substr(0, dot) : s;
      const std::string ext = split ? s.substr(dot) : "";
      target.clear();
      for (int n = 2; n <= 9999; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (taken.count(candidate) == 0) {
          target = std::move(candidate);
          break;
        }
      }
      if (target.empty()) throw std::runtime_error("no free name for " + s + " after 10000 tries");
    }
    // Recording each chosen name is what keeps two sources from getting the same target.
    taken.insert(target);
    plan.push_back({s, target});
  }
  return plan;
}

std::vector<std::string> LibraryMigration::notebooksIn(const std::string& folder) {
  const fs::path dir = fs::path(folder) / "notebooks";
  if (!fs::exists(fs::symlink_status(dir))) return {};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // is_regular_file() follows links, so a link to a file would pass without the second test.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string name = entry.path().filename().string();
    // The length test rejects a file named just ".plumo". Companions such as "a.plumo-wal" fail
    // the suffix test and are not listed as notebooks.
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".plumo") == 0) names.push_back(name);
  }
  // Directory iteration has no defined order; sorting makes the numbering in planCopies
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

async::Task<void> LibraryMigration::engineCheckpoint(std::string path) {
  co_await storageOpen(path);
  // A checkpoint failure is held back until storageClose() has run, so the engine does not keep
  // the notebook open while the error travels to the caller.
  std::exception_ptr failure;
  try {
    co_await storageCheckpoint();
  } catch (...) {
    failure = std::current_exception();
  }
  storageClose();
  if (failure) std::rethrow_exception(failure);
}

async::Task<MigrationResult> LibraryMigration::move(std::string from, std::string to, MigrationProgress onProgress,
                                                    CheckpointNotebook checkpoint) {
  const auto sources = notebooksIn(from);
  if (sources.empty()) co_return MigrationResult{};
  const fs::path src = fs::path(from) / "notebooks";
  const fs::path dst = fs::path(to) / "notebooks";
  {
    std::error_code ec;
    // The destination must exist before fs::equivalent can compare it with the source.
    fs::create_directories(dst, ec);
    if (ec) co_return MigrationResult{{}, "Could not create " + dst.string() + ": " + ec.message(), false};
    // Copying a folder onto itself would delete every notebook afterwards.
    if (fs::equivalent(src, dst, ec) || ec) {
      co_return MigrationResult{
          {}, ec ? "Could not compare " + src.string() + " with " + dst.string() + ": " + ec.message()
                 : std::string("The new folder is the current one"),
          false};
    }
  }
  // A notebook left with its log still holding pages keeps them only if the log is written into
  // the file before the file is copied without its companions.
  for (const auto& name : sources) {
    if (!holdsData(src / (name + "-wal"))) continue;
    std::string problem;
    try {
      co_await checkpoint((src / name).string());
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) co_return MigrationResult{{}, "Could not checkpoint " + name + ": " + problem, false};
  }
  // Planned after the checkpoints and against the notebooks already in the destination. A link or
  // directory with a wanted name is not in that list; the exclusive create then fails and ends the
  // move.
  const auto plan = planCopies(sources, notebooksIn(to));
  MigrationResult result;
  for (const auto& entry : plan) {
    std::optional<std::string> problem;
    try {
      copyExclusively(src / entry.sourceName, dst / entry.targetName);
      problem = verifyCopy(src / entry.sourceName, dst / entry.targetName);
    } catch (const std::exception& e) {
      result.error = "Copying " + entry.sourceName + " failed: " + e.what();
      result.copiesLeft = !result.copied.empty();
      co_return result;
    }
    if (problem) {
      result.error = entry.sourceName + ": " + *problem;
      // The rejected copy stays in the destination although it is not listed in copied, hence the
      // flag.
      result.copiesLeft = true;
      co_return result;
    }
    // An entry is added only once verified, so this list is exactly what the deletion loop may
    // remove from the source.
    result.copied.push_back(entry);
    if (onProgress) onProgress(result.copied.size(), plan.size());
  }
  try {
    fsyncDir(dst);
  } catch (const std::exception& e) {
    result.error = std::string("Could not flush the new folder: ") + e.what();
    result.copiesLeft = true;
    co_return result;
  }
  for (const auto& entry : result.copied) {
    std::error_code ec;
    // remove() returns false without an error when the file is already gone, and the companions
    // are then still cleaned up. On a real error they are kept, because a notebook left behind
    // must keep its log.
    if (!fs::remove(src / entry.sourceName, ec) && ec) continue;
    for (const char* suffix : {"-wal", "-shm"}) {
      if (!fs::remove(src / (entry.sourceName + suffix), ec) && ec) break;
    }
  }
  co_return result;
}

}  // namespace plumo::app
