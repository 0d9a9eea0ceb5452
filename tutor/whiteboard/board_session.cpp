/*
 * Turns recorded boards into JSON and back, maps playback time to board time, and measures how
 * much of a board its drawings take up. Decoding gives up the whole board on an exception, while a
 * clip without a name or a command of unknown type is only left out. A replay is a list of board
 * and play time pairs, built either from narration clips or from the gaps between commands, and
 * then interpolated. The card measurements rest on a vertical span per command, merged into an
 * extent or a band.
 */
#include "tutor/whiteboard/board_session.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "tutor/whiteboard/json_keys.h"

namespace plumo::tutor {
namespace {

using std::chrono::microseconds;

constexpr double kCardMargin = 48;
constexpr double kCardHeadroom = 110;
constexpr double kMinVisible = 0.35 * kBoardHeight;  // 268.8
constexpr double kIdleGapCapMs = 1500;

// Digits at s[at..at+n), or none.
std::optional<int> digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

struct Span {
  double top;
  double bottom;
};

// None for an empty list, whose iterators could not be dereferenced below. The values may come in
// either order, so a line drawn upwards gives the same span as one drawn downwards.
template <class Values>
std::optional<Span> spanOf(const Values& ys) {
  if (ys.empty()) return std::nullopt;
  auto [lo, hi] = std::minmax_element(ys.begin(), ys.end());
  return Span{*lo, *hi};
}

// Second value of every x, y pair of the segments, scaled and offset.
std::optional<Span> pathSpan(const std::vector<PathSeg>& segs, double scale, double offset) {
  // `p` is a flat list x, y, x, y, so y sits at the odd indexes. With scale 2 and offset 100 a y
  // of 10 lands at 120.
  std::vector<double> ys;
  for (const auto& s : segs)
    for (size_t i = 1; i < s.p.size(); i += 2) ys.push_back(s.p[i] * scale + offset);
  return spanOf(ys);
}

std::optional<Span> verticalSpan(const DrawCmd& cmd) {
  struct Visit {
    std::optional<Span> operator()(const DrawCmd_Rect& c) const { return Span{c.y, c.y + c.h}; }
    std::optional<Span> operator()(const DrawCmd_HatchRect& c) const { return Span{c.y, c.y + c.h}; }
    std::optional<Span> operator()(const DrawCmd_Image& c) const { return Span{c.y, c.y + c.h}; }
    std::optional<Span> operator()(const DrawCmd_Circle& c) const { return Span{c.y - c.r, c.y + c.r}; }
    std::optional<Span> operator()(const DrawCmd_Line& c) const { return spanOf(std::vector{c.y1, c.y2}); }
    // Control points count as well as end points. A Bezier curve stays inside their hull, so the
    // span can be taller than the curve itself but not shorter.
    std::optional<Span> operator()(const DrawCmd_QuadBezier& c) const { return spanOf(std::vector{c.y0, c.y1, c.y2}); }
    std::optional<Span> operator()(const DrawCmd_CubicBezier& c) const {
      return spanOf(std::vector{c.y0, c.y1, c.y2, c.y3});
    }
    std::optional<Span> operator()(const DrawCmd_Polygon& c) const {
      std::vector<double> ys;
      for (const auto& p : c.pts) ys.push_back(p.y);
      return spanOf(ys);
    }
    std::optional<Span> operator()(const DrawCmd_FilledPath& c) const { return pathSpan(c.segs, 1, c.y); }
    std::optional<Span> operator()(const DrawCmd_GradientPath& c) const { return pathSpan(c.segs, c.sy, c.y); }
    // Text height is estimated from the font size: size 20 at y 100 spans 100 to 128 here, and 100
    // to 120 for simple text.
    std::optional<Span> operator()(const DrawCmd_NativeText& c) const { return Span{c.y, c.y + 1.4 * c.size}; }
    std::optional<Span> operator()(const DrawCmd_SimpleText& c) const { return Span{c.y, c.y + c.size}; }
  };
  return std::visit(Visit{}, cmd);
}

double visibleFor(double extent) { return std::clamp(extent + kCardMargin, kMinVisible, kBoardHeight); }

// One key per clip, at the clip's board time and the total length of the clips before it, then a
// closing key at `to`. For 0..10000 with clips at 1000 (2000 ms) and 6000 (3000 ms) the keys are
// (1000, 0), (6000, 2000), (10000, 5000). A single clip without a length gives none, and `of`
// falls back to the idle gaps.
std::optional<BoardReplay> fromClips(const std::vector<BoardClip>& clips, double from, double to) {
  if (clips.empty()) return std::nullopt;
  for (const auto& c : clips)
    if (c.durationMs < 1) return std::nullopt;
  BoardReplay r{from, to, 0, {}};
  double played = 0;
  for (const auto& c : clips) {
    // Clamped so that a clip outside the span cannot carry the board time out of it.
    r.keys.push_back({std::clamp(c.atMs, from, to), played});
    played += c.durationMs;
  }
  r.keys.push_back({to, played});
  r.playMs = played;
  return r;
}

// Play time follows board time, except that one gap adds at most 1500 ms. For 0..10000 with
// commands at 400 and 5000 the keys are (0, 0), (400, 400), (5000, 1900), (10000, 3400).
BoardReplay fromIdleGaps(const std::vector<TimedCmd>& commands, double from, double to) {
  BoardReplay r{from, to, 0, {{from, 0}}};
  double sum = 0, last = from;
  for (const auto& c : commands) {
    double t = c.t;
    if (t <= from) continue;
    // Times do not decrease along the list, so no later command can fall inside the span.
    if (t > to) break;
    double gap = t - last;
    if (gap > 0) {
      sum += std::min(gap, kIdleGapCapMs);
      r.keys.push_back({t, sum});
      last = t;
    }
  }
  double gap = to - last;
  if (gap > 0) {
    sum += std::min(gap, kIdleGapCapMs);
    r.keys.push_back({to, sum});
  }
  r.playMs = sum;
  return r;
}

}  // namespace

const char* boardModeName(BoardMode mode) { return mode == BoardMode::lecture ? "lecture" : "practice"; }

// An empty optional compares unequal to the literal, so having no name gives practice too.
BoardMode boardModeFromName(std::optional<std::string_view> name) {
  return name == std::string_view("lecture") ? BoardMode::lecture : BoardMode::practice;
}

BoardMode boardModeFromLearningChoice(std::optional<std::string_view> choice) {
  if (!choice) return BoardMode::practice;
  // ASCII lower case leaves the bytes of other scripts as they are.
  std::string lower(*choice);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* cue : {"explain", "tell me", "walk me", "just show", "விளக்க", "समझा"})
    if (lower.find(cue) != std::string::npos) return BoardMode::lecture;
  return BoardMode::practice;
}

