/*
 * Talks to the learning service over HTTP and turns its replies into records. A public method
 * builds a path, query and body and goes through send, which calls sendOnce and repeats it once
 * after a 401 if the session can be renewed. The reply then goes to a decoder that checks its
 * outer shape and runs the record's fromJson. A failed request surfaces as DremaException, with
 * status 0 when no reply came, and an unreadable reply as DremaFormatError naming the request
 * path. The methods are coroutines or return one, so the client must outlive the tasks it hands
 * out.
 */
#include "app/drema/drema_client.h"

#include <cstdlib>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"

namespace plumo::app {
namespace {

constexpr const char* kTag = "Drema";

// These characters go into a URL as they stand; percentEncoded escapes the rest. The dot is among
// them, which getTutorSessionHistory has to handle apart.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Returns -1 for a character that is no hex digit, which decodedComponent uses to tell an escape
// from a plain percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component as written in a URL ("+" is a blank, %XX a byte).
std::string decodedComponent(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Must be decoded here, since percentEncoded would otherwise turn the plus into %2B and change
    // the value; a blank is written back as %20.
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits after it
      // falls to the last branch and is kept literally, so "50%" stays "50%".
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The path's own query with `extra` merged in: existing names keep their place, a name given in
// `extra` takes its value, new names follow in their order.
std::string mergedQuery(std::string_view existing, const DremaQuery& extra) {
  // A list searched by name keeps the order of first appearance. For "page=1&q=a+b" with page=2 in
  // extra the result is "page=2&q=a%20b". A name repeated in the path's query collapses to its
  // last value, at its first place.
  DremaQuery params;
  auto put = [&](std::string name, std::string value) {
    for (auto& p : params) {
      if (p.first == name) {
        p.second = std::move(value);
        return;
      }
    }
    params.emplace_back(std::move(name), std::move(value));
  };
  size_t at = 0;
  // The step past the separator leaves at beyond the end after the last pair, which ends the loop.
  // Empty pairs, as in "a=1&&b=2", are skipped below.
  while (at <= existing.size() && !existing.empty()) {
    size_t amp = existing.find('&', at);
    if (amp == std::string_view::npos) amp = existing.size();
    std::string_view pair = existing.substr(at, amp - at);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      // Names and values are compared and stored decoded, so "%71" and "q" count as the same name.
      // A pair without "=" gets an empty value and is written back as "name=".
      put(decodedComponent(pair.substr(0, eq)), eq == std::string_view::npos ? "" : decodedComponent(pair.substr(eq + 1)));
    }
    at = amp + 1;
  }
  for (const auto& [name, value] : extra) put(name, value);
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += percentEncoded(name) + "=" + percentEncoded(value);
  }
  return out;
}

Json answersJson(const DremaAnswers& answers) {
  // Starts as an array so that no answers are sent as [] and not as null.
  Json list = Json::array();
  for (const auto& [question, choice] : answers) list.push_back(Json{{"questionId", question}, {"choice", choice}});
  return list;
}

Json declaredJson(const DremaDeclared& declared) {
  Json map = Json::object();
  // JSON object keys are strings, so topic 12 becomes the key "12". With nothing declared the map
  // stays {}.
  for (const auto& [topic, level] : declared) map[std::to_string(topic)] = level;
  return map;
}

std::string id(int64_t v) { return std::to_string(v); }

// A reply list that is either the array itself or an object holding it under `key`.
const Json& listOrHeld(const Json& reply, const char* key) {
  // Returns the argument itself, not a copy, so the caller must keep the reply alive while it
  // reads the list; decodeHeld holds it in a local.
  if (reply.is_array()) return reply;
  if (!reply.is_object()) kind::fail("reply", "array or object");
  return kind::array(reply, key);
}

}  // namespace

