// Page recognitions: one page_recognitions row per page uuid, replaced whole, and the search over
// the stored words and segments of all pages (case-insensitive substring, words before segments).
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine/storage/identity.h"
#include "engine/storage/recognition_blob.h"

namespace plumo::storage {
namespace {

// The root locale keeps the mapping independent of the device language; under Turkish rules "I"
// would not become "i". Search passes both the query and the stored text through here, so the two
// stay comparable.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Offsets count UTF-16 units, and moveIndex32 steps over whole code points so that a surrogate
// pair is not split. For " ab " begin moves to 1 and end from 4 to 3, leaving "ab". Text made of
// white space alone ends with begin equal to end and gives an empty string.
std::string trimmed(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  int32_t begin = 0, end = u.length();
  while (begin < end && u_isUWhiteSpace(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  std::string out;
  u.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

}  // namespace
}  // namespace plumo::storage

namespace plumo::bridge::ops {

using namespace plumo::storage;

// Conversion and encoding happen before with_store, so the store lock is held just for the page
// lookup and the write.
Outcome<void> storage_save_recognitions(uint32_t page_index, Text model_version,
                                        std::vector<RecognitionDto> recognitions, double time) {
  std::vector<StoredSegment> segments;
  segments.reserve(recognitions.size());
  for (RecognitionDto& r : recognitions) {
    StoredSegment s;
    // The record has one byte for the kind, so only the low 8 bits are kept: 257 would be stored
    // as 1.
    s.kind = static_cast<uint8_t>(r.kind & 0xFF);
    s.x = r.x;
    s.y = r.y;
    s.width = r.width;
    s.height = r.height;
    s.text = std::move(r.text);
    for (RecognisedWordDto& w : r.words) s.words.push_back({std::move(w.text), w.x, w.y, w.width, w.height});
    s.strokeIds.assign(r.strokeIds.begin(), r.strokeIds.end());
    segments.push_back(std::move(s));
  }
  std::vector<uint8_t> blob = encode_recognition_blob(segments);
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    std::string page = page_uuid_of(st, page_index);
    st.conn
        .query(
            "INSERT INTO page_recognitions (page_uuid, model_version, updated_at, bytes) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(page_uuid) DO UPDATE SET model_version = excluded.model_version, "
            "updated_at = excluded.updated_at, bytes = excluded.bytes")
        .bind(1, page)
        .bind(2, model_version)
        .bind(3, t)
        .bindBlob(4, blob)
        .run();
  });
}

// A page with no saved row gives an empty optional, which is a success. A row that does not decode
// is an error here, whereas the search skips such a page.
Outcome<std::optional<PageRecognitionsDto>> storage_load_recognitions(uint32_t page_index) {
  return with_store([&](NotebookStore& st) -> std::optional<PageRecognitionsDto> {
    std::string page = page_uuid_of(st, page_index);
    auto q = st.conn.query("SELECT model_version, bytes FROM page_recognitions WHERE page_uuid = ?");
    q.bind(1, page);
    if (!q.step()) return std::nullopt;
    auto decoded = decode_recognition_blob(q.bytes(1));
    if (auto* e = std::get_if<std::string>(&decoded)) throw StoreError(*e);
    PageRecognitionsDto out;
    out.modelVersion = q.text(0);
    for (StoredSegment& s : std::get<std::vector<StoredSegment>>(decoded)) {
      RecognitionDto r;
      r.kind = s.kind;
      r.x = s.x;
      r.y = s.y;
      r.width = s.width;
      r.height = s.height;
      r.text = std::move(s.text);
      for (StoredWord& w : s.words) r.words.push_back({std::move(w.text), w.x, w.y, w.width, w.height});
      r.strokeIds.reserve(s.strokeIds.size());
      for (int64_t id : s.strokeIds) r.strokeIds.push_back(static_cast<int32_t>(id));
      out.recognitions.push_back(std::move(r));
    }
    return out;
  });
}

// Clearing a page that has no saved row deletes nothing and still succeeds.
Outcome<void> storage_clear_recognitions(uint32_t page_index) {
  return with_store([&](NotebookStore& st) {
    std::string page = page_uuid_of(st, page_index);
    st.conn.query("DELETE FROM page_recognitions WHERE page_uuid = ?").bind(1, page).run();
  });
}

// Hits come in page order, then in stored segment and word order, with no ranking. The scan stops
// as soon as `max` hits are collected, so a low limit favours the early pages. Each hit names its
// page by its index at the time of the search, which moving or deleting pages can change.
Outcome<std::vector<RecognitionHitDto>> storage_search_recognitions(Text query, uint32_t limit) {
  std::string needle = lower(trimmed(query));
  // An empty needle would be found in every text. Returning here also means that a blank query
  // succeeds with no notebook open.
  if (needle.empty()) return std::vector<RecognitionHitDto>{};
  // A limit of 0 is raised to 1, because the size is tested after a hit is added and one hit would
  // be returned in any case.
  size_t max = limit == 0 ? 1 : limit;
  return with_store([&](NotebookStore& st) {
    std::vector<RecognitionHitDto> hits;
    for (size_t p = 0; p < st.pages.size(); ++p) {
      std::string blob;
      {
        auto q = st.conn.query(
            "SELECT r.bytes FROM page_recognitions r JOIN object_meta m ON r.page_uuid = m.uuid "
            "WHERE m.object_id = ? LIMIT 1");
        q.bind(1, st.pages[p]);
        if (!q.step()) continue;
        // Copied out because SQLite's column memory does not outlive the statement, which ends
        // with this block.
        blob = std::string(q.bytes(0));
      }
      auto decoded = decode_recognition_blob(blob);
      auto* segments = std::get_if<std::vector<StoredSegment>>(&decoded);
      if (segments == nullptr) continue;
      for (const StoredSegment& s : *segments) {
        // The segment's text is tried only when none of its words matched, so one place is not
        // reported twice. With words "sin" and "x" in the segment "sin x", the query "sin" gives
        // the word with its own box; "sin x" fits no single word and gives the segment with the
        // larger box.
        bool wordHit = false;
        for (const StoredWord& w : s.words) {
          if (lower(w.text).find(needle) == std::string::npos) continue;
          wordHit = true;
          hits.push_back({static_cast<uint32_t>(p), s.kind, w.text, w.x, w.y, w.width, w.height});
          if (hits.size() >= max) return hits;
        }
        if (!wordHit && lower(s.text).find(needle) != std::string::npos) {
          hits.push_back({static_cast<uint32_t>(p), s.kind, s.text, s.x, s.y, s.width, s.height});
          if (hits.size() >= max) return hits;
        }
      }
    }
    return hits;
  });
}

}  // namespace plumo::bridge::ops
