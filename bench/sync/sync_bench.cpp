// Sync engine costs against their floor, on the real engine, real notebook files and a fake sync
// service on 127.0.0.1:
// - pushing a 20,000-stroke notebook (checkpoint, the engine's image, DEK, encryption, PUT) against
//   one crypto_encrypt of the same bytes and a bare libcurl PUT of the result;
// - a 412 round on copies 100 strokes apart (the refused PUT, GET, decryption, merge, the file
//   replaced, PUT) against function 110 on the two copies with the same GET and PUT by bare libcurl.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "app/platform/base64.h"
#include "app/platform/data_dir.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/sync/notebook_file.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "bench/sync/bench_device.h"
#include "tests/support/fake_sync_service.h"

namespace {

namespace fs = std::filesystem;
using namespace plumo;
using namespace plumo::app;

template <class T>
T run(async::Task<T>&& task) {
  return async::runUntilDone(task);
}

bridge::RawStrokeDto strokeDto(int seed) {
  CommittedStroke s;
  for (int i = 0; i < 40; ++i) s.points.push_back({60.0 + seed % 600 + i * 1.5, 40.0 + (seed / 600) * 3 + i * 0.4, 1.04});
  s.tool = BrushTool::pen;
  return AppState::strokeToDto(s);
}

// One device: a real state on a temporary data directory, sync on, and two notebooks: "Big" with
// 20,000 strokes and "Merge" with 5,000, both already on the service.
struct World {
  World() {
    dir = (fs::temp_directory_path() / ("plumo_bench_sync_" + std::to_string(::getpid()))).string();
    state = plumo::bench::startSyncDevice(dir, fake.url(), clock);
    state->syncEngine->enable(false);
    mergeId = notebookWith("Merge", 5000);
    bigId = notebookWith("Big", 20000);  // stays the open one
    bigBytes = *run(state->snapshotForSync(bigId));
    auto wrapped = decodeBase64Strict(*state->preferences->getString("sync:" + bigId + ":wrapped_dek"));
    bigDek = run(cryptoDecrypt(KeyBytes(32, 7), wrapped));

    // The other device's copy of "Merge": 100 strokes this one lacks.
    auto path = state->metaForNotebook(mergeId)->path;
    mergeLocal = *readNotebookBytes(path);
    std::string other = dir + "/other.plumo";
    writeFileBytes(other, mergeLocal);
    run(storageOpen(other));
    for (int k = 0; k < 100; ++k) run(storageSaveStroke(0, strokeDto(90000 + k), 1.0, "other device"));
    mergeTheirs = run(storageSnapshot());
    run(state->reloadOpenDocument());
    auto mergeWrapped = decodeBase64Strict(*state->preferences->getString("sync:" + mergeId + ":wrapped_dek"));
    KeyBytes mergeDek = run(cryptoDecrypt(KeyBytes(32, 7), mergeWrapped));
    auto cipher = run(cryptoEncrypt(mergeDek, mergeTheirs));
    mergeTheirsCipher.assign(cipher.begin(), cipher.end());
  }
  ~World() {
    state->syncEngine->disable();
    async::iterateMainContextUntil([&] { return state->syncHttp->inFlight() == 0; });
    state.reset();
    storageClose();
    fs::remove_all(dir);
  }
  std::string notebookWith(const std::string& name, int strokes) {
    run(state->createNotebook(0xFF6C8EF5, name, ""));
    std::string id = state->currentNotebook->id;
    for (int k = 0; k < strokes; ++k) run(storageSaveStroke(0, strokeDto(k), 1.0, std::string(kOriginLabel)));
    run(state->syncEngine->syncNow(id));  // created on the service: later pushes are PUTs
    return id;
  }
  std::string url(const std::string& id) const { return fake.url() + "/api/v1/sync/notebooks/" + id; }
  std::string serverId(const std::string& id) const {
    return *state->preferences->getString("sync:" + id + ":server_id");
  }