ordered_json BoardClip::toJson() const {
  return ordered_json{{"atMs", atMs}, {"durationMs", durationMs}, {"name", name}};
}

std::optional<BoardClip> BoardClip::fromJson(const ordered_json& j) {
  keys::object(j, "clips");
  BoardClip clip;
  clip.name = keys::text(keys::at(j, "name"), "name");
  // Checked before the other fields, so a nameless clip is left out even when they are of the
  // wrong kind.
  if (clip.name.empty()) return std::nullopt;
  clip.atMs = keys::number(keys::at(j, "atMs"), "atMs");
  clip.durationMs = keys::integer(keys::at(j, "durationMs"), "durationMs");
  return clip;
}

std::string isoUtc(BoardTime t) {
  // floor, unlike a truncating cast, keeps the time of day non-negative for times before 1970.
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<microseconds> hms{t - day};
  long long micros = hms.subseconds().count();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()), micros / 1000);
  std::string out(buf, static_cast<size_t>(n));
  if (micros % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03lld", micros % 1000);
    out += buf;
  }
  return out + "Z";
}

std::optional<BoardTime> parseIsoTime(std::string_view s) {
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The tests for missing digits must come first: once the day is read, positions 4 and 7 are
  // known to exist.
  if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
  if (!ymd.ok()) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  long long micros = 0;
  size_t at = 10;
  if (at < s.size() && (s[at] == 'T' || s[at] == 't' || s[at] == ' ')) {
    auto h = digits(s, at + 1, 2), m = digits(s, at + 4, 2);
    if (!h || !m || s[at + 3] != ':' || *h > 23 || *m > 59) return std::nullopt;
    hour = *h, minute = *m, at += 6;
    if (at < s.size() && s[at] == ':') {
      auto sec = digits(s, at + 1, 2);
      if (!sec || *sec > 59) return std::nullopt;
      second = *sec, at += 3;
      if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
        size_t first = ++at;
        // The first digit is worth 100000 microseconds, so .678 gives 600000 + 70000 + 8000. After
        // six digits the scale is 0 and further digits add nothing.
        long long scale = 100000;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
          micros += (s[at] - '0') * scale;
          scale /= 10;
          ++at;
        }
        if (at == first) return std::nullopt;
      }
    }
  }
  std::optional<int> offsetMinutes;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    offsetMinutes = 0, ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int sign = s[at] == '-' ? -1 : 1;
    auto oh = digits(s, at + 1, 2);
    if (!oh) return std::nullopt;
    at += 3;
    int om = 0;
    if (at < s.size() && s[at] == ':') ++at;
    if (at < s.size()) {
      auto m = digits(s, at, 2);
      if (!m) return std::nullopt;
      om = *m, at += 2;
    }
    // +05:30 gives 330 minutes. The wall time is ahead of UTC by that much, so the offset is
    // subtracted below.
    offsetMinutes = sign * (*oh * 60 + om);
  }
  if (at != s.size()) return std::nullopt;

  std::chrono::seconds wall = std::chrono::sys_days(ymd).time_since_epoch() + std::chrono::hours(hour) +
                              std::chrono::minutes(minute) + std::chrono::seconds(second);
  std::chrono::seconds utc;
  if (offsetMinutes) {
    utc = wall - std::chrono::minutes(*offsetMinutes);
  } else {
    // No zone: the wall time is local.
    std::tm tm{};
    tm.tm_year = *year - 1900, tm.tm_mon = *month - 1, tm.tm_mday = *day;
    // A tm_isdst of -1 lets mktime work out whether daylight saving applies at that time.
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
    std::time_t local = std::mktime(&tm);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    utc = std::chrono::seconds(local);
  }
  return BoardTime(std::chrono::duration_cast<microseconds>(utc) + microseconds(micros));
}

