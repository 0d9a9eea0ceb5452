/*
 * Works out the text and text colour of a notebook cover from its name, last-opened time and cover
 * colour. The functions keep no state; the one-argument relativeTime supplies the system clock to
 * the version that takes a clock.
 */
#include "app/notebook/notebook_covers.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace plumo::app {

namespace {

std::vector<UChar32> codePoints(const icu::UnicodeString& s) {
  std::vector<UChar32> out;
  // UnicodeString counts UTF-16 units, so moveIndex32 steps over a surrogate pair as one
  // character.
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(s.char32At(i));
  return out;
}

double linear(uint32_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string monogramOf(const std::string& name) {
  const auto points = codePoints(icu::UnicodeString::fromUTF8(name));
  std::vector<std::vector<UChar32>> words(1);
  for (UChar32 c : points) {
    if (u_isUWhiteSpace(c)) {
      // A new word starts only after a non-empty one, so leading or repeated spaces add no empty
      // words and just the last can be empty.
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back().push_back(c);
    }
  }
  if (words.back().empty()) words.pop_back();
  if (words.empty()) return "?";
  icu::UnicodeString mono;
  // "linear algebra notes" gives "LA" and "physics" gives "PH"; a single-letter name gives that
  // one letter.
  if (words.size() >= 2) {
    mono.append(words[0][0]).append(words[1][0]);
  } else {
    mono.append(words[0][0]);
    if (words[0].size() > 1) mono.append(words[0][1]);
  }
  std::string out;
  mono.toUpper().toUTF8String(out);
  return out;
}

std::string relativeTime(int64_t t, const EpochMillisClock& now) {
  if (t <= 0) return "—";
  const int64_t d = now() - t;
  const int64_t seconds = d / 1000;
  // A time ahead of the clock makes the difference negative and also lands here.
  if (seconds < 45) return "now";
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + "m ago";
  const int64_t hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + "h ago";
  const int64_t days = hours / 24;
  // Days are elapsed 24-hour spans, not calendar days: 47 hours is 47 / 24 = 1, "yesterday".
  if (days == 1) return "yesterday";
  if (days < 7) return std::to_string(days) + "d ago";
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = static_cast<std::time_t>(t / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_mday);
}

std::string relativeTime(int64_t t) {
  return relativeTime(t, [] {
    using namespace std::chrono;
    return static_cast<int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  });
}

uint32_t coverForeground(uint32_t cover) {
  // The alpha byte is ignored. For 0xFFF5A65A the sum is about 0.47, below the limit, so the text
  // is white.
  const double l = 0.2126 * linear((cover >> 16) & 0xFF) + 0.7152 * linear((cover >> 8) & 0xFF) +
                   0.0722 * linear(cover & 0xFF);
  return l > 0.55 ? 0xDE000000 : 0xFFFFFFFF;
}

}  // namespace plumo::app
