// Two devices, one process each with its own data directory, sharing one fake sync service and
// one master key: ink drawn on one arrives on the other, and edits on both survive the merge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/fake_sync_service.h"

namespace {

using plumo::test::FakeSyncService;

struct DeviceRun {
  int code = -1;
  std::string out;
  std::string line(const std::string& head) const {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind(head, 0) == 0) return l;
    return {};
  }
};

class TwoDevices : public ::testing::Test {
 protected:
  TwoDevices() {
    char tmpl[] = "/tmp/plumo_devices_XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~TwoDevices() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  DeviceRun device(const std::string& name, const std::string& commands) {
    std::string cmd = std::string(SYNC_DEVICE_PATH) + " " + root + "/" + name + " " + fake.url() + " key:" + kKey + " " +
                      commands + " 2>&1";
    DeviceRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.code = ::pclose(p);
    return r;
  }
  static constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  std::string root;
  FakeSyncService fake;
};

TEST_F(TwoDevices, EditsOnBothSurviveAndSettle) {
  DeviceRun a1 = device("a", "create:Physics draw:3 sync uuids");
  ASSERT_EQ(a1.code, 0) << a1.out;
  ASSERT_EQ(fake.count("POST /notebooks"), 1u) << a1.out;
  std::string sid = fake.notebooks().front().id;

  DeviceRun b1 = device("b", "catchup open:Physics draw:2 erase:0 sync uuids");
  ASSERT_EQ(b1.code, 0) << b1.out;
  EXPECT_EQ(fake.count("PUT /notebooks/" + sid), 1u) << b1.out;

  // A has not caught up: its push meets B's copy and merges.
  DeviceRun a2 = device("a", "open:Physics id page draw:2 sync uuids decisions");
  ASSERT_EQ(a2.code, 0) << a2.out;
  const std::string idOnA = a2.line("id ").substr(3);
  EXPECT_EQ(a2.line("[Sync] merged "), "[Sync] merged " + idOnA + ": +0 pages, +2 strokes, 1 erasures, 0 contested")
      << a2.out;
  EXPECT_EQ(a2.line("decisions"), "decisions 0");

  DeviceRun b2 = device("b", "catchup open:Physics uuids decisions");
  ASSERT_EQ(b2.code, 0) << b2.out;
  // B still knows Physics as the service's copy: only A's Physics and B's Scratchpad were created.
  EXPECT_EQ(fake.count("POST /notebooks"), 2u) << b2.out;
  std::string onA = a2.line("uuids");
  std::string onB = b2.line("uuids");
  EXPECT_EQ(onA, onB) << a2.out << b2.out;
  std::istringstream words(onA);
  std::string word;
  int count = -1;
  while (words >> word) ++count;
  EXPECT_EQ(count, 6) << onA;
  // The stroke B erased was one of A's first three, and is in neither file.
  std::istringstream first(a1.line("uuids").substr(5));
  int gone = 0;
  while (first >> word) gone += onA.find(word) == std::string::npos;
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(b2.line("decisions"), "decisions 0");

  // Settled: a further catch-up on each sends no body.
  size_t puts = fake.count("PUT /notebooks/*");
  DeviceRun a3 = device("a", "catchup open:Physics");
  DeviceRun b3 = device("b", "catchup open:Physics");
  ASSERT_EQ(a3.code, 0) << a3.out;
  ASSERT_EQ(b3.code, 0) << b3.out;
  EXPECT_EQ(fake.count("PUT /notebooks/*"), puts) << a3.out << b3.out;
}

}  // namespace
