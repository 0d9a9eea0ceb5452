// The app and the browser of a Google sign-in, for tests that drive the real engine: the runtime
// entries that let the engine wrap a callback, the answer to its consent-URL callback, and requests
// to the loopback redirect on 127.0.0.1:33551.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "engine/bridge/plumo_bridge_abi.h"
#include "tests/support/engine_host.h"

namespace plumo::test {

using bridge::Fn;

inline void* handleNew(void* o) { return o; }
inline void* handleGet(void* p) { return p; }
inline void handleDelete(void*) {}
inline uint64_t currentThread() { return 0; }

inline EngineHost& host() {
  static EngineHost& h = [] () -> EngineHost& {
    EngineHost& e = EngineHost::instance();
    // The engine keeps the post function it already has; these entries let it wrap a callback.
    static const PlumoRuntimeEntry entries[] = {{PLUMO_RUNTIME_HANDLE_NEW, reinterpret_cast<void*>(&handleNew)},
                                                {PLUMO_RUNTIME_HANDLE_GET, reinterpret_cast<void*>(&handleGet)},
                                                {PLUMO_RUNTIME_HANDLE_DELETE, reinterpret_cast<void*>(&handleDelete)},
                                                {PLUMO_RUNTIME_CURRENT_THREAD, reinterpret_cast<void*>(&currentThread)}};
    static const PlumoRuntimeApi api{PLUMO_RUNTIME_API_MAJOR, 0, 4, entries};
    reinterpret_cast<intptr_t (*)(const PlumoRuntimeApi*)>(e.symbol("bridge_init_runtime_api"))(&api);
    return e;
  }();
  return h;
}

inline std::string queryParam(const std::string& url, const std::string& name) {
  auto at = url.find("&" + name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  return url.substr(at, url.find('&', at) - at);
}

// The browser: sends one request line and headers, returns everything the listener answered.
inline std::string browse(const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(33551);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:33551\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

// Starts auth_google and answers its callback; returns the result port and the consent URL.
inline std::pair<int64_t, std::string> startSignin(const std::string& base, std::optional<std::string> token) {
  int64_t cbPort = host().newPort();
  auto wrap = reinterpret_cast<uintptr_t (*)(void*, int64_t)>(host().symbol("bridge_wrap_app_object"));
  bridge::AppCallback cb{static_cast<uint64_t>(wrap(reinterpret_cast<void*>(0x1), cbPort))};
  int64_t port = host().callPrimary(static_cast<int32_t>(Fn::auth_google), EngineHost::encode(base, token, cb));
  auto invoke = host().wait(cbPort, std::chrono::seconds(10));
  if (!invoke) return {port, ""};
  wire::Reader r(*invoke);
  EXPECT_EQ(r.scalar<int32_t>(), PLUMO_CALLBACK_INVOKE);
  auto record = static_cast<uintptr_t>(r.scalar<int64_t>());
  int32_t callId = r.scalar<int32_t>();
  std::string url = wire::get<std::string>(r);
  reinterpret_cast<void* (*)(uintptr_t)>(host().symbol("bridge_unwrap_app_object"))(record);
  auto* out = reinterpret_cast<uint8_t* (*)(int32_t)>(host().symbol("bridge_buffer_new"))(1);
  out[0] = 0;
  reinterpret_cast<void (*)(int32_t, uint8_t*, int32_t, int32_t)>(host().symbol("bridge_deliver_callback_output"))(
      callId, out, 1, 1);
  return {port, url};
}

}  // namespace plumo::test
