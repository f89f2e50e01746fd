// Checks and the result shared by the native image passes' bindings
// (denoise_binding.cpp, inpaint_binding.cpp).
#ifndef TARVO_INTERFACE_IMAGE_BINDING_H
#define TARVO_INTERFACE_IMAGE_BINDING_H

#include "interface/swig_binding.h"

namespace imagebind {

// A rows x cols matrix of the pass's result, copied into a new R matrix
// (called through swig::unwindProtected).
struct MatrixResult {
    int rows, cols;
    const double* values;
};
SEXP buildMatrix(void* data);

// An integer argument given as a double must be a whole number: 4.7
// patches is no size. `routine` and `name` go into the message.
int wholeScalar(SEXP value, int argNum, const char* routine, const char* name);

// Whether gram is D'D: for finite atoms it must be finite, and its
// diagonal and its first and last columns are compared with the products of
// the atoms, within rounding (a full check would cost as much as forming
// it). Non-finite atoms give non-finite pixels whatever gram holds.
bool gramMatches(const Matrix<double>& atoms, const Matrix<double>& gram);

}  // namespace imagebind

#endif
