/* A plain C program that loads Corvisk.so with dlopen and uses only the three exported encoder
   functions. Exits 0 when every check holds; prints the failed checks otherwise. */
#include <dlfcn.h>
#include <stdio.h>

#include "engine/recognition/tessary/ffi.h"

/* Opens the library at run time, looks up its functions by name and checks the record layout and
   defaults, then argument handling, then the rows computed for a dot and a straight segment. A
   failed check is only counted, so one run can report several, while a failed open or a missing
   export ends the program at once. The encode calls share one output buffer filled with -7, so the
   check that it is untouched has to come before the first call that succeeds. */
typedef TessaryParams (*DefaultsFn)(void);
typedef int32_t (*DimFn)(void);
/* dlsym returns untyped addresses, so the compiler cannot compare this signature with the
   library's; it has to be kept in step with ffi.h. */
typedef int32_t (*EncodeFn)(const double*, const uint32_t*, uint32_t, double*, uint32_t, TessaryParams);

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* A NaN makes the comparison false, so it counts as not near. */
static int near(double a, double b, double tol) { return (a > b ? a - b : b - a) <= tol; }

int main(void) {
  void* lib = dlopen(PLUMO_CORVISK_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  DefaultsFn defaults = (DefaultsFn)dlsym(lib, "tessary_default_params");
  DimFn dim = (DimFn)dlsym(lib, "tessary_feature_dim");
  EncodeFn encode = (EncodeFn)dlsym(lib, "tessary_encode");
  if (!defaults || !dim || !encode) {
    fprintf(stderr, "missing export\n");
    return 1;
  }

  /* The record is passed and returned by value, so caller and library must agree on its size. */
  check(sizeof(TessaryParams) == 40, "the parameter record is 40 bytes");
  check(dim() == 10, "feature dim is 10");
  TessaryParams p = defaults();
  check(p.resample_step == 0.05 && p.fit_tolerance == 0.01 && p.max_arm_ratio == 20.0 && p.max_time_coeff == 20.0 &&
            p.max_points == 20000,
        "default parameters");

  const double dot[3] = {4, 5, 6};
  const uint32_t one[1] = {1};
  const uint32_t none[2] = {0, 0};
  double out[40];
  for (int i = 0; i < 40; ++i) out[i] = -7;

  check(encode(dot, NULL, 0, out, 4, p) == -1, "stroke_lens NULL is invalid even for no strokes");
  check(encode(dot, one, 1, NULL, 1, p) == -1, "out NULL with room is invalid");
  check(encode(NULL, one, 1, out, 4, p) == -1, "points NULL with points to read is invalid");
  check(out[0] == -7, "invalid calls write nothing");
  check(encode(NULL, none, 2, NULL, 0, p) == 0, "NULL points with empty strokes give 0");
  check(encode(dot, one, 0, NULL, 0, p) == 0, "no strokes give 0");
  /* Room is counted in rows of 10 doubles, not in doubles; the 40-element buffer is therefore
     passed as 4. */
  check(encode(dot, one, 1, NULL, 0, p) == -1, "one row needed, no room: -1");
  check(encode(dot, one, 1, out, 1, p) == 1, "one point gives one row");
  {
    int ok = 1;
    for (int i = 0; i < 10; ++i) ok = ok && out[i] == (i == 9 ? 1.0 : 0.0);
    check(ok && out[10] == -7, "the dot row, and nothing after it");
  }

  const double seg[6] = {0, 0, 0, 3, 4, 10};
  const uint32_t two[1] = {2};
  check(encode(seg, two, 1, out, 4, p) == 1, "a straight segment gives one row");
  /* The step (3, 4) and its length 5 appear divided by 4, the segment's extent in y: 0.75, 1 and
     1.25. */
  const double want[10] = {0.75, 1.0, 1.0 / 3, 1.0 / 3, 0, 0, 1.25, 0, 0, 1};
  for (int i = 0; i < 10; ++i) {
    if (i == 5) {
      /* Plus and minus pi are the same angle, so either sign is accepted. */
      check(near(out[5] < 0 ? -out[5] : out[5], 3.14159265358979323846, 1e-6), "segment feature 5 is +-pi");
    } else {
      check(near(out[i], want[i], 1e-6), "segment feature");
    }
  }

  dlclose(lib);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
