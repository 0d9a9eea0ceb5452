// The notebook library through the real engine, on real library folders in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/identity.h"
#include "engine/storage/sqlite_util.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using bridge::Fn;
using bridge::NotebookMetaDto;
using storage::Db;
using test::EngineHost;
using test::statusOf;
using test::textOf;
using test::valueOf;
namespace fs = std::filesystem;
using List = std::vector<NotebookMetaDto>;

namespace {

// Colour given to a notebook whose file holds no notebook_color value. In hex it is 0xFF6C8EF5,
// the form the other colours here are written in.
constexpr uint32_t kDefaultColor = 4285304565u;

// Gives each test a folder of its own and removes it with all its contents at scope end. The
// engine's library slot outlives the folder, so a test must open its own library before it makes
// any other library call.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer rather than a
    // literal. The pointer it returns is that same buffer, which the assignment to path copies.
    std::string tmpl = (fs::temp_directory_path() / "plumo-library-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

EngineHost& host() { return EngineHost::instance(); }

// Opening also rescans the folder, so tests call this a second time on the same path to see how
// changes made on disk are picked up. A failed open is recorded as a test failure and gives an
// empty list, so callers check the size before they index into it.
List openLibrary(const fs::path& dir) {
  auto out = host().call<Fn::library_open>(dir.string());
  EXPECT_EQ(statusOf(out), 0) << textOf(out);
  return statusOf(out) == 0 ? valueOf<List>(out) : List{};
}

// Acts on whichever library was opened last, so openLibrary has to come first. The returned row
// carries the generated id and the file path that the later steps work with.
NotebookMetaDto create(const std::string& name, uint32_t color = 0xFF112233u, const std::string& subject = "") {
  auto out = host().call<Fn::library_create>(name, color, subject);
  EXPECT_EQ(statusOf(out), 0) << textOf(out);
  return valueOf<NotebookMetaDto>(out);
}

// Returns the first row with this name in listing order. Callers assert the result before
// dereferencing it, since an absent name gives nullopt.
std::optional<NotebookMetaDto> find(const List& list, const std::string& name) {
  for (const auto& m : list)
    if (m.name == name) return m;
  return std::nullopt;
}

// The raw master value of a key in a notebook file, absent when there is none.
std::optional<std::string> masterValue(const std::string& file, const char* key) {
  // A separate connection reads the file itself, so the result shows what was really stored there
  // and not what the index or the engine remembers.
  Db db = Db::open(file);
  auto q = db.query("SELECT bytes FROM master WHERE key = ?");
  q.bind(1, key);
  if (!q.step()) return std::nullopt;
  // The value is copied into a string before the statement and the connection go out of scope.
  return std::string(q.bytes(0));
}

// Plays the part of another program editing the notebook file. The table is created when missing,
// so this also works on a keylessNotebook file, and because key is unique, a second write to the
// same key replaces the first.
void writeMaster(const fs::path& file, const char* key, const std::string& bytes) {
  Db db = Db::open(file.string());
  db.exec("CREATE TABLE IF NOT EXISTS master (key TEXT UNIQUE NOT NULL, bytes BLOB NOT NULL)");
  db.query("INSERT OR REPLACE INTO master (key, bytes) VALUES (?, ?)").bind(1, key).bindBlob(2, bytes.data(), bytes.size()).run();
}

// The four bytes in the machine's own order, as the master table holds them: on a little-endian
// machine 0xFF112233 becomes 33 22 11 FF.
std::string colorBytes(uint32_t c) { return std::string(reinterpret_cast<const char*>(&c), 4); }

// A notebook database with no master keys at all.
void keylessNotebook(const fs::path& file) {
  // Even the master table is left out, so id, name and colour can't come from the file and have to
  // be made up when the library adopts it.
  Db db = Db::open(file.string());
  db.exec("CREATE TABLE objects (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, page_id INTEGER, bytes BLOB NOT NULL);"
          "INSERT INTO objects (type, page_id, bytes) VALUES (1, NULL, X'')");
}

// Counts every row of objects whatever its type, so a page counts just as a stroke does. A newly
// created notebook gives 2.
int64_t objectCount(const std::string& file) {
  Db db = Db::open(file);
  auto q = db.query("SELECT COUNT(*) FROM objects");
  q.one();
  return q.i64(0);
}

}  // namespace

// Runs first: the library slot is process-wide and nothing has opened it yet.
TEST(Library, EveryCallBeforeAnOpenFails) {
  // The arguments are well formed, so the closed library is the one reason for these calls to
  // fail. The test depends on running before the others: each later test opens a library and none
  // of them closes it again.
  std::vector<std::pair<const char*, wire::Bytes>> calls = {
      {"list", host().call<Fn::library_list>()},
      {"create", host().call<Fn::library_create>(std::string("A"), uint32_t{1}, std::string(""))},
      {"delete", host().call<Fn::library_delete>(std::string("x"))},
      {"duplicate", host().call<Fn::library_duplicate>(std::string("x"))},
      {"mark opened", host().call<Fn::library_mark_opened>(std::string("x"))},
      {"rename", host().call<Fn::library_rename>(std::string("x"), std::string("y"))},
      {"colour", host().call<Fn::library_set_color>(std::string("x"), uint32_t{2})},
      {"subject", host().call<Fn::library_set_subject>(std::string("x"), std::string("y"))},
  };
  // The label is printed with each check, because the status and the text are the same for all
  // eight calls.
  for (const auto& [name, out] : calls) {
    EXPECT_EQ(statusOf(out), 1) << name;
    EXPECT_EQ(textOf(out), "library not open") << name;
  }
}

// The path passed in doesn't exist yet, as TempDir makes only its parent. Opening must therefore
// create the folder, the index file and the notebooks folder in one go.
TEST(Library, OpeningAnEmptyDirectoryCreatesTheIndexAndTheFolder) {
  TempDir dir;
  EXPECT_TRUE(openLibrary(dir.path / "lib").empty());
  EXPECT_TRUE(fs::is_regular_file(dir.path / "lib" / "library.db"));
  EXPECT_TRUE(fs::is_directory(dir.path / "lib" / "notebooks"));
  // A plain listing after the open has to agree with the list the open returned.
  auto listed = host().call<Fn::library_list>();
  ASSERT_EQ(statusOf(listed), 0);
  EXPECT_TRUE(valueOf<List>(listed).empty());
}

TEST(Library, OpenAdoptsOnlyPlumoFilesAndMarksBrokenOnes) {
  TempDir dir;
  fs::path nb = dir.path / "notebooks";
  fs::create_directories(nb);
  keylessNotebook(nb / "x.plumo");
  // All four hold the same valid database as x.plumo, so only the name can rule them out: the
  // extension is case-sensitive, must be present, needs a stem before it and must come last.
  for (const char* ignored : {"X.PLUMO", "noext", ".plumo", "z.plumo.bak"}) keylessNotebook(nb / ignored);
  // The name qualifies but the bytes are no SQLite header, so the file is listed as damaged
  // instead of being ignored.
  std::ofstream(nb / "y.plumo") << std::string(4096, 't');
  fs::path copied = nb / "from-elsewhere.plumo";
  keylessNotebook(copied);
  // This file brings its own id, name, colour and subject. The listing must use them, so it
  // appears as Physics and not as from-elsewhere.
  writeMaster(copied, "notebook_id", "6f1c2a9e-0000-4000-8000-00000000abcd");
  writeMaster(copied, "notebook_name", "Physics");
  writeMaster(copied, "notebook_color", colorBytes(0xFF00FF00u));
  writeMaster(copied, "notebook_subject", "science");
  fs::path badColor = nb / "badcolor.plumo";
  keylessNotebook(badColor);
  // Three bytes where a colour takes four, so the database opens well and only the reading of this
  // one value fails.
  writeMaster(badColor, "notebook_color", "abc");

  // The capture wraps just the open, because the text logged during the scan is compared further
  // down.
  testing::internal::CaptureStderr();
  List list = openLibrary(dir.path);
  std::string err = testing::internal::GetCapturedStderr();

  // The four are x, Physics, y and badcolor. The two broken files count as listed.
  ASSERT_EQ(list.size(), 4u);
  auto x = find(list, "x");
  ASSERT_TRUE(x);
  EXPECT_TRUE(storage::is_uuid_v4_text(x->id)) << x->id;
  EXPECT_EQ(x->color, kDefaultColor);
  EXPECT_EQ(x->subject, "");
  EXPECT_EQ(x->path, (nb / "x.plumo").string());
  EXPECT_EQ(x->lastOpened, 0);
  EXPECT_GT(x->createdAt, 0);
  EXPECT_EQ(x->createdAt, x->updatedAt);
  // Adoption writes the generated id, the name taken from the file name and the default colour
  // back into the file, so a later open finds the same identity. The missing subject shows as
  // empty in the list but isn't written.
  EXPECT_EQ(masterValue(x->path, "notebook_id"), x->id);
  EXPECT_EQ(masterValue(x->path, "notebook_name"), "x");
  EXPECT_EQ(masterValue(x->path, "notebook_color"), colorBytes(kDefaultColor));
  EXPECT_EQ(masterValue(x->path, "notebook_subject"), std::nullopt);

  auto p = find(list, "Physics");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, "6f1c2a9e-0000-4000-8000-00000000abcd");
  EXPECT_EQ(p->color, 0xFF00FF00u);
  EXPECT_EQ(p->subject, "science");
  EXPECT_EQ(x->damage, "");
  EXPECT_EQ(p->damage, "");