  std::string dir;
  test::FakeSyncService fake;
  async::FakeScheduler clock;
  std::unique_ptr<AppState> state;
  std::string bigId, mergeId;
  std::vector<uint8_t> bigBytes, mergeLocal, mergeTheirs;
  KeyBytes bigDek;
  std::string mergeTheirsCipher;
};

World& world() {
  static World w;
  return w;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One request on a reused handle; returns the body.
std::string curlRequest(CURL* c, const std::string& url, const char* method, const std::string* body) {
  std::string reply;
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_slist* headers = nullptr;
  if (body) {
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_perform(c);
  curl_slist_free_all(headers);
  return reply;
}

void BM_PushOf20000Strokes(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    w.state->syncEngine->markDirty(w.bigId);
    run(w.state->syncEngine->syncNow(w.bigId));
    if (w.state->syncEngine->statusFor(w.bigId) != SyncStatus::synced) st.SkipWithError("push failed");
  }
  st.counters["image_MB"] = static_cast<double>(w.bigBytes.size()) / 1e6;
}
BENCHMARK(BM_PushOf20000Strokes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptAndBareCurlPut(benchmark::State& st) {
  World& w = world();
  CURL* c = curl_easy_init();
  const std::string target = w.url(w.serverId(w.bigId));
  for (auto _ : st) {
    auto cipher = run(cryptoEncrypt(w.bigDek, w.bigBytes));
    std::string body(cipher.begin(), cipher.end());
    benchmark::DoNotOptimize(curlRequest(c, target, "PUT", &body));
  }
  curl_easy_cleanup(c);
  // The engine's stored etag is stale now; the next push would merge.
  w.state->preferences->setString("sync:" + w.bigId + ":etag", w.fake.notebook(w.serverId(w.bigId))->etag);
}
BENCHMARK(BM_EncryptAndBareCurlPut)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round starts from the same two copies: this device's file as it was, the other device's
// copy on the service, and a stored etag the service no longer has.
void resetMergeRound(World& w, CURL* c) {
  const std::string sid = w.serverId(w.mergeId);
  curlRequest(c, w.url(sid), "PUT", &w.mergeTheirsCipher);
  w.state->preferences->setString("sync:" + w.mergeId + ":etag", "stale");
  replaceNotebookFile(w.state->metaForNotebook(w.mergeId)->path, w.mergeLocal);
}

void BM_MergeRoundOnCopies100StrokesApart(benchmark::State& st) {
  World& w = world();
  CURL* c = curl_easy_init();
  size_t merges = 0;
  for (auto _ : st) {
    st.PauseTiming();
    resetMergeRound(w, c);
    size_t before = w.fake.count("GET /notebooks/*");
    st.ResumeTiming();
    run(w.state->syncEngine->syncNow(w.mergeId));
    st.PauseTiming();
    merges += w.fake.count("GET /notebooks/*") - before;
    if (w.state->syncEngine->statusFor(w.mergeId) != SyncStatus::synced) st.SkipWithError("merge failed");
    st.ResumeTiming();
  }
  curl_easy_cleanup(c);
  st.counters["gets_per_round"] = static_cast<double>(merges) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_MergeRoundOnCopies100StrokesApart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeSnapshotsWithBareGetAndPut(benchmark::State& st) {
  World& w = world();
  CURL* c = curl_easy_init();
  const std::string target = w.url(w.serverId(w.mergeId));
  for (auto _ : st) {
    st.PauseTiming();
    resetMergeRound(w, c);
    st.ResumeTiming();
    std::string theirs = curlRequest(c, target, "GET", nullptr);
    benchmark::DoNotOptimize(theirs);
    auto merged = run(storageMergeSnapshots(w.mergeLocal, w.mergeTheirs, 1.0, std::string(kOriginLabel)));
    std::string body(merged.document.begin(), merged.document.end());
    benchmark::DoNotOptimize(curlRequest(c, target, "PUT", &body));
  }
  curl_easy_cleanup(c);
}
BENCHMARK(BM_MergeSnapshotsWithBareGetAndPut)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
