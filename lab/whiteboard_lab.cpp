/*
 * Draws the lab screen from the model's fields and turns input into model calls. WhiteboardLab
 * carries the palette and app state; WhiteboardLabState creates the model from them in initState,
 * asks it for the recordings and lays out the panes in build. Buttons, chips, rows and the slider
 * call the model, which answers through onChange, while app state changes arrive through a
 * listener. Both paths end in setState, so each change rebuilds the screen. dispose disconnects
 * these callbacks again.
 */
#include "lab/whiteboard_lab.h"

#include <algorithm>
#include <cmath>

#include "app/state/app_state.h"
#include "desk/tokens/desk_tokens.h"
#include "lab/board_paint.h"
#include "lab/whiteboard_lab_model.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::lab {

namespace {

using namespace ui;

void setColour(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r(), c.g(), c.b(), c.a()); }

// The box is in board units and is scaled here by hand, not through the cairo matrix, so the
// outline stays 1.5 wide at every board size.
void strokeBox(cairo_t* cr, const Box& b, double scale, Color c) {
  setColour(cr, c);
  cairo_set_line_width(cr, 1.5);
  cairo_rectangle(cr, b.left * scale, b.top * scale, b.width() * scale, b.height() * scale);
  cairo_stroke(cr);
}

// Declared ahead because WhiteboardLab names its state class as a template argument before that
// class is defined.
class WhiteboardLabState;

// Holds plain pointers and owns neither object; both must outlive the element and the state built
// from it.
class WhiteboardLab : public ui::StatefulOf<WhiteboardLabState> {
 public:
  WhiteboardLab(const app::MockPalette* palette, app::AppState* state) : palette(palette), state(state) {}
  const app::MockPalette* palette;
  app::AppState* state;
};

class WhiteboardLabState : public State {
 public:
  // The model must exist before the callbacks are connected and before refresh runs, since all of
  // them use it.
  void initState() override {
    auto& w = element<WhiteboardLab>();
    model_ = std::make_unique<WhiteboardLabModel>(*w.state);
    model_->onChange = [this] { setState(); };
    topic_ = std::make_shared<TextFieldController>();
    topic_->onSubmitted = [this](const std::string& t) { start(t); };
    // Needed because the recording line and the "Finish & save" button depend on app state that
    // changes without the model's onChange. A notification that arrives while the element is not
    // mounted is ignored.
    listener_ = w.state->addListener([this] {
      if (mounted()) setState();
    });
    // Nothing waits for this task: the list shows up later through onChange, and until then the
    // pane says there are no recordings.
    [[maybe_unused]] auto refreshing = model_->refresh();
  }
  // The listener goes first so that app state no longer calls in. onSubmitted captures this and
  // the controller is shared with the text field, so it is cleared in case the controller lives
  // longer. Disposing the model then silences tasks that are still under way.
  void dispose() override {
    element<WhiteboardLab>().state->removeListener(listener_);
    topic_->onSubmitted = nullptr;
    model_->dispose();
  }

  El build(BuildContext&) override {
    const auto& p = *element<WhiteboardLab>().palette;
    std::vector<El> header{desk::eyebrow("Whiteboard Lab", p), spacer()};
    if (model_->busy) header.push_back(text("\xE2\x97\x8C", desk::styled(desk::metaStyle(), p.inkMuted)));
    std::vector<El> body{row(std::move(header)), captureBar(p)};
    if (model_->status) body.push_back(text(*model_->status, desk::styled(desk::metaStyle(), p.inkMuted)));
    // The recordings keep a fixed width of 300 and the player takes what is left.
    body.push_back(expanded(row({box({.width = 300, .child = recordingsPane(p)}), expanded(playerPane(p))}, 12,
                                MainAlign::start, CrossAlign::stretch)));
    return desk::glassPane({.palette = &p,
                            .child = column(std::move(body), 10, MainAlign::start, CrossAlign::stretch),
                            .fill = true});
  }

 private:
  // Shared by the text field's submit, the Capture button and the topic chips. Blank topics and
  // calls during other work need no check here, as startCapture ignores them.
  void start(const std::string& topic) { [[maybe_unused]] auto t = model_->startCapture(topic); }

