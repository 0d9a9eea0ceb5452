// SyncClient: the app's client of the sync service ("/api/v1/sync" on the learning service's
// origin). One HTTP request per operation; every answer outside 200-299 becomes a SyncException.
// It knows nothing of keys: what it uploads is sealed or encrypted by its callers. Bytes travel
// as padded standard Base64 inside JSON. This holds the device and pairing operations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/http_client.h"
#include "base/async/task.h"

namespace plumo::app {

class SyncException : public std::runtime_error {
 public:
  SyncException(int status, std::string code, std::string message);
  int statusCode;
  std::string code;
  std::string message;
};

struct PairingCode {
  std::string code;
  int64_t expiresAt = 0;  // ms since the epoch
};

struct PairingTarget {
  std::string deviceId;
  std::string label;
  std::vector<uint8_t> publicKey;  // 32 bytes
};

class SyncClient {
 public:
  using TokenSupplier = std::function<std::string()>;
  using DeviceIdSupplier = std::function<std::optional<std::string>()>;

  SyncClient(std::string baseUrl, std::string pathPrefix, TokenSupplier token, DeviceIdSupplier deviceId,
             HttpClient& http);

  async::Task<std::string> registerDevice(std::string label, std::vector<uint8_t> publicKey);
  async::Task<PairingCode> startPairing(std::string deviceId);
  async::Task<PairingTarget> claimPairing(std::string code);
  async::Task<void> cancelPairing(std::string deviceId);
  async::Task<void> putKeyWrap(std::string targetDeviceId, std::vector<uint8_t> sealedMaster);
  // None while no key has been sealed for this device (404).
  async::Task<std::optional<std::vector<uint8_t>>> fetchKeyWrap();

  size_t requestsInFlight() const { return inFlight_; }

 private:
  async::Task<HttpResponse> send(std::string method, std::string path, std::optional<nlohmann::json> body,
                                 bool acceptJson);

  std::string base_;
  std::string prefix_;
  TokenSupplier token_;
  DeviceIdSupplier deviceId_;
  HttpClient& http_;
  size_t inFlight_ = 0;
};

// Service ids and codes go into paths as one percent-encoded segment; empty, "." and ".." are refused.
std::string pathSegment(const std::string& id);

}  // namespace plumo::app