  auto y = find(list, "y");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->damage, "file is not a database");
  auto bad = find(list, "badcolor");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->damage, "u32 master value bad length");
  EXPECT_NE(err.find("[library] cannot read y.plumo: file is not a database\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[library] cannot read badcolor.plumo: u32 master value bad length\n"), std::string::npos) << err;
  // One line for each broken file and no more, so neither the healthy notebooks nor the ignored
  // names may log anything.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

namespace {

// Every file of the folder with its bytes.
std::map<std::string, std::string> filesOf(const fs::path& dir) {
  // The map also picks up side files such as a -wal or -shm, so comparing two of these maps finds
  // added and removed files as well as changed bytes.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

}  // namespace

// A notebook whose file was damaged stays listed with the reason, through every later listing; the
// library never writes its file, leaves nothing beside it, and refuses the edits that would.
TEST(Library, ADamagedNotebookStaysListedWithTheReasonAndItsFileUntouched) {
  // Each row damages the file in a different way. The truncated case checks only how the reason
  // begins, since the full size named after it depends on how large the database grew.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::string reason;  // "" : begins with "the file is cut short: "
  } cases[] = {
      {"truncated", [](const std::string& p) { fs::resize_file(p, 1024); }, ""},
      {"not a database", [](const std::string& p) { std::ofstream(p, std::ios::trunc) << std::string(8192, 'n'); },
       "file is not a database"},
      {"empty", [](const std::string& p) { fs::resize_file(p, 0); }, "the file is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    openLibrary(dir.path);
    auto m = create("Physics");
    // Forty values of 2048 bytes come to 81920 bytes, so cutting the file to 1024 bytes is certain
    // to remove content.
    for (int i = 0; i < 40; ++i) writeMaster(m.path, ("k" + std::to_string(i)).c_str(), std::string(2048, 'p'));
    // A healthy neighbour, which must stay listed without damage beside the broken one.
    create("Maths");
    c.damage(m.path);
    // Taken after the damage and before the library sees it, so the comparison at the end covers
    // the open, the listings and the refused edits together.
    auto before = filesOf(dir.path / "notebooks");

    testing::internal::CaptureStderr();
    List list = openLibrary(dir.path);
    testing::internal::GetCapturedStderr();
    // Asks again without a rescan. Both lists go through the same checks, so the reason must
    // outlast the open that found it.
    List again = valueOf<List>(host().call<Fn::library_list>());
    for (const List* l : {&list, &again}) {
      auto p = find(*l, "Physics");
      ASSERT_TRUE(p);
      // The damaged file can't supply its id any more, so it has to come from the row in the
      // index.
      EXPECT_EQ(p->id, m.id);
      if (c.reason.empty()) {
        // rfind with position 0 matches only at the start of the text, which makes this a prefix
        // test.
        EXPECT_EQ(p->damage.rfind("the file is cut short: 1024 of ", 0), 0u) << p->damage;
      } else {
        EXPECT_EQ(p->damage, c.reason);
      }
      EXPECT_EQ(find(*l, "Maths")->damage, "");
    }
    const std::string reason = find(list, "Physics")->damage;
    // Each edit must be refused with the very reason the listing shows. Duplicate is in the group
    // because it has to read the damaged file.
    for (const auto& out : {host().call<Fn::library_rename>(m.id, std::string("P")),
                            host().call<Fn::library_set_color>(m.id, uint32_t{1}),
                            host().call<Fn::library_duplicate>(m.id)}) {
      EXPECT_EQ(statusOf(out), 1);
      EXPECT_EQ(textOf(out), reason);
    }
    EXPECT_EQ(filesOf(dir.path / "notebooks"), before);
  }
}

// A damaged file the index has no row for (copied in, or the index was lost) is listed too.
TEST(Library, ADamagedFileTheIndexDoesNotKnowIsListedUnderItsFileName) {
  TempDir dir;
  fs::create_directories(dir.path / "notebooks");
  std::ofstream(dir.path / "notebooks" / "Chemistry.plumo") << std::string(4096, 'c');
  // No library has been opened on this folder so far, so there is no index row for the file and
  // the scan has to make one.
  auto before = filesOf(dir.path / "notebooks");
  testing::internal::CaptureStderr();
  List list = openLibrary(dir.path);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Chemistry");
  // Neither the file nor an index could supply an id, so the scan generated this one.
  EXPECT_TRUE(storage::is_uuid_v4_text(list[0].id)) << list[0].id;
  EXPECT_EQ(list[0].damage, "file is not a database");
  testing::internal::CaptureStderr();
  EXPECT_EQ(openLibrary(dir.path)[0].id, list[0].id);  // the row it was given stays
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(filesOf(dir.path / "notebooks"), before);
}

TEST(Library, TheFileWinsOverTheIndexAndGoneFilesDropOut) {
  TempDir dir;
  openLibrary(dir.path);
  auto a = create("Alpha", 0xFF0000FFu, "maths");
  auto b = create("Beta");
  // Another device renamed Alpha inside its file; Beta's file went away.
  writeMaster(a.path, "notebook_name", "Alpha 2");
  fs::remove(b.path);
  // Both changes were made behind the library's back, so only the rescan in this open can notice
  // them.
  List list = openLibrary(dir.path);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, a.id);
  EXPECT_EQ(list[0].name, "Alpha 2");
  EXPECT_EQ(list[0].subject, "maths");
  EXPECT_EQ(list[0].createdAt, a.createdAt);
  // Greater or equal rather than strictly greater, because the rescan may fall within the same
  // clock tick as the create.
  EXPECT_GE(list[0].updatedAt, a.updatedAt);
}

