/*
 * Carries out the HTTP exchanges of the sign-in code with libcurl and supplies the small text
 * helpers around them. httpExchange sets up a new handle, sends the request, gathers the body in
 * memory and reports a transport failure as an error, while an HTTP error status counts as a reply
 * for the caller to judge. joinUrl and formEncode prepare requests; statusText and undecodableBody
 * word the errors. The one state shared between calls is libcurl's global set-up, which ensureCurl
 * performs once.
 */
#include "engine/services/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace plumo::services {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// libcurl may call this many times for one body. Returning anything but the full byte count would
// make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bridge::Outcome<HttpReply> httpExchange(const HttpRequest& request) {
  ensureCurl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return bridge::fail("could not create an HTTP client");
  CURL* c = curl.get();
  HttpReply reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* raw = nullptr;
  // curl_slist_append returns the head of the list, which is why raw is assigned anew each time.
  for (const auto& h : request.headers) raw = curl_slist_append(raw, h.c_str());
  // A header name without a value removes the header: libcurl would otherwise add "Expect:
  // 100-continue" to larger POSTs and wait for the server's go-ahead.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Refuses other schemes that libcurl knows, such as file. Redirects are not followed by default,
  // so a 302 comes back as the reply.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would not work with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  // The limit covers the whole transfer, connecting included. Left unset, libcurl sets no total
  // limit.
  if (request.timeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeoutSeconds);
  // A method other than "POST" goes out as libcurl's default, GET, and the body is ignored.
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so request.body must stay unchanged until the transfer ends.
    // The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  // errbuf holds the more detailed message, but libcurl does not fill it for every error; the
  // general text of the code stands in then.
  if (rc != CURLE_OK) return bridge::fail(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

std::string statusText(long status) {
  // Kept for codes the switch does not list: 418 becomes "418 <unknown status code>".
  const char* phrase = "<unknown status code>";
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Content Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Content"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    default: break;
  }
  return std::to_string(status) + " " + phrase;
}

// The path must bring its own leading slash: "host//" and "/auth/anon" give "host/auth/anon".
std::string joinUrl(std::string base, const std::string& path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Callers build the form before they call httpExchange, so this may be the first use of libcurl.
  ensureCurl();
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    // Escapes everything but letters, digits and "-._~", so a space becomes "%20" and not "+":
    // code = "a/b c" gives "code=a%2Fb%20c". The results belong to libcurl and need curl_free.
    char* n = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
    char* v = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    out += n;
    out += '=';
    out += v;
    curl_free(n);
    curl_free(v);
  }
  return out;
}

std::string undecodableBody(const std::string& parserError) { return "error decoding response body: " + parserError; }

}  // namespace plumo::services
