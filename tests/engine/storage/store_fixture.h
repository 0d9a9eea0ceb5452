// Shared set-up for the store tests: a temporary directory, the real engine through the test host,
// and a plain SQLite connection to look at (or prepare) the notebook file beside the engine.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/engine_host.h"

namespace plumo::test {

using bridge::Fn;
inline const std::string kLabel = "plumo on Linux";

// A plain connection for inspecting or preparing a notebook file.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "open " << path;
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
      sqlite3_free(err);
    }
  }
  // Every row of a query, each column as text (blobs as raw bytes, NULL as "<null>").
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_NULL) {
          row.push_back("<null>");
          continue;
        }
        const void* p = sqlite3_column_blob(s, c);
        row.emplace_back(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, c)));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
  }
  void putBlob(const std::string& sql, const std::vector<uint8_t>& blob) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Each test gets a fresh directory and starts and ends with nothing open.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("plumo_store_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    host().call<Fn::storage_close>();
  }
  void TearDown() override {
    host().call<Fn::storage_close>();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  EngineHost& host() { return EngineHost::instance(); }
  std::string path(const std::string& name = "nb.db") const { return (dir_ / name).string(); }

  // Opens a notebook and returns its page count (failing the test on an error).
  uint32_t open(const std::string& p) {
    Bytes env = host().call<Fn::storage_open>(p);
    EXPECT_EQ(statusOf(env), 0) << textOf(env);
    return statusOf(env) == 0 ? valueOf<uint32_t>(env) : 0;
  }
  // Expects an error envelope with exactly this text.
  static void expectError(const Bytes& env, const std::string& text) {
    ASSERT_EQ(statusOf(env), 1) << "status " << int(statusOf(env));
    EXPECT_EQ(textOf(env), text);
  }
  template <class T>
  static T ok(const Bytes& env) {
    EXPECT_EQ(statusOf(env), 0) << textOf(env);
    if (statusOf(env) != 0) return T{};
    return valueOf<T>(env);
  }
  static void okVoid(const Bytes& env) { EXPECT_EQ(env, Bytes{0}) << textOf(env); }

  static bridge::RawStrokeDto stroke(int32_t tool, std::vector<bridge::RawPointDto> pts = {}) {
    bridge::RawStrokeDto s;
    s.colorR = 10;
    s.colorG = 20;
    s.colorB = 30;
    s.baseRadius = 2.0f;
    s.toolIndex = tool;
    s.points = std::move(pts);
    return s;
  }
  int32_t saveStroke(uint32_t page, const bridge::RawStrokeDto& s, double t = 1000) {
    return ok<int32_t>(host().call<Fn::storage_save_stroke>(page, s, t, kLabel));
  }

  std::filesystem::path dir_;
};

}  // namespace plumo::test

namespace plumo::test {

// Builds stored records byte by byte for tests that plant rows.
class BlobBuilder {
 public:
  BlobBuilder& raw(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  template <class T>
  BlobBuilder& put(T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b_.insert(b_.end(), p, p + sizeof(T));
    return *this;
  }
  BlobBuilder& text(std::string_view s) {
    put<uint32_t>(static_cast<uint32_t>(s.size()));
    return raw(s);
  }
  BlobBuilder& cut(size_t n) {
    b_.resize(n);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }
  size_t size() const { return b_.size(); }

 private:
  std::vector<uint8_t> b_;
};

}  // namespace plumo::test

namespace plumo::test {

// A fresh three-page notebook open in the engine, with a plain connection `db_` to the same file.
class OpenNotebookTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open(path());
    db_ = std::make_unique<RawDb>(path());
  }
  void TearDown() override {
    db_.reset();
    StoreTest::TearDown();
  }
  std::unique_ptr<RawDb> db_;
};

}  // namespace plumo::test
