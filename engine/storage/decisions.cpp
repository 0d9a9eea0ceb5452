// Pending page decisions (table pending_decisions): listing the questions a merge raised and
// carrying out the answer. Kind 1: page deleted on one device, drawn on on the other; kind 3:
// the two devices erased different strokes on the page.
#include <algorithm>

#include "engine/storage/identity.h"
#include "engine/storage/pages.h"

namespace plumo::bridge::ops {

using namespace plumo::storage;

Outcome<std::vector<PendingDecisionDto>> storage_pending_page_decisions() {
  return with_store([](NotebookStore& s) {
    std::vector<PendingDecisionDto> out;
    auto q = s.conn.query(
        "SELECT uuid, raised_at, deleted_by, drawn_by, kind FROM pending_decisions WHERE kind IN (?, ?) "
        "ORDER BY raised_at ASC");
    q.bind(1, int64_t{1}).bind(2, int64_t{3});
    while (q.step()) {
      if (q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_INTEGER) continue;
      out.push_back(
          PendingDecisionDto{q.text(0), static_cast<double>(q.i64(1)), q.text(2), q.text(3),
                             q.i64(4) == 3 ? PendingDecisionKind::erasuresDisagree : PendingDecisionKind::pageDeleted});
    }
    return out;
  });
}

Outcome<void> storage_resolve_page_decision(Text page_uuid, bool keep, double time, Text label) {
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& s) {
    Db& db = s.conn;
    std::optional<int64_t> kind;
    {
      auto q = db.query("SELECT kind FROM pending_decisions WHERE uuid = ?");
      q.bind(1, page_uuid);
      if (q.step()) kind = q.i64(0);
    }
    // No question with that uuid (e.g. already answered): nobody was asked, so nothing changes.
    if (!kind) return;

    if (*kind == 3) {
      inTransaction(db, [&] {
        std::string dropped;
        {
          auto q = db.query("SELECT deleted_by, drawn_by FROM pending_decisions WHERE uuid = ?");
          q.bind(1, page_uuid).one();
          dropped = keep ? q.text(1) : q.text(0);
        }
        int64_t page;
        {
          auto q = db.query("SELECT object_id FROM object_meta WHERE uuid = ?");
          q.bind(1, page_uuid).one();
          page = q.i64(0);
        }
        std::vector<std::string> strokes;
        {
          auto q = db.query(
              "SELECT m.uuid FROM objects o JOIN object_meta m ON m.object_id = o.id "
              "WHERE o.page_id = ? AND o.type = 3 AND m.updated_by = ?");
          q.bind(1, page).bind(2, dropped);
          while (q.step())
            if (q.columnType(0) == SQLITE_TEXT) strokes.push_back(q.text(0));
        }
        for (const std::string& stroke : strokes) {
          tombstone(db, stroke, OBJ_STROKE, t, label, page_uuid);
          int64_t row;
          {
            auto q = db.query("SELECT object_id FROM object_meta WHERE uuid = ?");
            q.bind(1, stroke).one();
            row = q.i64(0);
          }
          db.query("DELETE FROM object_meta WHERE uuid = ?").bind(1, stroke).run();
          db.query("DELETE FROM objects WHERE id = ?").bind(1, row).run();
        }
        db.query("DELETE FROM pending_decisions WHERE uuid = ?").bind(1, page_uuid).run();
      });
      return;
    }

    // Page question, in one transaction so a refused deletion leaves the question standing. The
    // lock is held throughout, so the index found still names the page when it is deleted.
    inTransaction(db, [&] {
      db.query("DELETE FROM pending_decisions WHERE uuid = ?").bind(1, page_uuid).run();
      if (keep) return;
      int64_t page;
      {
        auto q = db.query("SELECT object_id FROM object_meta WHERE uuid = ?");
        q.bind(1, page_uuid).one();
        page = q.i64(0);
      }
      auto it = std::find(s.pages.begin(), s.pages.end(), page);
      if (it == s.pages.end()) return;
      delete_page_at(s, static_cast<uint32_t>(it - s.pages.begin()), t, label);
    });
  });
}

}  // namespace plumo::bridge::ops