// Escapes byte by byte after the text has been made valid UTF-8, so a character of several bytes
// gives several escapes: "é" becomes "%C3%A9". Separators such as "/", "&" and "?" are escaped
// too, so the result fits one path segment or one query value, not a whole path.
std::string percentEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string clean = sanitizedUtf8(text);
  std::string out;
  out.reserve(clean.size());
  // The loop variable must be unsigned: a signed byte above 0x7F would be negative, and c >> 4
  // would index before the start of hex.
  for (unsigned char c : clean) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The PLUMO_DREMA_URL environment variable wins over the configured base; set but empty counts as
// unset. Trailing slashes are cut because request paths are appended starting with "/api/v1".
std::string learningServiceBase() {
  std::string base;
  if (const char* env = std::getenv("PLUMO_DREMA_URL"); env != nullptr && *env != '\0') {
    base = env;
  } else {
    base = serviceBases().learningService;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// text_ is built from status_ and error_, so both must be declared before it in the class. It
// reads error_ and not the parameter, which has been moved from by then. Status 404 with "not
// found" gives "DremaException(404: not found)".
DremaException::DremaException(int status, std::string error)
    : status_(status), error_(std::move(error)), text_("DremaException(" + std::to_string(status_) + ": " + error_ + ")") {}

// The four callbacks may be empty; each is tested before it is called. The device id source and
// the token source share one type, so swapping them would compile and send the token as the device
// id.
DremaClient::DremaClient(TextSource deviceIdSource, PlatformSource platformSource, Reauthenticate reauthenticate,
                         TextSource tokenSource, std::string baseUrl, HttpSettings http)
    : deviceIdSource_(std::move(deviceIdSource)),
      platformSource_(std::move(platformSource)),
      reauthenticate_(std::move(reauthenticate)),
      tokenSource_(std::move(tokenSource)),
      baseUrl_(std::move(baseUrl)),
      http_(http) {}

// Makes one attempt without any retry. The path must start with "/" and may carry its own query.
// Returns the reply for a 2xx status and throws DremaException otherwise, so callers never see a
// failed reply. Parameters are taken by value because the coroutine frame has to own them across
// the wait.
async::Task<HttpResponse> DremaClient::sendOnce(std::string method, std::string path, std::optional<Json> body,
                                                std::optional<DremaQuery> query) {
  // replyPath repeats this prefix for format errors; the two must change together.
  std::string full = "/api/v1" + path;
  size_t mark = full.find('?');
  // The log lines below use this part, which leaves query values out of them.
  std::string urlPath = full.substr(0, mark);
  std::string url = baseUrl_ + full;
  // Without extra parameters the path's query is sent exactly as written and is not encoded again,
  // so a caller that puts a value into the path must encode it, as getWeekReview does.
  if (query && !query->empty()) {
    std::string_view existing = mark == std::string::npos ? std::string_view() : std::string_view(full).substr(mark + 1);
    url = baseUrl_ + urlPath + "?" + mergedQuery(existing, *query);
  }

  // Every request may carry a secret (the bearer token, a Google ID token in the body).
  if (!tokenMayTravelTo(url)) {
    // Checked on the final address and before the token is read. The status 0 below also keeps
    // send from trying again, since it repeats after a 401 alone.
    Log::w(kTag, "✗ " + method + " " + urlPath + " refused: the address is not https");
    throw DremaException(0, "the learning service address is not https: " + baseUrl_);
  }
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"X-Client", "plumo"}};
  // Asked for on each attempt, so the repeat after re-authentication picks up the renewed token. A
  // missing or empty token sends the request without the header, as sign-in needs.
  if (auto token = tokenSource_ ? tokenSource_() : std::nullopt; token && !token->empty())
    request.headers.emplace_back("Authorization", "Bearer " + *token);
  if (auto device = deviceIdSource_ ? deviceIdSource_() : std::nullopt; device && !device->empty()) {
    request.headers.emplace_back("X-Device-Id", *device);
    // The platform describes the device, so it is sent just when a device id is known.
    std::string platform = platformSource_ ? platformSource_() : std::string();
    if (!platform.empty()) request.headers.emplace_back("X-Device-Platform", platform);
  }
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = bodyText(*body);
  }

  HttpResponse reply;
  std::optional<std::string> networkError;
  try {
    reply = co_await http_.send(std::move(request));
  } catch (const HttpError& e) {
    // The message is copied because the exception object ends with the handler, while logging and
    // rethrowing follow after it.
    networkError = e.what();
  }
  if (networkError) {
    Log::w(kTag, "✗ " + method + " " + urlPath + " network error", *networkError);
    throw DremaException(0, "network error: " + *networkError);
  }
  // A redirect status that reaches this point is outside the range and counts as a failure like
  // 4xx and 5xx.
  if (reply.status >= 200 && reply.status <= 299) co_return reply;

  // Fallback text, replaced by the reply's "error" value if there is one. An error body need not
  // be JSON, so a parse failure is swallowed and must not hide the status.
  std::string error = "HTTP " + std::to_string(reply.status);
  try {
    Json j = parseReply(reply.body, urlPath);
    if (j.is_object()) {
      if (const Json* e = kind::find(j, "error")) error = kind::textForm(*e);
    }
  } catch (const DremaFormatError&) {
  }
  Log::w(kTag, "✗ " + std::to_string(reply.status) + " " + method + " " + urlPath + ": " + error);
  throw DremaException(static_cast<int>(reply.status), error);
}

