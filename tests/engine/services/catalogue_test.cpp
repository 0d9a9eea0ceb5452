// The model catalogue and the files of a set, through the real engine on real directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/engine/services/temp_dir.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// Sends catalogue calls through the shared engine host and unpacks the returned envelopes: valueOf
// for results, statusOf and textOf for errors. The first test checks fixed facts about the sets
// and the refusal of an unknown id. The second takes one temporary directory through filling,
// querying and clearing, so its steps depend on the files earlier steps left behind.
EngineHost& host() { return EngineHost::instance(); }
Names missing(const std::string& dir, const std::string& id) {
  return valueOf<Names>(host().call<Fn::models_missing>(dir, id));
}

TEST(Catalogue, SetsAnswerTheirFilesSizesAndUrls) {
  EXPECT_EQ(valueOf<Names>(host().call<Fn::models_files>(std::string("tessary-math-bpe-v0.1.0"))),
            (Names{"math_encoder.onnx", "math_step.onnx", "math_vocab.json", "math_tokenizer.json"}));
  // 7340032 bytes is 7 MiB.
  EXPECT_EQ(valueOf<uint64_t>(host().call<Fn::models_approx_bytes>(std::string("tessary-router-v0.2.1"))), 7340032u);
  ::setenv("PLUMO_MODELS_ROOT", "https://store.example/", 1);
  // The root set above ends in a slash, yet the address must hold just one slash before "models".
  EXPECT_EQ(valueOf<std::string>(host().call<Fn::models_base_url>(std::string("tessary-latin-v0.2.1"))),
            "https://store.example/models/tessary-latin-v0.2.1");
  // An id without its version suffix matches no set, and all five calls must refuse it with the
  // same message.
  for (Bytes env : {host().call<Fn::models_base_url>(std::string("tessary-latin")),
                    host().call<Fn::models_files>(std::string("tessary-latin")),
                    host().call<Fn::models_approx_bytes>(std::string("tessary-latin")),
                    host().call<Fn::models_missing>(std::string("/tmp"), std::string("tessary-latin")),
                    host().call<Fn::models_clear>(std::string("/tmp"), std::string("tessary-latin"))}) {
    EXPECT_EQ(statusOf(env), 1);
    EXPECT_EQ(textOf(env), "tessary-latin is not a known model set");
  }
}

TEST(Catalogue, MissingListsAbsentAndEmptyFilesAndClearDeletesThem) {
  TempDir dir;
  std::string absent = dir / "no/such/dir";
  EXPECT_EQ(missing(absent, "tessary-latin-v0.2.1"), (Names{"vision.onnx", "step.onnx", "vocab.json"}));
  // Asking about a directory that does not exist must not create it.
  EXPECT_FALSE(fs::exists(dir / "no"));

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // engine looks at it.
  std::ofstream(dir / "vision.onnx") << "v";
  std::ofstream(dir / "vocab.json") << "{}";
  EXPECT_EQ(missing(dir.path(), "tessary-latin-v0.2.1"), (Names{"step.onnx"}));
  // Creates a file of zero bytes, which has to count as missing.
  std::ofstream(dir / "router.onnx");
  EXPECT_EQ(missing(dir.path(), "tessary-router-v0.2.1"), (Names{"router.onnx"}));
  // A successful clear returns no value, so the whole envelope is the single status byte 0.
  EXPECT_EQ(host().call<Fn::models_clear>(dir.path(), std::string("tessary-router-v0.2.1")), (Bytes{0}));
  EXPECT_FALSE(fs::exists(dir / "router.onnx"));
  EXPECT_TRUE(fs::exists(dir / "vision.onnx"));
  EXPECT_EQ(host().call<Fn::models_clear>(absent, std::string("tessary-latin-v0.2.1")), (Bytes{0}));

  for (const char* f : {"math_encoder.onnx", "math_vocab.json"}) std::ofstream(dir / f) << "x";
  EXPECT_EQ(valueOf<Names>(host().call<Fn::models_math_missing>(dir.path())), (Names{"math_step.onnx", "math_tokenizer.json"}));
  EXPECT_EQ(valueOf<Names>(host().call<Fn::models_math_missing>(std::string(""))).size(), 4u);
  // Whichever call runs first deletes the files; the other finds none and must still give the same
  // envelope.
  EXPECT_EQ(host().call<Fn::models_clear_math>(dir.path()),
            host().call<Fn::models_clear>(dir.path(), std::string("tessary-math-bpe-v0.1.0")));
  EXPECT_FALSE(fs::exists(dir / "math_encoder.onnx"));
  // Without write permission on the directory its entries cannot be deleted, and vision.onnx and
  // vocab.json are still there for the clear to fail on.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  std::ofstream(dir / "x");  // unwritable now
  Bytes denied = host().call<Fn::models_clear>(dir.path(), std::string("tessary-latin-v0.2.1"));
  // Restored before the checks, so the directory can be emptied again whatever their outcome.
  fs::permissions(dir.path(), fs::perms::owner_all);
  // Root bypasses permission bits, so the refusal is expected only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(statusOf(denied), 1);
    EXPECT_EQ(textOf(denied), "Permission denied");
    EXPECT_EQ(host().call<Fn::models_clear_math>(dir.path()), (Bytes{0}));
  }
}

}  // namespace
}  // namespace plumo::test
