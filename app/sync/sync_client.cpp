/*
 * Builds the sync service's requests and checks its answers before callers see them. An operation
 * packs its input into a Send and hands it to `send`, which adds the headers, tracks the in-flight
 * count and quota, and turns a refusal into a SyncException carrying the status. A successful
 * answer with a JSON result then goes through the small field readers, which throw a plain
 * runtime_error when a required field is absent or of the wrong type. Callers can therefore tell a
 * refusal, whose status may call for a merge or a retry, from a malformed reply.
 */
#include "app/sync/sync_client.h"

#include <charconv>
#include <cctype>
#include <cmath>

#include "app/drema/drema_client.h"
#include "app/platform/base64.h"

namespace plumo::app {
namespace {

using SyncJson = nlohmann::json;

// With exceptions turned off, broken text parses to a discarded value, for which is_object() is
// false. Bad JSON and a bare array thus end in the same error.
SyncJson parseObject(const std::string& body) {
  SyncJson j = SyncJson::parse(body, nullptr, false);
  if (!j.is_object()) throw std::runtime_error("sync service answer is not a JSON object");
  return j;
}

// The reference points into `j`. A caller that passes a temporary has to copy the text within the
// same expression.
const std::string& textField(const SyncJson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("sync service answer lacks text \"") + name + "\"");
  return it->get_ref<const std::string&>();
}

// Reads the whole text as one number or gives none. from_chars takes no leading plus, so it is
// skipped by hand: "+120" gives 120, while "12a", a lone "+" and a value beyond int64 give none.
std::optional<int64_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  int64_t value = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

// A number written with a fraction counts as a float here, so 1700 is accepted and 1700.0 throws.
int64_t integerField(const SyncJson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) throw std::runtime_error(std::string("sync service answer lacks integer \"") + name + "\"");
  return it->get<int64_t>();
}

// Absent and null both mean "not set". Fractions are accepted and cut towards zero, 1700.9 to
// 1700; a value of another type throws.
std::optional<int64_t> optionalTruncated(const SyncJson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw std::runtime_error(std::string("sync service answer has a non-number \"") + name + "\"");
  return static_cast<int64_t>(std::trunc(it->get<double>()));
}

const SyncJson& listField(const SyncJson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_array()) throw std::runtime_error(std::string("sync service answer lacks list \"") + name + "\"");
  return *it;
}

// Each object in the answer's list under `key`, decoded; anything else in the list is a broken reply.
template <class T, class Decode>
std::vector<T> decodeList(const std::string& body, const char* key, const char* what, Decode decode) {
  // Kept in a named local because listField returns a reference into it, which the loop below
  // walks.
  const SyncJson answer = parseObject(body);
  std::vector<T> out;
  for (const SyncJson& item : listField(answer, key)) {
    if (!item.is_object()) throw std::runtime_error(std::string("sync service ") + what + " is not an object");
    // An item that fails to decode throws out of the loop, so the caller gets the whole list or an
    // error, not a shortened list.
    out.push_back(decode(item));
  }
  return out;
}

// `withId` is set for a creation, whose answer brings the new id. For a PUT or PATCH the id stays
// empty, as the caller already has it.
NotebookPutResult putResult(const SyncJson& j, bool withId) {
  NotebookPutResult out;
  if (withId) out.id = textField(j, "id");
  out.etag = textField(j, "etag");
  out.updatedAt = integerField(j, "updated_at");
  return out;
}


}  // namespace

// The base class is initialised before the members, so its text is built before `c` and `m` are
// moved from.
SyncException::SyncException(int status, std::string c, std::string m)
    : std::runtime_error("SyncException(" + std::to_string(status) + " " + c + ": " + m + ")"),
      statusCode(status),
      code(std::move(c)),
      message(std::move(m)) {}

std::string pathSegment(const std::string& id) {
  // Dots need no escaping in a URL, so encoding would not defuse them: "/devices/.." could be
  // resolved to a different path. An empty id would address the collection instead of one entry.
  if (id.empty() || id == "." || id == "..") throw std::invalid_argument("not a usable service id");
  return percentEncoded(id);
}

// The suppliers are called anew for each request, so a changed token or a newly registered device
// id takes effect without a new client. `http` is held by reference and must outlive this object.
SyncClient::SyncClient(std::string baseUrl, std::string pathPrefix, TokenSupplier token, DeviceIdSupplier deviceId,
                       HttpClient& http)
    : base_(std::move(baseUrl)), prefix_(std::move(pathPrefix)), token_(std::move(token)), deviceId_(std::move(deviceId)), http_(http) {}

