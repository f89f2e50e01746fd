/*
 * Cuts an image into a x b patches, one per matrix column, and averages such columns back into an
 * image. Both directions take their patch positions from patchGrid and walk them in the same
 * order: column offsets outside, row offsets inside, pixels column by column. That shared order is
 * what ties a matrix column to its place, since no position is stored with a patch. Arguments are
 * checked before a result is allocated, and a bad one leaves through fail as
 * std::invalid_argument.
 */
#include "image/patches.h"

#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct PatchGrid {
    int rowOffsets;  // patch positions down the image
    int colOffsets;  // patch positions across the image
    int patchCount;  // rowOffsets * colOffsets, the columns of the patch matrix
};

void fail(const char* function, const std::string& what) {
    throw std::invalid_argument(std::string(function) + ": " + what);
}

std::string describe(const char* name, long long value) {
    std::ostringstream out;
    out << "'" << name << "' (" << value << ")";
    return out.str();
}

void requirePositive(const char* function, const char* name, int value) {
    if (value < 1) fail(function, describe(name, value) + " must be at least 1");
}

// Offsets 0, step, 2 step, ... up to the last one with offset + patch <= size.
int offsetCount(int size, int patch, int step) {
    // Without this test the truncating division would invent a position: size 7, patch 8, step 2
    // gives -1 / 2 + 1 = 1 instead of 0.
    if (size < patch) return 0;
    // Size 10, patch 4, step 3 gives 6 / 3 + 1 = 3 positions: 0, 3 and 6. Size 11 gives the same
    // three, so its last row or column lies in no patch. The step must already be known to be at
    // least 1.
    return (size - patch) / step + 1;
}

PatchGrid patchGrid(const char* function, int nrow, int ncol, int a, int b, int step) {
    PatchGrid grid;
    grid.rowOffsets = offsetCount(nrow, a, step);
    grid.colOffsets = offsetCount(ncol, b, step);
    // Widened before multiplying: 50000 x 50000 positions are 2.5e9, past what an int holds.
    const long long count = static_cast<long long>(grid.rowOffsets) * grid.colOffsets;
    if (count > INT_MAX) fail(function, "the image holds more patches than a matrix can have columns");
    grid.patchCount = static_cast<int>(count);
    return grid;
}

int patchLength(const char* function, int a, int b) {
    const long long length = static_cast<long long>(a) * b;
    if (length > INT_MAX) fail(function, "a patch of 'a' x 'b' pixels has more elements than a matrix can have rows");
    return static_cast<int>(length);
}

// R vectors are indexed by R_xlen_t: a result larger than that cannot exist.
void requireVectorSize(const char* function, long long rows, long long cols) {
    // The test for zero rows keeps the division defined, as imageReCon accepts an nrow of 0.
    if (rows != 0 && cols > R_XLEN_T_MAX / rows)
        fail(function, "the result would have more elements than an R matrix can hold");
}

}  // namespace

Rcpp::NumericMatrix imageSplit(Rcpp::NumericMatrix img, int a, int b, int step) {
    const char* fn = "imageSplit";
    requirePositive(fn, "a", a);
    requirePositive(fn, "b", b);
    requirePositive(fn, "step", step);
    const int m = img.nrow();
    const int n = img.ncol();
    if (a > m) fail(fn, "patch height " + describe("a", a) + " exceeds the image's " + std::to_string(m) + " rows");
    if (b > n) fail(fn, "patch width " + describe("b", b) + " exceeds the image's " + std::to_string(n) + " columns");

    const int length = patchLength(fn, a, b);
    const PatchGrid grid = patchGrid(fn, m, n, a, b, step);
    requireVectorSize(fn, length, grid.patchCount);
    Rcpp::NumericMatrix patches(length, grid.patchCount);

    const double* pixels = img.begin();
    // This pointer is never reset: each run of a values starts where the last one ended, so the
    // loops must visit the patches in the order of the matrix columns.
    double* out = patches.begin();
    // Column offsets outer, row offsets inner: patch (p, q) is column
    // (q / step) * rowOffsets + p / step, and each patch is stored column-major.
    for (int c = 0; c < grid.colOffsets; ++c) {
        const R_xlen_t q = static_cast<R_xlen_t>(c) * step;
        for (int r = 0; r < grid.rowOffsets; ++r) {
            const R_xlen_t p = static_cast<R_xlen_t>(r) * step;
            for (R_xlen_t j = q; j < q + b; ++j) {
                // The index is computed in R_xlen_t because j is one. With m = 5, p = 1 and j = 2
                // the run starts at pixel 11.
                const double* run = pixels + p + j * m;
                out = std::copy(run, run + a, out);
            }
        }
    }
    return patches;
}

Rcpp::NumericMatrix imageReCon(Rcpp::NumericMatrix P, int nrow, int ncol, int a,
                               int b, int step) {
    const char* fn = "imageReCon";
    if (nrow < 0) fail(fn, describe("nrow", nrow) + " must not be negative");
    if (ncol < 0) fail(fn, describe("ncol", ncol) + " must not be negative");
    requirePositive(fn, "a", a);
    requirePositive(fn, "b", b);
    requirePositive(fn, "step", step);

    // A patch larger than the image covers nothing: every pixel is 0 / 0.
    const PatchGrid grid = patchGrid(fn, nrow, ncol, a, b, step);
    // a * b * patches can pass any integer type: compare by division instead.
    const long long patchSize = static_cast<long long>(a) * b;
    const long long available = static_cast<long long>(P.size());
    // Integer division keeps the comparison exact: 10 values for 3 patches of 4 give 10 / 3 = 3,
    // less than 4, and are refused. Just the total size of P counts, not its shape, and surplus
    // values are left unread.
    if (grid.patchCount > 0 && patchSize > available / grid.patchCount) {
        std::ostringstream what;
        what << "'P' holds " << available << " values but the geometry needs "
             << grid.patchCount << " patches of " << a << " x " << b << " values";
        fail(fn, what.str());
    }

    requireVectorSize(fn, nrow, ncol);
    const size_t pixels = static_cast<size_t>(nrow) * static_cast<size_t>(ncol);
    // One running total and one tally per pixel, so overlapping patches can be added in turn and
    // divided once at the end.
    std::vector<double> sum(pixels, 0.0);
    std::vector<double> count(pixels, 0.0);
    const double* in = P.begin();
    for (int c = 0; c < grid.colOffsets; ++c) {
        const size_t q = static_cast<size_t>(c) * step;
        for (int r = 0; r < grid.rowOffsets; ++r) {
            const size_t p = static_cast<size_t>(r) * step;
            for (size_t j = q; j < q + b; ++j) {
                const size_t start = p + j * nrow;
                for (int i = 0; i < a; ++i) {
                    sum[start + i] += *in++;
                    count[start + i] += 1.0;
                }
            }
        }
    }

    Rcpp::NumericMatrix image(nrow, ncol);
    double* out = image.begin();
    // A pixel no patch reached has a tally of 0 and becomes NaN, not 0: with nrow 11, a 4 and step
    // 3 that is the whole last row.
    for (size_t k = 0; k < pixels; ++k) out[k] = sum[k] / count[k];
    return image;
}
