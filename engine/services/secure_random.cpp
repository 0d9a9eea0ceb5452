/*
 * Fills buffers with random bytes from a replaceable source, held in an atomic pointer so it can
 * be swapped while other threads read it.
 */
#include "engine/services/secure_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/bridge/failure.h"

namespace plumo::services {
namespace {

int kernelRandom(uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    // getrandom may deliver fewer bytes than asked, so each pass continues after those already
    // written; an interrupted call is repeated.
    ssize_t n = getrandom(out + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::atomic<RandomSource> source{&kernelRandom};

}  // namespace

void fillRandom(uint8_t* out, size_t length) {
  int err = source.load()(out, length);
  if (err != 0) throw bridge::Panic("Error: the system random source failed: " + std::string(std::strerror(err)));
}

void setRandomSource(RandomSource s) { source.store(s != nullptr ? s : &kernelRandom); }

}  // namespace plumo::services
