// The call wrappers of the dictionary updates. Rcpp converts the arguments,
// every result is allocated here on R's thread before the core runs, and
// every exception (a bad argument included) becomes an R condition. The
// cores ask R between atoms whether the user pressed Ctrl-C; a stop comes
// back as Rcpp's interrupt, which R raises once the wrapper's objects are
// gone.
#include <Rcpp.h>

#include "interface/routines.h"
#include "interface/swig_binding.h"
#include "solvers/dictionary.h"

#include <stdexcept>
#include <string>

namespace {

// Throws a C++ exception instead of calling Rf_error, so the Rcpp objects of the calling wrapper
// are destroyed before END_RCPP raises the R error.
void require(bool ok, const std::string& message) {
    if (!ok) throw std::invalid_argument(message);
}

// The compressed-column codes of M signals over K atoms, checked.
solvers::SparseCodes asCodes(const Rcpp::IntegerVector& colBegin,
                             const Rcpp::IntegerVector& rowIndex,
                             const Rcpp::NumericVector& values, int K, int M) {
    // M is widened before the 1 is added, so the sum cannot overflow an int. Three signals need
    // four offsets, the last one closing the third column.
    require(colBegin.size() == static_cast<R_xlen_t>(M) + 1,
            "'colBegin' must have one entry per signal and one more");
    require(rowIndex.size() == values.size(),
            "'rowIndex' and 'values' must have the same length");
    // The struct borrows the storage of colBegin and rowIndex. Both vectors must outlive it, which
    // is why they come in by reference and stay locals of the calling wrapper.
    solvers::SparseCodes codes = {K, M, colBegin.begin(), rowIndex.begin()};
    // The number of stored values is passed separately, since the struct was given bare pointers
    // and no length for rowIndex.
    solvers::checkCodes(codes, static_cast<std::size_t>(values.size()));
    return codes;
}

// One 0/1 flag per atom; 0.5 or -1 would be read as neither.
Rcpp::IntegerVector asFixed(SEXP fixed, int K) {
    // Doubles are tested before the conversion below, which truncates: 0.5 would turn into 0 and
    // pass the later check. NaN equals neither 0 nor 1, so it is refused here too.
    if (TYPEOF(fixed) == REALSXP) {
        for (R_xlen_t k = 0; k < XLENGTH(fixed); ++k)
            require(REAL(fixed)[k] == 0 || REAL(fixed)[k] == 1,
                    "'fixed' must hold one flag per atom, 0 or 1");
    }
    // Logical flags become 0 and 1 here. A logical NA becomes NA_INTEGER, which the loop below
    // refuses.
    Rcpp::IntegerVector out(fixed);
    require(out.size() == K, "'fixed' must have one flag per atom");
    for (R_xlen_t k = 0; k < out.size(); ++k)
        require(out[k] == 0 || out[k] == 1,
                "'fixed' must hold one flag per atom, 0 or 1");
    return out;
}

// Runs a core with R's interrupt check installed; a stop becomes Rcpp's
// interrupt exception, which END_RCPP turns into R's own interrupt.
template <typename Core>
auto interruptible(Core core) -> decltype(core()) {
    // The check is installed before the core starts, so it is in place the first time the core
    // asks.
    solvers::setInterruptCheck(swig::detail::interruptPending);
    try {
        return core();
    } catch (const solvers::Interrupted&) {
        // The core's own stack is already unwound at this point. Other exceptions are not caught
        // and travel on to END_RCPP unchanged.
        throw Rcpp::internal::InterruptedException();
    }
}

// Turns the cores' 0-based atom indices into R's 1-based ones: atoms 0 and 4 are reported as 1 and
// 5. An empty list gives an empty integer vector.
Rcpp::IntegerVector oneBased(const std::vector<int>& atoms) {
    Rcpp::IntegerVector out(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) out[i] = atoms[i] + 1;
    return out;
}

}  // namespace

