/*
 * Runs HTTP requests on a transport thread and completes them on the main one. send() stores a
 * completer in waiting_ under a new id and queues a job; the thread turns it into a Transfer,
 * drives it through libcurl and reports an Outcome with the same id. That is posted to the main
 * context, where the id leads back to the completer. The job queue and stop flag are shared under
 * a mutex, while waiting_ stays with the main thread and active with the transport thread.
 */
#include "app/platform/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/async/main_context.h"

namespace plumo::app {
namespace {

// Each Transport calls this before it makes a handle; call_once keeps several clients from
// initialising libcurl more than once.
void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl may deliver a body in many pieces, and a return value other than the piece's size
  // would abort the transfer.
  return size * count;
}

// Response header lines; an interim answer (100, a proxy's) starts the list again.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<HttpHeaders*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // HttpResponse::header compares names exactly, so they are stored in lower case:
    // "Content-Type: text/html" becomes "content-type" and "text/html".
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t start = line.find_first_not_of(" \t", colon + 1);
    headers.emplace_back(std::move(name), start == std::string::npos ? std::string() : line.substr(start));
  }
  return size * count;
}

// The length 3 is needed to get the NUL into the set; without it the string would end before that
// character.
bool safeHeaderText(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

}  // namespace

// Everything the transport thread owns. The main thread only queues jobs and wakes it.
struct HttpClient::Transport {
  struct Job {
    uint64_t id;
    HttpRequest request;
  };
  struct Outcome {
    uint64_t id;
    bool ok;
    HttpResponse response;
    std::string error;
  };
  using Deliver = std::function<void(Outcome)>;

  struct Transfer {
    uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::string received;
    HttpHeaders receivedHeaders;
    char errbuf[CURL_ERROR_SIZE] = {0};
    ~Transfer() {
      // The handle goes before the header list because libcurl uses the list without copying it. A
      // handle that was added to multi must have been removed from it by now.
      if (easy != nullptr) curl_easy_cleanup(easy);
      curl_slist_free_all(headers);
    }
  };

  Transport(HttpSettings settings, Deliver deliver) : settings(settings), deliver(std::move(deliver)) {
    ensureCurl();
    multi = curl_multi_init();
    // Started last, since run() uses multi straight away.
    thread = std::thread([this] { run(); });
  }
  ~Transport() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Ends a poll that could otherwise sleep on for up to a second. The join has to precede
    // curl_multi_cleanup, as run() uses multi until it returns.
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  void queue(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    // curl_multi_wakeup may be called from another thread. A wakeup that arrives before the poll
    // begins makes that poll return at once, so a job queued in between does not wait.
    curl_multi_wakeup(multi);
  }

  // Builds the easy handle of a job; an error text when the request cannot be sent at all.
  std::string start(Job& job, std::unique_ptr<Transfer>& t) {
    const HttpRequest& r = job.request;
    t->id = job.id;
    t->easy = curl_easy_init();
    if (t->easy == nullptr) return "could not create an HTTP transfer";
    CURL* c = t->easy;
    for (const auto& [name, value] : r.headers) {
      // A line break in a header would start a header of its own.
      if (!safeHeaderText(name) || !safeHeaderText(value)) return "invalid header " + name;
      // libcurl drops "Name:" with nothing after it; "Name;" sends the header empty.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->headers = curl_slist_append(t->headers, line.c_str());
    }
    // Here the bare "Name:" form is wanted: it suppresses a header libcurl would add by itself.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (r.method == "POST" && !r.body) t->headers = curl_slist_append(t->headers, "Content-Type:");
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, since those act on the whole process and do
    // not suit a threaded program.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t->received);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t->receivedHeaders);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    // Together with the next option this aborts a transfer that stays below one byte per second
    // for stallTimeout seconds. No limit is set on the total time, so a long download that keeps
    // moving may finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stallTimeout.count()));
    curl_easy_setopt(c, CURLOPT_PRIVATE, t.get());
    if (r.body) {
      // CURLOPT_POSTFIELDS keeps only the pointer, so the body is copied into the Transfer, which
      // lives until the request ends; the job does not.
      t->body = *r.body;
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, t->body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
      // POSTFIELDS makes the request a POST, and CUSTOMREQUEST changes just the method word, so a
      // PUT travels as a POST-shaped transfer named "PUT".
      if (r.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      if (r.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (curl_multi_add_handle(multi, c) != CURLM_OK) return "could not start an HTTP transfer";
    return {};
  }

  void finish(CURL* easy, CURLcode code) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    auto it = active.find(raw->id);
    // Takes ownership out of active, so the buffers stay alive until the Outcome is built and
    // everything is freed on return.
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    Outcome o{t->id, code == CURLE_OK, {}, {}};
    // Any completed HTTP exchange counts as ok, a 404 or 500 included; callers must look at
    // status. Only a transfer that itself failed carries an error.
    if (o.ok) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &o.response.status);
      o.response.body = std::move(t->received);
      o.response.headers = std::move(t->receivedHeaders);
    } else {
      o.error = t->errbuf[0] != '\0' ? std::string(t->errbuf) : curl_easy_strerror(code);
    }
    deliver(std::move(o));
  }

