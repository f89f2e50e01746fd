/* A counting stand-in for the BLAS and LAPACK routines, preloaded into a
 * child R process: each routine counts its call, then passes it on to the
 * library that would have served it. Every argument of these routines is
 * a pointer or a hidden character length, and the caller clears what it
 * pushed, so one forwarder of sixteen integer-class arguments serves them
 * all on the x86-64 and ARM64 calling conventions of Linux. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

typedef double (*forward_double)(void*, void*, void*, void*, void*, void*,
                                 void*, void*, void*, void*, void*, void*,
                                 void*, void*, void*, void*);
typedef int (*forward_int)(void*, void*, void*, void*, void*, void*, void*,
                           void*, void*, void*, void*, void*, void*, void*,
                           void*, void*);

#define COUNTED 22
static const char* names[COUNTED] = {
  "ddot_", "dnrm2_", "dcopy_", "daxpy_", "dscal_", "idamax_", "dgemv_",
  "dgemm_", "dsyrk_", "dsymv_", "dsyr_", "dtrmv_", "dtrmm_", "dtrtri_",
  "dger_", "dtrsv_", "dtrsm_", "dasum_", "dswap_", "dpotrf_", "dgesdd_",
  "dsyevr_"};
static int counts[COUNTED];
static void* targets[COUNTED];

static void* target(int k) {
  if (!targets[k]) targets[k] = dlsym(RTLD_NEXT, names[k]);
  return targets[k];
}

#define ARGS void *a, void *b, void *c, void *d, void *e, void *f, void *g, \
  void *h, void *i, void *j, void *k, void *l, void *m, void *n, void *o,   \
  void *p
#define PASS a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p
#define REAL(name, id) double name(ARGS) { \
  counts[id]++; return ((forward_double) target(id))(PASS); }
#define INT(name, id) int name(ARGS) { \
  counts[id]++; return ((forward_int) target(id))(PASS); }

REAL(ddot_, 0) REAL(dnrm2_, 1) REAL(dcopy_, 2) REAL(daxpy_, 3)
REAL(dscal_, 4) INT(idamax_, 5) REAL(dgemv_, 6) REAL(dgemm_, 7)
REAL(dsyrk_, 8) REAL(dsymv_, 9) REAL(dsyr_, 10) REAL(dtrmv_, 11)
REAL(dtrmm_, 12) REAL(dtrtri_, 13) REAL(dger_, 14) REAL(dtrsv_, 15)
REAL(dtrsm_, 16) REAL(dasum_, 17) REAL(dswap_, 18) REAL(dpotrf_, 19)
REAL(dgesdd_, 20) REAL(dsyevr_, 21)

/* .C entry points: the counts so far, and a fresh start. */
void blas_counts(int* out) { memcpy(out, counts, sizeof counts); }
void blas_counts_reset(void) { memset(counts, 0, sizeof counts); }
