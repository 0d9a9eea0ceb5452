// The simulated student of a lab recording: a hosted language model (Gemini's generateContent)
// picks prompt options and answers tutor turns in one sentence. Each request carries one prompt
// and nothing of earlier turns. The API key travels only in the address built for each request;
// every logged text has it replaced by "[key]". No operation throws or waits forever: a failure,
// the time limit or dispose() gives no answer (option 0, reply "").
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/http_client.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"

namespace plumo::lab {

// PLUMO_HOSTED_MODEL_URL when set, else ServiceBases::hostedModel.
std::string hostedModelBase();
// GEMINI_API_KEY, none when unset or empty.
std::optional<std::string> geminiApiKey();

class LabStudent {
 public:
  static constexpr std::string_view kModel = "gemini-2.5-flash-lite";
  static constexpr std::chrono::milliseconds kTimeout{20'000};
  static constexpr size_t kLoggedBodyLimit = 2048;

  explicit LabStudent(std::string apiKey, std::chrono::milliseconds timeout = kTimeout,
                      std::string host = hostedModelBase(), async::Scheduler& scheduler = async::appScheduler());
  ~LabStudent();
  LabStudent(const LabStudent&) = delete;
  LabStudent& operator=(const LabStudent&) = delete;

  bool available() const { return !apiKey_.empty(); }
  // The index of the chosen option, 0 on any failure.
  async::Task<int> chooseOption(std::vector<std::string> choices, std::string question, std::string topic);
  // One sentence, trimmed; "" on any failure.
  async::Task<std::string> reply(std::string tutorText, std::string topic);
  // Ends any open transfer at once; calls still waiting complete with no answer.
  void dispose();
  // Sends one prompt; the model's text, or none.
  async::Task<std::optional<std::string>> generate(std::string prompt);

  static std::string optionPrompt(const std::vector<std::string>& choices, const std::string& question,
                                  const std::string& topic);
  static std::string replyPrompt(const std::string& tutorText, const std::string& topic);
  // The first run of digits as an index below `count`, else 0.
  static int optionFrom(std::string_view answer, size_t count);

 private:
  struct Outcome {
    std::optional<app::HttpResponse> response;
    std::string failure;  // when there is no response
  };
  std::string redacted(std::string text) const;

  std::string apiKey_;
  std::chrono::milliseconds timeout_;
  std::string host_;
  async::Scheduler& scheduler_;
  std::unique_ptr<app::HttpClient> client_;
  std::map<uint64_t, async::Completer<Outcome>> pending_;
  uint64_t nextId_ = 1;
};

}  // namespace plumo::lab