// Sends a request and, after a rejected token, renews the session and sends it once more. The
// second attempt stands outside the try, so another 401 goes to the caller and cannot loop. Other
// failures are not repeated, so a POST whose reply was lost is not sent again from here.
async::Task<HttpResponse> DremaClient::send(std::string method, std::string path, std::optional<Json> body,
                                            std::optional<DremaQuery> query) {
  // Holds the error past its handler, because C++ does not allow co_await inside a catch block.
  std::optional<DremaException> first;
  try {
    // The arguments are copied here, since the repeat below needs them intact; that one may move
    // them.
    co_return co_await sendOnce(method, path, body, query);
  } catch (const DremaException& e) {
    first = e;
  }
  auto token = tokenSource_ ? tokenSource_() : std::nullopt;
  // Renewal makes sense just for a 401 on a request that had a token to reject. The sign-in path
  // is left out so that its own 401 cannot start another re-authentication.
  if (first->status() != 401 || !token || token->empty() || path == "/auth/google" || !reauthenticate_) throw *first;
  Log::d(kTag, "token rejected on " + path + " — re-authenticating");
  bool renewed = co_await reauthenticate_();
  // The caller gets the original 401, not an error about the renewal.
  if (!renewed) throw *first;
  co_return co_await sendOnce(std::move(method), std::move(path), std::move(body), std::move(query));
}

namespace {
// The URL path a format error names: the request's path without its query.
std::string replyPath(const std::string& path) { return "/api/v1" + path.substr(0, path.find('?')); }

// Runs a decoding step and adds the request path to a format error, which the record code below it
// does not know. Decoders therefore pass parseReply an empty path.
template <class F>
auto decoding(const std::string& path, F f) {
  try {
    return f();
  } catch (const DremaFormatError& e) {
    throw e.from(replyPath(path));
  }
}

// Decodes a reply that must be one object; the shape is checked first so that R::fromJson can rely
// on it.
template <class R>
R decodeRecord(const HttpResponse& reply, const std::string& path) {
  return decoding(path, [&] {
    Json j = parseReply(reply.body, {});
    if (!j.is_object()) kind::fail("reply", "object");
    return R::fromJson(j);
  });
}

// Decodes a reply that must be a plain array. An object wrapping the list fails here; endpoints
// that wrap theirs use decodeHeld.
template <class R>
std::vector<R> decodeList(const HttpResponse& reply, const std::string& path) {
  return decoding(path, [&] {
    Json j = parseReply(reply.body, {});
    if (!j.is_array()) kind::fail("reply", "array");
    return kind::strictArray<R>(j);
  });
}

// A list held by the reply object (or the reply array itself when `bare`) under `key`.
template <class R>
std::vector<R> decodeHeld(const HttpResponse& reply, const std::string& path, const char* key, bool bare) {
  return decoding(path, [&] {
    Json j = parseReply(reply.body, {});
    // With bare set both [..] and {"key": [..]} are accepted; without it a plain array is an
    // error.
    if (bare) return kind::strictArray<R>(listOrHeld(j, key));
    if (!j.is_object()) kind::fail("reply", "object");
    return kind::strictList<R>(j, key);
  });
}
}  // namespace

