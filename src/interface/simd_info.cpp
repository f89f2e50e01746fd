// The instruction-set path of the hot kernels as R sees it: chosen once at
// load (TARVO_SIMD asks for one), reported by simd_info(), and switched
// between calls by the tests and benchmarks that compare the paths.
#include <R.h>
#include <Rinternals.h>

#include <cstdlib>

#include "interface/routines.h"
#include "linalg/simd_kernels.h"

namespace {
// What TARVO_SIMD asked for at load ("" for nothing), and whether it was
// honoured.
char requested[16] = "";
bool honoured = true;
}  // namespace

void tarvo_choose_simd_at_load() {
    const char* request = std::getenv("TARVO_SIMD");
    if (request) {
        int i = 0;
        for (; request[i] && i + 1 < static_cast<int>(sizeof requested); ++i)
            requested[i] = request[i];
        requested[i] = '\0';
    }
    honoured = simd::chooseAtLoad(request);
}

extern "C" SEXP _TARVO_simdInfo() {
    const char* fields[] = {"path", "supported", "requested", "honoured", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
    SET_VECTOR_ELT(out, 0, Rf_mkString(simd::pathName(simd::activePath)));
    SEXP ok = PROTECT(Rf_allocVector(LGLSXP, simd::kPathCount));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, simd::kPathCount));
    for (int p = 0; p < simd::kPathCount; ++p) {
        LOGICAL(ok)[p] = simd::supported(static_cast<simd::Path>(p));
        SET_STRING_ELT(names, p, Rf_mkChar(simd::pathName(static_cast<simd::Path>(p))));
    }
    Rf_setAttrib(ok, R_NamesSymbol, names);
    SET_VECTOR_ELT(out, 1, ok);
    SET_VECTOR_ELT(out, 2, Rf_mkString(requested));
    SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(honoured));
    UNPROTECT(3);
    return out;
}

extern "C" SEXP _TARVO_simdUse(SEXP name) {
    if (!Rf_isString(name) || Rf_length(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
        Rf_error("'path' must be one string");
    const int p = simd::pathOfName(CHAR(STRING_ELT(name, 0)));
    return Rf_ScalarLogical(p >= 0 && simd::use(static_cast<simd::Path>(p)));
}
