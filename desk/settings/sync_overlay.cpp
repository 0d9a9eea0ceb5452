// "Devices & sync": whether notebooks are backed up, the questions a sync left for the student,
// and the account's devices with a way to remove one.
#include "app/state/app_state.h"
#include "desk/settings/settings_overlays.h"
#include "desk/settings/hub_listening_state.h"
#include "desk/settings/settings_parts.h"
#include "desk/settings/settings_texts.h"
#include "ui/layout.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using settings::choiceButton;
using settings::textLine;
using ui::El;

// Carries the props and nothing else. Whatever changes while the panel is open, such as the device
// list, the error text and the spinner flag, is held by SyncState.
class SyncElement : public ui::StatefulElement {
 public:
  explicit SyncElement(SyncOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  SyncOverlayProps props;
};

class SyncState : public HubListeningState<SyncElement> {
 public:
  void initState() override {
    // The base class finishes its own setup before load() is called, because load() begins by
    // asking for hub().
    HubListeningState::initState();
    (void)load();
  }

  El build(ui::BuildContext&) override {
    const app::MockPalette& pal = *p().palette;
    // With no hub the facts keep their defaults, hasEngine and enabled both false, so the
    // headline, summary and cards can still be worked out.
    SyncFacts facts = hub() ? syncFacts(*hub(), devices_) : SyncFacts{.devices = devices_};
    std::vector<El> parts{eyebrow("Devices & sync", pal), ui::sized(NAN, 8),
                          textLine(syncHeadline(facts), styled(displayStyle(), pal.ink, 26.0)), ui::sized(NAN, 8),
                          textLine(syncSummary(facts), styled(bodyStyle(), pal.inkMuted)), ui::sized(NAN, 18)};
    for (const auto& card : syncCards(facts)) {
      parts.push_back(cardOf(pal, card));
      parts.push_back(ui::sized(NAN, 12));
    }
    parts.push_back(devicesSection(pal));
    El content = ui::scrollView({.child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch)});
    return ui::center(ui::maxWidth(620, glassPane({.palette = &pal, .child = std::move(content), .insets = ui::Insets::all(24)})));
  }

 private:
  const SyncOverlayProps& p() const { return element<SyncElement>().props; }

  // Shared by the linkDevice choice on a card and the link above the device list. Without a
  // callback the tap does nothing.
  void link() {
    if (p().onLinkDevice) p().onLinkDevice();
  }

  // Carries out a card's choice. The subject is a notebook id for keepMine and useCloud and a page
  // id for keepPage and dropPage; linkDevice ignores it. The hub and the engine are looked up at
  // the moment of the tap, not when the card was drawn.
  void act(const SyncChoice& c, const std::string& subject) {
    app::AppState* s = hub();
    if (!s) return;
    switch (c.action) {
      case SyncAction::linkDevice: link(); break;
      case SyncAction::keepMine:
        if (s->syncEngine) (void)s->syncEngine->resolveConflict(subject, app::ConflictChoice::keepMine);
        break;
      case SyncAction::useCloud:
        if (s->syncEngine) (void)s->syncEngine->resolveConflict(subject, app::ConflictChoice::useCloud);
        break;
      // The flag says whether the page stays: true for keepPage, false for dropPage.
      case SyncAction::keepPage: (void)s->resolvePageDecision(subject, true); break;
      case SyncAction::dropPage: (void)s->resolvePageDecision(subject, false); break;
    }
  }