TEST(Library, AMovedFolderKeepsTheIdentitiesHeldInTheFiles) {
  TempDir dir;
  openLibrary(dir.path / "old");
  auto a = create("Alpha", 0xFF445566u, "history");
  // Gives the row a last-opened time, so the zero expected at the end shows that the time was not
  // carried over.
  ASSERT_EQ(statusOf(host().call<Fn::library_mark_opened>(a.id)), 0);
  // The index moves along with the notebooks, since the whole library folder is renamed while the
  // library is still open.
  fs::rename(dir.path / "old", dir.path / "new");
  List list = openLibrary(dir.path / "new");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, a.id);
  EXPECT_EQ(list[0].name, "Alpha");
  EXPECT_EQ(list[0].color, 0xFF445566u);
  EXPECT_EQ(list[0].subject, "history");
  // The path must follow the new folder, while the file name, built from the id, stays the same.
  EXPECT_EQ(list[0].path, (dir.path / "new" / "notebooks" / (a.id + ".plumo")).string());
  EXPECT_EQ(list[0].lastOpened, 0);
}

TEST(Library, TwoFilesWithOneIdAreReportedAndTheLastOneListed) {
  TempDir dir;
  openLibrary(dir.path);
  auto a = create("Alpha");
  fs::path twin = dir.path / "notebooks" / "twin.plumo";
  // A plain copy takes the notebook_id along, so two files now claim one identity.
  fs::copy_file(a.path, twin);
  testing::internal::CaptureStderr();
  List list = openLibrary(dir.path);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, a.id);
  // Directory order isn't fixed, so either file may be the last one scanned. The test reads which
  // one was listed and builds the expected message from that.
  std::string shown = fs::path(list[0].path).filename().string();
  std::string other = shown == "twin.plumo" ? a.id + ".plumo" : "twin.plumo";
  EXPECT_EQ(err, "[library] duplicate notebook_id " + a.id + " in " + other + " and " + shown + ": listing " +
                     shown + "\n");
}

