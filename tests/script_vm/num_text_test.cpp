/*
 * Checks number formatting and number literal parsing, first under the default locale and then
 * under one with a decimal comma. Both runs share one table of expected texts, so a result that
 * depends on the locale shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "script_vm/num_text.h"

namespace plumo::script {
namespace {

void expectTexts() {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.33333333333333"},
      {100, "100"},
      {12345678901234, "12345678901234"},
      {1e14, "1e+14"},
      {99999999999999.9, "1e+14"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {9007199254740992.0, "9.007199254741e+15"},
      {1e100, "1e+100"},
      {123456.789, "123456.789"},
      {-0.0, "-0"},
      {std::nan(""), "nan"},
      {INFINITY, "infinity"},
      {-INFINITY, "-infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrenNumToString(c.value), c.text) << c.text;
}

TEST(NumText, FormatsLikeFourteenDigitG) { expectTexts(); }

TEST(NumText, IgnoresACommaDecimalLocale) {
  // One directory per process: parallel runs must not delete each other's locale.
  auto dir = std::filesystem::temp_directory_path() / ("plumo_vm_locale_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE";
  // Must be set before setlocale, which searches this directory for the locale just built.
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Proves the comma is really in force; otherwise the checks below could pass without testing
  // anything.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");
  expectTexts();
  bool tooLarge;
  EXPECT_EQ(parseNumberLiteral("2.5", tooLarge), 2.5);
  // The locale belongs to the whole process, so later tests would inherit the comma.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
}

TEST(NumText, ParsesWholeDecimalLiteralsOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
    bool tooLarge;
  } cases[] = {
      {" 12 ", 12, false},   {"12a", std::nullopt, false}, {"0x1A", std::nullopt, false},
      {"   ", std::nullopt, false}, {"1.", 1, false},       {".5", 0.5, false},
      {"+2", 2, false},      {"-3e4", -30000, false},      {"e5", std::nullopt, false},
      {"1e", std::nullopt, false}, {"nan", std::nullopt, false}, {"1e999", std::nullopt, true},
      {"-1e400", std::nullopt, true}, {"1e-400", 0, false},
  };
  for (const auto& c : cases) {
    // Reset for each case. The flag tells overflow (1e999) from malformed text (12a), as both give
    // no value; underflow (1e-400) is simply 0.
    bool tooLarge = false;
    EXPECT_EQ(parseNumberLiteral(c.text, tooLarge), c.value) << c.text;
    EXPECT_EQ(tooLarge, c.tooLarge) << c.text;
  }
}

}  // namespace
}  // namespace plumo::script
