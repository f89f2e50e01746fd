// Two services of the R layer on big R values, read in place: a scan of a
// double array (its first non-finite element and the range of the rest), so
// that argument checks allocate nothing in proportion to the data; and the
// packing of a solver's sparse result list into the slots of a dgCMatrix,
// which reuses the routine's own vectors whenever they are already exact.
//
// Plain C API, and R's errors are raised only where nothing that owns memory
// is alive (the scan's block results are gone before its R vector is made).
#include "solvers/signal_loop.h"

#include <vector>

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R.h>
#include <Rinternals.h>

#include "interface/routines.h"

namespace {

bool isFiniteValue(double v) { return v - v == 0.0; }  // false for NA, NaN, Inf

// What the scan finds in one block of elements, as the serial scan of the
// whole array would see it there: 1-based indices (0: none), and the range
// of the finite selected elements before the block's first infinite one.
struct BlockScan {
    double first = 0.0;
    double infinite = 0.0;
    double low = R_PosInf;
    double high = R_NegInf;
};

void scanElements(const double* v, const int* selected, R_xlen_t begin,
                  R_xlen_t end, BlockScan& out) {
    for (R_xlen_t k = begin; k < end; ++k) {
        if (selected != nullptr && selected[k] == 0) continue;
        const double value = v[k];
        if (!isFiniteValue(value)) {
            if (out.first == 0.0) out.first = static_cast<double>(k) + 1.0;
            if (value == value) {  // not NaN: an infinity
                out.infinite = static_cast<double>(k) + 1.0;
                return;
            }
            continue;
        }
        if (value < out.low) out.low = value;
        if (value > out.high) out.high = value;
    }
}

// The scan of a block without a mask, by runs of 1024 elements: a run is
// read without branches (four running minima and maxima, and the sum of
// v - v, which is NaN once an element is not finite), and only a run with
// a non-finite element is scanned again element by element.
void scanBlock(const double* v, const int* selected, R_xlen_t begin,
               R_xlen_t end, BlockScan& out) {
    if (selected != nullptr) {
        scanElements(v, selected, begin, end, out);
        return;
    }
    const R_xlen_t run = 1024;
    for (R_xlen_t start = begin; start < end; start += run) {
        const R_xlen_t stop = end - start < run ? end : start + run;
        if (stop - start < 4) {
            scanElements(v, nullptr, start, stop, out);
            if (out.infinite != 0.0) return;
            continue;
        }
        double lo[4] = {out.low, out.low, out.low, out.low};
        double hi[4] = {out.high, out.high, out.high, out.high};
        double bad[4] = {0.0, 0.0, 0.0, 0.0};
        R_xlen_t k = start;
        for (; k + 4 <= stop; k += 4)
            for (int l = 0; l < 4; ++l) {
                const double x = v[k + l];
                bad[l] += x - x;
                lo[l] = x < lo[l] ? x : lo[l];
                hi[l] = x > hi[l] ? x : hi[l];
            }
        for (; k < stop; ++k) {
            const double x = v[k];
            bad[0] += x - x;
            lo[0] = x < lo[0] ? x : lo[0];
            hi[0] = x > hi[0] ? x : hi[0];
        }
        if (bad[0] + bad[1] + bad[2] + bad[3] != 0.0) {
            scanElements(v, nullptr, start, stop, out);
            if (out.infinite != 0.0) return;
            continue;
        }
        for (int l = 0; l < 4; ++l) {
            if (lo[l] < out.low) out.low = lo[l];
            if (hi[l] > out.high) out.high = hi[l];
        }
    }
}

}  // namespace