TEST(Library, AFileNameWithBrokenUtf8IsListedWithOneReplacementPerBadSequence) {
  TempDir t;
  openLibrary(t.path);
  // Only the file name gets broken; the name stored inside the file stays valid, so the notebook
  // can still be found by it.
  const fs::path file = create("Broken name").path;
  // A three-byte sequence cut short after its second byte: one bad sequence, one U+FFFD.
  fs::rename(file, file.parent_path() / "n\xE2\x82x.plumo");
  auto listed = find(openLibrary(t.path), "Broken name");
  ASSERT_TRUE(listed);
  // The cut sequence E2 82 becomes a single EF BF BD and the x after it survives. The listed path
  // is therefore valid text and differs from the bytes on disk.
  EXPECT_EQ(fs::path(listed->path).filename().string(), "n\xEF\xBF\xBDx.plumo");
}

TEST(Library, CreateWritesTheFileAndTheRow) {
  TempDir dir;
  openLibrary(dir.path);
  auto m = create("Maths", 0xFFAABBCCu, "algebra");
  EXPECT_TRUE(storage::is_uuid_v4_text(m.id));
  EXPECT_EQ(m.path, (dir.path / "notebooks" / (m.id + ".plumo")).string());
  EXPECT_EQ(m.lastOpened, 0);
  EXPECT_EQ(m.createdAt, m.updatedAt);
  EXPECT_EQ(masterValue(m.path, "notebook_id"), m.id);
  EXPECT_EQ(masterValue(m.path, "notebook_name"), "Maths");
  EXPECT_EQ(masterValue(m.path, "notebook_color"), colorBytes(0xFFAABBCCu));
  EXPECT_EQ(masterValue(m.path, "notebook_subject"), "algebra");
  EXPECT_EQ(objectCount(m.path), 2);  // the root row and the first page

  // Opens the created file as a notebook to prove it is usable. The value returned is the page
  // count, 1 for the first page.
  auto opened = host().call<Fn::storage_open>(m.path);
  ASSERT_EQ(statusOf(opened), 0) << textOf(opened);
  EXPECT_EQ(valueOf<uint32_t>(opened), 1u);
  // Lets go of the notebook again, because the storage slot is shared by the tests in this
  // process.
  host().call<Fn::storage_close>();

  List list = valueOf<List>(host().call<Fn::library_list>());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Maths");
  EXPECT_EQ(list[0].color, 0xFFAABBCCu);
  EXPECT_EQ(list[0].createdAt, m.createdAt);
}