  El captureBar(const app::MockPalette& p) {
    std::vector<El> line{expanded(textField({.controller = topic_, .placeholder = "Topic to teach (drives Ruvo live)\xE2\x80\xA6"})),
                         desk::highlighterButton({.label = "Capture",
                                                  .icon = desk::DeskIcon::circle,
                                                  .onPressed = [this] { start(topic_->text()); },
                                                  .palette = &p})};
    // The second button depends on the lab recording: while one runs it ends and saves it,
    // otherwise it reloads the list.
    if (model_->recording())
      line.push_back(desk::highlighterButton({.label = "Finish & save",
                                              .icon = desk::DeskIcon::check,
                                              .onPressed = [this] { [[maybe_unused]] auto t = model_->finishCapture(); },
                                              .palette = &p}));
    else
      line.push_back(desk::ghostButton({.label = "Reload",
                                        .onPressed = [this] { [[maybe_unused]] auto t = model_->refresh(); },
                                        .palette = &p}));
    std::vector<El> chips;
    for (const auto& topic : WhiteboardLabModel::presetTopics()) {
      // The chip shows a shortened label, but its tap handler captures the full topic by value, so
      // the whole sentence is what gets taught.
      chips.push_back(desk::tapTarget(
          box({.padding = Insets::symmetric(10, 5),
               .decoration = {.color = p.wash, .radius = 12},
               .child = text(WhiteboardLabModel::chipLabel(topic), desk::styled(desk::metaStyle(), p.ink))}),
          [this, topic] {
            // Puts the topic in the field too, so the field shows what is being captured and can
            // submit it again.
            topic_->setText(topic);
            start(topic);
          }));
    }
    std::vector<El> bar{row(std::move(line), 8), wrap({.spacing = 6, .runSpacing = 6, .children = std::move(chips)})};
    if (auto l = model_->recordingLine()) bar.push_back(text(*l, desk::styled(desk::metaStyle(), p.accentDeep)));
    return column(std::move(bar), 8, MainAlign::start, CrossAlign::stretch);
  }

  El recordingsPane(const app::MockPalette& p) {
    std::vector<El> head{text("Recordings (" + std::to_string(model_->recordings.size()) + ")",
                              desk::styled(desk::labelStyle(), p.ink)),
                         spacer()};
    if (!model_->recordings.empty())
      head.push_back(desk::ghostButton({.label = "Export all",
                                        .onPressed = [this] { [[maybe_unused]] auto t = model_->exportAll(); },
                                        .palette = &p}));
    std::vector<El> col{row(std::move(head))};
    if (model_->recordings.empty()) {
      col.push_back(text("No recordings yet \xE2\x80\x94 capture a lesson above.", desk::styled(desk::metaStyle(), p.inkMuted)));
    } else {
      std::vector<El> rows;
      for (const auto& r : model_->recordings) rows.push_back(recordingRow(p, r));
      // Only the rows scroll; the heading with its count and "Export all" stays in place.
      col.push_back(expanded(scrollView({.child = column(std::move(rows), 6, MainAlign::start, CrossAlign::stretch)})));
    }
    return column(std::move(col), 8, MainAlign::start, CrossAlign::stretch);
  }

  El recordingRow(const app::MockPalette& p, const LessonRecording& r) {
    // Compared by id, since selected is a separate copy and the list is replaced on every refresh.
    const bool chosen = model_->selected && model_->selected->id == r.id;
    const std::string title = r.topic.empty() ? r.id : r.topic;
    // Copied for the delete handler: r refers into model_->recordings, which a refresh may replace
    // before the tap comes.
    const std::string id = r.id;
    El close = desk::tapTarget(box({.semanticRole = "button",
                                    .semanticLabel = "Delete " + title,
                                    .child = desk::deskIcon(desk::DeskIcon::close, 16, p.inkMuted)}),
                               [this, id] { [[maybe_unused]] auto t = model_->deleteRecording(id); });
    El content = row({expanded(column({richText({.text = title, .style = desk::styled(desk::bodyStyle(), p.ink), .maxLines = 2}),
                                       text(std::to_string(r.steps.size()) + " steps",
                                            desk::styled(desk::metaStyle(), p.inkMuted))},
                                      2, MainAlign::start, CrossAlign::start)),
                      close},
                     8);
    const Color accentFill = p.accent.withOpacity(0.14);
    // The tap handler captures the whole recording by value for the same reason, so select gets
    // its steps even if the list has changed since this build.
    return desk::tapTarget(
        box({.padding = Insets::all(10),
             .decoration = {.color = chosen ? accentFill : p.wash,
                            .borderColor = chosen ? p.accent : p.glassEdge,
                            .borderWidth = chosen ? 2.0 : 1.0,
                            .radius = 10},
             .semanticLabel = title,
             .child = content}),
        [this, r] { [[maybe_unused]] auto t = model_->select(r); });
  }

  El playerPane(const app::MockPalette& p) {
    if (!model_->selected)
      return center(text("Select a recording to replay & validate.", desk::styled(desk::metaStyle(), p.inkMuted)));
    // The painter reads the frame through a pointer to the model's member, which keeps its address
    // when scrub assigns a new frame, so commands are not copied on each build. The report is
    // copied into the painter instead.
    const auto* frame = &model_->currentFrame;
    std::optional<ValidationReport> report = model_->report;
    // The fixed 1024 by 768 shape lets one scale serve both axes.
    El board = aspect(1024.0 / 768.0,
                      layer({.clip = Clip::rect,
                             .child = customPaint({.painter = [frame, report](cairo_t* cr, Size size) {
                               setColour(cr, kBoardPaper);
                               cairo_rectangle(cr, 0, 0, size.width, size.height);
                               cairo_fill(cr);
                               // The order matters: paper first, then the drawing, then the issue
                               // outlines on top so that the content cannot hide them.
                               paintCommandsApart(cr, size, *frame);
                               if (!report) return;
                               // Issue boxes are in units of a board 1024 wide. On a board painted
                               // 512 wide the scale is 0.5, so a box with left 100 starts at 50.
                               const double scale = size.width / 1024;
                               for (const auto& i : report->issues) {
                                 Color c = i.severity == IssueSeverity::error ? kErrorColour : kWarningColour;
                                 // Both rectangles are optional: an issue may outline one area,
                                 // two, or none and then appear only in the list.
                                 if (i.rect) strokeBox(cr, *i.rect, scale, c);
                                 if (i.rect2) strokeBox(cr, *i.rect2, scale, c);
                               }
                             }})}));
    return column({expanded(center(board)), transport(p), box({.height = 150, .child = issuesList(p)})}, 8,
                  MainAlign::start, CrossAlign::stretch);
  }

