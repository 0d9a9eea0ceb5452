// TCP keep-alive on the tutor connection's socket, which gRPC sets only through a socket mutator.
#pragma once

#include <chrono>

#include <grpc/grpc.h>

namespace plumo::tutor {

// A new mutator that switches keep-alive on with `idle` before the first probe; the channel
// arguments that take it own it.
grpc_socket_mutator* tcpKeepAlive(std::chrono::seconds idle);

}  // namespace plumo::tutor
