// Conventions shared by the solver bindings (swig_*): reading R arguments as
// the module's vector and matrix types, packing a sparse result and the
// optional path matrix into R lists, and turning every failure into an R
// error without leaking C++ objects.
//
// How a binding is written: its whole body runs inside runBinding(), which
// holds every C++ object. Converters and result builders report failures by
// throwing (BindingError for our own messages, const char* from a solver
// entry, anything else from below); R errors raised while R objects are being
// built come back as RUnwind. runBinding catches them once the body's objects
// are gone and only then raises the R error or resumes R's unwinding.
#ifndef TARVO_INTERFACE_SWIG_BINDING_H
#define TARVO_INTERFACE_SWIG_BINDING_H

#include "linalg/linalg.h"
#include "solvers/signal_loop.h"

// R's short aliases (length, error, ...) would clash with C++ names.
#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R.h>
#include <Rinternals.h>

#include <cstdio>
#include <exception>

namespace swig {

// A failure of ours, with its message already formatted. Thrown, never raised
// as an R error directly: the message travels in a plain buffer.
class BindingError {
public:
    BindingError(const char* format, ...);
    const char* message() const { return text; }

private:
    char text[256];
};

// An R error (or other jump) raised while R objects were being built; the
// continuation token to resume it is the one runBinding created.
struct RUnwind {};

// Argument kinds. `argNum` is the parameter's number in the solver entry's
// own parameter list (the path output counts), as the messages report it.

// Double matrix with two dimensions; borrows R's storage.
void asDoubleMatrix(SEXP value, int argNum, Matrix<double>& out);
// Logical matrix with two dimensions; copied (by up to threadCount
// threads), TRUE and NA give true.
void asBoolMatrix(SEXP value, int argNum, Matrix<bool>& out,
                  int threadCount = 1);
// Integer (resp. double) storage of any shape, a matrix read as all its
// elements; borrows R's storage.
void asIntVector(SEXP value, int argNum, Vector<int>& out);
void asDoubleVector(SEXP value, int argNum, Vector<double>& out);

// Scalars: the first element of a logical, integer or double value. An empty
// value or any other storage type is rejected, since there is nothing to read.
bool asBoolScalar(SEXP value, int argNum);
int asIntScalar(SEXP value, int argNum);
double asDoubleScalar(SEXP value, int argNum);
// The solver mode, read as an integer with no range check; the caller casts
// it to the solver's constraint_type.
int asMode(SEXP value, int argNum);

// Number of elements appended to the output list since the last solver call.
extern int outputIndex;

// Advances outputIndex, then stores value there if it fits; returns list.
SEXP appendOutput(SEXP value, SEXP list);

// The next two allocate R objects and must run under unwindProtected().

// The unnamed list (colBegin, rowIndices, values, list(rows, cols)), 0-based;
// returned unprotected. The entries are copied by up to threadCount threads.
SEXP sparseResultList(const SpMatrix<double>& codes, int threadCount = 1);

// list(sparse result list, path matrix or NULL); returned unprotected.
// Returns a null pointer when the R path matrix could not be made.
SEXP outputList(const SpMatrix<double>& codes, const Matrix<double>* path,
                int threadCount = 1);

// Runs build(data), which may raise R errors but owns no C++ objects; such an
// error is turned into RUnwind so that the caller's objects are destroyed.
SEXP unwindProtected(SEXP (*build)(void*), void* data);

// The results handed back to R, built under unwindProtected. solverOutput
// is the output list of the entries with a path (pathArg numbers the path
// output in "Cannot alloc R matrix for arg %d"); sparseOutput is the sparse
// result list alone. The entries are copied by up to threadCount threads.
SEXP solverOutput(const SpMatrix<double>& codes, const Matrix<double>* path,
                  int pathArg, int threadCount = 1);
SEXP sparseOutput(const SpMatrix<double>& codes, int threadCount = 1);

namespace detail {
// The continuation token of the innermost running binding, protected while it
// runs; unwindProtected() hands R's jumps over to it.
extern SEXP currentToken;
[[noreturn]] void resumeUnwind(SEXP token);
void describe(const std::exception& e, const char* binding, char* buffer,
              int size);
void describeUnknown(const char* binding, char* buffer, int size);
// Whether R has a user interrupt pending (consumed if so); never jumps.
bool interruptPending();
// Hands R the interrupt that stopped a solver; does not return.
[[noreturn]] void raiseInterrupt();
}  // namespace detail

// Runs body() (returning SEXP) with the binding conventions: records and
// restores the transient-allocation mark, and raises every failure as an R
// error once no C++ object of the body is alive. Solver entries throw their
// fixed message text; it becomes "Runtime Error <text>". A solve stopped by
// Ctrl-C becomes R's own interrupt, also once everything is released.
template <typename Body>
SEXP runBinding(const char* binding, Body& body) {
    const void* vmax = vmaxget();
    SEXP outerToken = detail::currentToken;
    SEXP token = PROTECT(R_MakeUnwindCont());
    detail::currentToken = token;
    char message[512];
    message[0] = '\0';
    bool unwinding = false;
    bool interrupted = false;
    SEXP result = R_NilValue;
    // Long solves ask R between chunks of signals whether to stop.
    solvers::setInterruptCheck(detail::interruptPending);
    try {
        result = body();
    } catch (const solvers::Interrupted&) {
        interrupted = true;
    } catch (const BindingError& e) {
        snprintf(message, sizeof message, "%s", e.message());
    } catch (const char* text) {
        snprintf(message, sizeof message, "Runtime Error %s", text);
    } catch (const RUnwind&) {
        unwinding = true;
    } catch (const std::exception& e) {
        detail::describe(e, binding, message, sizeof message);
    } catch (...) {
        detail::describeUnknown(binding, message, sizeof message);
    }
    detail::currentToken = outerToken;
    vmaxset(vmax);
    // The jump resets R's protection stack, so the token stays protected
    // until R has taken it back.
    if (unwinding) detail::resumeUnwind(token);
    UNPROTECT(1);
    if (interrupted) detail::raiseInterrupt();
    if (message[0] != '\0') Rf_error("%s", message);
    return result;
}

}  // namespace swig

extern "C" {
// Integer coercion by R's rules; always returns 0.
int SWIG_AsVal_int(SEXP value, int* out);
int SWIG_AsVal_long(SEXP value, long* out);
}

#endif
