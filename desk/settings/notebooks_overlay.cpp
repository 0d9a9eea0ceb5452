// "Your notebooks": the library's covers, the open one marked, and the pill for a new notebook.
#include "app/notebook/notebook_covers.h"
#include "app/state/app_state.h"
#include "desk/settings/hub_listening_state.h"
#include "desk/settings/settings_overlays.h"
#include "desk/settings/settings_parts.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using settings::textLine;
using ui::El;

// Draws one cover with its name and a line of detail. Damage takes precedence over being open in
// the text, its colour and the semantic role, while the accent border follows isOpen alone, so a
// damaged notebook that is open still has its border.
El notebookCard(const app::MockPalette& pal, const bridge::NotebookMetaDto& nb, bool isOpen, std::function<void()> onTap) {
  ui::Color cover(nb.color);
  ui::TextStyle mono{.family = "Inter, DejaVu Sans", .weight = 700, .size = 26, .color = ui::Color(app::coverForeground(nb.color))};
  // The border is 2 wide on every card and only its colour changes, so marking a notebook as open
  // does not alter the measurements of its cover. The monogram's colour is derived from the same
  // value as the cover's.
  El coverBox = ui::box({.height = 96,
                         .decoration = {.color = cover,
                                        .borderColor = isOpen ? pal.accent : ui::Color(0),
                                        .borderWidth = 2,
                                        .radius = 12,
                                        .shadow = ui::Shadow{.color = cover.withOpacity(0.35), .offset = {0, 4}, .blur = sigmaOfRadius(10)}},
                         .child = ui::center(textLine(app::monogramOf(nb.name), mono, 1))});
  // A damaged notebook stays in the list, marked with what the engine found.
  const bool damaged = !nb.damage.empty();
  std::string when = damaged  ? "Can't be read: " + nb.damage
                     : isOpen ? "Open now"
                              : app::relativeTime(static_cast<int64_t>(nb.lastOpened));
  ui::Color whenColor = damaged ? pal.ink : isOpen ? pal.accentDeep : pal.inkMuted;
  // The fixed width lets the cards line up when they wrap. The damage text may take three lines
  // because it carries a reason; a time or "Open now" gets one.
  El card = ui::box({.width = 150,
                     .semanticRole = damaged ? "notebook unreadable" : isOpen ? "notebook open" : "notebook",
                     .semanticLabel = nb.name,
                     .child = ui::column({std::move(coverBox), ui::sized(NAN, 8),
                                          textLine(nb.name, styled(headingStyle(), pal.ink, 14.5), 1), ui::sized(NAN, 2),
                                          textLine(when, styled(metaStyle(), whenColor), damaged ? 3 : 1)},
                                         0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  // The whole card takes the tap, damaged or not; the handler passed in decides what a damaged one
  // does.
  return tapTarget(std::move(card), std::move(onTap));
}

El newButton(const app::MockPalette& pal, std::function<void()> onTap) {
  // The painter runs after this function has returned, so it takes the colour by value and not the
  // palette reference.
  El plus = ui::customPaint({.painter = [c = pal.accentDeep](cairo_t* cr, ui::Size s) {
                               c.apply(cr);
                               cairo_set_line_width(cr, 2);
                               cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                               // In the 17 by 17 box the upright runs from (8.5, 3) to (8.5, 14)
                               // and the bar from (3, 8.5) to (14, 8.5). The round caps add half
                               // the line width, 1, at each end, so the strokes stay inside the
                               // box.
                               cairo_move_to(cr, s.width / 2, 3);
                               cairo_line_to(cr, s.width / 2, s.height - 3);
                               cairo_move_to(cr, 3, s.height / 2);
                               cairo_line_to(cr, s.width - 3, s.height / 2);
                               // Both lines belong to one path, so a single stroke draws the whole
                               // plus.
                               cairo_stroke(cr);
                             },
                             .size = {17, 17}});
  El pill = ui::box({.padding = {12, 8, 14, 8},
                     .decoration = {.color = settings::accentTint(pal), .radius = 10},
                     .semanticRole = "button",
                     .semanticLabel = "New notebook",
                     .child = ui::row({std::move(plus), ui::sized(6, NAN),
                                       textLine("New notebook", styled(labelStyle(), pal.accentDeep, 13.0), 1)})});
  return tapTarget(std::move(pill), std::move(onTap));
}

class NotebooksElement : public ui::StatefulElement {
 public:
  explicit NotebooksElement(NotebooksOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  NotebooksOverlayProps props;
};

class NotebooksState : public HubListeningState<NotebooksElement> {
 public:
  El build(ui::BuildContext&) override {
    const auto& p = element<NotebooksElement>().props;
    const app::MockPalette& pal = *p.palette;
    // Read afresh on each build, so a change in the hub shows up with the rebuild that the base
    // class asks for. Without a hub the pane still draws, with a count of 0 and no cards.
    std::vector<bridge::NotebookMetaDto> list = hub() ? hub()->notebooks : std::vector<bridge::NotebookMetaDto>{};
    std::string openId = hub() && hub()->currentNotebook ? hub()->currentNotebook->id : std::string();
    std::vector<El> cards;
    for (const auto& nb : list) {
      // Copied for the tap handler, which runs long after this build and should not lean on a
      // reference into the element's props.
      auto onOpen = p.onOpen;
      // The test for an empty openId keeps a notebook whose id is empty from being marked as open
      // when no notebook is. The handler holds its own copy of nb, since the list it came from
      // ends with this build.
      cards.push_back(notebookCard(pal, nb, !openId.empty() && nb.id == openId, [this, onOpen, nb] {
        // Opening it could only fail: say why instead, and keep the open notebook.
        if (!nb.damage.empty()) {
          root().overlays().showSnackBar("This notebook can't be read: " + nb.damage, async::Millis(5000));
        } else if (onOpen) {
          onOpen(nb);
        }
      }));
    }
    // The handler is tested when the pill is tapped, so the pill is drawn even if no callback was
    // given. The count beside the title takes in damaged notebooks too, as they stay in the list.
    auto onNew = p.onNew;
    El header = ui::row({eyebrow("Your notebooks", pal), ui::sized(8, NAN),
                         ui::box({.semanticRole = "count", .semanticLabel = std::to_string(list.size()),
                                  .child = textLine(std::to_string(list.size()), styled(metaStyle(), pal.inkMuted), 1)}),
                         ui::spacer(), newButton(pal, [onNew] {
                           if (onNew) onNew();
                         })});
    // Only the cards scroll; the header and the pill stay in view above them. At the full 760, the
    // margins and insets of 24 on both sides leave at most 664, so four cards fit in a run (4 ×
    // 150 + 3 × 14 = 642) and a fifth would need 806.
    El grid = ui::box({.maxHeight = 420,
                       .child = ui::scrollView({.child = ui::wrap({.spacing = 14, .runSpacing = 14, .children = std::move(cards)})})});
    El content = ui::column({std::move(header), ui::sized(NAN, 6),
                             textLine("Open one to write, or start a new notebook.", styled(bodyStyle(), pal.inkMuted)),
                             ui::sized(NAN, 16), std::move(grid)},
                            0, ui::MainAlign::start, ui::CrossAlign::stretch);
    return settings::centredPane(ui::maxWidth(760, ui::box({.margin = ui::Insets::all(24),
                                                 .child = glassPane({.palette = &pal, .child = std::move(content),
                                                                     .insets = ui::Insets::all(24)})})));
  }
};

std::unique_ptr<ui::State> NotebooksElement::createState() const { return std::make_unique<NotebooksState>(); }

}  // namespace

ui::El notebooksOverlay(NotebooksOverlayProps p) { return std::make_shared<NotebooksElement>(std::move(p)); }

}  // namespace plumo::desk
