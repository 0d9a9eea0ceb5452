/*
 * Turns a script into bytecode by way of a child process. compile() takes the compiler's path from
 * locate(), loads the runtime unless isStandalone() finds that the script needs none, and hands
 * everything to compileIn() on a worker thread. There the source and the result pass through files
 * in a temporary directory, while run() drives the child and collects its output. Errors travel
 * back inside an Outcome and are thrown again in the coroutine, once removal of the directory has
 * been tried.
 */
#include "authoring/wren_compiler.h"

#include <fcntl.h>
#include <oniguruma.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "base/text/trim.h"

extern char** environ;

namespace plumo::authoring {
namespace {

namespace fs = std::filesystem;

// stat follows symbolic links, so a link to a regular file passes; a directory or a missing path
// gives false.
bool isFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Ran {
  int exitCode = -1;
  bool timedOut = false;
  std::string out, err;
};

// Runs the program with the arguments (no shell), draining both pipes until it exits or the
// timeout passes (then it is killed).
Ran run(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw WrenCompilerFailure(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]), ::close(outPipe[1]);
    throw WrenCompilerFailure(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 1 and 2 lose close-on-exec and survive into the program, while the O_CLOEXEC
  // originals close when it starts.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // With the child started, the parent must close its own write ends, or the reads below would
  // never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]), ::close(errPipe[1]);
  // posix_spawn returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    ::close(outPipe[0]), ::close(errPipe[0]);
    throw WrenCompilerFailure("cannot start " + program + ": " + std::strerror(rc));
  }
  Ran r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2, status = 0;
  bool exited = false;
  while (true) {
    // A child can be reaped only once; exited keeps waitpid from being called again after it
    // succeeded.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    // Exit alone does not end the loop: output may still sit in the pipes, so both must reach end
    // of file too.
    if (exited && open == 0) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline also ends the wait when the child has exited but another process still holds a
    // pipe open. That is not a timeout, and the child's own exit code stands.
    if (left.count() <= 0) {
      if (!exited) {
        ::kill(pid, SIGKILL);
        r.timedOut = true;
      }
      break;
    }
    // The child's exit does not wake poll, so a wait lasts at most 50 ms before waitpid looks
    // again; with 20 ms left it lasts 20.
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 50)));
    if (n < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // Past the cap the bytes are still read but dropped, since a full pipe would block the
        // child. With 1,048,000 bytes kept and 65,536 read, room is 576 and only those are
        // appended.
        size_t room = WrenCompiler::kKeptOutput - std::min(WrenCompiler::kKeptOutput, sinks[i]->size());
        sinks[i]->append(buf, std::min(static_cast<size_t>(got), room));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream keeps its slot and its index
        // into sinks.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A killed child still has to be reaped, or it would stay behind as a zombie; status then holds
  // how it ended.
  if (!exited)
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  // Death by a signal maps to 128 plus its number, so SIGKILL (9) gives 137 and can't pass for
  // success.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return r;
}

void writeFile(const std::string& path, const void* data, size_t size) {
  // O_EXCL makes an existing file an error instead of overwriting it, and mode 0600 keeps the new
  // one to its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw WrenCompilerFailure("cannot write " + path + ": " + std::strerror(errno));
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is saved first.
      int e = errno;
      ::close(fd);
      throw WrenCompilerFailure("cannot write " + path + ": " + std::strerror(e));
    }
    // write may take only part of the data: if 60 of 100 bytes went out, the next round starts at
    // byte 60 with 40 left.
    p += n, size -= static_cast<size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) throw WrenCompilerFailure("cannot flush " + path);
}

// None means the file could not be opened; an empty file gives an empty vector instead.
std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

// Carries the result between threads. A cleanup failure has its own field, so it can hide neither
// the bytecode nor the error.
struct Outcome {
  std::vector<uint8_t> bytes;
  std::exception_ptr error;
  std::string cleanupError;
  std::string dir;
};

// Everything that touches the file system and the process, off the UI thread.
Outcome compileIn(std::string program, std::string source, std::optional<std::vector<uint8_t>> runtime,
                  std::chrono::milliseconds timeout) {
  Outcome o;
  std::string pattern = (fs::temp_directory_path() / "plumo-wren-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {  // 0700
    o.error = std::make_exception_ptr(WrenCompilerFailure(std::string("cannot make a temporary directory: ") +
                                                          std::strerror(errno)));
    return o;
  }
  o.dir = name.data();
  // Every exception is caught here so that the directory is removed on failure as well as on
  // success.
  try {
    std::string main = o.dir + "/main.wren", chunk = o.dir + "/chunk.wbc";
    writeFile(main, source.data(), source.size());
    std::vector<std::string> args{"--emit-bytecode", main, "--out", chunk};
    if (!runtime) {
      args.push_back("--no-templates");
    } else {
      std::string linked = o.dir + "/runtime.wbc";
      writeFile(linked, runtime->data(), runtime->size());
      args.push_back("--link");
      args.push_back(linked);
    }
    Ran r = run(program, args, timeout);
    // Tested before the exit code: a killed compiler also has a nonzero code and would otherwise
    // be reported as a script error.
    if (r.timedOut)
      throw WrenCompilerFailure("vesto timed out after " + std::to_string(timeout.count() / 1000) + " s");
    if (r.exitCode != 0) throw WrenCompileError(r.out + "\n" + r.err);
    auto bytes = readRegularFile(chunk);
    if (!bytes) throw WrenCompilerFailure("vesto reported success but wrote no bytecode");
    o.bytes = std::move(*bytes);
  } catch (...) {
    o.error = std::current_exception();
  }
  // remove_all removes links themselves, never what they point at
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing.
  fs::remove_all(o.dir, ec);
  if (ec) o.cleanupError = ec.message();
  return o;
}

