// The Editor.js lesson document as one column of reading elements, and the pure rules it is built
// by (final block ids, heading sizes, image addresses, quiz titles and option letters).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "desk/content/lesson_sections.h"
#include "ui/element.h"
#include "ui/node_key.h"

namespace plumo::desk {

// Unique ids for the blocks of one build: an empty id becomes "blk_" + index, a repeated one
// id + "#" + index.
std::vector<std::string> finalBlockIds(const std::vector<std::string>& ids);
// The heading level of a header's data (absent or not a number: 2), clamped to 1…6, and its size.
int headingLevel(const Json& data);
double headingSize(int level);
// A root-relative URL joined to the base (its trailing slashes dropped); others unchanged.
std::string resolveImageUrl(const std::string& url, const std::optional<std::string>& base);
// "scheme://host[:port]" of an absolute URL (what root-relative addresses are joined to); none for
// anything else.
std::optional<std::string> urlOrigin(const std::string& url);
bool isSvgUrl(const std::string& url);
std::string quizTitle(const Json& data);
std::vector<std::string> quizOptions(const Json& question);
std::string optionLetter(size_t index);

// The host owns the keys so blocks keep their state across rebuilds.
using BlockKeys = std::map<std::string, std::string>;

struct EditorJsViewProps {
  const app::MockPalette* palette = &app::lightPalette;
  Json doc = Json::object();
  BlockKeys* blockKeys = nullptr;  // always given by the host
  std::optional<std::string> imageBase{};
  std::set<std::string> highlighted{};
  ui::El board{};
  std::optional<std::string> boardAnchor{};
  std::map<std::string, std::string> sentences{};
  bool splitSections = false;
  std::function<void(const std::string&)> onAskRuvo{};
  std::function<void(const std::string& id, const std::string& text)> onAskPassage{};
  std::function<void(const std::string& id, const std::string& caption)> onSelectImage{};
  std::function<void(const std::string& id)> onSelectExperiment{};
  std::optional<std::string> selectedId{};
  // Experiment blocks: a change reported by a block's experiment, and (when given) the keys of the
  // experiment views by block id, added on first use (see `experimentViewState`).
  std::function<void(const std::string& id)> onExperimentChanged{};
  BlockKeys* experimentKeys = nullptr;
  // When given, each image's picture is a repaint boundary keyed with the key stored under its
  // block id (made when absent), so the host can take the picture as it is shown.
  BlockKeys* imageKeys = nullptr;
  // When given, each block carries the key stored under its id (made when absent), so the host
  // reaches the rendered block (exam ink anchors to it).
  ui::NodeKeyMap* nodeKeys = nullptr;
};
ui::El editorJsView(EditorJsViewProps p);
// The picture under `key` below `from`, rendered at pixel ratio 1 and encoded as PNG; none when no
// such boundary is shown or it cannot be rendered.
std::optional<std::vector<uint8_t>> pictureAt(ui::Node& from, const std::string& key);

// The placeholders of a picture: loading (180 high with a spinner) or failed (120 high with the
// caption, or "Image").
ui::El imagePlaceholder(const app::MockPalette& palette, bool loading, const std::string& caption);

}  // namespace plumo::desk
