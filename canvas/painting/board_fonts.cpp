/*
 * Adds a folder of fonts to fontconfig and picks the family a board text is drawn in. Lookups are
 * cached by family name, and registering a folder empties that cache so new fonts are seen. One
 * mutex guards the cache and the set of logged misses.
 */
#include "canvas/painting/board_fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>

#include "app/log/log.h"
#include "app/platform/platform_utils.h"

namespace plumo::canvas {

namespace {

std::mutex mutex;
std::map<std::string, bool, std::less<>> installed;  // family → found, reset on registration
std::set<std::string, std::less<>> reported;          // families whose miss was logged

bool genericFamily(std::string_view family) {
  static constexpr std::array<std::string_view, 8> generic = {
      "sans-serif", "sans", "serif", "monospace", "mono", "cursive", "fantasy", "system-ui"};
  // The match is exact and case-sensitive. These names are aliases rather than listed families, so
  // a lookup could report them as missing.
  return std::ranges::find(generic, family) != generic.end();
}

// The caller must hold the mutex, since this reads and fills the cache. Misses are cached as well
// as hits.
bool familyInstalled(std::string_view family) {
  if (auto it = installed.find(family); it != installed.end()) return it->second;
  FcPattern* pattern = FcPatternCreate();
  std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  installed.emplace(name, found);
  return found;
}

}  // namespace

bool registerBoardFonts() { return registerBoardFonts(app::assetsDir() + "/fonts"); }

bool registerBoardFonts(const std::string& dir) {
  if (!FcInit() || !FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(dir.c_str()))) {
    app::Log::w("Fonts", "board fonts not added: " + dir);
    return false;
  }
  // Pango's font map caches what fontconfig listed when it was made.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  std::lock_guard lock(mutex);
  // A family looked up before the folder was added may be cached as missing; without this it would
  // stay so. The logged misses are kept, so no family is reported twice.
  installed.clear();
  return true;
}

std::string boardFamily(std::string_view requested, bool complexScript) {
  std::lock_guard lock(mutex);
  if (genericFamily(requested) || familyInstalled(requested)) return std::string(requested);
  std::string_view standIn = requested == "Neythal" || complexScript ? kTamilBoardFace : "Caveat";
  if (standIn == requested || !familyInstalled(standIn)) return std::string(requested);
  if (reported.emplace(requested).second)
    app::Log::w("Fonts", "board font \"" + std::string(requested) + "\" is not installed; drawing in \"" +
                             std::string(standIn) + "\"");
  return std::string(standIn);
}

}  // namespace plumo::canvas
