// The master key and the device keys on a real secrets.json: what a bad stored value, a failing
// store or a link does, and what is printed (lengths and causes, never key bytes).
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <fstream>

#include "app/platform/base64.h"
#include "app/sync/keys.h"
#include "tests/app/sync/sync_fixture.h"

namespace plumo::app::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fill byte tells keys apart in the assertions, and n makes a wrong length as easy to build as
// a right one.
KeyBytes bytesOf(size_t n, uint8_t fill) { return KeyBytes(n, fill); }

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override { bindEngine(); }
  // Writes beside KeyManager and DeviceKeys, so a test can plant text that adopt() would refuse,
  // such as a 31-byte key.
  void storeRaw(const std::string& entry, const std::string& value) { store->write(entry, value); }
  // Reads the file itself, not through the store, so entry names on disk can be checked. A file
  // that cannot be opened reads as empty text.
  std::string fileText() {
    std::ifstream in(dir.file("secrets.json"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs f and returns what it printed.
  std::string printed(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    // f must return normally: a throw here would skip GetCapturedStdout() and leave stdout
    // captured for the code that follows.
    f();
    return ::testing::internal::GetCapturedStdout();
  }

  TempDir dir;
  // Must stay below dir: members are built in declaration order, and this initializer reads
  // dir.path.
  std::unique_ptr<SecureStore> store = makeFileSecureStore(dir.path);
};

// Keys of 31, 32 and 33 bytes all encode to 44 characters and differ only in padding, so the
// length has to be checked after decoding. In the unreadable case positions count from 0: the text
// has 16 characters and the last one, 15, is the '*'.
TEST_F(KeysTest, StoredMasterKeysThatCannotBeUsedLeaveTheDeviceKeylessAndStayStored) {
  struct Case {
    std::string stored;
    std::string line;
  } cases[] = {
      {encodeBase64(bytesOf(31, 7)), "[KeyManager] stored master key wrong length (31)\n"},
      {encodeBase64(bytesOf(33, 7)), "[KeyManager] stored master key wrong length (33)\n"},
      {"c2VjcmV0LXRleHQ*", "[KeyManager] stored master key unreadable: invalid Base64: character 15 is not in the alphabet\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    storeRaw(kMasterKeyEntry, c.stored);
    // A new manager for each round, because load() on one that has already loaded does not read
    // the store again.
    KeyManager keys(*store);
    std::string out = printed([&] { await(keys.load()); });
    EXPECT_EQ(out, c.line) << c.stored;
    EXPECT_FALSE(keys.key().has_value());
    // Loading must not erase or overwrite a master key it cannot use. A device secret is treated
    // the other way and gets replaced.
    EXPECT_EQ(store->read(kMasterKeyEntry), c.stored);
  }
}

// A valid current key is present in both rounds, so the test shows that a bad previous key does
// not stop the current one from loading. "not base64!" also holds characters outside the alphabet,
// but its length of 11 is what gets reported.
TEST_F(KeysTest, DamagedPreviousMasterKeysAreIgnoredWithOneLine) {
  struct Case {
    std::string stored;
    std::string line;
  } cases[] = {
      {"not base64!", "[KeyManager] stored previous master key unreadable: invalid Base64: length 11 is not a multiple of 4\n"},
      {encodeBase64(bytesOf(31, 7)), "[KeyManager] stored previous master key wrong length (31)\n"},
  };
  storeRaw(kMasterKeyEntry, encodeBase64(bytesOf(32, 1)));
  for (const Case& c : cases) {
    storeRaw(kPreviousMasterKeyEntry, c.stored);
    KeyManager keys(*store);
    std::string out = printed([&] { await(keys.load()); });
    EXPECT_EQ(out, c.line) << c.stored;
    EXPECT_EQ(keys.key(), bytesOf(32, 1));
    EXPECT_FALSE(keys.previousKey().has_value());
    // The store did answer. Bad contents count as no previous key, not as a store that cannot be
    // reached.
    EXPECT_FALSE(keys.storeUnavailable());
  }
}

// key() returns an optional that can be empty, while masterKey() hands out the bytes themselves
// and so has to throw when load() has not run.
TEST_F(KeysTest, MasterKeyBeforeLoadThrowsTheStateError) {
  KeyManager keys(*store);
  try {
    (void)keys.masterKey();
    // Reached when masterKey() did not throw. An exception of another type passes the handler
    // below and fails the test in gtest.
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "KeyManager.masterKey read before load(); call await load() first");
  }
}

TEST_F(KeysTest, AdoptStoresTheKeyAndARestartFindsIt) {
  KeyManager keys(*store);
  await(keys.load());
  await(keys.adopt(bytesOf(32, 1)));
  EXPECT_EQ(keys.masterKey(), bytesOf(32, 1));
  EXPECT_THAT(fileText(), Not(HasSubstr(kPreviousMasterKeyEntry)));  // nothing was replaced
  // Shares no memory with the first manager, so the key it finds must have come through the store.
  // The other restart tests work the same way.
  KeyManager restarted(*store);
  await(restarted.load());
  EXPECT_EQ(restarted.key(), bytesOf(32, 1));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("secrets.json").c_str(), &st), 0);
  // st_mode also carries the file type, which the mask removes. 0600 leaves reading and writing to
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeysTest, AdoptThatFailsKeepsTheOldKeyInMemoryAndInTheStore) {
  storeRaw(kMasterKeyEntry, encodeBase64(bytesOf(32, 1)));
  // The old key was planted through the real store first, since writes through this wrapper fail.
  // Reads still reach the real store, which is how load() finds it.
  FailingWrites failing(*store);
  KeyManager keys(failing);
  await(keys.load());
  // The answer is the length message and not "disk full", so the length is checked before a write
  // is tried. The 32-byte key on the next line gets as far as the store.
  EXPECT_EQ(failureOf(keys.adopt(bytesOf(31, 2))), "master key must be 32 bytes, got 31");
  EXPECT_EQ(failureOf(keys.adopt(bytesOf(32, 2))), "disk full");
  EXPECT_EQ(keys.masterKey(), bytesOf(32, 1));
  EXPECT_EQ(store->read(kMasterKeyEntry), encodeBase64(bytesOf(32, 1)));
  // A failed adopt() must not leave the current key listed as a replaced one as well, or a rewrap
  // would seem to be pending.
  EXPECT_FALSE(keys.previousKey().has_value());
}

