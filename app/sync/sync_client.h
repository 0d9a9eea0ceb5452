// SyncClient: the app's client of the sync service ("/api/v1/sync" on the learning service's
// origin). One HTTP request per operation; every answer outside 200-299 becomes a SyncException.
// It knows nothing of keys: what it uploads is sealed or encrypted by its callers. Bytes travel
// as padded standard Base64 inside JSON, except a notebook body, which travels raw both ways.
// Every answer's quota headers are remembered.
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

struct NotebookPutResult {
  std::string id;  // set by createNotebook only
  std::string etag;
  int64_t updatedAt = 0;
};

struct RemoteNotebookMeta {
  std::string id;
  std::vector<uint8_t> wrappedDek;
  std::vector<uint8_t> encryptedMeta;
  std::string etag;
  int64_t updatedAt = 0;
  std::optional<int64_t> deletedAt;
};

struct RemoteDevice {
  std::string id;
  std::string label;
  std::string fingerprint;
  std::optional<int64_t> revokedAt;
};

struct NotebookBody {
  std::vector<uint8_t> bytes;
  std::string etag;  // empty when the answer carried none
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
  async::Task<std::vector<RemoteDevice>> listDevices();
  async::Task<void> revokeDevice(std::string deviceId);

  async::Task<std::vector<RemoteNotebookMeta>> listNotebooks();
  async::Task<NotebookPutResult> createNotebook(std::vector<uint8_t> ciphertext, std::vector<uint8_t> encryptedMeta,
                                                std::vector<uint8_t> wrappedDek);
  async::Task<NotebookBody> getNotebookBody(std::string serverId);
  async::Task<NotebookPutResult> putNotebook(std::string serverId, std::vector<uint8_t> ciphertext, std::string ifMatch);
  async::Task<NotebookPutResult> patchNotebookMeta(std::string serverId, std::vector<uint8_t> encryptedMeta,
                                                   std::string ifMatch,
                                                   std::optional<std::vector<uint8_t>> wrappedDek = std::nullopt);

  std::optional<int64_t> quotaUsed() const { return quotaUsed_; }
  std::optional<int64_t> quotaLimit() const { return quotaLimit_; }
  size_t requestsInFlight() const { return inFlight_; }

  struct Send {
    std::optional<std::string> ifMatch = std::nullopt;
    std::optional<nlohmann::json> json = std::nullopt;
    std::optional<std::vector<uint8_t>> raw = std::nullopt;
    bool acceptJson = false;
  };
  // One request; an answer outside 200-299 throws SyncException. Connection failures are the
  // HTTP client's own errors.
  async::Task<HttpResponse> send(std::string method, std::string path, Send options);

 private:
  void readQuota(const HttpResponse& reply);

  std::string base_;
  std::string prefix_;
  TokenSupplier token_;
  DeviceIdSupplier deviceId_;
  HttpClient& http_;
  size_t inFlight_ = 0;
  std::optional<int64_t> quotaUsed_;
  std::optional<int64_t> quotaLimit_;
};

// Service ids and codes go into paths as one percent-encoded segment; empty, "." and ".." are refused.
std::string pathSegment(const std::string& id);

}  // namespace plumo::app
