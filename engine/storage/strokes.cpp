// Strokes (type-3 rows holding the "RTSP" record, identity kind 3) and derived_strokes, which
// records the script and revision that baked a stroke, keyed by stroke uuid.
#include "engine/storage/strokes.h"

#include "engine/storage/identity.h"
#include "engine/storage/stroke_blob.h"

namespace plumo::storage {

// Reads the page's uuid before deleting, because the join goes through the stroke row's own
// page_id and could find nothing once that row is gone. It opens no transaction itself; a caller
// that needs the lookup and the delete as one unit wraps it, as storage_delete_stroke does.
void delete_stroke(Db& db, int64_t id, int64_t time, std::string_view label) {
  std::optional<std::string> pageUuid;
  try {
    auto q = db.query(
        "SELECT m.uuid FROM objects o JOIN object_meta m ON m.object_id = o.page_id WHERE o.id = ? AND o.type = 3");
    q.bind(1, id);
    // No row comes back when the id is not a type-3 object or its page has no object_meta entry;
    // pageUuid then stays empty and the delete still goes ahead.
    if (q.step()) pageUuid = q.text(0);
  } catch (const StoreError&) {
    // No page identity: the tombstone names no page.
  }
  delete_object(db, id, OBJ_STROKE, time, label, pageUuid);
}

}  // namespace plumo::storage

namespace plumo::bridge::ops {

using namespace plumo::storage;

// Returns the new row's id. The DTO's own id and isErase are not read: the row gets its id on
// insert, and erasing is carried by the tool number alone.
Outcome<int32_t> storage_save_stroke(uint32_t page_index, RawStrokeDto stroke, double time, Text label) {
  StoredStroke s;
  // An index outside the range is stored as the nearest tool, so 9 is saved as 4.
  s.tool = clamp_tool(stroke.toolIndex);
  s.baseRadius = stroke.baseRadius;
  s.r = stroke.colorR;
  s.g = stroke.colorG;
  s.b = stroke.colorB;
  s.points.reserve(stroke.points.size());
  for (const RawPointDto& p : stroke.points) s.points.push_back({p.x, p.y, p.pressure});
  std::vector<uint8_t> blob = encode_stroke_blob(s);
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    int64_t page = page_row_id(st, page_index);
    return static_cast<int32_t>(insert_with_identity(st.conn, OBJ_STROKE, page, blob.data(), blob.size(), t, label));
  });
}

Outcome<std::vector<RawStrokeDto>> storage_load_strokes(uint32_t page_index) {
  return with_store([&](NotebookStore& st) {
    std::vector<RawStrokeDto> out;
    auto q = st.conn.query("SELECT id, bytes FROM objects WHERE page_id = ? AND type = 3");
    q.bind(1, page_row_id(st, page_index));
    while (q.step()) {
      // SQLite columns can hold values of another type than declared, so a row whose id is not an
      // integer is passed over.
      if (q.columnType(0) != SQLITE_INTEGER) continue;
      auto decoded = decode_stroke_blob(q.bytes(1));
      // The other alternative of the variant is the failure text. A record that does not decode is
      // left out and the rest of the page still loads.
      if (auto* s = std::get_if<StoredStroke>(&decoded)) {
        RawStrokeDto d;
        d.id = static_cast<int32_t>(q.i64(0));
        d.colorR = s->r;
        d.colorG = s->g;
        d.colorB = s->b;
        d.baseRadius = s->baseRadius;
        d.toolIndex = s->tool;
        // Not part of the record; it is worked out again from the tool on every load.
        d.isErase = s->tool == 3;
        d.points.reserve(s->points.size());
        for (const StoredPoint& p : s->points) d.points.push_back({p.x, p.y, p.pressure});
        out.push_back(std::move(d));
      }
    }
    return out;
  });
}

Outcome<void> storage_delete_stroke(int32_t id, double time, Text label) {
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) { inTransaction(st.conn, [&] { delete_stroke(st.conn, id, t, label); }); });
}

// Translates the row id to the stroke's uuid first, since derived_strokes is keyed by uuid.
// Marking the same stroke again replaces its earlier script and revision.
Outcome<void> storage_mark_stroke_derived(int32_t id, Text script_uuid, int32_t script_rev) {
  return with_store([&](NotebookStore& st) {
    std::string uuid;
    {
      auto q = st.conn.query("SELECT uuid FROM object_meta WHERE object_id = ?");
      q.bind(1, static_cast<int64_t>(id)).one();
      uuid = q.text(0);
    }
    st.conn.query("INSERT OR REPLACE INTO derived_strokes (stroke_uuid, script_uuid, script_rev) VALUES (?, ?, ?)")
        .bind(1, uuid)
        .bind(2, script_uuid)
        .bind(3, static_cast<int64_t>(script_rev))
        .run();
  });
}

// Empty both for an id without an identity and for a stroke that no script is recorded for; the
// caller cannot tell the two apart.
Outcome<std::optional<StrokeOriginDto>> storage_stroke_origin_script(int32_t id) {
  return with_store([&](NotebookStore& st) -> std::optional<StrokeOriginDto> {
    auto q = st.conn.query(
        "SELECT d.script_uuid, d.script_rev FROM derived_strokes d JOIN object_meta m ON m.uuid = d.stroke_uuid "
        "WHERE m.object_id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(id));
    if (!q.step()) return std::nullopt;
    return StrokeOriginDto{q.text(0), static_cast<int32_t>(q.i64(1))};
  });
}

Outcome<std::vector<StrokePoint>> process_stroke(std::vector<RawPoint> points, float min_radius, float max_radius) {
  (void)min_radius;  // the width does not follow pressure or speed: every point gets the maximum
  std::vector<StrokePoint> out;
  out.reserve(points.size());
  for (const RawPoint& p : points) out.push_back({p.x, p.y, max_radius});
  return out;
}

}  // namespace plumo::bridge::ops