// Options are built as named values before each co_await: GCC 12 destroys a braced temporary in
// a co_await expression twice.
async::Task<HttpResponse> SyncClient::send(std::string method, std::string path, Send options) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = base_ + prefix_ + path;
  // Checked on the finished URL and before the token supplier is called, so a refused address
  // never gets as far as an Authorization header.
  if (!tokenMayTravelTo(request.url))
    throw std::runtime_error("the sync service address is not https: " + base_);
  request.headers.emplace_back("Authorization", "Bearer " + (token_ ? token_() : std::string()));
  // While the supplier has no id the header is left out. registerDevice can thus go out before
  // there is an id, which its own answer brings.
  if (deviceId_) {
    if (auto id = deviceId_()) request.headers.emplace_back("X-Sync-Device-Id", *id);
  }
  if (options.ifMatch) request.headers.emplace_back("If-Match", *options.ifMatch);
  // JSON wins if both bodies are set.
  if (options.json) {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = options.json->dump();
  } else if (options.raw) {
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.body = std::string(options.raw->begin(), options.raw->end());
  }
  if (options.acceptJson) request.headers.emplace_back("Accept", "application/json");
  // Raised after the request is built, since dump() throws on text that is not UTF-8 and would
  // otherwise leave the count too high. It is lowered again both on a reply and on a thrown
  // connection error.
  ++inFlight_;
  HttpResponse reply;
  try {
    reply = co_await http_.send(std::move(request));
  } catch (...) {
    --inFlight_;
    throw;
  }
  --inFlight_;
  // Read before the status is judged, so a refused upload refreshes the quota figures too.
  readQuota(reply);
  if (reply.status >= 200 && reply.status <= 299) co_return reply;
  int status = static_cast<int>(reply.status);
  // These stand in when the error body is not a JSON object or lacks the fields: a 502 with an
  // HTML page becomes code "unknown" and message "HTTP 502".
  std::string code = "unknown";
  std::string message = "HTTP " + std::to_string(status);
  SyncJson j = SyncJson::parse(reply.body, nullptr, false);
  if (j.is_object()) {
    if (auto it = j.find("code"); it != j.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = j.find("message"); it != j.end() && it->is_string()) message = it->get<std::string>();
  }
  throw SyncException(status, code, message);
}

// A missing or unreadable header leaves the last known figure in place, and the two figures are
// updated independently.
void SyncClient::readQuota(const HttpResponse& reply) {
  if (auto used = decimal(reply.header("x-sync-quota-used"))) quotaUsed_ = used;
  if (auto limit = decimal(reply.header("x-sync-quota-limit"))) quotaLimit_ = limit;
}

async::Task<std::string> SyncClient::registerDevice(std::string label, std::vector<uint8_t> publicKey) {
  SyncJson body = {{"label", label}, {"public_key", encodeBase64(publicKey)}};
  Send options{.json = std::move(body), .acceptJson = true};
  HttpResponse reply = co_await send("POST", "/devices", std::move(options));
  co_return textField(parseObject(reply.body), "id");
}

async::Task<PairingCode> SyncClient::startPairing(std::string deviceId) {
  SyncJson body = {{"device_id", deviceId}};
  Send options{.json = std::move(body), .acceptJson = true};
  HttpResponse reply = co_await send("POST", "/pairings", std::move(options));
  SyncJson j = parseObject(reply.body);
  PairingCode out;
  out.code = textField(j, "code");
  // Unlike integerField, this takes a fractional number and cuts it to whole milliseconds.
  auto expires = j.find("expires_at");
  if (expires == j.end() || !expires->is_number()) throw std::runtime_error("sync service answer lacks number \"expires_at\"");
  out.expiresAt = static_cast<int64_t>(std::trunc(expires->get<double>()));
  co_return out;
}

async::Task<PairingTarget> SyncClient::claimPairing(std::string code) {
  SyncJson body = {{"code", code}};
  Send options{.json = std::move(body), .acceptJson = true};
  HttpResponse reply = co_await send("POST", "/pairings/claim", std::move(options));
  SyncJson j = parseObject(reply.body);
  std::vector<uint8_t> key;
  // Undecodable Base64 is turned into an empty key, so it meets the size check below along with
  // keys of the wrong length. A missing field still throws its own error.
  try {
    key = decodeBase64Strict(textField(j, "public_key"));
  } catch (const Base64Error&) {
    key.clear();
  }
  // Raised as a 502 although the HTTP answer was a success, so callers handle an unusable key like
  // any other service error.
  if (key.size() != 32) throw SyncException(502, "bad_public_key", "The server sent a key of the wrong size.");
  PairingTarget out;
  out.publicKey = std::move(key);
  out.deviceId = textField(j, "device_id");
  auto label = j.find("label");
  out.label = label != j.end() && label->is_string() ? label->get<std::string>() : "Unnamed device";
  co_return out;
}

async::Task<void> SyncClient::cancelPairing(std::string deviceId) {
  std::string path = "/pairings/" + pathSegment(deviceId);
  co_await send("DELETE", std::move(path), Send{});
}

async::Task<void> SyncClient::putKeyWrap(std::string targetDeviceId, std::vector<uint8_t> sealedMaster) {
  SyncJson body = {{"target_device_id", targetDeviceId}, {"wrapped_master", encodeBase64(sealedMaster)}};
  Send options{.json = std::move(body)};
  co_await send("POST", "/key-wraps", std::move(options));
}