// The path is copied into send because decoding needs it afterwards to name the request in a
// format error. The same holds for the two helpers below that decode.
template <class R>
async::Task<R> DremaClient::getRecord(std::string path, std::optional<DremaQuery> query) {
  HttpResponse reply = co_await send("GET", path, std::nullopt, std::move(query));
  co_return decodeRecord<R>(reply, path);
}

template <class R>
async::Task<R> DremaClient::sendForRecord(std::string method, std::string path, std::optional<Json> body) {
  HttpResponse reply = co_await send(std::move(method), path, std::move(body));
  co_return decodeRecord<R>(reply, path);
}

template <class R>
async::Task<std::vector<R>> DremaClient::getList(std::string path, std::optional<DremaQuery> query) {
  HttpResponse reply = co_await send("GET", path, std::nullopt, std::move(query));
  co_return decodeList<R>(reply, path);
}

// Drops the reply without parsing it, so a 2xx status is success whatever the body holds, even if
// it is empty.
async::Task<void> DremaClient::sendOnly(std::string method, std::string path, std::optional<Json> body) {
  co_await send(std::move(method), std::move(path), std::move(body));
}

// ---- Account ----

async::Task<std::string> DremaClient::signInWithGoogle(std::string idToken) {
  std::string path = "/auth/google";
  Json body = {{"idToken", idToken}};  // built apart: GCC 12 mishandles braced lists inside co_await
  HttpResponse reply = co_await send("POST", path, std::move(body));
  co_return decoding(path, [&] {
    Json j = parseReply(reply.body, {});
    if (!j.is_object()) kind::fail("reply", "object");
    auto it = j.find("token");
    // Read by hand because the reply is reduced to a single string; a missing key and a value of
    // another kind give the same error. The token is returned, not stored: later requests take
    // theirs from tokenSource_.
    if (it == j.end() || !it->is_string()) kind::fail("token", "string");
    return it->get<std::string>();
  });
}

async::Task<DremaMe> DremaClient::me() { return getRecord<DremaMe>("/users/me"); }

// Note the order goal, name, standard: all three are strings, so a swapped pair compiles. An empty
// name is left out of the body, whereas goal and standard are sent even when empty.
async::Task<void> DremaClient::updateProfile(std::string goal, std::string name, std::string standard) {
  Json body = {{"role", "STUDENT"}};
  if (!name.empty()) body["name"] = name;
  body["goal"] = goal;
  body["standard"] = standard;
  for (const char* key : {"mobile", "city", "state", "country", "pincode"}) body[key] = "";
  return sendOnly("PUT", "/users/profile", std::move(body));
}

// ---- Courses, lessons and the placement check ----

async::Task<std::vector<DremaCourse>> DremaClient::listCourses() {
  std::string path = "/courses";
  HttpResponse reply = co_await send("GET", path);
  // Accepts the bare array as well as an object with "courses".
  co_return decodeHeld<DremaCourse>(reply, path, "courses", true);
}

async::Task<DremaStudyDashboard> DremaClient::getStudyDashboard(int64_t courseId) {
  return getRecord<DremaStudyDashboard>("/courses/" + id(courseId) + "/dashboard");
}