  El transport(const app::MockPalette& p) {
    const double total = model_->totalMs;
    // std::clamp needs an upper bound that is not below the lower one, hence the inner max.
    const double value = std::clamp(model_->positionMs, 0.0, std::max(total, 0.0));
    // Shared between the painter, which stores the track's real width, and seek, which needs it to
    // turn a pointer position into a time. It is 1 until the first paint.
    auto width = std::make_shared<double>(1);
    auto seek = [this, width, total](double x) {
      // With a track 400 wide and a total of 20000 ms, x = 100 gives 0.25 and seeks to 5000 ms. A
      // drag beyond either end stops at 0 or at the total.
      model_->scrub(std::clamp(x / std::max(*width, 1.0), 0.0, 1.0) * total);
    };
    El track = gestures({.behavior = HitBehavior::opaque,
                         .onTap = [seek](Point at) { seek(at.x); },
                         .onPanUpdate = [seek](const PanUpdate& u) { seek(u.local.x); },
                         .child = customPaint({.painter =
                                                   [width, value, total, p](cairo_t* cr, Size size) {
                                                     *width = size.width;
                                                     // A total of 0 would divide by zero, so the knob
                                                     // then rests at the left end.
                                                     const double f = total > 0 ? value / total : 0;
                                                     auto set = [cr](Color c) { setColour(cr, c); };
                                                     set(p.glassEdge);
                                                     cairo_rectangle(cr, 0, size.height / 2 - 2, size.width, 4);
                                                     cairo_fill(cr);
                                                     set(p.accent);
                                                     // The played part is painted over the full track,
                                                     // and the knob is centred on its end, so half of it
                                                     // reaches past the track at 0 and at the total.
                                                     cairo_rectangle(cr, 0, size.height / 2 - 2, size.width * f, 4);
                                                     cairo_fill(cr);
                                                     cairo_arc(cr, size.width * f, size.height / 2, 7, 0, 2 * M_PI);
                                                     cairo_fill(cr);
                                                   },
                                               .size = {100, 24}})});
    return row({text(WhiteboardLabModel::seconds(model_->positionMs), desk::styled(desk::metaStyle(), p.ink)),
                expanded(box({.height = 24, .semanticLabel = "Position", .child = track})),
                text(WhiteboardLabModel::seconds(model_->totalMs), desk::styled(desk::metaStyle(), p.ink)),
                desk::ghostButton({.label = "Export",
                                   .onPressed = [this] { [[maybe_unused]] auto t = model_->exportSelected(); },
                                   .palette = &p})},
               8);
  }

  El issuesList(const app::MockPalette& p) {
    if (!model_->report) return box({});
    const auto lines = model_->issueLines();
    // With a report but no issues, issueLines returns exactly one line, so lines[0] exists.
    if (model_->report->issues.empty())
      return row({desk::deskIcon(desk::DeskIcon::checkCircle, 16, p.teal), text(lines[0], desk::styled(desk::metaStyle(), p.ink))},
                 6);
    std::vector<El> rows;
    // Lines and issues are paired by index, which holds because issueLines makes one line per
    // issue in the same order. Sorting or filtering on one side alone would give a line the wrong
    // colour.
    for (size_t i = 0; i < lines.size(); ++i) {
      bool error = model_->report->issues[i].severity == IssueSeverity::error;
      rows.push_back(row({desk::deskIcon(desk::DeskIcon::alertCircle, 14, error ? kErrorColour : kWarningColour),
                          expanded(text(lines[i], desk::styled(desk::metaStyle(), p.ink)))},
                         6));
    }
    return scrollView({.child = column(std::move(rows), 4, MainAlign::start, CrossAlign::stretch)});
  }

  std::unique_ptr<WhiteboardLabModel> model_;
  // Shared with the text field that captureBar builds anew each time, so typed text survives
  // rebuilds.
  std::shared_ptr<TextFieldController> topic_;
  // The token from addListener, kept so that dispose can remove that listener.
  int listener_ = 0;
};

}  // namespace

// Neither pointer may be null: initState dereferences state and build dereferences palette.
ui::El whiteboardLab(const app::MockPalette* palette, app::AppState* state) {
  return std::make_shared<WhiteboardLab>(palette, state);
}

}  // namespace plumo::lab
