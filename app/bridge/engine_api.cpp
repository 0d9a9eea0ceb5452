// The typed methods of EngineApiImpl, one per table function, compiled here once for all their callers.
#include "app/bridge/engine_api.h"

namespace plumo::app {

#define PLUMO_APP_METHOD(num, name, mode, R, fall, ...)                                                       \
  ResultOf<Fn::name> EngineApiImpl::name(PLUMO_APP_TAIL(~PLUMO_PP_FOR_EACH(PLUMO_APP_PARAM, ~, __VA_ARGS__))) { \
    return call<Fn::name>(PLUMO_APP_TAIL(~PLUMO_PP_FOR_EACH(PLUMO_APP_ARG, ~, __VA_ARGS__)));                   \
  }
PLUMO_BRIDGE_TABLE(PLUMO_APP_METHOD)
#undef PLUMO_APP_METHOD

}  // namespace plumo::app
