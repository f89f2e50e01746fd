// The three views through which the solvers see a matrix without asking
// which kind it is: signals (Data), Gram-type matrices (AbstractMatrix) and
// multiplication operands (AbstractMatrixB). Every implementation lays its
// operations out in the order declared here.
#ifndef TARVO_LINALG_INTERFACES_H
#define TARVO_LINALG_INTERFACES_H

#include <list>
#include <vector>

template <typename T> class Vector;
template <typename T> class Matrix;
template <typename T> class SpVector;
template <typename T> class SpMatrix;

// Lists of column indices; getGroup(out, groups, i) gathers list i.
typedef std::vector<std::list<int> > vector_groups;

template <typename T>
class Data {
public:
    virtual void getData(Vector<T>& x, int i) const = 0;
    virtual void getGroup(Matrix<T>& out, const vector_groups& groups,
                          int i) const = 0;
    virtual T operator[](int k) const = 0;
    virtual int n() const = 0;
    virtual int m() const = 0;
    virtual int V() const = 0;
    // Leaves norms untouched unless an implementation says otherwise.
    virtual void norm_2sq_cols(Vector<T>& norms) const { (void)norms; }
    virtual ~Data() {}
};

template <typename T>
class AbstractMatrix {
public:
    virtual int n() const = 0;
    virtual int m() const = 0;
    virtual void copyCol(int i, Vector<T>& x) const = 0;
    virtual void add_rawCol(int i, T* x, T alpha) const = 0;
    virtual void extract_rawCol(int i, T* x) const = 0;
    virtual void diag(Vector<T>& d) const = 0;
    virtual T operator()(int i, int j) const = 0;
    virtual ~AbstractMatrix() {}
};

template <typename T>
class AbstractMatrixB {
public:
    virtual int n() const = 0;
    virtual int m() const = 0;
    virtual void multTrans(const Vector<T>& x, Vector<T>& b, T alpha,
                           T beta) const = 0;
    virtual void mult(const SpVector<T>& x, Vector<T>& b, T alpha,
                      T beta) const = 0;
    virtual void mult(const Vector<T>& x, Vector<T>& b, T alpha,
                      T beta) const = 0;
    virtual void mult(const Matrix<T>& B, Matrix<T>& C, bool transA,
                      bool transB, T alpha, T beta) const = 0;
    virtual void mult(const SpMatrix<T>& B, Matrix<T>& C, bool transA,
                      bool transB, T alpha, T beta) const = 0;
    virtual void multSwitch(const Matrix<T>& B, Matrix<T>& C, bool transA,
                            bool transB, T alpha, T beta) const = 0;
    virtual void XtX(Matrix<T>& G) const = 0;
    virtual void copyRow(int i, Vector<T>& x) const = 0;
    virtual void copyTo(Matrix<T>& D) const = 0;
    virtual T dot(const Matrix<T>& X) const = 0;
    virtual ~AbstractMatrixB() {}
};

#endif
