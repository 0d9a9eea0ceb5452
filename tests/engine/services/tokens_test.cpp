// Token files through the real engine, on real files in a temporary data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/jwt.h"
#include "tests/engine/services/temp_dir.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;
namespace fs = std::filesystem;

// The engine keeps the first data directory it is given, so a test that sets its own needs an
// engine that has not been given one yet.
EngineHost& host() { return EngineHost::instance(); }

// A file that cannot be opened reads as an empty string, so a missing file fails a content
// comparison instead of throwing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream closes at the end of its statement, so the text is on file before the mode
// changes. The explicit chmod makes the mode exact whatever the umask is.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}
// lstat describes a link itself, not its target. The mask drops the file type bits, so a regular
// file with mode 0100600 gives 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}
std::optional<std::string> loadToken() {
  return valueOf<std::optional<std::string>>(host().call<Fn::auth_load_token>());
}

TEST(TokenFiles, NothingHappensBeforeTheDataDirectoryIsSet) {
  TempDir dir;
  // The empty directory becomes the working directory, so a save that fell back to a relative path
  // would leave a file where the last check looks.
  fs::current_path(dir.path());
  // The first byte is the status and the second marks an absent value. The save below answers with
  // the status alone.
  EXPECT_EQ(host().call<Fn::auth_load_token>(), (Bytes{0, 0}));
  EXPECT_EQ(host().call<Fn::auth_save_token>(std::string("t")), (Bytes{0}));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TokenFiles, SaveWritesCompactJsonPrivatelyAndTheFirstDirectoryStays) {
  TempDir root;
  // Neither a nor b exists yet, so the engine has to create the whole path.
  std::string data = root / "a/b";
  host().call<Fn::auth_set_data_dir>(data);
  host().call<Fn::auth_set_data_dir>(root / "other");
  // The quote in the token shows that the text is escaped as JSON and not just pasted between
  // quotes.
  host().call<Fn::auth_save_token>(std::string("a\"b"));
  EXPECT_EQ(readFile(data + "/token.json"), R"({"token":"a\"b"})");
  EXPECT_EQ(modeOf(data + "/token.json"), 0600u);
  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_FALSE(fs::exists(root / "other"));
  host().call<Fn::auth_save_drema_token>(std::string("d"));
  EXPECT_EQ(readFile(data + "/drema_token.json"), R"({"token":"d"})");
}

TEST(TokenFiles, LoadTightensALooseFileAndItsDirectory) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The token has to be a live one, because loading deletes an unusable token and there would be
  // no file left to check the mode of.
  writeFile(dir / "token.json", nlohmann::json{{"token", liveJwt()}}.dump(), 0644);
  host().call<Fn::auth_set_data_dir>(dir.path());
  EXPECT_EQ(loadToken(), liveJwt());
  EXPECT_EQ(modeOf(dir / "token.json"), 0600u);
  EXPECT_EQ(modeOf(dir.path()), 0700u);
}

TEST(TokenFiles, UnusableTokensAreDeletedAndUnreadableFilesStay) {
  TempDir dir;
  host().call<Fn::auth_set_data_dir>(dir.path());
  // Taken before the loads, so the case that uses it has an expiry equal to or just before the
  // engine's clock; a token expiring this very second is already unusable.
  long now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A file goes when it holds a token string that can't be used: no dots, a stray = after the
  // payload, or an expiry that is past, missing or not an integer. 4102444800.0 lies far ahead and
  // is still refused for its decimal form. A file that isn't JSON, or whose token is not a string,
  // yields nothing but stays.
  struct Case {
    std::string content;
    bool deleted;
  } cases[] = {
      {R"({"token":"nodots"})", true},
      {nlohmann::json{{"token", "h." + base64url(R"({"exp":4102444800})") + "=.s"}}.dump(), true},
      {nlohmann::json{{"token", jwtWithPayload(R"({"exp":)" + std::to_string(now) + "}")}}.dump(), true},
      {nlohmann::json{{"token", jwtWithPayload(R"({"exp":1.7e9})")}}.dump(), true},
      {nlohmann::json{{"token", jwtWithPayload(R"({"exp":4102444800.0})")}}.dump(), true},
      {nlohmann::json{{"token", jwtWithPayload(R"({"sub":"x"})")}}.dump(), true},
      {"not json", false},
      {R"({"token":5})", false},
  };
  for (const auto& c : cases) {
    writeFile(dir / "token.json", c.content);
    EXPECT_EQ(loadToken(), std::nullopt) << c.content;
    EXPECT_EQ(fs::exists(dir / "token.json"), !c.deleted) << c.content;
  }
  // The second token file follows the same rule, checked here with one case.
  writeFile(dir / "drema_token.json", R"({"token":"nodots"})");
  EXPECT_EQ(valueOf<std::optional<std::string>>(host().call<Fn::auth_load_drema_token>()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "drema_token.json"));
}

