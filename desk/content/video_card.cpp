/*
 * Draws a lesson video as a poster and replaces it in place with a playing video on the first tap.
 * The state's player pointer alone decides which of the two is built: play() fills it and
 * dispose() drops it. Network pictures with their placeholders are built here as well,
 * independently of the card.
 */
#include "desk/content/video_card.h"

#include <memory>

#include "desk/content/editor_js_view.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/media/network_image.h"
#include "ui/media/video_player.h"
#include "ui/paint.h"
#include "ui/text.h"

namespace plumo::desk {

using ui::El;

namespace {

// Stacks three layers: a gradient over the whole area, the play button in its centre, and the
// title row along the bottom, which reads "Video" when the title is empty.
El poster(const app::MockPalette& pal, const std::string& title) {
  El background = ui::box({.decoration = {.gradient = ui::linearGradient({0, 0}, {1, 1}, {{0, 0xFF1B2740}, {1, 0xFF0E1522}})}});
  El play = ui::box({.width = 56, .height = 56,
                     .decoration = {.color = pal.accent, .circle = true,
                                    .shadow = ui::Shadow{.color = pal.accent.withOpacity(0.5), .offset = {0, 0}, .blur = 10}},
                     .alignment = ui::Alignment::center(),
                     .child = ui::customPaint({.painter = [](cairo_t* cr, ui::Size s) {
                       // The corners are fractions of the circle's box. Their mean is (0.38 + 0.38
                       // + 0.74) / 3 = 0.5 across and 0.5 down, so the triangle looks centred.
                       cairo_set_source_rgb(cr, 1, 1, 1);
                       cairo_move_to(cr, s.width * 0.38, s.height * 0.28);
                       cairo_line_to(cr, s.width * 0.74, s.height * 0.5);
                       cairo_line_to(cr, s.width * 0.38, s.height * 0.72);
                       cairo_close_path(cr);
                       cairo_fill(cr);
                     }})});
  ui::TextStyle ts{.family = "Inter, DejaVu Sans", .weight = 500, .size = 12.5, .color = ui::Color(0xFFFFFFFF).withOpacity(0.9)};
  El caption = ui::row({deskIcon(DeskIcon::book, 14, ui::Color(0xFFFFFFFF).withOpacity(0.9)),
                        ui::expanded(ui::richText({.text = title.empty() ? "Video" : title, .style = ts, .maxLines = 1}))},
                       6);
  return ui::stack(ui::StackProps{.children = {ui::fill(background), ui::fill(ui::center(play)),
                                               ui::positioned({.left = 12, .right = 12, .bottom = 10, .child = caption})}});
}

class VideoCardElement : public ui::StatefulElement {
 public:
  explicit VideoCardElement(VideoCardProps p) : p_(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  VideoCardProps p_;
};

class VideoCardState : public ui::State {
 public:
  El build(ui::BuildContext&) override {
    const VideoCardProps& p = element<VideoCardElement>().p_;
    El inner;
    if (player_) {
      inner = ui::videoView({.player = player_, .accent = p.palette->accent});
    } else {
      inner = tapTarget(poster(*p.palette, p.title), [this] { play(); });
    }
    // Poster and player share this frame, so starting the video does not shift the lesson around
    // it.
    return ui::aspect(16.0 / 9.0, ui::clipRounded(14, std::move(inner)));
  }
  // The player goes with the card.
  void dispose() override { player_.reset(); }

 private:
  void play() {
    // A second tap that arrives before the rebuild must not open another player.
    if (player_) return;
    const VideoCardProps& p = element<VideoCardElement>().p_;
    // The host is told before the player is created and opened.
    if (p.onPlay) p.onPlay();
    auto player = std::make_shared<ui::VideoPlayer>();
    player->open(p.url);
    // Set inside setState so that the next build finds the player and shows the video view. By
    // then open() has already been called.
    setState([this, player] { player_ = player; });
  }
  // Null until the first tap.
  std::shared_ptr<ui::VideoPlayer> player_;
};

// Defined after VideoCardState because make_unique needs the complete type.
std::unique_ptr<ui::State> VideoCardElement::createState() const { return std::make_unique<VideoCardState>(); }

}  // namespace

El videoCard(VideoCardProps p) { return std::make_shared<VideoCardElement>(std::move(p)); }

// The flag given to imagePlaceholder picks the picture's state: true while loading, false after a
// failure.
El networkPicture(const app::MockPalette& palette, const std::string& url, const std::string& caption, bool svg) {
  return ui::networkImage({.url = url,
                           .svg = svg,
                           .loading = imagePlaceholder(palette, true, caption),
                           .failed = imagePlaceholder(palette, false, caption)});
}

}  // namespace plumo::desk
