// AppStateAvatar: the student's tutor avatar (which also fixes the tutor's voice) and what the
// avatar is doing now, derived from the session.
#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/app_state_settings.h"

namespace plumo::app {

namespace {
constexpr const char* kPrefAvatar = "pref_avatar";
constexpr async::Millis kGreeting{2000};
constexpr auto kWatchAfterStroke = std::chrono::seconds(6);
}  // namespace

// Without a saved choice the avatar becomes "a", while voiceGender keeps the value it already had.
void AppState::loadAvatarSetting() {
  if (preferences == nullptr) return;
  avatarId = preferences->getString(kPrefAvatar).value_or("a");
  if (auto v = preferences->getString(prefkeys::kVoiceGender)) voiceGender = *v;
}

async::Task<void> AppState::loadAvatars(std::optional<std::vector<tutor::AvatarSpec>> catalogue) {
  avatars = catalogue ? std::move(*catalogue) : tutor::avatarCatalogue();
  // Settles the voice against the loaded catalogue and saves it, so the saved voice agrees with
  // the one in use.
  if (auto v = tutor::voiceForSelection(avatarId, avatars, voiceGender)) {
    voiceGender = *v;
    if (preferences != nullptr) preferences->setString(prefkeys::kVoiceGender, *v);
  }
  notifyListeners();
  co_return;
}

async::Task<void> AppState::setAvatar(std::string id) {
  const bool changed = id != avatarId;
  if (changed) {
    avatarId = id;
    if (preferences != nullptr) preferences->setString(kPrefAvatar, id);
  }
  // Looked up after avatarId changes, so the voice compared is the new avatar's. A differing voice
  // goes through setVoiceGender and this method then sends no notification of its own.
  const tutor::AvatarSpec* a = avatar();
  if (a != nullptr && !a->voice.empty() && a->voice != voiceGender) {
    setVoiceGender(a->voice);
    co_return;
  }
  if (changed) notifyListeners();
}

// The pointer leads into avatars and dangles once loadAvatars replaces that list. An unknown id
// gives the first avatar; null means the list is empty.
const tutor::AvatarSpec* AppState::avatar() const {
  for (const auto& a : avatars)
    if (a.id == avatarId) return &a;
  return avatars.empty() ? nullptr : &avatars.front();
}

// The order of the tests is the priority: with the microphone open during drawing, the answer is
// write, not listen.
tutor::AvatarState AppState::avatarState() const {
  using tutor::AvatarState;
  const double now = static_cast<double>(scheduler_.monotonicNow().count());
  if (avatarGreetingAt && now < *avatarGreetingAt) return AvatarState::hi;
  if (oscalDrawing()) return AvatarState::write;
  if (agentSpeakingSteady()) return AvatarState::explain;
  if (micOpen) return AvatarState::listen;
  if (ruvoConnected && lastInkAt && std::chrono::system_clock::now() - *lastInkAt < kWatchAfterStroke)
    return AvatarState::watch;
  return AvatarState::idle;
}

void AppState::startAvatarGreeting() {
  if (agentSpeakingSteady()) return;
  avatarGreetingAt = static_cast<double>((scheduler_.monotonicNow() + kGreeting).count());
  // The state is computed on demand, so listeners need this second notification to see the
  // greeting end.
  avatarGreetingTimer_.start(kGreeting, life_.bind([this] {
    avatarGreetingAt.reset();
    notifyListeners();
  }));
  notifyListeners();
}

}  // namespace plumo::app
