// EngineApiImpl: one typed method per numbered engine function, generated from the bridge
// table (method names are the table's names). A method writes its arguments into an engine
// buffer and calls the sync entry (value returned directly) or the reply-port entry (a Task
// that completes on the main context with the value or the error).
#pragma once

#include <exception>
#include <string>
#include <tuple>
#include <type_traits>

#include "base/async/task.h"
#include "app/bridge/arg_buffer.h"
#include "app/bridge/callback_port.h"
#include "app/bridge/engine_library.h"
#include "app/bridge/envelope.h"
#include "app/bridge/errors.h"
#include "app/bridge/reply_ports.h"
#include "engine/bridge/table.h"

namespace plumo::app {

using bridge::Fn;
using bridge::FnInfo;
using bridge::Mode;

// The record and value types by their table names, so the table's rows read the same here.
using bridge::AppCallback;
using bridge::Bytes;
using bridge::InkScript;
using bridge::ModelSetHandle;
using bridge::PendingDecisionKind;
using bridge::RuvoEventDto;
using bridge::Text;
#define PLUMO_APP_USE_RECORD(Name, ...) using bridge::Name;
PLUMO_BRIDGE_RECORDS(PLUMO_APP_USE_RECORD)
#undef PLUMO_APP_USE_RECORD

// App-side type of a table parameter: the sign-in callback is an app function.
template <class T>
struct AppArg {
  using type = T;
};
template <>
struct AppArg<bridge::AppCallback> {
  using type = UrlOpener;
};
template <class T>
using AppArgT = typename AppArg<T>::type;

template <Fn F>
using ResultOf = std::conditional_t<FnInfo<F>::mode == Mode::Sync, typename FnInfo<F>::Result,
                                    async::Task<typename FnInfo<F>::Result>>;

class EngineApiImpl;

namespace detail {
template <Fn F, class Params = typename FnInfo<F>::Args>
struct Call;
template <Fn F, class... P>
struct Call<F, std::tuple<P...>> {
  static ResultOf<F> run(EngineApiImpl& api, const AppArgT<P>&... a);
};
}  // namespace detail

#define PLUMO_APP_TAIL_(x, ...) __VA_ARGS__
#define PLUMO_APP_TAIL(...) PLUMO_APP_TAIL_(__VA_ARGS__)
#define PLUMO_APP_PARAM(d, pair) , const AppArgT<PLUMO_PP_PAIR_TYPE pair>& PLUMO_PP_PAIR_NAME pair
#define PLUMO_APP_ARG(d, pair) , PLUMO_PP_PAIR_NAME pair

class EngineApiImpl {
 public:
  EngineApiImpl(EngineLibrary& lib, CallbackPort& callbacks) : lib_(lib), callbacks_(callbacks) {}

  // Any function by number, with the table's argument types (conversions apply).
  template <Fn F, class... A>
  ResultOf<F> call(const A&... a) {
    return detail::Call<F>::run(*this, a...);
  }

  // Defined in engine_api.cpp: inline, every includer would instantiate the call path of every function.
#define PLUMO_APP_METHOD(num, name, mode, R, fall, ...) \
  ResultOf<Fn::name> name(PLUMO_APP_TAIL(~PLUMO_PP_FOR_EACH(PLUMO_APP_PARAM, ~, __VA_ARGS__)));
  PLUMO_BRIDGE_TABLE(PLUMO_APP_METHOD)
#undef PLUMO_APP_METHOD

  // The raw call paths, for a chosen result type (the methods above use these).
  template <class R, bool Fallible, class Write>
  R callSync(int32_t fn, Write&& write);
  template <class R, bool Fallible, class Write>
  async::Task<R> callPort(int32_t fn, Write&& write);

  EngineLibrary& library() { return lib_; }

  void put(ArgBuffer& b, const UrlOpener& opener) { encode(b, callbacks_.wrap(opener)); }
  template <class T>
  void put(ArgBuffer& b, const T& v) {
    encode(b, v);
  }

 private:
  EngineLibrary& lib_;
  CallbackPort& callbacks_;
};

// Gives a synchronous result back to the engine exactly once, whatever decoding does.
class SyncReply {
 public:
  SyncReply(EngineLibrary& lib, SyncResult r) : lib_(lib), r_(r) {}
  ~SyncReply() { lib_.freeSyncResult(r_); }
  SyncReply(const SyncReply&) = delete;
  SyncReply& operator=(const SyncReply&) = delete;
  const uint8_t* data() const { return r_.ptr; }
  size_t size() const { return r_.ptr != nullptr && r_.len > 0 ? static_cast<size_t>(r_.len) : 0; }

 private:
  EngineLibrary& lib_;
  SyncResult r_;
};

template <class R, bool Fallible, class Write>
R EngineApiImpl::callSync(int32_t fn, Write&& write) {
  SyncResult raw;
  try {
    ArgBuffer args(lib_);
    write(args);
    auto h = args.handOver();
    raw = lib_.dispatcherSync(fn, h.data, h.capacity, h.length);
  } catch (const EngineCallError&) {
    throw;
  } catch (const EnginePanicError&) {
    throw;
  } catch (const std::exception& e) {
    throw EnginePanicError(std::string("EXECUTE_SYNC_ABORT ") + e.what() + " " + currentStackTrace());
  }
  SyncReply reply(lib_, raw);
  return decodeEnvelope<R, Fallible>(reply.data(), reply.size());
}

template <class R, bool Fallible, class Write>
async::Task<R> EngineApiImpl::callPort(int32_t fn, Write&& write) {
  auto [task, done] = async::makePending<R>();
  ArgBuffer args(lib_);
  write(args);  // a failure here is raised by the call itself
  int64_t port = Ports::instance().openReplyPort([done](const EngineMessage& m) mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        decodeEnvelope<R, Fallible>(m.data(), m.size());
        done.resolve();
      } else {
        done.resolve(decodeEnvelope<R, Fallible>(m.data(), m.size()));
      }
    } catch (...) {
      done.reject(std::current_exception());
    }
  });
  auto h = args.handOver();
  lib_.dispatcherPrimary(fn, port, h.data, h.capacity, h.length);
  return std::move(task);
}

template <Fn F, class... P>
ResultOf<F> detail::Call<F, std::tuple<P...>>::run(EngineApiImpl& api, const AppArgT<P>&... a) {
  using Info = FnInfo<F>;
  auto write = [&](ArgBuffer& b) { (api.put(b, a), ...); };
  if constexpr (Info::mode == Mode::Sync) {
    return api.template callSync<typename Info::Result, Info::fallible>(Info::number, write);
  } else {
    return api.template callPort<typename Info::Result, Info::fallible>(Info::number, write);
  }
}

}  // namespace plumo::app