async::Task<DremaSyllabus> DremaClient::getSyllabus(int64_t courseId) {
  return getRecord<DremaSyllabus>("/courses/" + id(courseId) + "/syllabus");
}

async::Task<std::vector<DremaNotification>> DremaClient::getNotifications(int64_t courseId) {
  std::string path = "/courses/" + id(courseId) + "/notifications";
  HttpResponse reply = co_await send("GET", path);
  co_return decodeHeld<DremaNotification>(reply, path, "notifications", false);
}

async::Task<DremaLessonItem> DremaClient::getCurriculumItem(int64_t courseId, int64_t itemId) {
  return getRecord<DremaLessonItem>("/courses/" + id(courseId) + "/items/" + id(itemId));
}

async::Task<DremaLesson> DremaClient::getLessonTrack(int64_t courseId, int64_t itemId) {
  return getRecord<DremaLesson>("/courses/" + id(courseId) + "/items/" + id(itemId) + "/lesson");
}

async::Task<DremaLessonBoard> DremaClient::getLessonBoard(int64_t courseId, int64_t itemId, std::string voice) {
  DremaQuery query;
  // An empty voice leaves the query empty, and sendOnce then adds no "?" to the address.
  if (!voice.empty()) query.emplace_back("voice", voice);
  return getRecord<DremaLessonBoard>("/courses/" + id(courseId) + "/items/" + id(itemId) + "/board", std::move(query));
}

async::Task<void> DremaClient::completeItem(int64_t courseId, int64_t itemId) {
  return sendOnly("POST", "/courses/" + id(courseId) + "/items/" + id(itemId) + "/complete");
}

async::Task<std::vector<DremaQuestion>> DremaClient::getPreliminaryAssessment(int64_t courseId) {
  return getList<DremaQuestion>("/courses/" + id(courseId) + "/preliminary-assessment");
}

async::Task<DremaAssessmentResult> DremaClient::submitAssessment(int64_t courseId, DremaAnswers answers) {
  // Posts to the same path that getPreliminaryAssessment reads; the method tells the two apart.
  return sendForRecord<DremaAssessmentResult>("POST", "/courses/" + id(courseId) + "/preliminary-assessment",
                                              Json{{"answers", answersJson(answers)}});
}

async::Task<std::vector<DremaAssessmentAttempt>> DremaClient::getAssessmentHistory(int64_t courseId) {
  return getList<DremaAssessmentAttempt>("/courses/" + id(courseId) + "/preliminary-assessment/history");
}

// ---- Encyclopedia ----

async::Task<std::vector<DremaEncyclopediaResult>> DremaClient::searchEncyclopedia(std::string text) {
  // The text may hold any characters, since mergedQuery encodes it. The service is asked for at
  // most 20 results.
  return getList<DremaEncyclopediaResult>("/encyclopedia", DremaQuery{{"q", text}, {"limit", "20"}});
}

async::Task<std::vector<DremaPublicCourse>> DremaClient::listPublicCourses() {
  return getList<DremaPublicCourse>("/encyclopedia/courses");
}

async::Task<DremaPublicCourseDetail> DremaClient::getPublicCourse(int64_t courseId) {
  return getRecord<DremaPublicCourseDetail>("/encyclopedia/courses/" + id(courseId));
}

// Treats a failed request of any kind, a network error included, as no edition. Decoding happens
// outside the try, so a malformed reply to a successful request still raises DremaFormatError.
async::Task<std::optional<DremaEdition>> DremaClient::getItemEdition(int64_t itemId, std::string language) {
  std::string path = "/encyclopedia/items/" + id(itemId) + "/edition";
  HttpResponse reply;
  bool failed = false;
  DremaQuery query{{"lang", language}};
  try {
    reply = co_await send("GET", path, std::nullopt, std::move(query));
  } catch (const DremaException&) {
    failed = true;
  }
  if (failed) co_return std::nullopt;
  co_return decodeRecord<DremaEdition>(reply, path);
}

