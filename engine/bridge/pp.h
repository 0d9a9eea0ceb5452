// Small preprocessor helpers for the bridge table: FOR_EACH over up to 16 items.
#pragma once

#define PLUMO_PP_EXPAND(...) __VA_ARGS__
#define PLUMO_PP_CAT_(a, b) a##b
// The extra step lets the arguments expand before ## pastes them; pasting directly would join the
// text PLUMO_PP_NARG instead of its number.
#define PLUMO_PP_CAT(a, b) PLUMO_PP_CAT_(a, b)

#define PLUMO_PP_NARG(...) PLUMO_PP_NARG_(__VA_OPT__(__VA_ARGS__, ) 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define PLUMO_PP_NARG_(...) PLUMO_PP_NARG_N(__VA_ARGS__)
// Answers the 17th argument. The items push the falling list to the right: with a, b, c in front,
// the 17th is the list's 14th entry, which is 3. With 17 items it would be the last item itself,
// not a count.
#define PLUMO_PP_NARG_N(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N

// PLUMO_PP_FOR_EACH(M, d, a, b, c) -> M(d, a) M(d, b) M(d, c)
#define PLUMO_PP_FOR_EACH(M, d, ...) PLUMO_PP_CAT(PLUMO_PP_FE_, PLUMO_PP_NARG(__VA_ARGS__))(M, d __VA_OPT__(, ) __VA_ARGS__)
// Lets an operation without parameters, such as init_app, expand to an empty parameter list.
#define PLUMO_PP_FE_0(M, d)
// A macro is not expanded again inside its own expansion, so each length needs its own macro that
// handles one item and passes on the rest. For the same reason M must not use PLUMO_PP_FOR_EACH
// itself.
#define PLUMO_PP_FE_1(M, d, a) M(d, a)
#define PLUMO_PP_FE_2(M, d, a, ...) M(d, a) PLUMO_PP_FE_1(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_3(M, d, a, ...) M(d, a) PLUMO_PP_FE_2(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_4(M, d, a, ...) M(d, a) PLUMO_PP_FE_3(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_5(M, d, a, ...) M(d, a) PLUMO_PP_FE_4(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_6(M, d, a, ...) M(d, a) PLUMO_PP_FE_5(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_7(M, d, a, ...) M(d, a) PLUMO_PP_FE_6(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_8(M, d, a, ...) M(d, a) PLUMO_PP_FE_7(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_9(M, d, a, ...) M(d, a) PLUMO_PP_FE_8(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_10(M, d, a, ...) M(d, a) PLUMO_PP_FE_9(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_11(M, d, a, ...) M(d, a) PLUMO_PP_FE_10(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_12(M, d, a, ...) M(d, a) PLUMO_PP_FE_11(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_13(M, d, a, ...) M(d, a) PLUMO_PP_FE_12(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_14(M, d, a, ...) M(d, a) PLUMO_PP_FE_13(M, d, __VA_ARGS__)
#define PLUMO_PP_FE_15(M, d, a, ...) M(d, a) PLUMO_PP_FE_14(M, d, __VA_ARGS__)
// Going beyond 16 items takes a further macro here, a longer number list in PLUMO_PP_NARG and
// another placeholder in PLUMO_PP_NARG_N.
#define PLUMO_PP_FE_16(M, d, a, ...) M(d, a) PLUMO_PP_FE_15(M, d, __VA_ARGS__)

// Items are (type, name) pairs.
#define PLUMO_PP_PAIR_TYPE(t, n) t
// Written directly before a pair, whose own parentheses complete the call: (Text, name) gives
// name. A type with a comma outside parentheses would split into extra arguments, so it needs an
// alias first.
#define PLUMO_PP_PAIR_NAME(t, n) n
