/*
 * Asks a hosted model to play the student and reduces whatever comes back to an option index or a
 * sentence. chooseOption and reply build a prompt and pass it to generate, which makes one HTTP
 * request and waits on a completer that the transfer, a timer or dispose() can resolve. Failures
 * are logged with the key replaced and become an empty optional, which the two callers turn into 0
 * or "". pending_ holds the open completers so that dispose() can reach them.
 */
#include "lab/records/lab_student.h"

#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "base/text/trim.h"

namespace plumo::lab {

namespace {

using nlohmann::ordered_json;

void replaceAll(std::string& text, const std::string& what, std::string_view with) {
  // An empty search text matches at every position, so the loop below would never end. The search
  // resumes after the inserted text, which is therefore not scanned again.
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Thrown by answerOf and caught in generate as a std::exception, so it is logged and gives no
// answer.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The answer's text; none when a list is empty or a member absent. A member present with the
// wrong shape is a failure (ShapeError).
std::optional<std::string> answerOf(const ordered_json& body) {
  if (!body.is_object()) return std::nullopt;
  auto candidates = body.find("candidates");
  if (candidates == body.end() || !candidates->is_array() || candidates->empty()) return std::nullopt;
  const auto& first = (*candidates)[0];
  if (!first.is_object()) throw ShapeError("candidate is not an object");
  auto content = first.find("content");
  if (content == first.end()) return std::nullopt;
  if (!content->is_object()) throw ShapeError("content is not an object");
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array() || parts->empty()) return std::nullopt;
  const auto& part = (*parts)[0];
  if (!part.is_object()) throw ShapeError("part is not an object");
  auto text = part.find("text");
  if (text == part.end() || text->is_null()) return std::nullopt;
  // Text of another JSON type is passed on in its written form: the number 2 becomes "2", which
  // optionFrom can still read.
  return text->is_string() ? text->get<std::string>() : text->dump();
}

// Turns both ways a transfer can end into one call of done, so that an exception from the client
// reaches generate as a failure text.
async::Task<void> forward(async::Task<app::HttpResponse> sending,
                          std::function<void(std::optional<app::HttpResponse>, std::string)> done) {
  try {
    auto response = co_await std::move(sending);
    done(std::move(response), "");
  } catch (const std::exception& e) {
    done(std::nullopt, e.what());
  }
}

}  // namespace

std::string hostedModelBase() {
  if (const char* env = std::getenv("PLUMO_HOSTED_MODEL_URL"); env != nullptr && *env != '\0') return env;
  return app::serviceBases().hostedModel;
}

std::optional<std::string> geminiApiKey() {
  const char* env = std::getenv("GEMINI_API_KEY");
  if (env == nullptr || *env == '\0') return std::nullopt;
  return std::string(env);
}

LabStudent::LabStudent(std::string apiKey, std::chrono::milliseconds timeout, std::string host,
                       async::Scheduler& scheduler)
    : apiKey_(std::move(apiKey)), timeout_(timeout), host_(std::move(host)), scheduler_(scheduler) {
  app::HttpSettings settings;
  settings.connectTimeout = timeout_;
  // The transfer itself gives up soon after the answer is no longer awaited.
  settings.stallTimeout = std::chrono::duration_cast<std::chrono::seconds>(timeout_) + std::chrono::seconds(1);
  client_ = std::make_unique<app::HttpClient>(settings);
}

LabStudent::~LabStudent() { dispose(); }

void LabStudent::dispose() {
  client_.reset();  // ends the transfers; their completions are dropped
  // The map is moved out first because a resolved call may resume and erase its own entry from
  // pending_, which must not happen to the map being walked. A second dispose() finds no client
  // and nothing waiting.
  auto waiting = std::move(pending_);
  pending_.clear();
  for (auto& [id, done] : waiting) done.resolve(Outcome{std::nullopt, "the student was disposed"});
}

std::string LabStudent::redacted(std::string text) const {
  replaceAll(text, apiKey_, "[key]");
  return text;
}

std::string LabStudent::optionPrompt(const std::vector<std::string>& choices, const std::string& question,
                                     const std::string& topic) {
  std::string p = "You are a curious student in a 1:1 lesson about \"" + topic + "\".\n";
  p += "Your tutor asks: \"" + question + "\"\n";
  p += "Options:\n";
  // Options are numbered from 0, so the number in the answer is already the index that optionFrom
  // checks.
  for (size_t i = 0; i < choices.size(); ++i) p += std::to_string(i) + ": " + choices[i] + "\n";
  p += "\nReply with ONLY the number of the option you choose.";
  return p;
}

std::string LabStudent::replyPrompt(const std::string& tutorText, const std::string& topic) {
  return "You are a concise student learning about \"" + topic +
         "\" from a tutor who teaches by drawing on a whiteboard. You want the tutor to DRAW the explanation, not to "
         "make you do the work.\nThe tutor just said: \"" +
         tutorText +
         "\"\n\nReply in ONE short, natural sentence as the student. If asked a question, answer briefly and "
         "correctly. If the tutor asks YOU to draw or wait, ask them to please draw it on the whiteboard instead and "
         "continue. No preamble, just the sentence.";
}

int LabStudent::optionFrom(std::string_view answer, size_t count) {
  size_t b = answer.find_first_of("0123456789");
  if (b == std::string_view::npos) return 0;
  size_t e = answer.find_first_not_of("0123456789", b);
  std::string_view digits = answer.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  size_t value = 0;
  for (char c : digits) {
    // Tested before multiplying: up to this bound, value * 10 + 9 still fits in size_t. Longer
    // numbers give 0 instead of wrapping round to what might look like a valid index.
    if (value > (std::numeric_limits<size_t>::max() - 9) / 10) return 0;  // does not read as an integer
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value < count ? static_cast<int>(value) : 0;
}

async::Task<int> LabStudent::chooseOption(std::vector<std::string> choices, std::string question, std::string topic) {
  // Without a key or without options no request is made.
  if (!available() || choices.empty()) co_return 0;
  const size_t count = choices.size();
  auto answer = co_await generate(optionPrompt(choices, question, topic));
  co_return optionFrom(answer.value_or(""), count);
}

async::Task<std::string> LabStudent::reply(std::string tutorText, std::string topic) {
  if (!available()) co_return std::string();
  auto answer = co_await generate(replyPrompt(tutorText, topic));
  co_return plumo::trimmed(answer.value_or(""));
}

async::Task<std::optional<std::string>> LabStudent::generate(std::string prompt) {
  // After dispose() there is no client, and the call ends at once with no answer.
  if (!client_) co_return std::nullopt;
  ordered_json body{{"contents", ordered_json::array({ordered_json{{"parts", ordered_json::array({{{"text", prompt}}})}}})},
                    {"generationConfig", ordered_json{{"temperature", 0.6}, {"maxOutputTokens", 80}}}};
  app::HttpRequest request;
  request.method = "POST";
  // Built here and handed to the client only: it carries the key.
  request.url = host_ + "/v1beta/models/" + std::string(kModel) + ":generateContent?key=" + apiKey_;
  request.headers = {{"Content-Type", "application/json"}};
  // Invalid UTF-8 in the prompt is replaced, so that dump() does not throw outside the try block
  // below.
  request.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);

  // The timer, the transfer and dispose() share this one completer, and the first to resolve it
  // decides the outcome. The callbacks hold their own copy of it and do not go through this
  // object.
  auto [waiting, done] = async::makePending<Outcome>();
  const uint64_t id = nextId_++;
  // Registered before the request starts, so that dispose() can end the wait from then on.
  pending_.emplace(id, done);
  auto timer = scheduler_.schedule(timeout_, [done]() mutable {
    done.resolve(Outcome{std::nullopt, "no answer within the time limit"});
  });
  [[maybe_unused]] auto sending = forward(client_->send(std::move(request)),
                                          [done](std::optional<app::HttpResponse> r, std::string failure) mutable {
                                            done.resolve(Outcome{std::move(r), std::move(failure)});
                                          });
  Outcome outcome = co_await std::move(waiting);
  // Needed whichever side ended the wait: the timer may still be due, and the entry would
  // otherwise stay in pending_.
  scheduler_.cancel(timer);
  pending_.erase(id);

  // A time limit, a failed transfer and a disposal all arrive here as a missing response with its
  // failure text.
  if (!outcome.response) {
    app::printLine("[LabStudent] error: " + redacted(outcome.failure));
    co_return std::nullopt;
  }
  const auto& response = *outcome.response;
  if (response.status != 200) {
    // The key is replaced before the text is cut. Cutting first could split a key at the limit,
    // and the remaining piece would no longer match and would be logged.
    app::printLine("[LabStudent] " + std::to_string(response.status) + ": " +
                   redacted(response.body).substr(0, kLoggedBodyLimit));
    co_return std::nullopt;
  }
  try {
    co_return answerOf(ordered_json::parse(response.body));
  } catch (const std::exception& e) {
    // Covers both a body that is not JSON and a ShapeError. The parser's message can quote part of
    // the body, so it is redacted as well.
    app::printLine("[LabStudent] error: " + redacted(e.what()));
    co_return std::nullopt;
  }
}

}  // namespace plumo::lab
