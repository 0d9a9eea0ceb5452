// gRPC keeps the socket-mutator interface out of its installed headers. The two structures and
// the initialiser below are those of the gRPC release built against (1.51); a session test reads
// the option back from the connected socket, so a change in that layout does not go unnoticed.
#include "engine/tutor/tcp_keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <grpc/support/sync.h>

struct grpc_socket_mutator_vtable {
  bool (*mutate_fd)(int fd, grpc_socket_mutator* mutator);
  int (*compare)(grpc_socket_mutator* a, grpc_socket_mutator* b);
  void (*destroy)(grpc_socket_mutator* mutator);
  bool (*mutate_fd_2)(const void* info, grpc_socket_mutator* mutator);  // left empty: mutate_fd serves
};

struct grpc_socket_mutator {
  const grpc_socket_mutator_vtable* vtable;
  gpr_refcount refcount;
};

void grpc_socket_mutator_init(grpc_socket_mutator* mutator, const grpc_socket_mutator_vtable* vtable);

namespace plumo::tutor {
namespace {

struct KeepAlive {
  grpc_socket_mutator base;  // first, so the mutator's address is this object's
  int idleSeconds;
};

KeepAlive* self(grpc_socket_mutator* m) { return reinterpret_cast<KeepAlive*>(m); }

bool mutate(int fd, grpc_socket_mutator* m) {
  int on = 1, idle = self(m)->idleSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  return true;  // a socket without keep-alive still carries the session
}

int compare(grpc_socket_mutator* a, grpc_socket_mutator* b) { return a < b ? -1 : a > b ? 1 : 0; }

void destroy(grpc_socket_mutator* m) { delete self(m); }

constexpr grpc_socket_mutator_vtable kVtable{&mutate, &compare, &destroy, nullptr};

}  // namespace

grpc_socket_mutator* tcpKeepAlive(std::chrono::seconds idle) {
  auto* k = new KeepAlive{{}, static_cast<int>(idle.count())};
  grpc_socket_mutator_init(&k->base, &kVtable);
  return &k->base;
}

}  // namespace plumo::tutor