async::Task<std::optional<std::vector<uint8_t>>> SyncClient::fetchKeyWrap() {
  HttpResponse reply;
  try {
    Send options{.acceptJson = true};
    reply = co_await send("GET", "/key-wraps/me", std::move(options));
  } catch (const SyncException& e) {
    // While the new device polls, this is the ordinary "not yet" answer. Other refusals go on to
    // the caller, so a failure is not mistaken for waiting.
    if (e.statusCode == 404) co_return std::nullopt;
    throw;
  }
  co_return decodeBase64Strict(textField(parseObject(reply.body), "wrapped_master"));
}

async::Task<std::vector<RemoteDevice>> SyncClient::listDevices() {
  Send options{.acceptJson = true};
  HttpResponse reply = co_await send("GET", "/devices", std::move(options));
  co_return decodeList<RemoteDevice>(reply.body, "devices", "device", [](const SyncJson& d) {
    RemoteDevice device;
    device.id = textField(d, "id");
    auto label = d.find("label");
    device.label = label != d.end() && label->is_string() ? label->get<std::string>() : "Unnamed device";
    auto fingerprint = d.find("fingerprint");
    device.fingerprint = fingerprint != d.end() && fingerprint->is_string() ? fingerprint->get<std::string>() : "";
    // Revoked devices can be in the list; a caller that wants live ones must check this field.
    device.revokedAt = optionalTruncated(d, "revoked_at");
    return device;
  });
}

async::Task<void> SyncClient::revokeDevice(std::string deviceId) {
  std::string path = "/devices/" + pathSegment(deviceId);
  co_await send("DELETE", std::move(path), Send{});
}

async::Task<std::vector<RemoteNotebookMeta>> SyncClient::listNotebooks() {
  Send options{.acceptJson = true};
  HttpResponse reply = co_await send("GET", "/notebooks", std::move(options));
  co_return decodeList<RemoteNotebookMeta>(reply.body, "notebooks", "notebook", [](const SyncJson& n) {
    RemoteNotebookMeta meta;
    meta.id = textField(n, "id");
    meta.wrappedDek = decodeBase64Strict(textField(n, "wrapped_dek"));
    meta.encryptedMeta = decodeBase64Strict(textField(n, "encrypted_meta"));
    meta.etag = textField(n, "etag");
    // Called for its check alone: an item without an integer size throws, and the value is not
    // kept.
    integerField(n, "size");
    meta.updatedAt = integerField(n, "updated_at");
    meta.deletedAt = optionalTruncated(n, "deleted_at");
    return meta;
  });
}

async::Task<NotebookPutResult> SyncClient::createNotebook(std::vector<uint8_t> ciphertext,
                                                          std::vector<uint8_t> encryptedMeta,
                                                          std::vector<uint8_t> wrappedDek) {
  // The parameters are three byte vectors of one type, so swapping two of them at a call still
  // compiles. Here they are matched to their names.
  SyncJson body = {{"ciphertext", encodeBase64(ciphertext)},
                   {"wrapped_dek", encodeBase64(wrappedDek)},
                   {"encrypted_meta", encodeBase64(encryptedMeta)}};
  Send options{.json = std::move(body), .acceptJson = true};
  HttpResponse reply = co_await send("POST", "/notebooks", std::move(options));
  co_return putResult(parseObject(reply.body), true);
}

async::Task<NotebookBody> SyncClient::getNotebookBody(std::string serverId) {
  std::string path = "/notebooks/" + pathSegment(serverId);
  HttpResponse reply = co_await send("GET", std::move(path), Send{});
  NotebookBody out;
  out.bytes.assign(reply.body.begin(), reply.body.end());
  out.etag = reply.header("etag").value_or("");
  co_return out;
}

async::Task<NotebookPutResult> SyncClient::putNotebook(std::string serverId, std::vector<uint8_t> ciphertext,
                                                       std::string ifMatch) {
  // Against a stale etag the service can answer 412, which reaches SyncEngine as a SyncException
  // and starts a merge there.
  std::string path = "/notebooks/" + pathSegment(serverId);
  Send options{.ifMatch = std::move(ifMatch), .raw = std::move(ciphertext), .acceptJson = true};
  HttpResponse reply = co_await send("PUT", std::move(path), std::move(options));
  co_return putResult(parseObject(reply.body), false);
}

async::Task<NotebookPutResult> SyncClient::patchNotebookMeta(std::string serverId, std::vector<uint8_t> encryptedMeta,
                                                             std::string ifMatch,
                                                             std::optional<std::vector<uint8_t>> wrappedDek) {
  SyncJson body = {{"encrypted_meta", encodeBase64(encryptedMeta)}};
  // The member is sent only when a new wrap is given, as republishDeks does; an ordinary metadata
  // change leaves it out.
  if (wrappedDek) body["wrapped_dek"] = encodeBase64(*wrappedDek);
  std::string path = "/notebooks/" + pathSegment(serverId);
  Send options{.ifMatch = std::move(ifMatch), .json = std::move(body), .acceptJson = true};
  HttpResponse reply = co_await send("PATCH", std::move(path), std::move(options));
  co_return putResult(parseObject(reply.body), false);
}

}  // namespace plumo::app
