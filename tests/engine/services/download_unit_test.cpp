// Pinned sizes and digests of model files, checked on a custom set against a fake store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/services/model_download.h"
#include "tests/support/fake_server.h"
#include "tests/engine/services/temp_dir.h"

namespace plumo::services {
namespace {

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ModelDownloadChecks, AFileIsKeptOnlyWhenItMatchesItsPin) {
  test::FakeServer store;
  store.http().Get("/s/f.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("abc", "application/octet-stream");
  });
  store.start();
  // The SHA-256 of the three bytes "abc" that the store serves.
  const std::string abcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The file entry holds name, size and digest. A size of 0 means that the length is not pinned,
  // so three bytes pass on the digest alone. With size 4 the digest is right and the length still
  // refuses the file; in the last case the length is right and the digest refuses it. An empty
  // error stands for success.
  struct Case {
    ModelFile file;
    std::string error;
  } cases[] = {{{"f.bin", 3, abcSha}, ""},
               {{"f.bin", 0, abcSha}, ""},
               {{"f.bin", 4, abcSha}, "f.bin: expected 4 bytes, got 3"},
               {{"f.bin", 3, std::string(64, '0')}, "f.bin: SHA-256 does not match the catalogue"}};
  for (const auto& c : cases) {
    test::TempDir dir;
    std::ofstream(dir / "f.bin") << "OLD";
    ModelSet set{"s", {c.file}, 3};
    auto out = download_model_file(set, dir.path(), "f.bin", store.url() + "/s");
    EXPECT_EQ(out.ok() ? "" : out.error(), c.error);
    // On a mismatch the old content must survive, so the checks have to run before the downloaded
    // file takes the final name.
    EXPECT_EQ(readFile(dir / "f.bin"), c.error.empty() ? "abc" : "OLD");
    EXPECT_FALSE(std::filesystem::exists(dir / "f.bin.part"));
  }
}

TEST(ModelDownloadChecks, PlainHttpOnlyToLoopback) {
  for (auto [url, ok] : {std::pair{"https://a.example/m", true}, {"http://127.0.0.1:80/m", true},
                         {"http://127.0.0.1/m", true}, {"http://127.0.0.10/m", false},
                         {"http://127.0.0.1.example/m", false}, {"http://a.example/m", false},
                         {"ftp://a.example/m", false}})
    EXPECT_EQ(downloadUrlAllowed(url), ok) << url;
}

}  // namespace
}  // namespace plumo::services
