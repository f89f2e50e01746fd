// The two LARS cores and the removal step, compiled once for double.
#include "solvers/lars.h"

// Emits the definitions that the header's extern template declarations suppress elsewhere; without
// them, calls that are not inlined fail to link. A signature change must be made in the template,
// its extern declaration and here together.
template void downDateLasso<double>(
    int&, int&, double&, bool, bool, Vector<double>&, int*, double*,
    Vector<double>&, Vector<double>&, Vector<double>&, Vector<double>&,
    Matrix<double>&, Matrix<double>&, Matrix<double>&, Matrix<double>&,
    Matrix<double>&);
template void coreLARS<double>(
    Vector<double>&, Vector<double>&, Vector<double>&, Vector<double>&,
    Vector<double>&, Vector<double>&, Vector<double>&, Matrix<double>&,
    Matrix<double>&, Matrix<double>&, Matrix<double>&, Matrix<double>&,
    Matrix<double>&, const AbstractMatrix<double>&, double&, Vector<int>&,
    Vector<double>&, double, bool, bool, constraint_type, double*, int,
    Vector<int>&);
// Pulls in gramInverseHomotopy<double> implicitly, as that template has no extern declaration. The
// last pointer is part of the signature although callers may omit it.
template void coreLARS2<double>(
    Vector<double>&, const AbstractMatrix<double>&, Matrix<double>&,
    Matrix<double>&, Matrix<double>&, Vector<double>&, Vector<double>&,
    Vector<int>&, Matrix<double>&, double&, constraint_type, double, bool,
    double*, int, Vector<int>&, const lars_impl::HomotopyExtras<double>*);
