// The instruction-set path of the hot kernels as R sees it: chosen once at
// load (TARVO_SIMD asks for one), reported by simd_info(), and switched
// between calls by the tests and benchmarks that compare the paths.
#include <R.h>
#include <Rinternals.h>

#include <cctype>
#include <cstdlib>

#include "interface/routines.h"
#include "linalg/simd_kernels.h"

namespace {
// What TARVO_SIMD asked for at load, as given ("" for nothing; cut at the
// buffer's length), and whether it was honoured.
char requested[64] = "";
bool honoured = true;

// A path name as TARVO_SIMD may spell it: spaces around it are dropped and
// letters taken in lower case ("AVX2", " avx2" ask for "avx2"). Names longer
// than any path's come back whole enough to stay unknown.
void normaliseName(const char* in, char* out, std::size_t size) {
    while (*in && std::isspace(static_cast<unsigned char>(*in))) ++in;
    std::size_t n = 0;
    for (; in[n] && n + 1 < size; ++n)
        out[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(in[n])));
    out[n] = '\0';
    while (n > 0 && std::isspace(static_cast<unsigned char>(out[n - 1]))) out[--n] = '\0';
}
}  // namespace

void tarvo_choose_simd_at_load() {
    const char* request = std::getenv("TARVO_SIMD");
    char name[sizeof requested] = "";
    if (request) {
        std::size_t i = 0;
        for (; request[i] && i + 1 < sizeof requested; ++i) requested[i] = request[i];
        requested[i] = '\0';
        normaliseName(request, name, sizeof name);
    }
    honoured = simd::chooseAtLoad(request ? name : nullptr);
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
    char path[64];
    normaliseName(CHAR(STRING_ELT(name, 0)), path, sizeof path);
    const int p = simd::pathOfName(path);
    return Rf_ScalarLogical(p >= 0 && simd::use(static_cast<simd::Path>(p)));
}