extern "C" SEXP _TARVO_ksvdUpdate(SEXP XSEXP, SEXP DSEXP, SEXP colBeginSEXP,
                                  SEXP rowIndexSEXP, SEXP valuesSEXP,
                                  SEXP fixedSEXP, SEXP powerStepsSEXP,
                                  SEXP duplicateSEXP, SEXP fewUsersSEXP,
                                  SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::NumericMatrix X(XSEXP);
    // A double matrix is wrapped without a copy, so D0 can be the caller's own storage. It is only
    // read here; the core works on the clone made below.
    Rcpp::NumericMatrix D0(DSEXP);
    Rcpp::IntegerVector colBegin(colBeginSEXP), rowIndex(rowIndexSEXP);
    Rcpp::NumericVector values0(valuesSEXP);
    const int powerSteps = Rcpp::as<int>(powerStepsSEXP);
    const double duplicate = Rcpp::as<double>(duplicateSEXP);
    const int fewUsers = Rcpp::as<int>(fewUsersSEXP);
    const int threads = Rcpp::as<int>(threadsSEXP);
    const int n = X.nrow();
    const int K = D0.ncol();
    // The core receives a single row count n for both matrices, so a D of another height would be
    // indexed with the wrong stride.
    require(D0.nrow() == n, "'D' must have as many rows as 'X'");
    require(powerSteps >= 1 && powerSteps <= solvers::kMaxPowerSteps,
            "'powerSteps' must be between 1 and " +
                std::to_string(solvers::kMaxPowerSteps));
    // Written as a condition that must hold, so NaN fails it as well.
    require(duplicate >= 0, "'duplicate' must be at least 0");
    const solvers::SparseCodes codes =
        asCodes(colBegin, rowIndex, values0, K, X.ncol());
    Rcpp::IntegerVector fixed = asFixed(fixedSEXP, K);

    // The core updates D and the values in place through raw pointers. Without the clones the
    // change would show in the caller's R objects, which R code expects to stay as they were.
    Rcpp::NumericMatrix D = Rcpp::clone(D0);
    Rcpp::NumericVector values = Rcpp::clone(values0);
    const solvers::KsvdResult out = interruptible([&]() {
        return solvers::ksvdUpdate(n, X.begin(), D.begin(), codes,
                                   values.begin(), fixed.begin(), powerSteps,
                                   duplicate, fewUsers, threads);
    });
    // Only D and the values come back with the statistics. The supports stay fixed during the
    // sweep, so the caller's colBegin and rowIndex still describe the returned values.
    return Rcpp::List::create(Rcpp::Named("D") = D,
                              Rcpp::Named("values") = values,
                              Rcpp::Named("residual") = out.residual,
                              Rcpp::Named("replaced") = oneBased(out.replaced));
    END_RCPP
}

extern "C" SEXP _TARVO_onlineUpdate(SEXP XSEXP, SEXP DSEXP, SEXP ASEXP,
                                    SEXP BSEXP, SEXP colBeginSEXP,
                                    SEXP rowIndexSEXP, SEXP valuesSEXP,
                                    SEXP betaSEXP, SEXP fixedSEXP,
                                    SEXP candidatesSEXP) {
    BEGIN_RCPP
    Rcpp::NumericMatrix X(XSEXP);
    Rcpp::NumericMatrix D0(DSEXP), A0(ASEXP), B0(BSEXP);
    Rcpp::IntegerVector colBegin(colBeginSEXP), rowIndex(rowIndexSEXP);
    Rcpp::NumericVector values(valuesSEXP);
    Rcpp::IntegerVector candidates(candidatesSEXP);
    const double beta = Rcpp::as<double>(betaSEXP);
    const int n = X.nrow();
    const int b = X.ncol();
    const int K = D0.ncol();
    require(D0.nrow() == n, "'D' must have as many rows as 'X'");
    // A and B are checked against D because the core gets only their data pointers and takes the
    // dimensions from n and codes.
    require(A0.nrow() == K && A0.ncol() == K, "'A' must be atoms x atoms");
    require(B0.nrow() == n && B0.ncol() == K, "'B' must have the shape of 'D'");
    require(beta >= 0 && beta <= 1, "'beta' must lie in [0, 1]");
    require(candidates.size() == b, "'candidates' must have one entry per signal");
    // With four signals the entries may be 0 to 3. NA_INTEGER is negative and fails the lower
    // bound. A batch without signals needs an empty vector.
    for (R_xlen_t j = 0; j < candidates.size(); ++j)
        require(candidates[j] >= 0 && candidates[j] < b,
                "'candidates' must hold 0-based signal indices");
    const solvers::SparseCodes codes = asCodes(colBegin, rowIndex, values, K, b);
    Rcpp::IntegerVector fixed = asFixed(fixedSEXP, K);

    // All three matrices are carried from one mini-batch to the next, so the updated copies are
    // returned together and the caller's previous state is left untouched.
    Rcpp::NumericMatrix D = Rcpp::clone(D0), A = Rcpp::clone(A0),
                        B = Rcpp::clone(B0);
    const solvers::OnlineResult out = interruptible([&]() {
        return solvers::onlineUpdate(n, X.begin(), D.begin(), A.begin(),
                                     B.begin(), codes, values.begin(), beta,
                                     fixed.begin(), candidates.begin());
    });
    return Rcpp::List::create(Rcpp::Named("D") = D, Rcpp::Named("A") = A,
                              Rcpp::Named("B") = B,
                              Rcpp::Named("half_rss") = out.halfRss,
                              Rcpp::Named("restarted") = oneBased(out.restarted));
    END_RCPP
}
