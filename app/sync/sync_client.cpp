#include "app/sync/sync_client.h"

#include <cmath>

#include "app/drema/drema_client.h"
#include "app/platform/base64.h"

namespace plumo::app {
namespace {

using SyncJson = nlohmann::json;

SyncJson parseObject(const std::string& body) {
  SyncJson j = SyncJson::parse(body, nullptr, false);
  if (!j.is_object()) throw std::runtime_error("sync service answer is not a JSON object");
  return j;
}

const std::string& textField(const SyncJson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("sync service answer lacks text \"") + name + "\"");
  return it->get_ref<const std::string&>();
}

}  // namespace

SyncException::SyncException(int status, std::string c, std::string m)
    : std::runtime_error("SyncException(" + std::to_string(status) + " " + c + ": " + m + ")"),
      statusCode(status),
      code(std::move(c)),
      message(std::move(m)) {}

std::string pathSegment(const std::string& id) {
  if (id.empty() || id == "." || id == "..") throw std::invalid_argument("not a usable service id");
  return percentEncoded(id);
}

SyncClient::SyncClient(std::string baseUrl, std::string pathPrefix, TokenSupplier token, DeviceIdSupplier deviceId,
                       HttpClient& http)
    : base_(std::move(baseUrl)), prefix_(std::move(pathPrefix)), token_(std::move(token)), deviceId_(std::move(deviceId)), http_(http) {}

async::Task<HttpResponse> SyncClient::send(std::string method, std::string path, std::optional<SyncJson> body,
                                           bool acceptJson) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = base_ + prefix_ + path;
  request.headers.emplace_back("Authorization", "Bearer " + (token_ ? token_() : std::string()));
  if (deviceId_) {
    if (auto id = deviceId_()) request.headers.emplace_back("X-Sync-Device-Id", *id);
  }
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = body->dump();
  }
  if (acceptJson) request.headers.emplace_back("Accept", "application/json");
  ++inFlight_;
  HttpResponse reply;
  try {
    reply = co_await http_.send(std::move(request));
  } catch (...) {
    --inFlight_;
    throw;
  }
  --inFlight_;
  if (reply.status >= 200 && reply.status <= 299) co_return reply;
  int status = static_cast<int>(reply.status);
  std::string code = "unknown";
  std::string message = "HTTP " + std::to_string(status);
  SyncJson j = SyncJson::parse(reply.body, nullptr, false);
  if (j.is_object()) {
    if (auto it = j.find("code"); it != j.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = j.find("message"); it != j.end() && it->is_string()) message = it->get<std::string>();
  }
  throw SyncException(status, code, message);
}

async::Task<std::string> SyncClient::registerDevice(std::string label, std::vector<uint8_t> publicKey) {
  SyncJson body = {{"label", label}, {"public_key", encodeBase64(publicKey)}};
  HttpResponse reply = co_await send("POST", "/devices", std::move(body), true);
  co_return textField(parseObject(reply.body), "id");
}

async::Task<PairingCode> SyncClient::startPairing(std::string deviceId) {
  SyncJson body = {{"device_id", deviceId}};
  HttpResponse reply = co_await send("POST", "/pairings", std::move(body), true);
  SyncJson j = parseObject(reply.body);
  PairingCode out;
  out.code = textField(j, "code");
  auto expires = j.find("expires_at");
  if (expires == j.end() || !expires->is_number()) throw std::runtime_error("sync service answer lacks number \"expires_at\"");
  out.expiresAt = static_cast<int64_t>(std::trunc(expires->get<double>()));
  co_return out;
}

async::Task<PairingTarget> SyncClient::claimPairing(std::string code) {
  SyncJson body = {{"code", code}};
  HttpResponse reply = co_await send("POST", "/pairings/claim", std::move(body), true);
  SyncJson j = parseObject(reply.body);
  std::vector<uint8_t> key;
  try {
    key = decodeBase64Strict(textField(j, "public_key"));
  } catch (const Base64Error&) {
    key.clear();
  }
  if (key.size() != 32) throw SyncException(502, "bad_public_key", "The server sent a key of the wrong size.");
  PairingTarget out;
  out.publicKey = std::move(key);
  out.deviceId = textField(j, "device_id");
  auto label = j.find("label");
  out.label = label != j.end() && label->is_string() ? label->get<std::string>() : "Unnamed device";
  co_return out;
}

async::Task<void> SyncClient::cancelPairing(std::string deviceId) {
  co_await send("DELETE", "/pairings/" + pathSegment(deviceId), std::nullopt, false);
}

async::Task<void> SyncClient::putKeyWrap(std::string targetDeviceId, std::vector<uint8_t> sealedMaster) {
  SyncJson body = {{"target_device_id", targetDeviceId}, {"wrapped_master", encodeBase64(sealedMaster)}};
  co_await send("POST", "/key-wraps", std::move(body), false);
}

async::Task<std::optional<std::vector<uint8_t>>> SyncClient::fetchKeyWrap() {
  HttpResponse reply;
  try {
    reply = co_await send("GET", "/key-wraps/me", std::nullopt, true);
  } catch (const SyncException& e) {
    if (e.statusCode == 404) co_return std::nullopt;
    throw;
  }
  co_return decodeBase64Strict(textField(parseObject(reply.body), "wrapped_master"));
}

}  // namespace plumo::app