TEST(TokenFiles, ALinkIsNoTokenAndItsTargetIsLeftAlone) {
  TempDir dir;
  std::string target = dir / "elsewhere.json";
  // The target holds a live token, so the empty result below can only come from the link. A chmod
  // through the link would show as a changed mode on the target.
  std::string content = nlohmann::json{{"token", liveJwt()}}.dump();
  writeFile(target, content, 0644);
  fs::create_directory(dir / "data");
  fs::create_symlink(target, dir / "data/token.json");
  host().call<Fn::auth_set_data_dir>(dir / "data");
  EXPECT_EQ(loadToken(), std::nullopt);
  EXPECT_EQ(readFile(target), content);
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(fs::is_symlink(dir / "data/token.json"));
}

TEST(TokenFiles, AReaderRacingSavesNeverSeesATornFile) {
  TempDir dir;
  host().call<Fn::auth_set_data_dir>(dir.path());
  // The two tokens differ in length by thousands of characters, so a rewrite in place would give
  // the reader a cut-off text or one with a leftover tail.
  const std::string a = liveJwt(std::string(3000, 'a')), b = liveJwt("b");
  const std::string fileA = nlohmann::json{{"token", a}}.dump(), fileB = nlohmann::json{{"token", b}}.dump();
  // The file must exist before the reader starts, because a missing file reads as empty and would
  // count as torn.
  host().call<Fn::auth_save_token>(a);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string text = readFile(dir / "token.json");
      if (text != fileA && text != fileB) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 1000; ++i) host().call<Fn::auth_save_token>(i % 2 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(loadToken(), a);  // the last save (i = 999)
  // Saving may not leave any helper file next to the token.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "token.json");
}

TEST(TokenFiles, ClearRemovesEveryCredential) {
  TempDir dir;
  host().call<Fn::auth_set_data_dir>(dir.path());
  EXPECT_EQ(host().call<Fn::auth_clear_token>(), (Bytes{0}));  // nothing there: still fine
  for (const char* f : {"token.json", "drema_token.json", "google_refresh.json"}) writeFile(dir / f, "{}");
  // This call removes only its own file, while auth_clear_token below also takes
  // google_refresh.json. The directory itself stays.
  host().call<Fn::auth_clear_drema_token>();
  EXPECT_FALSE(fs::exists(dir / "drema_token.json"));
  EXPECT_TRUE(fs::exists(dir / "token.json"));
  host().call<Fn::auth_clear_token>();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Decoding ignores expiry: a token with exp 1 still names its user. Valid JSON without the fields,
// even an array, gives empty strings and the provider "anon"; a missing dot, bad base64 or a
// payload that is not JSON gives no user.
TEST(TokenFiles, DecodeReadsTheUserFromThePayload) {
  using User = std::optional<bridge::UserInfoDto>;
  struct Case {
    std::string token;
    User user;
  } cases[] = {
      {jwtWithPayload(R"({"sub":"u1"})"), bridge::UserInfoDto{"u1", "", "anon"}},
      {jwtWithPayload(R"({"sub":"u2","name":"Ann","provider":"google","exp":1})"),
       bridge::UserInfoDto{"u2", "Ann", "google"}},
      {jwtWithPayload(R"([1,2])"), bridge::UserInfoDto{"", "", "anon"}},
      {"nodot", std::nullopt},
      {"h." + base64url(R"({"sub":"u1"})") + "=.s", std::nullopt},
      {"h.!!!.s", std::nullopt},
      {"h." + base64url("not json"), std::nullopt},
  };
  for (const auto& c : cases) {
    User got = valueOf<User>(host().call<Fn::auth_decode_jwt>(c.token));
    // Stops the test on a mismatch, since the checks below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.user.has_value()) << c.token;
    if (got) {
      EXPECT_EQ(got->uid, c.user->uid);
      EXPECT_EQ(got->name, c.user->name);
      EXPECT_EQ(got->provider, c.user->provider);
    }
  }
}

}  // namespace
}  // namespace plumo::test
