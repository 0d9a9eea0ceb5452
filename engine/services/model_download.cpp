/*
 * Downloads one catalogue file into a ".part" file beside its target and renames it into place
 * once its checks pass. download_model_file opens the partial file and lends its descriptor and
 * optional digest to fetch through a Sink. fetch runs one curl transfer per hop and follows
 * redirects itself, while writeBody adds each chunk to the file and the digest together. The two
 * must describe the same bytes, so a redirect resets both. Status, size, digest, fsync and close
 * are checked in that order before the rename.
 */
#include "engine/services/model_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/services/fd.h"
#include "engine/services/http.h"

namespace plumo::services {
namespace {

constexpr int kMaxRedirects = 10;

// 8 MiB: at least this much new data gathers before writeBody asks the kernel to start writing it
// out.
constexpr uint64_t kWritebackChunk = 8 << 20;

// State shared by fetch and writeBody for one download. It owns nothing: download_model_file keeps
// the descriptor and digest, and curl is fetch's own handle, usable only while fetch runs.
struct Sink {
  CURL* curl;
  int fd;
  EVP_MD_CTX* sha;  // only when the catalogue pins a digest
  uint64_t written = 0;
  uint64_t flushed = 0;
  // curl reports a failed callback only as a general write error, so the real cause is kept here
  // for fetch to return.
  int writeErrno = 0;

  // Empties the file for the next reply; "" or the system's error text.
  std::string restart() {
    if (written == 0) return {};
    // Truncating does not move the file offset. After a 500-byte redirect body, without the seek,
    // the next write would land at 500 and leave a run of zeros before it.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::strerror(errno);
    if (sha != nullptr) EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    written = flushed = 0;
    return {};
  }
};

bool failedStatus(long status) { return status >= 400 && status <= 599; }

// curl's write callback. Returning a count other than n makes curl abort the transfer, which is
// how a disk error ends the download.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  long status = 0;
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
  size_t n = size * count;
  // Claiming the bytes as consumed lets the transfer finish, so the caller can report the HTTP
  // status instead of a write error.
  if (failedStatus(status)) return n;  // error bodies never reach the file
  if (!writeAll(s->fd, data, n)) {
    s->writeErrno = errno;
    return 0;
  }
  if (s->sha != nullptr) EVP_DigestUpdate(s->sha, data, n);
  s->written += n;
  // Start writeback as the body arrives, so the final fsync has little left to do.
  if (s->written - s->flushed >= kWritebackChunk) {
    ::sync_file_range(s->fd, static_cast<off64_t>(s->flushed), static_cast<off64_t>(s->written - s->flushed),
                      SYNC_FILE_RANGE_WRITE);
    // The range call only starts writeback and its result is ignored, so the fsync before the
    // rename is still what waits for the data and reports errors.
    s->flushed = s->written;
  }
  return n;
}

// Lower-case hex, high half first: 0xA7 gives index 10, "a", then index 7, "7". The catalogue
// digest is compared as text, so the case matters.
std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += k[d[i] >> 4];
    out += k[d[i] & 15];
  }
  return out;
}

// Streams the final reply of `url` (following allowed redirects) into the sink; "" or an error.
std::string fetch(const std::string& url, Sink& sink, long& status) {
  ensureCurl();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return "could not create an HTTP client";
  CURL* c = curl.get();
  sink.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  std::string current = url;
  // curl is not told to follow redirects, so each target passes downloadUrlAllowed before it is
  // contacted. Ten redirects may be followed; if the eleventh reply is one too, the call fails.
  for (int hop = 0;; ++hop) {
    if (!downloadUrlAllowed(current)) return "refusing " + current + ": downloads must use https";
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    errbuf[0] = '\0';
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      // A recorded write error comes first, because curl's own text would not name the cause, such
      // as a full disk.
      if (sink.writeErrno != 0) return std::strerror(sink.writeErrno);
      return errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    // A 3xx reply that gives no target to follow also ends the loop and counts as the final reply.
    if (status < 300 || status > 399 || next == nullptr) return {};
    if (hop == kMaxRedirects) return "too many redirects";
    // The string behind next belongs to the curl handle, so it is copied before the handle is used
    // again.
    current = next;
    // What the redirect itself carried is not the file.
    if (std::string err = sink.restart(); !err.empty()) return err;
  }
}

}  // namespace