  void run() {
    for (;;) {
      std::deque<Job> fresh;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Taking the whole queue in one swap keeps the lock short, so send() does not wait while
        // transfers are set up. Jobs still queued when stopping is seen are dropped without an
        // Outcome.
        fresh.swap(jobs);
      }
      for (auto& job : fresh) {
        auto t = std::make_unique<Transfer>();
        std::string refused = start(job, t);
        if (!refused.empty()) {
          // A refused request takes the same path as a network failure, so its task is rejected
          // with HttpError too.
          deliver({job.id, false, {}, refused});
          continue;
        }
        active.emplace(job.id, std::move(t));
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        // Both fields are passed by value, which matters because finish() removes the handle and m
        // is invalid after that.
        if (m->msg == CURLMSG_DONE) finish(m->easy_handle, m->data.result);
      }
      // Sleeps until a socket is ready, a wakeup comes or a second has passed; libcurl shortens
      // the wait when one of its own timers is due.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Handles must leave multi before clear() destroys the Transfers and cleans them up.
    for (auto& [id, t] : active) curl_multi_remove_handle(multi, t->easy);
    active.clear();
  }

  HttpSettings settings;
  Deliver deliver;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<Job> jobs;
  bool stopping = false;
  std::map<uint64_t, std::unique_ptr<Transfer>> active;  // transport thread only
  std::thread thread;
};

HttpClient::HttpClient(HttpSettings settings) : settings_(settings) {
  // Outcomes cross to the main context; there the client may already be gone.
  transport_ = std::make_unique<Transport>(settings_, [this, owner = life_.token()](Transport::Outcome o) {
    async::postToMainContext([this, owner, o = std::move(o)]() mutable {
      // Checked before any member is touched, because this may dangle once the client is gone.
      if (owner.expired()) return;
      auto it = waiting_.find(o.id);
      if (it == waiting_.end()) return;
      // The completer is copied and its entry erased first, so inFlight() no longer counts the
      // request when its task completes.
      auto done = it->second;
      waiting_.erase(it);
      if (o.ok) {
        done.resolve(std::move(o.response));
      } else {
        done.reject(std::make_exception_ptr(HttpError(o.error)));
      }
    });
  });
}

HttpClient::~HttpClient() {
  // Revoked first, so that Outcomes already posted to the main context are ignored; resetting the
  // transport then joins its thread.
  life_.revoke();
  transport_.reset();
}

async::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  auto [task, done] = async::makePending<HttpResponse>();
  // Ids are not reused, so a late Outcome cannot complete some other request.
  uint64_t id = nextId_++;
  waiting_.emplace(id, done);
  transport_->queue({id, std::move(request)});
  return std::move(task);
}

bool tokenMayTravelTo(const std::string& url) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string u = lower(url);
  if (u.rfind("https://", 0) == 0) return true;
  if (u.rfind("http://", 0) != 0) return false;
  std::string rest = u.substr(7);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) return false;
  std::string host;
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 address contains colons, so it is cut at the bracket: "[::1]:80" gives "[::1]". If
    // ']' is missing, npos + 1 wraps to 0 and the empty host is refused.
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // Digits and dots alone are required so that a name such as "127.0.0.1.example.org" does not
  // pass on its prefix.
  bool dotted = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
  return host == "localhost" || host == "[::1]" || (dotted && host.rfind("127.", 0) == 0);
}

}  // namespace plumo::app
