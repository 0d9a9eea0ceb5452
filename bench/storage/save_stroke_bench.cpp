// One 200-point stroke saved through the bridge (encode, dispatch, pool, SQLite, reply) against
// a plain prepared-statement insert of the same blob into a WAL database with the same pragmas.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/engine_host.h"

namespace {

using plumo::bridge::Fn;
namespace fs = std::filesystem;

// The process id in the name keeps two runs at the same time out of each other's files.
fs::path benchDir() {
  fs::path d = fs::temp_directory_path() / ("plumo_bench_storage_" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

plumo::bridge::RawStrokeDto sampleStroke() {
  plumo::bridge::RawStrokeDto s;
  s.toolIndex = 1;
  s.baseRadius = 2;
  for (int i = 0; i < 200; ++i) s.points.push_back({float(i), float(i) * 0.5f, 0.7f});
  return s;
}

void BM_SaveStrokeThroughBridge(benchmark::State& state) {
  auto& host = plumo::test::EngineHost::instance();
  std::string p = (benchDir() / "bridge.db").string();
  // Google Benchmark may call this function several times while it settles on an iteration count.
  // Removing the file lets each call start without the strokes of the call before.
  fs::remove(p);
  host.call<Fn::storage_open>(p);
  auto s = sampleStroke();
  const std::string label = "plumo on Linux";
  for (auto _ : state) {
    auto env = host.call<Fn::storage_save_stroke>(uint32_t{0}, s, 1.0, label);
    // A reply passes only if it has a first byte and that byte is 0; the empty check has to come
    // before the index.
    if (env.empty() || env[0] != 0) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(env);
  }
  host.call<Fn::storage_close>();
}
BENCHMARK(BM_SaveStrokeThroughBridge)->UseRealTime();

void BM_PlainPreparedInsert(benchmark::State& state) {
  std::string p = (benchDir() / "plain.db").string();
  fs::remove(p);
  sqlite3* db = nullptr;
  sqlite3_open(p.c_str(), &db);
  sqlite3_exec(
      db,
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
      "CREATE TABLE objects (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, page_id INTEGER, bytes BLOB NOT NULL);"
      "CREATE INDEX idx_objects_page ON objects (page_id);",
      nullptr, nullptr, nullptr);
  // 2,416 bytes, where 200 is the point count of sampleStroke: change both together, or the two
  // benchmarks no longer store strokes of one size.
  std::vector<uint8_t> blob(16 + 12 * 200, 7);
  std::memcpy(blob.data(), "RTSP", 4);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO objects (type, page_id, bytes) VALUES (3, ?, ?)", -1, &st, nullptr);
  // With no transaction opened, each insert commits by itself, so a WAL commit is part of every
  // iteration. SQLITE_STATIC has SQLite read the blob in place, so blob must outlive the loop.
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, 2);
    sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
    // A stepped statement must be reset before the next iteration can bind to it again.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_PlainPreparedInsert)->UseRealTime();

// Breakdown: the same bridge save into an in-memory notebook (no file I/O) ...
void BM_SaveStrokeThroughBridgeInMemory(benchmark::State& state) {
  auto& host = plumo::test::EngineHost::instance();
  host.call<Fn::storage_open>(std::string());
  // The stroke, label and other arguments match BM_SaveStrokeThroughBridge, so the gap between the
  // two times is the cost of the file.
  auto s = sampleStroke();
  const std::string label = "plumo on Linux";
  for (auto _ : state) benchmark::DoNotOptimize(host.call<Fn::storage_save_stroke>(uint32_t{0}, s, 1.0, label));
  host.call<Fn::storage_close>();
}
BENCHMARK(BM_SaveStrokeThroughBridgeInMemory)->UseRealTime();

// ... and a pooled round trip that does almost no store work.
void BM_PooledRoundTrip(benchmark::State& state) {
  auto& host = plumo::test::EngineHost::instance();
  host.call<Fn::storage_close>();
  for (auto _ : state) benchmark::DoNotOptimize(host.call<Fn::storage_checkpoint>());
}
BENCHMARK(BM_PooledRoundTrip)->UseRealTime();

}  // namespace