TEST_F(KeysTest, AReplacedKeyStaysStoredUntilItsRewrapIsDone) {
  KeyManager keys(*store);
  await(keys.load());
  await(keys.adopt(bytesOf(32, 1)));
  await(keys.adopt(bytesOf(32, 2)));
  // The second adopt() moved key 1 to the previous entry and made key 2 the master key. Data keys
  // still wrapped under key 1 can be opened after a restart only because of this entry.
  EXPECT_EQ(store->read(kPreviousMasterKeyEntry), encodeBase64(bytesOf(32, 1)));
  KeyManager restarted(*store);
  await(restarted.load());
  EXPECT_EQ(restarted.previousKey(), bytesOf(32, 1));
  // Call this after the rewrap is done, not before: it deletes the stored copy of the old key.
  restarted.forgetPrevious();
  EXPECT_FALSE(store->read(kPreviousMasterKeyEntry).has_value());
}

// Values of 16 and 9 bytes are valid Base64 of the wrong length and are replaced without a line.
// Text that does not decode is replaced too, but the cause is printed.
TEST_F(KeysTest, StoredDeviceSecretsThatCannotBeUsedAreReplaced) {
  struct Case {
    std::string stored;
    std::string line;
  } cases[] = {
      {encodeBase64(bytesOf(16, 9)), ""},
      {"bm90IGEga2V5", ""},  // 9 bytes
      {"not base64!", "[DeviceKeys] stored secret unusable, regenerating: invalid Base64: length 11 is not a multiple of 4\n"},
  };
  for (const Case& c : cases) {
    storeRaw(kDeviceSecretEntry, c.stored);
    DeviceKeys keys(*store);
    std::string out = printed([&] { await(keys.load()); });
    EXPECT_EQ(out, c.line) << c.stored;
    EXPECT_EQ(keys.publicKey().size(), 32u);
    auto now = store->read(kDeviceSecretEntry);
    // Fatal, because the checks below dereference the value.
    ASSERT_TRUE(now);
    EXPECT_NE(*now, c.stored);
    EXPECT_EQ(decodeBase64Strict(*now).size(), 32u);
  }
}

TEST_F(KeysTest, AStoredDeviceSecretGivesTheSamePairAfterARestart) {
  // The store starts empty, so this load() has to create and store a secret. Had it not been
  // stored, the second load() would make another one and the public keys would differ.
  DeviceKeys first(*store);
  await(first.load());
  DeviceKeys restarted(*store);
  await(restarted.load());
  EXPECT_EQ(first.publicKey(), restarted.publicKey());
}