// x: a double array; mask: NULL, or a logical array of x's length whose
// non-zero (TRUE or NA) elements select the elements scanned; threads: the
// threads that may share the scan. Returns c(first, min, max, infinite):
// the 1-based index of the first selected element that is not finite (0
// when there is none), the smallest and largest of the selected finite
// elements (Inf and -Inf when there is none), and the index of the first
// selected infinite element (0 when there is none; NA and NaN are not
// infinite). The scan stops at that element. The blocks are combined in
// order, each as far as the serial scan would have read, so the result is
// the same for any number of threads.
extern "C" SEXP _TARVO_scanValues(SEXP x, SEXP mask, SEXP threads) {
    if (TYPEOF(x) != REALSXP) Rf_error("scanValues : 'x' must be a double array");
    const R_xlen_t count = XLENGTH(x);
    const int* selected = nullptr;
    if (mask != R_NilValue) {
        if (TYPEOF(mask) != LGLSXP || XLENGTH(mask) != count)
            Rf_error("scanValues : 'mask' must be a logical array of the length of 'x'");
        selected = LOGICAL(mask);
    }
    const int threadCount = Rf_asInteger(threads);
    const double* v = REAL(x);
    const long long blocks =
        (static_cast<long long>(count) + solvers::kPassBlock - 1) / solvers::kPassBlock;
    BlockScan whole;
    if (blocks <= 1 || threadCount <= 1) {
        scanBlock(v, selected, 0, count, whole);
    } else {
        std::vector<BlockScan> parts(static_cast<std::size_t>(blocks));
        solvers::forEachBlock(count, threadCount,
                              [&](long long begin, long long end) {
                                  scanBlock(v, selected, begin, end,
                                            parts[begin / solvers::kPassBlock]);
                              });
        for (const BlockScan& part : parts) {
            if (whole.first == 0.0) whole.first = part.first;
            if (part.low < whole.low) whole.low = part.low;
            if (part.high > whole.high) whole.high = part.high;
            if (part.infinite != 0.0) {
                whole.infinite = part.infinite;
                break;
            }
        }
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
    REAL(out)[0] = whole.first;
    REAL(out)[1] = whole.low;
    REAL(out)[2] = whole.high;
    REAL(out)[3] = whole.infinite;
    UNPROTECT(1);
    return out;
}

// codes: the sparse result list of a solver routine, list(colBegin,
// rowIndices, values, ...), 0-based; ncol: the number of columns the result
// must have (the empty 0 x 0 result, whose single column start is 0, stands
// for ncol empty columns); scale: NULL, or one divisor per row. Returns
// list(p, i, x) for a dgCMatrix: exactly colBegin[ncol] entries (positions
// past it belong to no column), no stored zero, values divided by the
// divisor of their row. When nothing has to change, the three vectors are
// those of `codes` themselves and nothing is allocated.
extern "C" SEXP _TARVO_packCodes(SEXP codes, SEXP ncol, SEXP scale) {
    if (TYPEOF(codes) != VECSXP || XLENGTH(codes) < 3)
        Rf_error("packCodes : 'codes' must be a sparse result list");
    SEXP begin = VECTOR_ELT(codes, 0);
    SEXP rows = VECTOR_ELT(codes, 1);
    SEXP values = VECTOR_ELT(codes, 2);
    if (TYPEOF(begin) != INTSXP || TYPEOF(rows) != INTSXP ||
        TYPEOF(values) != REALSXP || XLENGTH(rows) != XLENGTH(values))
        Rf_error("packCodes : 'codes' must hold integer column starts, integer rows and double values");
    const int cols = Rf_asInteger(ncol);
    if (cols == NA_INTEGER || cols < 0)
        Rf_error("packCodes : 'ncol' must be a count");
    const R_xlen_t capacity = XLENGTH(rows);
    const int* p = INTEGER(begin);
    const bool emptyShape = XLENGTH(begin) != static_cast<R_xlen_t>(cols) + 1;
    if (emptyShape && !(XLENGTH(begin) == 1 && p[0] == 0))
        Rf_error("packCodes : the column starts do not match %d columns", cols);
    const R_xlen_t stored = emptyShape ? 0 : p[cols];
    if (p[0] != 0 || stored < 0 || stored > capacity)
        Rf_error("packCodes : the column starts do not fit the entries");
    for (int j = 0; !emptyShape && j < cols; ++j)
        if (p[j + 1] < p[j])
            Rf_error("packCodes : the column starts decrease at column %d", j + 1);

    const int* r = INTEGER(rows);
    const double* v = REAL(values);
    if (scale != R_NilValue && TYPEOF(scale) != REALSXP)
        Rf_error("packCodes : 'scale' must be a double vector");
    const double* divisor = scale != R_NilValue ? REAL(scale) : nullptr;
    const R_xlen_t length = scale != R_NilValue ? XLENGTH(scale) : 0;
    // A value that scaling takes to zero is dropped as well.
    auto valueAt = [&](R_xlen_t k) {
        return divisor != nullptr ? v[k] / divisor[r[k]] : v[k];
    };
    // One pass without branches over the rows and values (NA_INTEGER is
    // negative too); an entry at fault is looked for only if there is one.
    int smallest = 0;
    int largest = -1;
    R_xlen_t stored0 = 0;
    for (R_xlen_t k = 0; k < stored; ++k) {
        smallest = r[k] < smallest ? r[k] : smallest;
        largest = r[k] > largest ? r[k] : largest;
        stored0 += v[k] == 0.0;
    }
    if (smallest < 0)
        for (R_xlen_t k = 0; k < stored; ++k)
            if (r[k] < 0)
                Rf_error("packCodes : the row index of entry %lld is negative", static_cast<long long>(k) + 1);
    if (divisor != nullptr && largest >= length)
        for (R_xlen_t k = 0; k < stored; ++k)
            if (r[k] >= length)
                Rf_error("packCodes : row %d has no entry in 'scale'", r[k]);
    R_xlen_t kept = stored - stored0;
    if (divisor != nullptr) {
        kept = 0;
        for (R_xlen_t k = 0; k < stored; ++k)
            if (valueAt(k) != 0.0) ++kept;
    }

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    if (!emptyShape && kept == capacity && divisor == nullptr) {
        SET_VECTOR_ELT(out, 0, begin);
        SET_VECTOR_ELT(out, 1, rows);
        SET_VECTOR_ELT(out, 2, values);
        UNPROTECT(1);
        return out;
    }
    // Only the values change: the column starts and rows are kept.
    if (!emptyShape && kept == capacity) {
        SEXP newValues = Rf_allocVector(REALSXP, capacity);
        SET_VECTOR_ELT(out, 0, begin);
        SET_VECTOR_ELT(out, 1, rows);
        SET_VECTOR_ELT(out, 2, newValues);
        double* x = REAL(newValues);
        for (R_xlen_t k = 0; k < capacity; ++k) x[k] = valueAt(k);
        UNPROTECT(1);
        return out;
    }
    SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(cols) + 1));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, kept));
    SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, kept));
    int* newBegin = INTEGER(VECTOR_ELT(out, 0));
    int* newRows = INTEGER(VECTOR_ELT(out, 1));
    double* newValues = REAL(VECTOR_ELT(out, 2));
    R_xlen_t pos = 0;
    newBegin[0] = 0;
    for (int j = 0; j < cols; ++j) {
        if (!emptyShape) {
            for (int k = p[j]; k < p[j + 1]; ++k) {
                const double value = valueAt(k);
                if (value == 0.0) continue;
                newRows[pos] = r[k];
                newValues[pos] = value;
                ++pos;
            }
        }
        newBegin[j + 1] = static_cast<int>(pos);
    }
    UNPROTECT(1);
    return out;
}

