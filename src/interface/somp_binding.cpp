// _TARVO_somp: R's road to simultaneous OMP. R passes the signals, the
// dictionary with unit-norm atoms, one 0-based group per signal and the
// stopping values (one, or one per group); the result is the codes as the
// 0-based compressed columns list(p, i, x) of a K x M matrix, rows
// ascending in every column.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "interface/image_binding.h"
#include "linalg/kernels.h"
#include "solvers/somp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Handed to runBinding and put at the head of the messages below, so a failure names the routine.
const char* const kName = "somp";

// Borrowed pointers to the finished columns, bundled because the callback takes a single void*.
// The vectors belong to the caller and must live until the callback returns.
struct Codes {
    const std::vector<int>* p;
    const std::vector<int>* i;
    const std::vector<double>* x;
};

// Runs under unwindProtected because an R allocation can fail with a longjmp, which would skip the
// destructors of the caller's vectors. It creates no C++ object that needs destroying.
SEXP buildCodes(void* data) {
    const Codes* c = static_cast<const Codes*>(data);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP p = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(c->p->size()));
    // Only the list is on the protect stack. Each vector is stored in it before the next
    // allocation, which could otherwise collect it.
    SET_VECTOR_ELT(out, 0, p);
    SEXP i = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(c->i->size()));
    SET_VECTOR_ELT(out, 1, i);
    SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(c->x->size()));
    SET_VECTOR_ELT(out, 2, x);
    // An empty vector may return a null data(), which memcpy must not receive even for zero bytes.
    if (!c->p->empty()) std::memcpy(INTEGER(p), c->p->data(), c->p->size() * sizeof(int));
    if (!c->i->empty()) std::memcpy(INTEGER(i), c->i->data(), c->i->size() * sizeof(int));
    if (!c->x->empty()) std::memcpy(REAL(x), c->x->data(), c->x->size() * sizeof(double));
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP _TARVO_somp(SEXP X, SEXP D, SEXP group, SEXP groupCount,
                            SEXP L, SEXP eps, SEXP threadCount) {
    // Failures in here are thrown as BindingError, not raised with Rf_error, so the vectors are
    // freed on the way out to runBinding.
    auto body = [&]() -> SEXP {
        Matrix<double> signals, atoms;
        // The number passed with each argument is its 1-based position in the R call.
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, atoms);
        Vector<int> groupOf;
        swig::asIntVector(group, 3, groupOf);
        const int groups = imagebind::wholeScalar(groupCount, 4, kName, "groupCount");
        Vector<int> atomLimits;
        swig::asIntVector(L, 5, atomLimits);
        Vector<double> bounds;
        swig::asDoubleVector(eps, 6, bounds);
        const int threads = imagebind::wholeScalar(threadCount, 7, kName, "threadCount");

        const int n = signals.m();
        const int M = signals.n();
        const int K = atoms.n();
        if (atoms.m() != n)
            throw swig::BindingError("%s: 'D' must have %d rows, as 'X', not %d", kName, n, atoms.m());
        if (groupOf.n() != M)
            throw swig::BindingError("%s: 'group' must hold one value per signal (%d), not %d", kName, M, groupOf.n());
        // Zero groups are accepted, but then only with zero signals, since no index lies in [0,
        // 0).
        if (groups == NA_INTEGER || groups < 0)
            throw swig::BindingError("%s: 'groupCount' must be a count", kName);
        for (int j = 0; j < M; ++j)
            if (groupOf[j] == NA_INTEGER || groupOf[j] < 0 || groupOf[j] >= groups)
                throw swig::BindingError("%s: the group of signal %d is not in [0, %d)", kName, j + 1, groups);
        // The groups > 1 condition refuses an empty L when there are no groups, where the lengths
        // 0 and 0 would otherwise match.
        if (atomLimits.n() != 1 && !(atomLimits.n() == groups && groups > 1))
            throw swig::BindingError("%s: 'L' must hold one value or one per group (%d)", kName, groups);
        if (bounds.n() != 1 && !(bounds.n() == groups && groups > 1))
            throw swig::BindingError("%s: 'eps' must hold one value or one per group (%d)", kName, groups);
        int Lb = 0;
        for (int g = 0; g < atomLimits.n(); ++g) {
            if (atomLimits[g] == NA_INTEGER || atomLimits[g] < 0)
                throw swig::BindingError("%s: 'L' must be whole numbers >= 0", kName);
            Lb = std::max(Lb, atomLimits[g]);
        }
        for (int g = 0; g < bounds.n(); ++g)
            if (!std::isfinite(bounds[g]) || bounds[g] < 0)
                throw swig::BindingError("%s: 'eps' must be finite numbers >= 0", kName);
        // A support cannot usefully exceed the rows or the atoms. Limits of 3 and 8 with n = 5 and
        // K = 20 give Lmax = 5, the stride of each group's slots in support.
        const int Lmax = std::min(Lb, std::min(n, K));

        const SompGroups members = sompGroupsOf(groupOf.values, M, groups);
        std::vector<int> support, sizes;
        std::vector<double> coef;
        if (Lmax > 0) {
            // The Gram matrix of the atoms, by the package's own product.
            std::vector<double> gram(static_cast<std::size_t>(K) * K);
            kern::crossProduct(n, K, K, atoms.values, atoms.values, gram.data());
            sompGroups(signals.values, n, atoms.values, gram.data(), K, members,
                       atomLimits.values, atomLimits.n() > 1, bounds.values,
                       bounds.n() > 1, threads, Lmax, support, sizes, coef);
        } else {
            // With no atoms allowed the Gram matrix and the solver are skipped. support and coef
            // stay empty, and the zero sizes keep the loops below from reading them.
            sizes.assign(static_cast<std::size_t>(groups), 0);
        }

        // Compressed columns: every signal of group g holds the group's
        // support, rows ascending.
        long long entries = 0;
        // Groups of 4 and 1 signals with supports of 2 and 3 atoms give 8 + 3 = 11 entries. The
        // sum is kept in long long because it may pass the int range.
        for (int g = 0; g < groups; ++g)
            entries += static_cast<long long>(sizes[g]) *
                       (members.start[g + 1] - members.start[g]);
        // The column offsets are R integers, so a larger total could not be stored. The test comes
        // before any memory is reserved for the entries.
        if (entries > INT_MAX)
            throw swig::BindingError("%s: the codes hold more than %d entries", kName, INT_MAX);
        // Each signal's rank within its group, needed to find its coefficients, which are stored
        // group by group.
        std::vector<int> position(static_cast<std::size_t>(M));
        for (int g = 0; g < groups; ++g)
            for (int k = members.start[g]; k < members.start[g + 1]; ++k)
                position[members.members[k]] = k - members.start[g];
        // The order of every support by atom.
        std::vector<int> order(static_cast<std::size_t>(groups) * std::max(Lmax, 0));
        // Sorts slot numbers and leaves the support alone, so that each coefficient can follow its
        // atom. A support of 7, 2, 5 gives the order 1, 2, 0 and thus rows 2, 5, 7.
        for (int g = 0; g < groups; ++g) {
            int* o = order.data() + static_cast<std::size_t>(g) * Lmax;
            const int* s = support.data() + static_cast<std::size_t>(g) * Lmax;
            std::iota(o, o + sizes[g], 0);
            std::sort(o, o + sizes[g], [s](int a, int b) { return s[a] < s[b]; });
        }
        std::vector<int> p(static_cast<std::size_t>(M) + 1, 0), rows;
        std::vector<double> values;
        rows.reserve(static_cast<std::size_t>(entries));
        values.reserve(static_cast<std::size_t>(entries));
        // Columns are written in signal order, not group order, because p needs them consecutive.
        for (int j = 0; j < M; ++j) {
            const int g = groupOf[j];
            const int s = sizes[g];
            const std::size_t base = static_cast<std::size_t>(g) * Lmax;
            // A group's block starts at Lmax slots for each earlier signal, but inside it the
            // signals lie only s apart. With Lmax = 4, start 3, s = 2 and position 1 the offset is
            // 12 + 2 = 14.
            const double* c = coef.data() +
                              static_cast<std::size_t>(members.start[g]) * Lmax +
                              static_cast<std::size_t>(position[j]) * s;
            for (int t = 0; t < s; ++t) {
                const int k = order[base + t];
                rows.push_back(support[base + k]);
                values.push_back(c[k]);
            }
            // The offset after column j. A signal with an empty support repeats the previous one.
            // The cast fits because the total was checked against INT_MAX.
            p[j + 1] = static_cast<int>(rows.size());
        }
        Codes codes = {&p, &rows, &values};
        return swig::unwindProtected(buildCodes, &codes);
    };
    return swig::runBinding(kName, body);
}
