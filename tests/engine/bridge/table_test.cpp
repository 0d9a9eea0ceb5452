/*
 * Pins the bridge's function table, so that a change to it cannot go unnoticed. The checks compare
 * the numbering, the sync and async sets, sample rows and the two hashes with literal values. A
 * deliberate table change therefore means editing the literals too.
 */
#include "engine/bridge/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace plumo::bridge;

TEST(BridgeTable, DigestIsPinned) {
  // Changing a row, a type or a record changes this digest; update it together with both sides.
  EXPECT_EQ(tableDigest(), 12481583414186757731ull) << tableDigest();
}

TEST(BridgeTable, AssignsEveryNumberButThreeAndNoneTwice) {
  // The set drops duplicates, so equal sizes prove that no number repeats; 142 less the 3 gaps is
  // 139.
  std::set<int32_t> numbers(std::begin(kAssignedNumbers), std::end(kAssignedNumbers));
  EXPECT_EQ(numbers.size(), std::size(kAssignedNumbers));
  EXPECT_EQ(numbers.size(), 139u);
  for (int32_t n = 1; n <= 142; ++n) EXPECT_EQ(numbers.count(n) == 0, n == 39 || n == 44 || n == 81) << n;
}

TEST(BridgeTable, ModesMatchTheEntryPoints) {
  std::set<int32_t> sync, async;
// Expanded once per table row, sorting its number by mode.
#define COLLECT(num, name, mode, ...)                             \
  if (Mode::mode == Mode::Sync) sync.insert(num);                 \
  if (Mode::mode == Mode::Async) async.insert(num);
  PLUMO_BRIDGE_TABLE(COLLECT)
#undef COLLECT
  EXPECT_EQ(sync, (std::set<int32_t>{2, 3, 4, 8, 9, 10, 11, 12, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 75, 76, 91,
                                     97, 113, 132}));
  EXPECT_EQ(async, (std::set<int32_t>{1, 5, 6, 7, 13, 22, 23, 82, 83}));
  EXPECT_EQ(FnInfo<Fn::storage_save_stroke>::number, 123);
  EXPECT_EQ(FnInfo<Fn::storage_save_stroke>::name, "storage_save_stroke");
  static_assert(std::is_same_v<FnInfo<Fn::process_stroke>::Args, std::tuple<std::vector<RawPoint>, float, float>>);
  EXPECT_EQ(kContentHash, -894336220);
}
