/*
 * Supplies the arguments that callers of the fixed wrappers do not choose, then hands the call to
 * the typed method on the process's EngineApiImpl. The service addresses live in one
 * function-local object, built from defaults and environment on first use and read again at each
 * call. The wrappers are plain functions, not coroutines, so arguments are encoded before a Task
 * comes back and a refused call throws from the wrapper itself.
 */
#include "app/bridge/engine_calls.h"

#include <cstdlib>

namespace plumo::app {
namespace {

// A person trying the app against local stand-ins points it at them from the environment.
void overrideFromEnvironment(std::string& base, const char* name) {
  // An unset or empty variable keeps the default. The loop below trims all closing slashes, so a
  // value ending in two of them loses both.
  if (const char* v = std::getenv(name); v != nullptr && *v != '\0') base = v;
  while (!base.empty() && base.back() == '/') base.pop_back();
}

ServiceBases& bases() {
  // Built once, on first use; later changes to the environment are not seen.
  static ServiceBases b = [] {
    ServiceBases d;
    overrideFromEnvironment(d.webApi, "PLUMO_WEB_API_URL");
    overrideFromEnvironment(d.tutorService, "PLUMO_TUTOR_URL");
    return d;
  }();
  return b;
}

// In each wrapper this runs before the arguments are evaluated, so an unready bridge throws before
// they are converted.
EngineApiImpl& api() { return EngineLib::instance().api(); }

}  // namespace

const ServiceBases& serviceBases() { return bases(); }
// bases() reads the environment before the assignment, even on first use, so an override cannot
// later replace the value set here.
void setServiceBases(ServiceBases b) { bases() = std::move(b); }

async::Task<bridge::AuthResultDto> authAnon(const Text& uid, const Text& displayName, const Text& challenge,
                                            uint64_t nonce) {
  return api().auth_anon(bases().webApi, uid, displayName, challenge, nonce);
}

async::Task<bridge::ChallengeDto> authFetchChallenge() { return api().auth_fetch_challenge(bases().webApi); }

async::Task<bridge::AuthResultDto> authGoogle(const std::optional<Text>& token, const UrlOpener& openUrl) {
  return api().auth_google(bases().webApi, token, openUrl);
}

async::Task<bridge::CurriculumResultDto> ruvoBuildCurriculum(const Text& goal, const Text& source,
                                                             const std::optional<Text>& fileMime,
                                                             const std::optional<Bytes>& fileData) {
  return api().ruvo_build_curriculum(bases().webApi, goal, source, fileMime, fileData);
}

async::Task<bridge::CurriculumResultDto> ruvoRefineCurriculum(uint64_t courseId, const Text& instruction) {
  return api().ruvo_refine_curriculum(bases().webApi, courseId, instruction);
}

void ruvoConnect(const Text& voice, const Text& lang, const std::optional<Text>& token, bool greet) {
  api().ruvo_connect(bases().tutorService, voice, lang, token, greet);
}

async::Task<Text> gemmaComplete(const Text& prompt) { return api().gemma_complete(prompt, 8u); }

async::Task<std::vector<bridge::GhostStroke>> pelmorStrokes(const Text& text) {
  return api().pelmor_strokes(text, "en", 0.6f);
}

async::Task<void> pvInit(const Text& modelPath) { return api().pv_init(modelPath, 768.0f, 1024.0f); }

async::Task<void> storageSetScriptBytecode(int32_t id, const Bytes& bytecode, double time) {
  return api().storage_set_script_bytecode(id, bytecode, time, kAuthoringOriginLabel);
}

}  // namespace plumo::app