  El cardOf(const app::MockPalette& pal, const SyncCard& card) {
    std::vector<El> rows;
    if (!card.title.empty()) {
      double size = card.kind == SyncCardKind::waiting ? 14.5 : 15;
      rows.push_back(textLine(card.title, styled(headingStyle(), pal.ink, size)));
      rows.push_back(ui::sized(NAN, 6));
    }
    rows.push_back(textLine(card.explanation, styled(metaStyle(), pal.inkMuted)));
    if (!card.choices.empty()) {
      std::vector<El> buttons;
      for (const auto& c : card.choices) {
        if (!buttons.empty()) buttons.push_back(ui::sized(8, NAN));
        // The button's closure owns copies of the choice and the subject, because the card belongs
        // to a list that is gone once build() returns, long before a tap.
        std::string subject = card.subject;
        buttons.push_back(choiceButton(pal, c.label, [this, c, subject] { act(c, subject); }, c.primary));
      }
      rows.push_back(ui::sized(NAN, 12));
      rows.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(buttons)}));
    }
    // Conflict and wrongKey cards get an accent edge of 1.5, alone and contested cards a glass
    // edge of 1.0. Waiting and budget cards match neither test, so their border width is 0.
    bool accentEdge = card.kind == SyncCardKind::conflict || card.kind == SyncCardKind::wrongKey;
    bool hairline = card.kind == SyncCardKind::alone || card.kind == SyncCardKind::contested;
    // A card without a title is announced by its explanation, so its semantic label still says
    // something.
    return ui::box({.padding = ui::Insets::all(16),
                    .decoration = {.color = pal.wash,
                                   .borderColor = accentEdge ? pal.accent : pal.glassEdge,
                                   .borderWidth = accentEdge ? 1.5 : hairline ? 1.0 : 0.0,
                                   .radius = 14},
                    .semanticRole = "card",
                    .semanticLabel = card.title.empty() ? card.explanation : card.title,
                    .child = ui::column(std::move(rows), 0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  // Draws the first state that holds: spinner, error, empty note, then one row per device. The
  // order matters, because devices_ is read last and may be unset while loading_ or error_
  // applies.
  El devicesSection(const app::MockPalette& pal) {
    // The key changes just the wording of the link; both wordings lead to link().
    bool hasKey = hub() && hub()->canApprovePairing();
    std::vector<El> rows{ui::row({eyebrow("Your devices", pal), ui::spacer(),
                                  settings::textLink(hasKey ? "Link a device" : "Set up",
                                                     styled(bodyStyle(), pal.accentDeep, std::nullopt, 700), [this] { link(); })}),
                         ui::sized(NAN, 10)};
    if (loading_) {
      rows.push_back(ui::align(ui::Alignment::centerLeft(), settings::smallSpinner(pal)));
    } else if (error_) {
      rows.push_back(textLine(*error_, styled(bodyStyle(), pal.accentDeep)));
    } else if (!devices_ || devices_->empty()) {
      // An unset list, as after load() stops early because sync is off, reads the same as a list
      // that came back empty.
      rows.push_back(textLine("No devices linked yet.", styled(bodyStyle(), pal.inkMuted)));
    } else {
      for (const auto& d : *devices_) rows.push_back(deviceRow(pal, d));
    }
    return ui::column(std::move(rows), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // A removed device stays in the list, muted and struck through, with "Removed" in place of its
  // fingerprint and no link to remove it again.
  El deviceRow(const app::MockPalette& pal, const app::RemoteDevice& d) {
    bool revoked = d.revokedAt.has_value();
    ui::TextStyle label = styled(bodyStyle(), revoked ? pal.inkMuted : pal.ink);
    label.strikethrough = revoked;
    El name = textLine(d.label, label, 1);
    std::vector<El> texts{std::move(name),
                          textLine(revoked ? std::string("Removed") : d.fingerprint, styled(metaStyle(), pal.inkMuted), 1)};
    std::vector<El> row{ui::expanded(ui::column(std::move(texts), 2, ui::MainAlign::start, ui::CrossAlign::stretch))};
    if (!revoked) {
      // Copied, because a later load() replaces devices_ and a reference into the old vector would
      // dangle by the time the link is tapped.
      app::RemoteDevice device = d;
      row.push_back(settings::textLink("Remove", styled(metaStyle(), pal.inkMuted, std::nullopt, 600),
                                       [this, device] { (void)revoke(device); }));
    }
    return ui::box({.padding = {0, 8, 0, 8}, .semanticRole = "device", .semanticLabel = d.label, .child = ui::row(std::move(row))});
  }

  // Runs when the panel opens and again after a removal. It ends the spinner but does not restart
  // it, so the rows stay visible during the second fetch.
  async::Task<void> load() {
    app::AppState* s = hub();
    // Without a hub, an engine or enabled sync no devices are requested. The spinner still has to
    // be cleared here, since this path leaves before the common ending below.
    if (!s || !s->syncEngine || !s->syncEngine->enabled()) {
      if (s) s->refreshSyncEnabled();
      loading_ = false;
      setState();
      co_return;
    }
    (void)s->syncEngine->catchUp();
    (void)s->refreshPendingDecisions();
    try {
      async::Task<std::vector<app::RemoteDevice>> listing = s->syncClient->listDevices();
      auto list = co_await std::move(listing).guardedBy(liveness());
      devices_ = std::move(list);
    } catch (const async::TaskCancelled&) {
      // Cancellation is passed on instead of being turned into an error text. Handling it here
      // would let the code below go on to write fields and call setState() for a panel whose
      // liveness has ended.
      throw;
    } catch (const app::SyncException& e) {
      // A sync failure brings its own message, which is shown as it is; other exceptions get the
      // fixed text below.
      error_ = e.message;
    } catch (const std::exception&) {
      error_ = "Could not load devices";
    }
    loading_ = false;
    setState();
  }

  // The device is taken by value, so it lives in the coroutine's frame and stays valid across the
  // dialog and the removal request, even if the row it came from is rebuilt.
  async::Task<void> revoke(app::RemoteDevice device) {
    app::AppState* s = hub();
    if (!s || !s->syncEngine) co_return;
    const app::MockPalette& pal = *p().palette;
    settings::ConfirmDialog dialog{.title = "Remove " + device.label + "?",
                                   .text = "It will stop syncing straight away. Notebooks already downloaded to it stay "
                                           "on that device — removing it here cannot reach them.",
                                   .noLabel = "Cancel",
                                   .yesLabel = "Remove",
                                   .noColor = pal.inkMuted,
                                   .yesColor = pal.accentDeep};
    async::Task<bool> asking = settings::askDialog(root(), pal, std::move(dialog));
    bool yes = co_await std::move(asking).guardedBy(liveness());
    // Declining leaves before any request is made, so neither the list nor the error changes.
    if (!yes) co_return;
    try {
      async::Task<void> removing = s->syncClient->revokeDevice(device.id);
      co_await std::move(removing).guardedBy(liveness());
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception&) {
      error_ = "Could not remove that device";
      setState();
      co_return;
    }
    // The list is fetched again, not edited here, so the row's removed look comes from the
    // revokedAt that listDevices() returns.
    async::Task<void> reload = load();
    co_await std::move(reload).guardedBy(liveness());
  }

  // Unset until a listing succeeds. A failed reload leaves the earlier list in place.
  std::optional<std::vector<app::RemoteDevice>> devices_;
  std::optional<std::string> error_;
  // Starts true so that the first build shows the spinner and not "No devices linked yet."
  bool loading_ = true;
};

std::unique_ptr<ui::State> SyncElement::createState() const { return std::make_unique<SyncState>(); }

}  // namespace

ui::El syncOverlay(SyncOverlayProps p) { return std::make_shared<SyncElement>(std::move(p)); }

}  // namespace plumo::desk
