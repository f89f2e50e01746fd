#include "interface/swig_binding.h"

#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <new>

// R's interrupt handling (declared in Rinterface.h, which packages do not
// include).
extern "C" void Rf_onintr(void);

namespace swig {

int outputIndex = 0;

namespace detail {

SEXP currentToken = nullptr;

void resumeUnwind(SEXP token) { R_ContinueUnwind(token); }

void describe(const std::exception& e, const char* binding, char* buffer,
              int size) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        snprintf(buffer, size, "%s : not enough memory (%s)", binding,
                 e.what());
    else
        snprintf(buffer, size, "%s : %s", binding, e.what());
}

void describeUnknown(const char* binding, char* buffer, int size) {
    snprintf(buffer, size, "%s : unknown C++ exception", binding);
}

namespace {
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

// R_CheckUserInterrupt jumps when an interrupt is pending; under
// R_ToplevelExec the jump ends at that boundary, not across C++ frames.
bool interruptPending() {
    return R_ToplevelExec(checkInterrupt, nullptr) == FALSE;
}

void raiseInterrupt() {
    Rf_onintr();
    // Not reached: R's interrupt handling does not return here.
    Rf_error("interrupted");
}

}  // namespace detail

BindingError::BindingError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

namespace {

bool isMatrixOf(SEXP value, int type) {
    if (TYPEOF(value) != type) return false;
    SEXP dim = Rf_getAttrib(value, R_DimSymbol);
    return TYPEOF(dim) == INTSXP && LENGTH(dim) == 2;
}

int dimension(SEXP value, int which) {
    return INTEGER(Rf_getAttrib(value, R_DimSymbol))[which];
}

// Vector views carry an int length, so a long vector cannot be borrowed.
bool fitsVector(SEXP value) { return XLENGTH(value) <= INT_MAX; }

// The scalar kinds read logical, integer and double storage only: anything
// else (character, NULL, lists) has no first element of the expected kind.
bool isReadableScalar(SEXP value) {
    const int type = TYPEOF(value);
    return (type == LGLSXP || type == INTSXP || type == REALSXP) &&
           XLENGTH(value) > 0;
}

// R's coercion of a double to an integer, without its warning: NaN and
// values outside the int range give NA, others are truncated.
int doubleToInt(double v) {
    if (std::isnan(v) || v >= INT_MAX + 1.0 || v <= INT_MIN) return NA_INTEGER;
    return static_cast<int>(v);
}

void jumpBack(void* buffer, Rboolean jump) {
    if (jump) std::longjmp(*static_cast<std::jmp_buf*>(buffer), 1);
}

// dst[0 .. count-1] := src[...], by up to threadCount threads: the pages of
// a new R vector are first written here, so they are taken in parallel.
template <typename V>
void copyEntries(V* dst, const V* src, long long count, int threadCount) {
    if (count <= 0) return;
    solvers::forEachBlock(count, threadCount,
                          [dst, src](long long begin, long long end) {
                              std::memcpy(dst + begin, src + begin,
                                          static_cast<size_t>(end - begin) *
                                              sizeof(V));
                          });
}

}  // namespace

void asDoubleMatrix(SEXP value, int argNum, Matrix<double>& out) {
    if (!isMatrixOf(value, REALSXP))
        throw BindingError("Expected double dense matrix as argument %d",
                           argNum);
    out.setData(REAL(value), dimension(value, 0), dimension(value, 1));
}

void asBoolMatrix(SEXP value, int argNum, Matrix<bool>& out,
                  int threadCount) {
    if (!isMatrixOf(value, LGLSXP))
        throw BindingError("Expected bool dense matrix as argument %d", argNum);
    const int rows = dimension(value, 0);
    const int cols = dimension(value, 1);
    out.resize(rows, cols, false);
    const int* logical = LOGICAL(value);
    const R_xlen_t count = XLENGTH(value);
    // NA is non-zero, so an NA entry counts as true.
    bool* values = out.values;
    solvers::forEachBlock(count, threadCount,
                          [logical, values](long long begin, long long end) {
                              for (long long k = begin; k < end; ++k)
                                  values[k] = logical[k] != 0;
                          });
}

void asIntVector(SEXP value, int argNum, Vector<int>& out) {
    if (TYPEOF(value) != INTSXP || !fitsVector(value))
        throw BindingError("Expected int Vector as argument %d", argNum);
    out.setData(INTEGER(value), LENGTH(value));
}

void asDoubleVector(SEXP value, int argNum, Vector<double>& out) {
    if (TYPEOF(value) != REALSXP || !fitsVector(value))
        throw BindingError("Expected double Vector as argument %d", argNum);
    out.setData(REAL(value), LENGTH(value));
}

bool asBoolScalar(SEXP value, int argNum) {
    if (!isReadableScalar(value))
        throw BindingError("Expected bool scalar as argument %d", argNum);
    switch (TYPEOF(value)) {
    case REALSXP: {
        const double v = REAL(value)[0];
        return std::isnan(v) || v != 0;  // NaN reads as NA, hence true
    }
    case INTSXP:
        return INTEGER(value)[0] != 0;
    default:
        return LOGICAL(value)[0] != 0;
    }
}

int asIntScalar(SEXP value, int argNum) {
    if (!isReadableScalar(value))
        throw BindingError("Expected int scalar as argument %d", argNum);
    switch (TYPEOF(value)) {
    case REALSXP:
        return doubleToInt(REAL(value)[0]);
    case INTSXP:
        return INTEGER(value)[0];
    default:
        return LOGICAL(value)[0];
    }
}

double asDoubleScalar(SEXP value, int argNum) {
    if (!isReadableScalar(value))
        throw BindingError("Expected double scalar as argument %d", argNum);
    int v;
    switch (TYPEOF(value)) {
    case REALSXP:
        return REAL(value)[0];
    case INTSXP:
        v = INTEGER(value)[0];
        break;
    default:
        v = LOGICAL(value)[0];
        break;
    }
    return v == NA_INTEGER ? NA_REAL : static_cast<double>(v);
}

int asMode(SEXP value, int argNum) { return asIntScalar(value, argNum); }

SEXP appendOutput(SEXP value, SEXP list) {
    ++outputIndex;
    if (outputIndex < Rf_length(list)) SET_VECTOR_ELT(list, outputIndex, value);
    return list;
}

SEXP sparseResultList(const SpMatrix<double>& codes, int threadCount) {
    const int cols = codes.cols;
    const int capacity = codes.capacity;
    SEXP colBegin =
        PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(cols) + 1));
    // The empty 0 x 0 matrix has no column starts: its single start is 0.
    if (codes.colBegin != nullptr)
        std::memcpy(INTEGER(colBegin), codes.colBegin,
                    (static_cast<size_t>(cols) + 1) * sizeof(int));
    else
        std::memset(INTEGER(colBegin), 0,
                    (static_cast<size_t>(cols) + 1) * sizeof(int));
    SEXP rowIndices = PROTECT(Rf_allocVector(INTSXP, capacity));
    SEXP values = PROTECT(Rf_allocVector(REALSXP, capacity));
    copyEntries(INTEGER(rowIndices), codes.rowIndices, capacity, threadCount);
    copyEntries(REAL(values), codes.values, capacity, threadCount);
    SEXP dims = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dims, 0, Rf_ScalarInteger(codes.rows));
    SET_VECTOR_ELT(dims, 1, Rf_ScalarInteger(cols));
    SEXP list = PROTECT(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(list, 0, colBegin);
    SET_VECTOR_ELT(list, 1, rowIndices);
    SET_VECTOR_ELT(list, 2, values);
    SET_VECTOR_ELT(list, 3, dims);
    UNPROTECT(5);
    return list;
}