// Each edit is looked up in three places: the file's master values, the current listing, and the
// listing after a rescan. A value that reached only the index would fail the first check.
TEST(Library, EditsReachTheFileAndTheRow) {
  TempDir dir;
  openLibrary(dir.path);
  auto m = create("Old");
  ASSERT_EQ(statusOf(host().call<Fn::library_rename>(m.id, std::string("New"))), 0);
  ASSERT_EQ(statusOf(host().call<Fn::library_set_color>(m.id, uint32_t{0xFF010203u})), 0);
  ASSERT_EQ(statusOf(host().call<Fn::library_set_subject>(m.id, std::string("biology"))), 0);
  EXPECT_EQ(masterValue(m.path, "notebook_name"), "New");
  EXPECT_EQ(masterValue(m.path, "notebook_color"), colorBytes(0xFF010203u));
  EXPECT_EQ(masterValue(m.path, "notebook_subject"), "biology");
  List list = valueOf<List>(host().call<Fn::library_list>());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "New");
  EXPECT_EQ(list[0].color, 0xFF010203u);
  EXPECT_EQ(list[0].subject, "biology");
  // Editing a notebook doesn't count as opening it.
  EXPECT_EQ(list[0].lastOpened, 0);
  // Reopening reads the same values back from the file.
  auto again = openLibrary(dir.path);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].name, "New");
  EXPECT_EQ(again[0].subject, "biology");
}

