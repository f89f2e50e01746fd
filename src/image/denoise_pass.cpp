#include "image/denoise_pass.h"

#include "solvers/omp.h"
#include "solvers/phase_times.h"
#include "solvers/signal_loop.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

namespace image {

namespace {

// One thread's workspace: the pursuit's buffers, the centred patches of a
// chunk that need a pursuit and their correlations D'x.
struct PatchWork {
    PatchWork(int n, int K, int Lmax)
        : scores(K), orthoNorms(K), sqBuffer(K), slots(Lmax), coef(Lmax),
          U(Lmax, Lmax), atomProj(K, Lmax), gramCols(K, Lmax),
          signals(n, solvers::kChunkSignals), corr(K, solvers::kChunkSignals) {
        scores.setZeros();
        orthoNorms.setZeros();
        sqBuffer.setZeros();
        coef.setZeros();
        U.setZeros();
        atomProj.setZeros();
        gramCols.setZeros();
    }
    Vector<double> scores, orthoNorms, sqBuffer, corrView;
    Vector<int> slots;
    Vector<double> coef;
    Matrix<double> U, atomProj, gramCols;
    Matrix<double> signals, corr;
    double mean[solvers::kChunkSignals];
    double residual[solvers::kChunkSignals];
    // Column of signals; -1 if the patch needs no pursuit, -2 if skipped.
    int column[solvers::kChunkSignals];
};

struct NoWork {};

// The pursuit over an orthonormal dictionary: the residual's correlations
// with the atoms not taken are those of the patch itself, so the pursuit
// takes the atoms in order of |D'x| (the first of equal ones), each with its
// correlation as coefficient, until the squared residual, ||x||^2 less the
// squares taken, is at most eps. Writes slots and coef as the core does.
void pickInOrder(const double* corr, int K, double residual, double eps,
                 int Lmax, double* taken, int* slots, double* coef) {
    for (int k = 0; k < K; ++k) taken[k] = corr[k] * corr[k];
    for (int t = 0; t < Lmax && residual > eps; ++t) {
        int best = 0;
        for (int k = 1; k < K; ++k)
            if (taken[k] > taken[best]) best = k;
        if (taken[best] < 0) break;
        slots[t] = best;
        coef[t] = corr[best];
        residual -= taken[best];
        taken[best] = -1.0;
    }
}

}  // namespace

void denoiseBand(const double* img, int imageRows, const Band& band,
                 const Matrix<double>& D, const double* gram, double eps,
                 int threadCount, double* sums,
                 const unsigned char* active, bool orthonormal) {
    const int a = band.a;
    const int b = band.b;
    const int step = band.step;
    const int n = a * b;
    const int K = D.n();
    const int H = band.height();
    const int W = band.width();
    const int rowCount = band.rowCount;
    const int M = static_cast<int>(band.patches());
    const std::size_t ld = static_cast<std::size_t>(imageRows);
    const std::size_t len = static_cast<std::size_t>(n);
    const int Lmax = std::min(n, K);
    const double zeroPrice = 0.0;

    // The rebuilt patches of the band, one per column, in the order of the
    // patch routine (positions down the band first); every value is written
    // by its chunk before the sums read it.
    solvers::PhaseTimes phases("denoiseBand");
    std::unique_ptr<double[]> rebuilt(new double[len * band.patches()]);
    // D'D held by the caller, or for dictionaries too large for it each
    // column computed when the pursuit asks; read through the reentrant
    // kernels from any thread.
    Matrix<double> heldGram(const_cast<double*>(gram), gram ? K : 0, gram ? K : 0);
    const ProdMatrix<double> onDemand(D, false);
    const solvers::ThreadGram<double> G(
        gram ? static_cast<const AbstractMatrix<double>&>(heldGram) : onDemand);
    const simd::Kernels& kernels = *simd::active;

    solvers::forEachChunk<PatchWork>(
        M, threadCount, [&]() { return new PatchWork(n, K, Lmax); },
        [&](PatchWork& w, int first, int count) {
            // Cut and centre; a patch already within the error bound is its
            // mean and needs no correlations.
            int needed = 0;
            for (int c = 0; c < count; ++c) {
                const int p = first + c;
                if (active && !active[p]) {
                    w.column[c] = -2;  // skipped
                    continue;
                }
                const std::size_t top =
                    static_cast<std::size_t>(band.firstRow) +
                    static_cast<std::size_t>(p % rowCount) * step;
                const std::size_t left =
                    static_cast<std::size_t>(band.firstCol) +
                    static_cast<std::size_t>(p / rowCount) * step;
                double* x = w.signals.values + static_cast<std::size_t>(needed) * len;
                double sum = 0.0;
                for (int j = 0; j < b; ++j) {
                    const double* run = img + top + (left + j) * ld;
                    double* to = x + static_cast<std::size_t>(j) * a;
                    for (int i = 0; i < a; ++i) {
                        to[i] = run[i];
                        sum += run[i];
                    }
                }
                const double mean = sum / n;
                double ss = 0.0;
                for (int i = 0; i < n; ++i) {
                    x[i] -= mean;
                    ss += x[i] * x[i];
                }
                w.mean[c] = mean;
                w.residual[c] = ss;
                w.column[c] = eps >= ss ? -1 : needed++;
            }
            kern::crossProduct(n, K, needed, D.values, w.signals.values,
                               w.corr.values);

            for (int c = 0; c < count; ++c) {
                // A skipped patch is neither written nor read, so its memory
                // is never touched.
                if (w.column[c] == -2) continue;
                double* out = rebuilt.get() + static_cast<std::size_t>(first + c) * len;
                std::fill(out, out + n, 0.0);
                if (w.column[c] >= 0) {
                    w.corrView.setData(
                        w.corr.values + static_cast<std::size_t>(w.column[c]) * K, K);
                    std::fill(w.slots.values, w.slots.values + Lmax, -1);
                    double residual = w.residual[c];
                    if (orthonormal)
                        pickInOrder(w.corrView.values, K, residual, eps, Lmax,
                                    w.scores.values, w.slots.values, w.coef.values);
                    else
                        coreORMP(w.scores, w.orthoNorms, w.sqBuffer, w.U,
                                 w.atomProj, w.gramCols, w.corrView, G, w.slots,
                                 w.coef, residual, &eps, &Lmax, &zeroPrice,
                                 static_cast<double*>(nullptr));
                    for (int t = 0; t < Lmax && w.slots[t] >= 0; ++t)
                        kernels.axpy(n, w.coef[t],
                                     D.values + static_cast<std::size_t>(w.slots[t]) * len,
                                     out);
                }
                const double mean = w.mean[c];
                for (int i = 0; i < n; ++i) out[i] += mean;
            }
        });

    // The sums are gathered in pieces of a pixel column, each owned by one
    // unit of the loop; every pixel adds its patches in patch order (across,
    // then down), whatever the pieces, so the sums do not depend on them.
    phases.mark("code");
    const int piece = 64;
    const int pieces = (H + piece - 1) / piece;
    const long long units = static_cast<long long>(W) * pieces;
    if (units > INT_MAX) throw std::length_error("denoiseBand: the band is too large");
    solvers::forEachChunk<NoWork>(
        static_cast<int>(units), threadCount, []() { return new NoWork(); },
        [&](NoWork&, int first, int count) {
            for (int u = first; u < first + count; ++u) {
                const int j = u / pieces;
                const int top = (u % pieces) * piece;
                const int bottom = std::min(H, top + piece);
                double* to = sums + static_cast<std::size_t>(j) * H;
                std::fill(to + top, to + bottom, 0.0);
                const int qLow = j < b ? 0 : (j - b + step) / step;
                const int qHigh = std::min(band.colCount - 1, j / step);
                // Patches down the band that reach rows top .. bottom - 1.
                const int rLow = top < a ? 0 : (top - a + step) / step;
                const int rHigh = std::min(rowCount - 1, (bottom - 1) / step);
                for (int q = qLow; q <= qHigh; ++q) {
                    const std::size_t within = static_cast<std::size_t>(j - q * step) * a;
                    for (int r = rLow; r <= rHigh; ++r) {
                        if (active && !active[static_cast<std::size_t>(q) * rowCount + r])
                            continue;
                        const int start = r * step;
                        const double* from =
                            rebuilt.get() +
                            (static_cast<std::size_t>(q) * rowCount + r) * len + within;
                        const int i0 = std::max(top, start);
                        const int i1 = std::min(bottom, start + a);
                        if (i1 > i0) kernels.add(i1 - i0, from + (i0 - start), to + i0);
                    }
                }
            }
        });
    phases.mark("gather");
}

}  // namespace image