// ---- Questions and practice ----

async::Task<DremaQuestionsPage> DremaClient::getQuestions(int64_t limit, std::string subject,
                                                          std::optional<std::string> topic) {
  // The page is fixed at 1, so limit is the caller's one means of getting more questions.
  DremaQuery query{{"page", "1"}, {"limit", id(limit)}};
  if (!subject.empty()) query.emplace_back("subject", subject);
  if (topic && !topic->empty()) query.emplace_back("topic", *topic);
  return getRecord<DremaQuestionsPage>("/questions", std::move(query));
}

async::Task<DremaGradeResult> DremaClient::gradeQuestions(DremaAnswers answers, std::optional<std::string> subject) {
  Json body = {{"answers", answersJson(answers)}};
  // Tests for presence, not content: an empty subject is sent as "", unlike the empty filters
  // getQuestions drops.
  if (subject) body["subject"] = *subject;
  return sendForRecord<DremaGradeResult>("POST", "/questions/grade", std::move(body));
}

async::Task<std::vector<DremaQuestion>> DremaClient::getDueReviews() {
  std::string path = "/practice/due";
  DremaQuery query{{"limit", "20"}};
  HttpResponse reply = co_await send("GET", path, std::nullopt, std::move(query));
  co_return decodeHeld<DremaQuestion>(reply, path, "questions", false);
}

async::Task<void> DremaClient::recordReview(std::optional<std::string> confidence, std::optional<bool> correct,
                                            std::string outcome, int64_t questionId) {
  Json body = {{"questionId", questionId}, {"outcome", outcome}};
  if (confidence) body["confidence"] = *confidence;
  // Tests the optional and not the bool in it, so a wrong answer goes out as "correct": false and
  // an unknown one is left out.
  if (correct) body["correct"] = *correct;
  return sendOnly("POST", "/practice/review", std::move(body));
}

async::Task<void> DremaClient::logEvent(std::string eventType, std::optional<Json> refId, std::string refType) {
  Json body = {{"eventType", eventType}, {"refType", refType}};
  // Any JSON value is passed through, so the reference can be a number or a string.
  if (refId) body["refId"] = *refId;
  return sendOnly("POST", "/journal/events", std::move(body));
}

// ---- Papers and attempts ----

async::Task<std::vector<DremaPaper>> DremaClient::listPapers(std::string exam, std::string subject,
                                                             std::optional<int64_t> year) {
  std::string path = "/papers";
  DremaQuery query;
  if (!exam.empty()) query.emplace_back("exam", exam);
  if (!subject.empty()) query.emplace_back("subject", subject);
  // Tests presence, while the two filters above drop empty text. All three left out sends a plain
  // "/papers".
  if (year) query.emplace_back("year", id(*year));
  HttpResponse reply = co_await send("GET", path, std::nullopt, std::move(query));
  co_return decodeHeld<DremaPaper>(reply, path, "papers", true);
}

async::Task<DremaPaper> DremaClient::getPaper(int64_t paperId) { return getRecord<DremaPaper>("/papers/" + id(paperId)); }

async::Task<std::vector<DremaAttemptSummary>> DremaClient::listAttempts(int64_t paperId) {
  return getList<DremaAttemptSummary>("/papers/" + id(paperId) + "/attempts");
}

async::Task<DremaAttempt> DremaClient::createAttempt(int64_t paperId) {
  // This POST has no body, so it carries no Content-Type header either.
  return sendForRecord<DremaAttempt>("POST", "/papers/" + id(paperId) + "/attempts", std::nullopt);
}

async::Task<DremaAttempt> DremaClient::getAttempt(int64_t attemptId) {
  return getRecord<DremaAttempt>("/paper-attempts/" + id(attemptId));
}