// x: a double array; lo, hi: the bounds; threads: the threads that may share
// the work. Returns pmin(pmax(x, lo), hi) with x's attributes: a value
// below lo becomes lo, one above hi becomes hi, any other (NA and NaN
// included) stays as it is.
extern "C" SEXP _TARVO_clipValues(SEXP x, SEXP lo, SEXP hi, SEXP threads) {
    if (TYPEOF(x) != REALSXP) Rf_error("clipValues : 'x' must be a double array");
    if (TYPEOF(lo) != REALSXP || XLENGTH(lo) != 1 || TYPEOF(hi) != REALSXP ||
        XLENGTH(hi) != 1)
        Rf_error("clipValues : 'lo' and 'hi' must be single doubles");
    const double low = REAL(lo)[0];
    const double high = REAL(hi)[0];
    const int threadCount = Rf_asInteger(threads);
    const R_xlen_t count = XLENGTH(x);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
    DUPLICATE_ATTRIB(out, x);
    const double* from = REAL(x);
    double* to = REAL(out);
    solvers::forEachBlock(count, threadCount, [=](long long begin, long long end) {
        for (long long k = begin; k < end; ++k) {
            const double v = from[k];
            const double raised = v < low ? low : v;
            to[k] = raised > high ? high : raised;
        }
    });
    UNPROTECT(1);
    return out;
}
