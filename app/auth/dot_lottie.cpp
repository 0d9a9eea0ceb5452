/*
 * Picks one JSON text out of a zip held in memory. The decoder walks the entry names in archive
 * order and passes the chosen index to readEntry, which gives back the whole entry or nothing.
 * Errors from the zip library come back as an empty optional.
 */
#include "app/auth/dot_lottie.h"

#include <zip.h>

#include <memory>
#include <string_view>

namespace plumo::app {
namespace {

constexpr zip_uint64_t kMaxEntry = 16u << 20;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<std::string> readEntry(zip_t* archive, zip_int64_t index) {
  zip_stat_t st;
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
  // The declared size is checked before it sizes the string below, so a huge entry is refused
  // before memory is reserved for it.
  if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > kMaxEntry) return std::nullopt;
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  std::string out(st.size, '\0');
  zip_int64_t got = zip_fread(file.get(), out.data(), st.size);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> dotLottieDecoder(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the bytes with the caller; they must outlive the archive, which is
  // local here.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    // A failed open does not take the source over, so it is freed here; after success the archive
    // owns it.
    zip_source_free(source);
    return std::nullopt;
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  zip_int64_t firstJson = -1;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;
    std::string_view n(name);
    if (!endsWith(n, ".json")) continue;
    // Returns at once even if the read fails, with no fallback to firstJson. Given "manifest.json"
    // then "animations/a.json", the second is read.
    if (n.rfind("animations/", 0) == 0) return readEntry(archive.get(), i);
    if (firstJson < 0) firstJson = i;
  }
  if (firstJson < 0) return std::nullopt;
  return readEntry(archive.get(), firstJson);
}

}  // namespace plumo::app