// Annotations come before answers here, but after them in submitAttempt. The bodies have the same
// two keys; submitting differs in its method and path, and in returning the attempt.
async::Task<void> DremaClient::saveAttempt(int64_t attemptId, Json annotations, DremaAnswers answers) {
  return sendOnly("PUT", "/paper-attempts/" + id(attemptId),
                  Json{{"answers", answersJson(answers)}, {"annotations", std::move(annotations)}});
}

async::Task<DremaAttempt> DremaClient::submitAttempt(int64_t attemptId, DremaAnswers answers, Json annotations) {
  return sendForRecord<DremaAttempt>("POST", "/paper-attempts/" + id(attemptId) + "/submit",
                                     Json{{"answers", answersJson(answers)}, {"annotations", std::move(annotations)}});
}

async::Task<void> DremaClient::deleteAttempt(int64_t attemptId) {
  return sendOnly("DELETE", "/paper-attempts/" + id(attemptId));
}

// ---- Goals and the study plan ----

async::Task<std::vector<DremaGoal>> DremaClient::getGoals() { return getList<DremaGoal>("/goals"); }

async::Task<DremaGoal> DremaClient::addGoal(std::string goal, std::optional<std::string> examDate) {
  Json body = {{"goal", goal}};
  if (examDate) body["examDate"] = *examDate;
  return sendForRecord<DremaGoal>("POST", "/goals", std::move(body));
}

async::Task<DremaGoal> DremaClient::updateGoal(int64_t goalId, DremaGoalChanges changes) {
  // Starts as an object, so a call with no changes sends {} and not null. Just the fields that are
  // set go out, and a set false or 0 counts: isPrimary = false is sent, not skipped.
  Json body = Json::object();
  if (changes.examDate) body["examDate"] = *changes.examDate;
  if (changes.isPrimary) body["isPrimary"] = *changes.isPrimary;
  if (changes.courseId) body["courseId"] = *changes.courseId;
  if (changes.weekdayMins) body["weekdayMins"] = *changes.weekdayMins;
  if (changes.weekendMins) body["weekendMins"] = *changes.weekendMins;
  if (changes.blackouts) body["blackouts"] = *changes.blackouts;
  return sendForRecord<DremaGoal>("PATCH", "/goals/" + id(goalId), std::move(body));
}

async::Task<void> DremaClient::deleteGoal(int64_t goalId) { return sendOnly("DELETE", "/goals/" + id(goalId)); }

async::Task<DremaStudyPlan> DremaClient::createPlan(int64_t goalId, DremaDeclared declared) {
  return sendForRecord<DremaStudyPlan>("POST", "/goals/" + id(goalId) + "/plan",
                                       Json{{"declared", declaredJson(declared)}});
}

// Sends the same body as createPlan; the "/preview" at the end of the path is the whole
// difference.
async::Task<DremaStudyPlan> DremaClient::previewPlan(int64_t goalId, DremaDeclared declared) {
  return sendForRecord<DremaStudyPlan>("POST", "/goals/" + id(goalId) + "/plan/preview",
                                       Json{{"declared", declaredJson(declared)}});
}

async::Task<DremaToday> DremaClient::getToday(int64_t goalId, std::optional<int64_t> budgetMins) {
  DremaQuery query;
  // A budget of 0 is still sent as "0"; just an absent one is left out.
  if (budgetMins) query.emplace_back("budgetMins", id(*budgetMins));
  return getRecord<DremaToday>("/goals/" + id(goalId) + "/plan/today", std::move(query));
}

// slipped and stuck are neighbouring strings, so callers must mind their order; the body names
// them by key.
async::Task<void> DremaClient::closeDay(int64_t goalId, int64_t effort, std::string slipped, std::string stuck) {
  return sendOnly("POST", "/goals/" + id(goalId) + "/plan/close",
                  Json{{"stuck", stuck}, {"slipped", slipped}, {"effort", effort}});
}