// A failed write does not fail load(): the pair works in memory and the cause is printed. Nothing
// reaches the store, so a later start cannot find this pair again.
TEST_F(KeysTest, ADeviceSecretThatCannotBeStoredIsUsedForThisSession) {
  FailingWrites failing(*store);
  DeviceKeys keys(failing);
  std::string out = printed([&] { await(keys.load()); });
  EXPECT_EQ(out, "[DeviceKeys] could not store the secret, this session only: disk full\n");
  EXPECT_EQ(keys.publicKey().size(), 32u);
  EXPECT_FALSE(store->read(kDeviceSecretEntry).has_value());
}

TEST_F(KeysTest, ASecondLoadReadsNothing) {
  KeyManager master(*store);
  DeviceKeys device(*store);
  await(master.load());
  await(device.load());
  KeyBytes before = device.publicKey();
  // The file exists because device.load() stored a new secret in it. A directory then takes its
  // name, which makes reads fail.
  ASSERT_EQ(::unlink(dir.file("secrets.json").c_str()), 0);
  ::mkdir(dir.file("secrets.json").c_str(), 0700);  // any read now fails
  std::string out = printed([&] {
    await(master.load());
    await(device.load());
  });
  // A master key load that reached the broken store would have printed a line, so silence shows
  // that the store was left alone.
  EXPECT_EQ(out, "");
  EXPECT_EQ(device.publicKey(), before);
  // The pair from the first load is still in use. The one message covers both causes and does not
  // say which applied.
  EXPECT_EQ(failureOf(device.unseal(KeyBytes(47, 0))), "could not open the sealed key — wrong device, or corrupt");
}

TEST_F(KeysTest, ALinkedSecretsFileIsNeitherReadNorWrittenThrough) {
  // The target lies outside the store's directory and holds a well-formed 32-byte key, so
  // following the link would show up as a loaded key.
  TempDir elsewhere;
  std::string target = elsewhere.file("other.json");
  {
    std::ofstream out(target);
    out << "{\"plumo_master_key_v1\":\"" << encodeBase64(bytesOf(32, 5)) << "\"}";
  }
  ASSERT_EQ(::symlink(target.c_str(), dir.file("secrets.json").c_str()), 0);
  KeyManager keys(*store);
  std::string out = printed([&] { await(keys.load()); });
  EXPECT_EQ(out, "[KeyManager] keystore unavailable, staying keyless: " + dir.file("secrets.json") + " is a link; it is not used\n");
  EXPECT_FALSE(keys.key().has_value());
  EXPECT_NE(failureOf(keys.adopt(bytesOf(32, 6))), "");
  DeviceKeys device(*store);
  // The output is captured just to keep it out of the test log. With no secret to read, this load
  // is a second chance for a write through the link.
  printed([&] { await(device.load()); });
  std::ifstream in(target);
  // Compares the whole text of the target, so a write by either class would show.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "{\"plumo_master_key_v1\":\"" + encodeBase64(bytesOf(32, 5)) + "\"}");
}

TEST(Base64Test, EncodesPaddedAndDecodesOnlyCanonicalText) {
  const std::string word = "any carnal pleas";
  // Lengths 0 to 16 cover the three remainders of a division by 3: no padding, two '=' and one
  // '='.
  for (size_t n = 0; n <= word.size(); ++n) {
    KeyBytes b(word.begin(), word.begin() + static_cast<long>(n));
    EXPECT_EQ(decodeBase64Strict(encodeBase64(b)), b);
  }
  // The 16 bits of 'a' and 'b' split into 6, 6 and 4. The last 4 are filled up with two zero bits,
  // giving 24, 22 and 8, or Y, W and I.
  EXPECT_EQ(encodeBase64(KeyBytes{'a', 'b'}), "YWI=");
  for (const char* bad : {"YWI", "YW=I", "YWJ=", "Y===", "YW_=", "YWI=YWI="}) {
    EXPECT_THROW(decodeBase64Strict(bad), Base64Error) << bad;
  }
  try {
    decodeBase64Strict("c2VjcmV0!!!");
  } catch (const Base64Error& e) {
    // The input may be a stored key, so the error must not quote it.
    EXPECT_THAT(e.what(), Not(HasSubstr("c2Vj")));
  }
}

}  // namespace
}  // namespace plumo::app::test