// The compiler's path on the search path, by running `which vesto`.
std::optional<std::string> which() {
  try {
    Ran r = run("/usr/bin/which", {"vesto"}, std::chrono::milliseconds(5000));
    if (r.exitCode != 0) return std::nullopt;
    // Only the first line counts; without a newline, find gives npos and substr takes the whole
    // output.
    std::string first = plumo::trimmed(r.out.substr(0, r.out.find('\n')));
    if (first.empty()) return std::nullopt;
    return first;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::string WrenCompileError::toString() const {
  std::string t = plumo::trimmed(message);
  return t.empty() ? "the script did not compile" : t;
}

bool WrenCompiler::isStandalone(const std::string& source) {
  static const char* kPattern = "^\\s*foreign\\s+class\\b";
  OnigRegex regex = nullptr;
  OnigErrorInfo info;
  static std::once_flag init;
  // The library is initialized once per process, even when several threads make the first call
  // together.
  std::call_once(init, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
  auto* p = reinterpret_cast<const OnigUChar*>(kPattern);
  if (onig_new(&regex, p, p + std::strlen(kPattern), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info) !=
      ONIG_NORMAL)
    return false;
  // Ruby syntax: ^ matches at every line start
  auto* s = reinterpret_cast<const OnigUChar*>(source.data());
  auto* end = s + source.size();
  OnigRegion* region = onig_region_new();
  // The result is the byte offset of the match, and 0 is a valid one; a mismatch is negative. "
  // foreign class A" matches, "foreign classes" does not, because of the \b.
  int at = onig_search(regex, s, end, s, end, region, ONIG_OPTION_NONE);
  onig_region_free(region, 1);
  onig_free(regex);
  return at >= 0;
}

VestoLocation WrenCompiler::locate() {
  const char* env = std::getenv("PLUMO_VESTO");
  // A set variable settles the search: a bad path is reported rather than passed over for another
  // compiler. An empty value counts as unset.
  if (env && *env) {
    if (isFile(env)) return {env, "from PLUMO_VESTO"};
    return {std::nullopt, std::string("PLUMO_VESTO is set to ") + env + ", which does not exist"};
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::string beside = (self.parent_path() / "vesto").string();
    if (isFile(beside)) return {beside, "bundled beside the app"};
  }
  if (auto found = which()) return {*found, "found on PATH"};
  return {std::nullopt,
          "vesto was not found beside the app or on PATH. Set PLUMO_VESTO to a vesto build, or ship one with the "
          "teacher bundle."};
}

async::Task<std::vector<uint8_t>> WrenCompiler::compile(std::string source) {
  VestoLocation where = locate();
  if (!where.path) throw WrenCompilerFailure(where.description);
  std::optional<std::vector<uint8_t>> runtime;
  if (!isStandalone(source)) {
    runtime = app::readFileBytes(app::assetsDir() + "/wbc/runtime.wbc");
    if (!runtime) throw WrenCompilerFailure("cannot read the asset wbc/runtime.wbc");
  }
  // The worker gets its own copies or moved values, so it shares no data with this object while it
  // runs.
  auto work = std::make_shared<std::future<Outcome>>(
      std::async(std::launch::async, compileIn, *where.path, std::move(source), std::move(runtime), timeout));
  // Poll from the UI thread's loop; the wait per poll is short, the process may take long.
  auto [task, finished] = async::makePending<void>();
  auto completer = std::make_shared<async::Completer<void>>(std::move(finished));
  auto poll = std::make_shared<std::function<void()>>();
  async::Scheduler* sched = &scheduler_;
  *poll = [work, completer, poll, sched] {
    if (work->wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
      completer->resolve();
      *poll = nullptr;  // ends the cycle
      return;
    }
    // Between polls control returns to the scheduler's loop for 10 ms, so other work there goes on
    // while the compiler runs.
    sched->schedule(async::Millis(10), [poll] {
      if (*poll) (*poll)();
    });
  };
  (*poll)();
  co_await std::move(task);
  // The future is ready by now, so get() does not block; it may be called only once.
  Outcome o = work->get();
  if (!o.cleanupError.empty()) app::Log::d("wren", "could not clean up " + o.dir + ": " + o.cleanupError);
  if (o.error) std::rethrow_exception(o.error);
  co_return std::move(o.bytes);
}

std::optional<std::string> McpServer::endpoint() const {
  if (!port_) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(*port_) + "/mcp";
}

}  // namespace plumo::authoring
