/*
 * Builds small element trees from a palette and plain strings, for the study windows to place in
 * their own layouts. Nothing here keeps state: the functions return new values, and elements
 * passed in are moved into the result. Titles, leads and subtitles go through line(), with a style
 * that textStyle() has already tinted. A NAN in a sized() gap leaves that side unset, so the gap
 * has only a height or only a width.
 */
#include "desk/study/study_parts.h"

#include "desk/tokens/surface_status.h"
#include "ui/scroll.h"

namespace plumo::desk::study {

using ui::El;

// The base style arrives by value, so tinting it changes this copy and not the caller's style.
ui::TextStyle textStyle(ui::TextStyle base, ui::Color color) {
  base.color = color;
  return base;
}

El line(const std::string& s, ui::TextStyle style, int maxLines) {
  return ui::richText({.text = s, .style = style, .maxLines = maxLines});
}

El studyPane(const app::MockPalette& pal, El content, bool narrow) {
  double margin = narrow ? 12 : 24;
  double inner = narrow ? 16 : 24;
  El pane = glassPane({.palette = &pal, .child = std::move(content), .radius = 20, .insets = ui::Insets::all(inner)});
  // The width cap sits outside the scroll view and the margin outside both, so the pane scrolls
  // within the capped column while the margin stays put.
  return ui::box({.padding = ui::Insets::all(margin),
                  .alignment = ui::Alignment::topCenter(),
                  .child = ui::maxWidth(640, ui::scrollView({.child = std::move(pane)}))});
}

El headingBlock(const app::MockPalette& pal, const std::string& eyebrowText, const std::string& title,
                const std::string& lead) {
  return ui::column({eyebrow(eyebrowText, pal), ui::sized(NAN, 6), line(title, textStyle(displayStyle(), pal.ink), 2),
                     ui::sized(NAN, 8), line(lead, textStyle(bodyStyle(), pal.inkMuted), 3)},
                    0, ui::MainAlign::start, ui::CrossAlign::stretch);
}

El bookRow(const app::MockPalette& pal, const std::string& title, const std::string& subtitle, std::function<void()> onTap,
           El afterTitle) {
  std::vector<El> titleLine{ui::flexible(1, line(title, textStyle(labelStyle(), pal.ink)), false)};
  // The gap is added only together with the extra element, so a row without one has no stray space
  // after its title; the subtitle's gap below follows the same rule.
  if (afterTitle) {
    titleLine.push_back(ui::sized(8, NAN));
    titleLine.push_back(std::move(afterTitle));
  }
  std::vector<El> texts{ui::row(std::move(titleLine))};
  if (!subtitle.empty()) {
    texts.push_back(ui::sized(NAN, 4));
    texts.push_back(line(subtitle, textStyle(metaStyle(), pal.inkMuted)));
  }
  El row = ui::box({.padding = {14, 12, 14, 12},
                    .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                    .child = ui::row({deskIcon(DeskIcon::book, 20, pal.accentDeep), ui::sized(12, NAN),
                                      ui::expanded(ui::column(std::move(texts), 0, ui::MainAlign::start, ui::CrossAlign::stretch)),
                                      ui::sized(8, NAN), deskIcon(DeskIcon::arrowRight, 18, pal.inkMuted)})});
  return tapTarget(std::move(row), std::move(onTap));
}

El dataArea(El child, double height) { return ui::box({.height = height, .child = std::move(child)}); }

El listOf(std::vector<El> rows, double spacing) {
  return ui::scrollView({.child = ui::column(std::move(rows), spacing, ui::MainAlign::start, ui::CrossAlign::stretch)});
}

El spinner(const app::MockPalette& pal) { return surfaceStatus({.palette = &pal, .kind = SurfaceStatusKind::loading}); }

}  // namespace plumo::desk::study