bool downloadUrlAllowed(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return true;
  const std::string loopback = "http://127.0.0.1";
  return url.rfind(loopback, 0) == 0 && (url.size() == loopback.size() || url[loopback.size()] == ':' ||
                                         url[loopback.size()] == '/');
}

bridge::Outcome<void> download_model_file(const ModelSet& set, const std::string& directory,
                                          const std::string& file_name, const std::string& base_url) {
  const ModelFile* file = set.file(file_name);
  if (file == nullptr) return bridge::fail(file_name + " is not a model file");
  const std::string url = base_url + "/" + file_name;
  if (!downloadUrlAllowed(url)) return bridge::fail(file_name + ": downloads must use https");
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return bridge::fail(ec.message());

  const std::string dir = directory.empty() ? "." : directory;
  const std::string finalPath = dir + "/" + file_name;
  const std::string partPath = finalPath + ".part";
  // A leftover from an interrupted run has to go first, since O_EXCL refuses a name that exists.
  // Finding none is the normal case.
  if (::unlink(partPath.c_str()) != 0 && errno != ENOENT) return bridge::fail(std::strerror(errno));
  UniqueFd fd(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return bridge::fail(std::strerror(errno));
  // From here every failure removes the ".part" again.
  struct PartGuard {
    const std::string& path;
    bool keep = false;
    ~PartGuard() {
      if (!keep) ::unlink(path.c_str());
    }
  } guard{partPath};

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(nullptr, &EVP_MD_CTX_free);
  // Without a pinned digest the context stays null, and both the hashing in writeBody and the
  // comparison below are skipped.
  if (!file->sha256.empty()) {
    sha.reset(EVP_MD_CTX_new());
    EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  }
  Sink sink{nullptr, fd.get(), sha.get()};
  long status = 0;
  if (std::string err = fetch(url, sink, status); !err.empty()) return bridge::fail(file_name + ": " + err);
  // Only an error status fails; what any other final reply carries is the file, even nothing.
  if (failedStatus(status)) return bridge::fail(file_name + ": HTTP " + statusText(status));
  // A catalogue size of 0 means that no size is pinned.
  if (file->size != 0 && sink.written != file->size)
    return bridge::fail(file_name + ": expected " + std::to_string(file->size) + " bytes, got " +
                        std::to_string(sink.written));
  if (sha) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLen = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &digestLen);
    if (hex(digest, digestLen) != file->sha256) return bridge::fail(file_name + ": SHA-256 does not match the catalogue");
  }

  // The data is flushed before the rename, so that a crash does not leave the final name on a file
  // whose contents had not reached the disk.
  if (::fsync(fd.get()) != 0) return bridge::fail(std::strerror(errno));
  // release() gives up ownership so the descriptor is not closed twice. The result is checked
  // because close can still report a write error.
  if (::close(fd.release()) != 0) return bridge::fail(std::strerror(errno));
  if (::rename(partPath.c_str(), finalPath.c_str()) != 0) return bridge::fail(std::strerror(errno));
  // The ".part" name is gone after the rename, so the guard has nothing left to remove.
  guard.keep = true;
  syncDirectory(dir);
  return {};
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

Outcome<void> models_fetch_file(Text model_dir, Text file, Text model_id, Text base_url) {
  auto set = model_manifest(model_id);
  if (!set.ok()) return fail(set.error());
  return download_model_file(*set.value(), model_dir, file, base_url);
}

Outcome<void> models_fetch_math_file(Text model_dir, Text file, Text base_url) {
  return models_fetch_file(std::move(model_dir), std::move(file), kMathSet, std::move(base_url));
}

}  // namespace plumo::bridge::ops