async::Task<DremaWeekReview> DremaClient::getWeekReview(int64_t goalId, std::string weekStart) {
  // The week start is one query value: encoded, so text from elsewhere cannot add parameters.
  std::string path = "/goals/" + id(goalId) + "/plan/week-review";
  // Built into the path, not passed as a query, so sendOnce sends it unchanged: "a&b" goes out as
  // "a%26b". replyPath cuts it off again for format errors.
  if (!weekStart.empty()) path += "?weekOf=" + percentEncoded(weekStart);
  return getRecord<DremaWeekReview>(std::move(path));
}

async::Task<DremaRevision> DremaClient::proposeRevision(int64_t goalId, std::string instruction) {
  return sendForRecord<DremaRevision>("POST", "/goals/" + id(goalId) + "/plan/revise",
                                      Json{{"instruction", instruction}});
}

// Accepts a proposed revision; declineRevision sends DELETE to the same address without "/apply".
async::Task<void> DremaClient::applyRevision(int64_t goalId, int64_t revisionId) {
  return sendOnly("POST", "/goals/" + id(goalId) + "/plan/revisions/" + id(revisionId) + "/apply");
}

async::Task<void> DremaClient::declineRevision(int64_t goalId, int64_t revisionId) {
  return sendOnly("DELETE", "/goals/" + id(goalId) + "/plan/revisions/" + id(revisionId));
}

async::Task<DremaPace> DremaClient::getPace(int64_t goalId) {
  return getRecord<DremaPace>("/goals/" + id(goalId) + "/pace");
}

async::Task<std::vector<DremaMastery>> DremaClient::getMastery(int64_t goalId) {
  std::string path = "/goals/" + id(goalId) + "/mastery";
  HttpResponse reply = co_await send("GET", path);
  co_return decoding(path, [&] {
    Json j = parseReply(reply.body, {});
    // A null reply means no mastery yet and gives an empty list, while any other non-array is an
    // error. This endpoint reads its entries with lenientArray, where decodeList uses strictArray.
    if (j.is_null()) return std::vector<DremaMastery>();
    if (!j.is_array()) kind::fail("reply", "array");
    return kind::lenientArray<DremaMastery>(j);
  });
}

// ---- Tutor history ----

async::Task<std::vector<DremaTutorTurn>> DremaClient::getTutorSessionHistory(std::string sessionId) {
  // The session id comes from the tutor stream: one path segment, encoded.
  std::string segment = percentEncoded(sessionId);
  // "." and ".." would be read as steps through the path.
  if (!segment.empty() && segment.find_first_not_of('.') == std::string::npos) {
    // percentEncoded leaves dots alone, so an id of nothing but dots arrives here unchanged. It is
    // rewritten one escape per dot: ".." becomes "%2E%2E".
    segment.clear();
    for (size_t i = 0; i < sessionId.size(); ++i) segment += "%2E";
  }
  std::string path = "/tutor/sessions/" + segment;
  HttpResponse reply = co_await send("GET", path);
  co_return decoding(path, [&] {
    Json j = parseReply(reply.body, {});
    if (!j.is_object()) kind::fail("reply", "object");
    // A missing key becomes null, which the array test further down turns into an empty history.
    Json history = j.contains("history") ? j["history"] : Json();
    if (history.is_string()) {
      try {
        // The history can arrive as JSON text inside a string, such as "[]", and then needs a
        // second parse. If that fails, the error names the key here and gets the request path from
        // decoding.
        history = parseReply(history.get<std::string>(), {});
      } catch (const DremaFormatError& e) {
        throw e.within("history");
      }
    }
    // Tested after the unwrapping, so it covers both forms: null, an object or a number means no
    // turns and is not an error.
    if (!history.is_array()) return std::vector<DremaTutorTurn>();
    try {
      return kind::lenientArray<DremaTutorTurn>(history);
    } catch (const DremaFormatError& e) {
      // Errors from single turns are placed under "history" as well, so both handlers report the
      // same location.
      throw e.within("history");
    }
  });
}

}  // namespace plumo::app
