// Sockets bound to 127.0.0.1 on a port the system picks, for tests that need a known-free port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace plumo::test {

// A socket of `type` bound to 127.0.0.1:0; `port` receives the chosen port.
inline int bindLoopback(int type, uint16_t& port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A UDP port nobody listens on (free when this returns).
inline uint16_t freeUdpPort() {
  uint16_t port = 0;
  ::close(bindLoopback(SOCK_DGRAM, port));
  return port;
}

}  // namespace plumo::test