TEST(Library, MarkOpenedPutsANotebookFirst) {
  TempDir dir;
  openLibrary(dir.path);
  auto a = create("A");
  auto b = create("B");
  ASSERT_EQ(statusOf(host().call<Fn::library_mark_opened>(a.id)), 0);
  List list = valueOf<List>(host().call<Fn::library_list>());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a.id);
  EXPECT_GT(list[0].lastOpened, 0);
  // Marking as opened moves the notebook to the front but leaves its modification time alone.
  EXPECT_EQ(list[0].updatedAt, a.updatedAt);
  EXPECT_EQ(list[1].id, b.id);
  // An unknown id is accepted here, unlike in the editing calls, which answer that the notebook
  // was not found.
  EXPECT_EQ(statusOf(host().call<Fn::library_mark_opened>(std::string("no-such-id"))), 0);
}

TEST(Library, DuplicateCopiesTheNotebookUnderANewId) {
  TempDir dir;
  openLibrary(dir.path);
  auto m = create("Maths", 0xFF123456u, "geometry");
  {
    // Content written through a second connection and left in the write-ahead log.
    Db db = Db::open(m.path);
    // A third row beside the root and the first page. The copy must hold 3 objects, which shows
    // that the duplicate includes content written outside the engine.
    db.exec("INSERT INTO objects (type, page_id, bytes) VALUES (3, 2, X'0102')");
  }
  auto out = host().call<Fn::library_duplicate>(m.id);
  ASSERT_EQ(statusOf(out), 0) << textOf(out);
  auto copy = valueOf<NotebookMetaDto>(out);
  EXPECT_NE(copy.id, m.id);
  EXPECT_EQ(copy.name, "Maths copy");
  EXPECT_EQ(copy.color, 0xFF123456u);
  EXPECT_EQ(copy.subject, "geometry");
  EXPECT_EQ(copy.lastOpened, 0);
  EXPECT_EQ(copy.path, (dir.path / "notebooks" / (copy.id + ".plumo")).string());
  EXPECT_EQ(masterValue(copy.path, "notebook_id"), copy.id);
  EXPECT_EQ(masterValue(copy.path, "notebook_name"), "Maths copy");
  EXPECT_EQ(masterValue(copy.path, "notebook_subject"), "geometry");
  EXPECT_EQ(objectCount(copy.path), 3);
  // The new name goes into the copy alone and the source keeps its own.
  EXPECT_EQ(masterValue(m.path, "notebook_name"), "Maths");

  // The suffix is added to whatever name the source has, so a copy of a copy carries it twice.
  auto second = valueOf<NotebookMetaDto>(host().call<Fn::library_duplicate>(copy.id));
  EXPECT_EQ(second.name, "Maths copy copy");
  EXPECT_EQ(valueOf<List>(host().call<Fn::library_list>()).size(), 3u);
}

