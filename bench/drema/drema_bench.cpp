// Learning-service client costs against their floor: decoding a 2 MB lesson against parsing it
// alone, and listPapers of a 1 MB reply through the client against a bare libcurl GET and parse.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>

#include "app/drema/drema_client.h"
#include "base/async/main_context.h"
#include "tests/support/fake_server.h"

namespace plumo::app {
namespace {

// Two generated JSON texts feed two pairs of benchmarks. The lesson is parsed bare, then through
// parseReply and DremaLesson::fromJson, so the gap between them is the decoding. The papers reply
// comes from one fake server shared by both request benchmarks, one using a curl handle and the
// other DremaClient. Both generators test the size before adding an element, so the text ends a
// little past its target.
std::string lessonJson() {
  Json sections = Json::array();
  Json anchors = Json::object();
  int n = 0;
  std::string say(120, 'w');
  while (Json{{"sections", sections}, {"anchors", {{"anchors", anchors}}}}.dump().size() < 2'000'000) {
    Json beats = Json::array();
    for (int b = 0; b < 20; ++b, ++n) {
      // n runs on across sections, so keys never repeat and each cue names the anchor added for
      // its own beat; for n = 2, anchor a2 starts at 260 with the sentence pair 260 and 320.
      std::string key = "a" + std::to_string(n);
      beats.push_back({{"beatId", "b" + std::to_string(n)}, {"kind", "explain"}, {"say", say}, {"wait", 1},
                       {"cues", Json::array({{{"do", "highlight"}, {"anchor", key}, {"sentence", 1}}})},
                       {"timings", {{"en", {{"dur", 3.5}, {"words", {0.1, 0.4, 0.9, 1.3, 2.0}}, {"url", "https://a/x.mp3"}}},
                                    {"ta", {{"dur", 4.0}, {"words", {0.2, 0.6}}}}}}});
      anchors[key] = {{"text", say}, {"start", n * 130}, {"section_title", "S"}, {"sentences", {{n * 130, n * 130 + 60}}}};
    }
    sections.push_back({{"section", "s"}, {"beats", beats}});
  }
  return Json{{"curriculumItemId", 7}, {"lang", "en"}, {"voices", {"f", "m"}}, {"anchors", {{"anchors", anchors}}},
              {"sections", sections}}
      .dump();
}

// Kept after the first call, since building it dumps the whole growing document again for every
// section added.
const std::string& lesson() {
  static const std::string s = lessonJson();
  return s;
}

void BM_OrderedJsonParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(lesson()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lesson().size()));
}
BENCHMARK(BM_OrderedJsonParse)->Unit(benchmark::kMillisecond);

void BM_DremaLessonDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DremaLesson::fromJson(parseReply(lesson(), "/lesson")));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lesson().size()));
}
BENCHMARK(BM_DremaLessonDecode)->Unit(benchmark::kMillisecond);

std::string papersJson() {
  Json papers = Json::array();
  for (int i = 0; papers.dump().size() < 1'000'000; ++i) {
    Json questions = Json::array();
    for (int q = 0; q < 5; ++q)
      questions.push_back({{"id", i * 10 + q}, {"subject", "maths"}, {"questionText", std::string(80, 'q')},
                           {"options", {{{"label", "A"}, {"text", "one"}}, {{"label", "B"}, {"text", "two"}, {"isCorrect", true}}}}});
    papers.push_back({{"id", i}, {"exam", "JEE"}, {"year", 2020}, {"subject", "maths"}, {"durationMins", 180},
                      {"sections", {{{"name", "A"}, {"questionIds", {1, 2, 3}}, {"marksEach", 4}}}}, {"questions", questions}});
  }
  return papers.dump();
}

// The handler captures this and reads body on each request, so the object must not move; the
// static in papers keeps it in place. The member initializer fills body before the server starts.
struct PapersServer {
  plumo::test::FakeServer server;
  std::string body = papersJson();
  PapersServer() {
    server.http().Get("/api/v1/papers", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    server.start();
  }
};
PapersServer& papers() {
  static PapersServer s;
  return s;
}

// libcurl may deliver one reply in several pieces, so each is appended. Returning fewer bytes than
// were handed over would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_BareCurlGetAndParse(benchmark::State& state) {
  std::string url = papers().server.url() + "/api/v1/papers";
  CURL* c = curl_easy_init();
  for (auto _ : state) {
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    // The handle is kept across iterations but body is a new string each time, so its address must
    // be set again before the transfer.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(c);
    benchmark::DoNotOptimize(Json::parse(body));
  }
  curl_easy_cleanup(c);
}
// Wall time counts the wait for the server, which CPU time on this thread would largely miss.
BENCHMARK(BM_BareCurlGetAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientListPapers(benchmark::State& state) {
  DremaClient client([] { return std::optional<std::string>("dev"); }, [] { return std::string("linux"); },
                     [] { return async::ready(false); }, [] { return std::optional<std::string>("t"); },
                     papers().server.url());
  for (auto _ : state) {
    auto task = client.listPapers("", "", std::nullopt);
    // This thread drives the main context itself until the task is done, so get is called only on
    // a finished task.
    async::iterateMainContextUntil([&] { return task.done(); });
    benchmark::DoNotOptimize(task.get());
  }
}
BENCHMARK(BM_ClientListPapers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace plumo::app