// Dereferences both lists without a null check, so `cmds` and `clips` must point to a list, if
// only an empty one as the default members do.
ordered_json BoardSession::toJson() const {
  ordered_json j{{"v", v}, {"mode", boardModeName(mode)}, {"startedAt", isoUtc(startedAt)}, {"title", title}};
  if (remoteId) j["remoteId"] = *remoteId;
  ordered_json list = ordered_json::array();
  for (const auto& c : *cmds) list.push_back(c.toJson());
  j["cmds"] = std::move(list);
  ordered_json clipList = ordered_json::array();
  for (const auto& c : *clips) clipList.push_back(c.toJson());
  j["clips"] = std::move(clipList);
  return j;
}

std::string BoardSession::encode() const { return toJson().dump(); }

std::optional<BoardSession> BoardSession::decode(std::string_view text, std::optional<int> id) {
  try {
    // The last argument turns off parse exceptions; broken text gives a discarded value, which is
    // not an object.
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    BoardSession s;
    s.v = keys::integer(keys::at(j, "v"), "v");
    if (s.v >= 3) return std::nullopt;
    const ordered_json* mode = keys::at(j, "mode");
    // The temporary string lives until the call returns, so the view taken of it stays valid.
    s.mode = boardModeFromName(mode ? std::optional<std::string>(keys::text(mode, "mode")) : std::nullopt);
    // A start time that does not parse becomes the epoch and does not refuse the board.
    s.startedAt = parseIsoTime(keys::text(keys::at(j, "startedAt"), "startedAt")).value_or(BoardTime{});
    s.title = keys::text(keys::at(j, "title"), "title");
    if (const ordered_json* remote = keys::at(j, "remoteId")) s.remoteId = keys::text(remote, "remoteId");
    std::vector<BoardClip> clips;
    if (const ordered_json* list = keys::list(keys::at(j, "clips"), "clips"))
      for (const auto& e : *list)
        if (auto clip = BoardClip::fromJson(e)) clips.push_back(std::move(*clip));
    std::vector<TimedCmd> cmds;
    if (const ordered_json* list = keys::list(keys::at(j, "cmds"), "cmds")) {
      cmds.reserve(list->size());
      for (const auto& e : *list)
        if (auto cmd = TimedCmd::fromJson(e)) cmds.push_back(std::move(*cmd));
    }
    s.cmds = std::make_shared<const std::vector<TimedCmd>>(std::move(cmds));
    s.clips = std::make_shared<const std::vector<BoardClip>>(std::move(clips));
    s.id = id;
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

BoardSession BoardSession::copyWith(std::optional<int> newId) const {
  // Copies the pointers, so both sessions share the lists, which are const. Without a new id the
  // old one stays.
  BoardSession s = *this;
  if (newId) s.id = newId;
  return s;
}

std::vector<DrawCmd> BoardSession::drawCmds() const {
  std::vector<DrawCmd> out;
  out.reserve(cmds->size());
  for (const auto& c : *cmds) out.push_back(c.c);
  return out;
}

std::vector<DrawCmd> BoardSession::commandsAt(double boardMs) const {
  // A binary search, correct only while times do not decrease along the list. With times 0, 100,
  // 100, 300 a board time of 100 gives the first three commands.
  auto end = std::partition_point(cmds->begin(), cmds->end(), [&](const TimedCmd& c) { return c.t <= boardMs; });
  std::vector<DrawCmd> out;
  out.reserve(static_cast<size_t>(end - cmds->begin()));
  for (auto it = cmds->begin(); it != end; ++it) out.push_back(it->c);
  return out;
}

std::chrono::milliseconds BoardSession::length() const {
  return std::chrono::milliseconds(cmds->empty() ? 0 : cmds->back().t);
}

bool BoardSession::operator==(const BoardSession& o) const {
  return id == o.id && remoteId == o.remoteId && v == o.v && mode == o.mode && startedAt == o.startedAt &&
         title == o.title && *cmds == *o.cmds && *clips == *o.clips;
}

BoardReplay BoardReplay::of(const std::vector<TimedCmd>& commands, const std::vector<BoardClip>& clips, double from,
                            double to) {
  // Written as a negation so that a NaN bound also ends here. Without keys, boardMsAt answers
  // `from` throughout.
  if (!(from < to)) return BoardReplay{from, from, 0, {}};
  if (auto r = fromClips(clips, from, to)) return *r;
  return fromIdleGaps(commands, from, to);
}

double BoardReplay::boardMsAt(double x) const {
  if (keys.empty()) return fromMs;
  // With clips this is the first clip's board time, so the stretch before it is skipped.
  if (x <= 0) return keys.front().board;
  if (x >= playMs) return toMs;
  // Finds the first key at or after x and interpolates from the one before it. Between keys (400,
  // 400) and (5000, 1900), x = 1150 gives 400 + 4600 * 750 / 1500 = 2700.
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].play < x) continue;
    const Key& a = keys[i - 1];
    const Key& b = keys[i];
    if (a.play == b.play) return b.board;
    return a.board + (b.board - a.board) * (x - a.play) / (b.play - a.play);
  }
  return toMs;
}