SEXP outputList(const SpMatrix<double>& codes, const Matrix<double>* path,
                int threadCount) {
    SEXP sparse = PROTECT(sparseResultList(codes, threadCount));
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, sparse);
    if (path != nullptr) {
        SEXP rPath = Rf_allocMatrix(REALSXP, path->rows, path->cols);
        if (rPath == nullptr) {
            UNPROTECT(2);
            return nullptr;
        }
        PROTECT(rPath);
        const size_t count =
            static_cast<size_t>(path->rows) * static_cast<size_t>(path->cols);
        if (count > 0)
            std::memcpy(REAL(rPath), path->values, count * sizeof(double));
        appendOutput(rPath, out);
        UNPROTECT(1);
    }
    UNPROTECT(2);
    return out;
}

// The jump buffer is set here, in a frame that owns nothing: an R error in
// build() comes back through jumpBack and leaves as a C++ exception, so the
// callers' destructors run before runBinding resumes the error.
SEXP unwindProtected(SEXP (*build)(void*), void* data) {
    std::jmp_buf buffer;
    if (setjmp(buffer)) throw RUnwind();
    return R_UnwindProtect(build, data, jumpBack, &buffer,
                           detail::currentToken);
}

namespace {

struct SolverResult {
    const SpMatrix<double>* codes;
    const Matrix<double>* path;
    int threadCount;
};

SEXP buildOutputList(void* data) {
    const SolverResult* result = static_cast<const SolverResult*>(data);
    return outputList(*result->codes, result->path, result->threadCount);
}

SEXP buildSparseList(void* data) {
    const SolverResult* result = static_cast<const SolverResult*>(data);
    return sparseResultList(*result->codes, result->threadCount);
}

}  // namespace

SEXP solverOutput(const SpMatrix<double>& codes, const Matrix<double>* path,
                  int pathArg, int threadCount) {
    SolverResult result = {&codes, path, threadCount};
    SEXP out = unwindProtected(buildOutputList, &result);
    if (out == nullptr)
        throw BindingError("Cannot alloc R matrix for arg %d", pathArg);
    return out;
}

SEXP sparseOutput(const SpMatrix<double>& codes, int threadCount) {
    SolverResult result = {&codes, nullptr, threadCount};
    return unwindProtected(buildSparseList, &result);
}

}  // namespace swig

int SWIG_AsVal_int(SEXP value, int* out) {
    const int v = Rf_asInteger(value);
    if (out != nullptr) *out = v;
    return 0;
}

int SWIG_AsVal_long(SEXP value, long* out) {
    const long v = Rf_asInteger(value);
    if (out != nullptr) *out = v;
    return 0;
}
