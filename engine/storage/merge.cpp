// The merge steps, in their fixed order: tombstones over, pages deleted on one side and drawn on by
// the other, erasures that disagree, new pages, strokes and scripts, the sweep, the page order.
// Each statement commits on its own; a failed merge returns no document, so nothing half-done leaks.
#include "engine/storage/merge.h"

#include <algorithm>
#include <unordered_set>

#include "engine/storage/identity.h"
#include "engine/storage/merge_indexes.h"
#include "engine/storage/notebook_store.h"
#include "engine/storage/snapshot.h"

namespace plumo::storage {

namespace {

constexpr int64_t kPageDeleted = 1;
constexpr int64_t kErasuresDisagree = 3;

void raise_decision(Db& db, const std::string& page, int64_t kind, int64_t now, const std::string& deletedBy,
                    const std::string& drawnBy) {
  db.query(
        "INSERT OR REPLACE INTO pending_decisions (uuid, kind, raised_at, deleted_by, drawn_by) "
        "VALUES (?, ?, ?, ?, ?)")
      .bind(1, page)
      .bind(2, kind)
      .bind(3, now)
      .bind(4, deletedBy)
      .bind(5, drawnBy)
      .run();
}

void note_contested(MergeReport& r, const std::string& page) {
  if (std::find(r.contested.begin(), r.contested.end(), page) == r.contested.end()) r.contested.push_back(page);
}

int64_t insert_object(Db& db, int64_t type, std::optional<int64_t> page, const Blob& bytes) {
  auto q = db.query("INSERT INTO objects (type, page_id, bytes) VALUES (?, ?, ?)");
  q.bind(1, type);
  if (page) {
    q.bind(2, *page);
  } else {
    q.bindNull(2);
  }
  q.bindBlob(3, bytes).run();
  return db.lastInsertId();
}

void insert_meta(Db& db, int64_t id, const std::string& uuid, int64_t kind, int64_t created, int64_t updated,
                 const std::string& by) {
  db.query(
        "INSERT INTO object_meta (object_id, uuid, kind, created_at, updated_at, updated_by) "
        "VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, uuid)
      .bind(3, kind)
      .bind(4, created)
      .bind(5, updated)
      .bind(6, by)
      .run();
}

// The other copy's pages, uuid and row id, in its page order and then any it does not list, so
// new pages arrive in the order the other device shows them.
std::vector<std::pair<std::string, int64_t>> other_pages_in_order(const MergeCopy& other, const UuidIndex& index) {
  std::unordered_map<int64_t, std::string> byRow;
  for (const auto& [uuid, row] : index) byRow.emplace(row, uuid);
  std::vector<std::pair<std::string, int64_t>> out;
  std::unordered_set<int64_t> seen;
  for (int64_t row : other.pages) {
    auto it = byRow.find(row);
    if (it != byRow.end() && seen.insert(row).second) out.emplace_back(it->second, row);
  }
  for (const auto& [uuid, row] : index)
    if (seen.insert(row).second) out.emplace_back(uuid, row);
  return out;
}

}  // namespace

MergeCopy prepare_merge_copy(std::string_view image) {
  Db db = open_snapshot(image);
  apply_schema(db);
  std::vector<int64_t> pages = load_page_order(db, /*keepRepeats=*/true);
  adopt(db, pages);
  return MergeCopy{std::move(db), std::move(pages)};
}

MergeReport merge_copies(MergeCopy& localCopy, MergeCopy& otherCopy, int64_t now) {
  Db& local = localCopy.db;
  Db& other = otherCopy.db;
  std::vector<int64_t>& pageList = localCopy.pages;
  MergeReport report;

  // 1. Deletions known on each side before anything moves.
  const TombstoneIndex localDeletedPages = load_tombstones(local, OBJ_PAGE);
  const TombstoneIndex otherDeletedPages = load_tombstones(other, OBJ_PAGE);
  const TombstoneIndex otherDeletedStrokes = load_tombstones(other, OBJ_STROKE);
  const TombstoneIndex otherDeletedScripts = load_tombstones(other, OBJ_SCRIPT);

  // 2. The other copy's tombstones come over; a local tombstone of the same uuid stays as it is.
  auto copyTombstones = [&](const TombstoneIndex& index, int64_t kind) {
    for (const auto& [uuid, t] : index) {
      local
          .query(
              "INSERT OR IGNORE INTO object_tombstones (uuid, kind, deleted_at, deleted_by) "
              "SELECT ?1, kind, ?2, ?3 FROM object_meta WHERE uuid = ?1")
          .bind(1, uuid)
          .bind(2, t.deleted_at)
          .bind(3, t.deleted_by)
          .run();
      local
          .query("INSERT OR IGNORE INTO object_tombstones (uuid, kind, deleted_at, deleted_by) VALUES (?, ?, ?, ?)")
          .bind(1, uuid)
          .bind(2, kind)
          .bind(3, t.deleted_at)
          .bind(4, t.deleted_by)
          .run();
    }
  };
  copyTombstones(otherDeletedStrokes, OBJ_STROKE);
  copyTombstones(otherDeletedPages, OBJ_PAGE);
  copyTombstones(otherDeletedScripts, OBJ_SCRIPT);

  // 3. A page deleted on one side that the other side drew on afterwards is kept, with a question.
  const UuidIndex localPages = load_uuid_index(local, OBJ_PAGE);
  const UuidIndex otherPages = load_uuid_index(other, OBJ_PAGE);
  std::unordered_set<std::string> kept;
  std::vector<std::string> untombstone;
  for (const auto& [uuid, otherRow] : otherPages) {
    auto deleted = localDeletedPages.find(uuid);
    if (deleted == localDeletedPages.end()) continue;
    std::optional<std::string> drawnBy;
    try {
      auto q = other.query(
          "SELECT m.updated_by FROM objects o JOIN object_meta m ON m.object_id = o.id "
          "WHERE o.page_id = ? AND o.type = 3 AND m.created_at > ? LIMIT 1");
      q.bind(1, otherRow).bind(2, deleted->second.deleted_at);
      if (q.step()) drawnBy = q.text(0);
    } catch (const StoreError&) {
      drawnBy.reset();  // a failed lookup counts as no ink drawn after the deletion
    }
    if (!drawnBy) continue;
    kept.insert(uuid);
    untombstone.push_back(uuid);
    raise_decision(local, uuid, kPageDeleted, now, deleted->second.deleted_by, *drawnBy);
    report.contested.push_back(uuid);
  }
  // The other way round: the other copy deleted a page that holds local content it never saw
  // (strokes, scripts, board sessions, anything on the page). Without this the sweep would drop the
  // page and leave that content on a page that no longer exists. The other copy's deletion
  // tombstoned everything it had on the page, so an object without a tombstone there is new.
  // Content without identity (text blocks, the flags in the script slot) has no tombstone to tell;
  // it counts as new when the page changed here after the deletion.
  const std::unordered_set<std::string> otherTombstoned = load_tombstoned_uuids(other);
  for (const auto& [uuid, localRow] : localPages) {
    auto deleted = otherDeletedPages.find(uuid);
    if (deleted == otherDeletedPages.end() || localDeletedPages.count(uuid) != 0) continue;
    std::optional<std::string> drawnBy = first_author_not_in(local, localRow, otherTombstoned);
    if (!drawnBy) drawnBy = untracked_content_changed_after(local, localRow, deleted->second.deleted_at);
    if (!drawnBy) continue;
    untombstone.push_back(uuid);
    raise_decision(local, uuid, kPageDeleted, now, deleted->second.deleted_by, *drawnBy);
    note_contested(report, uuid);
  }
  for (const auto& uuid : untombstone) {
    local.query("DELETE FROM object_tombstones WHERE uuid = ?").bind(1, uuid).run();
  }

  // 4. Strokes erased on one page under two different labels.
  {
    std::unordered_map<std::string, std::string> eraserOf;  // page uuid -> first local eraser met
    for (const auto& [uuid, t] : load_tombstones(local, OBJ_STROKE))
      if (t.page_uuid) eraserOf.emplace(*t.page_uuid, t.deleted_by);
    for (const auto& [uuid, t] : otherDeletedStrokes) {
      if (!t.page_uuid) continue;
      auto mine = eraserOf.find(*t.page_uuid);
      if (mine == eraserOf.end() || mine->second == t.deleted_by) continue;
      auto q = local.query("SELECT COUNT(*) FROM pending_decisions WHERE uuid = ? AND kind = ?");
      q.bind(1, *t.page_uuid).bind(2, kPageDeleted).one();
      if (q.i64(0) > 0) continue;
      raise_decision(local, *t.page_uuid, kErasuresDisagree, now, mine->second, t.deleted_by);
      note_contested(report, *t.page_uuid);
    }
  }

  // 5. Pages the local copy has never had go after all local pages.
  UuidIndex pageTable = localPages;
  const auto otherOrder = other_pages_in_order(otherCopy, otherPages);
  for (const auto& [uuid, otherRow] : otherOrder) {
    if (pageTable.count(uuid) != 0) continue;
    if (localDeletedPages.count(uuid) != 0 && kept.count(uuid) == 0) continue;
    if (otherDeletedPages.count(uuid) != 0) continue;
    int64_t row = insert_object(local, OBJ_PAGE, std::nullopt, {});
    auto q = other.query("SELECT created_at, updated_at, updated_by FROM object_meta WHERE uuid = ?");
    q.bind(1, uuid).one();
    insert_meta(local, row, uuid, OBJ_PAGE, q.i64(0), q.i64(1), q.text(2));
    pageList.push_back(row);
    pageTable.emplace(uuid, row);
    ++report.pagesAdded;
  }

  // 6. Strokes and scripts of every page both copies now have.
  {
    UuidIndex localStrokes = load_uuid_index(local, OBJ_STROKE);
    const UuidIndex localScripts = load_uuid_index(local, OBJ_SCRIPT);
    const TombstoneIndex localDeletedStrokes = load_tombstones(local, OBJ_STROKE);
    const TombstoneIndex localDeletedScripts = load_tombstones(local, OBJ_SCRIPT);
    for (const auto& [uuid, otherRow] : otherOrder) {
      auto target = pageTable.find(uuid);
      if (target == pageTable.end()) continue;
      int64_t page = target->second;
      for (const ObjectRow& s : objects_on_page(other, otherRow, OBJ_STROKE)) {
        if (localStrokes.count(s.uuid) || localDeletedStrokes.count(s.uuid) || otherDeletedStrokes.count(s.uuid)) {
          continue;
        }
        int64_t row = insert_object(local, OBJ_STROKE, page, s.bytes);
        insert_meta(local, row, s.uuid, OBJ_STROKE, s.created_at, s.updated_at, s.updated_by);
        localStrokes.emplace(s.uuid, row);
        ++report.strokesAdded;
      }
      for (const ObjectRow& x : objects_on_page(other, otherRow, OBJ_SCRIPT)) {
        if (localDeletedScripts.count(x.uuid) || otherDeletedScripts.count(x.uuid)) continue;
        auto mine = localScripts.find(x.uuid);
        if (mine == localScripts.end()) {
          int64_t row = insert_object(local, OBJ_SCRIPT, page, x.bytes);
          insert_meta(local, row, x.uuid, OBJ_SCRIPT, x.created_at, x.updated_at, x.updated_by);
          ++report.objectsAdded;
          continue;
        }
        auto q = local.query("SELECT updated_at FROM object_meta WHERE object_id = ?");
        q.bind(1, mine->second).one();
        if (x.updated_at <= q.i64(0)) continue;  // on a tie the local version stays
        local.query("UPDATE objects SET bytes = ? WHERE id = ?").bindBlob(1, x.bytes).bind(2, mine->second).run();
        local.query("UPDATE object_meta SET updated_at = ?, updated_by = ? WHERE object_id = ?")
            .bind(1, x.updated_at)
            .bind(2, x.updated_by)
            .bind(3, mine->second)
            .run();
        ++report.objectsUpdated;
      }
    }
  }

  // 7. Every local object a tombstone names goes, with what was derived from it.
  {
    struct Doomed {
      int64_t id;
      std::string uuid;
      int64_t kind;
    };
    std::vector<Doomed> doomed;
    {
      auto q = local.query(
          "SELECT m.object_id, m.uuid, m.kind FROM object_meta m JOIN object_tombstones t ON t.uuid = m.uuid");
      while (q.step()) doomed.push_back({q.i64(0), q.text(1), q.i64(2)});
    }
    for (const Doomed& d : doomed) {
      if (d.kind == OBJ_STROKE) local.query("DELETE FROM derived_strokes WHERE stroke_uuid = ?").bind(1, d.uuid).run();
      if (d.kind == OBJ_PAGE) {
        local.query("DELETE FROM page_recognitions WHERE page_uuid = ?").bind(1, d.uuid).run();
        // What has no identity goes with its page, as when the page is deleted here; a row that a
        // raster still names stays rather than fail the merge.
        local
            .query(
                "DELETE FROM objects WHERE page_id = ?1 AND id NOT IN (SELECT object_id FROM object_meta) "
                "AND id NOT IN (SELECT id FROM rasters)")
            .bind(1, d.id)
            .run();
      }
      local.query("DELETE FROM object_meta WHERE object_id = ?").bind(1, d.id).run();
      local.query("DELETE FROM objects WHERE id = ?").bind(1, d.id).run();
      pageList.erase(std::remove(pageList.begin(), pageList.end(), d.id), pageList.end());
      ++report.erasures;
    }
  }

  // 8. The page order, with the new pages at its end.
  write_page_order(local, pageList);
  return report;
}

MergedDocument merge_snapshot_bytes(std::string_view localImage, std::string_view otherImage, int64_t now) {
  MergeCopy local = prepare_merge_copy(localImage);
  MergeCopy other = prepare_merge_copy(otherImage);
  MergedDocument out;
  out.report = merge_copies(local, other, now);
  const MergeReport& r = out.report;
  // Recognitions are derived from the ink and are worked out again later.
  if (r.pagesAdded != 0 || r.strokesAdded != 0 || r.erasures != 0) local.db.exec("DELETE FROM page_recognitions");
  out.document = serialize_database(local.db);
  return out;
}

MergeReport merge_into_open_notebook(std::string_view otherImage, int64_t now) {
  Blob mine = storage_snapshot_bytes();
  MergedDocument merged = merge_snapshot_bytes(
      std::string_view(reinterpret_cast<const char*>(mine.data()), mine.size()), otherImage, now);
  restore_snapshot(std::string_view(reinterpret_cast<const char*>(merged.document.data()), merged.document.size()));
  return merged.report;
}

}  // namespace plumo::storage