double boardWrittenExtent(const std::vector<DrawCmd>& cmds) {
  double extent = 0;
  for (const auto& c : cmds)
    if (auto s = verticalSpan(c); s && s->bottom > extent) extent = s->bottom;
  return extent;
}

double boardContentBottom(const std::vector<DrawCmd>& cmds) {
  double extent = boardWrittenExtent(cmds);
  return extent > 0 && extent < kBoardHeight ? extent : kBoardHeight;
}

double boardVisibleHeight(const std::vector<DrawCmd>& cmds) { return visibleFor(boardContentBottom(cmds)); }

std::optional<BoardBand> boardBand(const std::vector<DrawCmd>& cmds) {
  std::optional<BoardBand> band;
  for (const auto& c : cmds) {
    auto s = verticalSpan(c);
    if (!s) continue;
    if (!band) {
      band = BoardBand{s->top, s->bottom};
    } else {
      band->top = std::min(band->top, s->top);
      band->bottom = std::max(band->bottom, s->bottom);
    }
  }
  if (band && band->top < 0) band->top = 0;
  return band;
}

// A band of 300..400 first gives 190..448, which is shorter than 268.8, so the top moves up to
// 179.2. A band of 20..60 would reach above the board, so the window becomes 0..268.8. Without
// figures the height comes from the fallback extent and the window starts at 0.
BoardWindow boardCardWindow(const std::vector<DrawCmd>& own, double fallbackExtent) {
  auto band = boardBand(own);
  if (!band) return {visibleFor(fallbackExtent), 0};
  double bottom = band->bottom + kCardMargin;
  double top = band->top - kCardHeadroom;
  if (bottom - top < kMinVisible) top = bottom - kMinVisible;
  if (top < 0) {
    if (bottom < kMinVisible) bottom = kMinVisible;
    top = 0;
  }
  return {bottom - top, top};
}

}  // namespace plumo::tutor