// A duplicate that cannot be made answers an error and leaves no file and no row behind, not even
// after a rescan.
TEST(Library, ADuplicateThatCannotBeMadeCreatesNothing) {
  struct Case {
    const char* name;
    bool gone;  // else the file holds no database
  } cases[] = {{"file gone", true}, {"file is no database", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    openLibrary(dir.path);
    auto m = create("Lost");
    // The source breaks only after its row exists, so the call gets past the lookup of the id and
    // fails at the file.
    fs::remove(m.path);
    if (!c.gone) std::ofstream(m.path) << std::string(4096, 'x');
    auto out = host().call<Fn::library_duplicate>(m.id);
    EXPECT_EQ(statusOf(out), 1);
    EXPECT_EQ(textOf(out), c.gone ? "notebook file not found: " + m.path : "file is not a database");
    EXPECT_EQ(valueOf<List>(host().call<Fn::library_list>()).size(), 1u);
    // Counts every entry in the folder, so a half-made copy or a side file left behind would show
    // up.
    size_t files = std::distance(fs::directory_iterator(dir.path / "notebooks"), fs::directory_iterator());
    EXPECT_EQ(files, c.gone ? 0u : 1u);
    // A rescan drops the row of a missing file but keeps that of an unreadable one, now listed as
    // damaged.
    EXPECT_EQ(openLibrary(dir.path).size(), c.gone ? 0u : 1u);  // the broken source keeps its row
  }
}

TEST(Library, DeleteRemovesTheFileItsSideFilesAndTheRow) {
  TempDir dir;
  openLibrary(dir.path);
  auto m = create("Gone");
  // The side files are planted by hand, so the check doesn't depend on SQLite having left any.
  std::ofstream(m.path + "-wal") << "w";
  std::ofstream(m.path + "-shm") << "s";
  ASSERT_EQ(statusOf(host().call<Fn::library_delete>(m.id)), 0);
  EXPECT_FALSE(fs::exists(m.path));
  EXPECT_FALSE(fs::exists(m.path + "-wal"));
  EXPECT_FALSE(fs::exists(m.path + "-shm"));
  EXPECT_TRUE(valueOf<List>(host().call<Fn::library_list>()).empty());
}

TEST(Library, DeletingANotebookWhoseFileIsGoneKeepsTheRowUntilTheNextOpen) {
  TempDir dir;
  openLibrary(dir.path);
  auto m = create("Lost");
  fs::remove(m.path);
  auto out = host().call<Fn::library_delete>(m.id);
  EXPECT_EQ(statusOf(out), 1);
  EXPECT_EQ(textOf(out), "could not delete " + m.path + ": No such file or directory");
  // The file is removed before the row, so a failed removal leaves the notebook in the listing.
  EXPECT_EQ(valueOf<List>(host().call<Fn::library_list>()).size(), 1u);
  EXPECT_TRUE(openLibrary(dir.path).empty());
}

TEST(Library, UnknownIdsAreNotFound) {
  TempDir dir;
  openLibrary(dir.path);
  // A well-formed version 4 id, so it can be refused only because no row has it.
  std::string id = "00000000-0000-4000-8000-000000000000";
  std::vector<std::pair<const char*, wire::Bytes>> calls = {
      {"delete", host().call<Fn::library_delete>(id)},
      {"duplicate", host().call<Fn::library_duplicate>(id)},
      {"rename", host().call<Fn::library_rename>(id, std::string("y"))},
      {"colour", host().call<Fn::library_set_color>(id, uint32_t{2})},
      {"subject", host().call<Fn::library_set_subject>(id, std::string("y"))},
  };
  for (const auto& [name, out] : calls) {
    EXPECT_EQ(statusOf(out), 1) << name;
    EXPECT_EQ(textOf(out), "notebook not found") << name;
  }
}

TEST(Library, AFailedMasterWriteLeavesTheRowUnchanged) {
  TempDir dir;
  openLibrary(dir.path);
  auto m = create("Keep");
  // The file is replaced by something that is not a database.
  fs::remove(m.path);
  std::ofstream(m.path) << std::string(4096, 'j');
  auto out = host().call<Fn::library_rename>(m.id, std::string("Changed"));
  EXPECT_EQ(statusOf(out), 1);
  EXPECT_EQ(textOf(out), "file is not a database");
  // The row changes only once the file has taken the new value, so the listing can't claim a name
  // that was never stored.
  EXPECT_EQ(valueOf<List>(host().call<Fn::library_list>())[0].name, "Keep");
}

TEST(Library, AFailedOpenKeepsThePreviousLibrary) {
  TempDir dir;
  openLibrary(dir.path / "good");
  create("Stays");
  // A regular file stands where a library folder is expected, which makes the open fail.
  std::ofstream(dir.path / "file") << "x";
  auto out = host().call<Fn::library_open>((dir.path / "file").string());
  EXPECT_EQ(statusOf(out), 1);
  // The old library must still answer, so a failed open may not clear or replace it on the way.
  List list = valueOf<List>(host().call<Fn::library_list>());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Stays");
}
