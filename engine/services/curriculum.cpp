// Study-plan requests to the product web API, authenticated with the account token and a fresh
// Google ID token. Neither token ever appears in an error text.
#include <nlohmann/json.hpp>

#include "engine/bridge/ops.h"
#include "engine/services/base64.h"
#include "engine/services/google_signin.h"
#include "engine/services/http.h"
#include "engine/services/token_files.h"

namespace plumo::services {
namespace {

constexpr long kCurriculumTimeoutSeconds = 120;

// Replaces every occurrence of `secret`, searching again from the start after each replacement.
// The empty check comes first because an empty string is found at position 0 each time and the
// loop would not end.
std::string scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "<redacted>");
  return text;
}

// Both ops end here. The tokens are fetched first, so a missing sign-in or a failed Google token
// returns before a request is sent. `body` is taken by value because the Google token is added to
// it.
bridge::Outcome<bridge::CurriculumResultDto> post_curriculum(const std::string& base_url, const std::string& path,
                                                             nlohmann::json body) {
  auto account = loadAccountToken(kTokenFile);
  if (!account) return bridge::fail("sign in before building a plan");
  auto google = googleFreshIdToken();
  if (!google.ok()) return bridge::fail(google.error());
  body["googleToken"] = google.value();
  // The errors below all pass through this, since a transport error or a server reply may echo a
  // header or the body. It captures by reference, so it must not outlive this call.
  auto clean = [&](std::string text) { return scrub(scrub(std::move(text), *account), google.value()); };

  // The replace handler turns invalid UTF-8 in the body into U+FFFD; the default one would throw
  // from dump.
  auto reply = httpExchange({"POST",
                             joinUrl(base_url, path),
                             {"Content-Type: application/json", "Authorization: Bearer " + *account},
                             body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             kCurriculumTimeoutSeconds});
  if (!reply.ok()) return bridge::fail(clean(reply.error()));
  const std::string& text = reply.value().body;
  if (reply.value().status < 200 || reply.value().status > 299)
    return bridge::fail(clean("curriculum failed (" + statusText(reply.value().status) + "): " + text));
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return bridge::fail(clean("parse curriculum result: " + std::string(e.what()) + ": " + text));
  }
  // The course id is the one required field: a negative number, a fraction or a quoted number is
  // refused. A missing or mistyped title or chapter count just leaves "" or 0.
  if (!j.is_object() || !j.contains("courseId") || !j["courseId"].is_number_unsigned())
    return bridge::fail(clean("no courseId in response: " + text));
  bridge::CurriculumResultDto out{j["courseId"].get<uint64_t>(), "", 0};
  if (j.contains("title") && j["title"].is_string()) out.title = j["title"].get<std::string>();
  if (j.contains("chapters") && j["chapters"].is_number_unsigned())
    out.chapters = static_cast<uint32_t>(j["chapters"].get<uint64_t>());
  return out;
}

}  // namespace
}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

Outcome<CurriculumResultDto> ruvo_build_curriculum(Text base_url, Text goal, Text source, std::optional<Text> file_mime,
                                                   std::optional<Bytes> file_data) {
  nlohmann::json body = {{"goal", goal}, {"source", source}};
  // A file goes along only when it has bytes; a MIME type without bytes is dropped.
  if (file_data && !file_data->empty()) {
    body["fileData"] = base64Encode(*file_data);
    body["fileMime"] = file_mime.value_or("application/octet-stream");
  }
  return post_curriculum(base_url, "/curriculum", std::move(body));
}

Outcome<CurriculumResultDto> ruvo_refine_curriculum(Text base_url, uint64_t course_id, Text instruction) {
  return post_curriculum(base_url, "/curriculum/refine", {{"courseId", course_id}, {"instruction", instruction}});
}

}  // namespace plumo::bridge::ops
