// Dense vectors and column-major dense matrices over double, int and bool,
// and the key-ordered sort used to order sparse columns.
//
// Ownership: an object either owns its array (released by the destructor,
// clear and a size-changing resize) or borrows it (never released; the
// object only forgets the pointer). Nothing here checks indices or sizes.
#ifndef TARVO_LINALG_DENSE_H
#define TARVO_LINALG_DENSE_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "cblas.h"
#include "interfaces.h"

namespace linalg_impl {

// Element count of an array allocation, computed wide enough that rows*cols
// of two ints cannot overflow. A count that no allocation can satisfy raises
// bad_alloc here rather than reaching new with a wrapped-around size.
template <typename T>
std::size_t checkedCount(long long count) {
    if (count < 0 ||
        static_cast<unsigned long long>(count) > PTRDIFF_MAX / sizeof(T))
        throw std::bad_alloc();
    return static_cast<std::size_t>(count);
}

// Exactly count elements, uninitialised; no array at all for count 0.
template <typename T>
T* allocate(long long count) {
    const std::size_t c = checkedCount<T>(count);
    return c == 0 ? nullptr : new T[c];
}

inline long long area(int m, int n) {
    if (m < 0 || n < 0) throw std::bad_alloc();
    return static_cast<long long>(m) * n;
}

// Offset of column j in a column-major array with leading dimension ld.
inline std::ptrdiff_t colOffset(int j, int ld) {
    return static_cast<std::ptrdiff_t>(j) * ld;
}

// BLAS rejects a leading dimension below 1 even for an empty operand.
inline int lead(int rows) { return rows > 0 ? rows : 1; }

// Whole-array kernels. BLAS counts are int, so arrays beyond INT_MAX
// elements go in pieces; anything smaller is one library call.
template <typename T>
void copyAll(std::size_t n, const T* x, T* y) {
    while (n > 0) {
        const int piece = n > static_cast<std::size_t>(INT_MAX)
                              ? INT_MAX : static_cast<int>(n);
        cblas_copy<T>(piece, x, 1, y, 1);
        x += piece;
        y += piece;
        n -= static_cast<std::size_t>(piece);
    }
}

template <typename T>
void scalAll(std::size_t n, T a, T* x) {
    while (n > 0) {
        const int piece = n > static_cast<std::size_t>(INT_MAX)
                              ? INT_MAX : static_cast<int>(n);
        cblas_scal<T>(piece, a, x, 1);
        x += piece;
        n -= static_cast<std::size_t>(piece);
    }
}

template <typename T>
T dotAll(std::size_t n, const T* x, const T* y) {
    T sum = T();
    while (n > 0) {
        const int piece = n > static_cast<std::size_t>(INT_MAX)
                              ? INT_MAX : static_cast<int>(n);
        sum = sum + cblas_dot<T>(piece, x, 1, y, 1);
        x += piece;
        y += piece;
        n -= static_cast<std::size_t>(piece);
    }
    return sum;
}

}  // namespace linalg_impl

template <typename T>
class Vector {
public:
    Vector() : borrowed(false), values(nullptr), length(0) {}
    // Owned and uninitialised.
    explicit Vector(int n)
        : borrowed(false),
          values(linalg_impl::allocate<T>(n)),
          length(n) {}
    // Borrows data (the host's storage, a column of a matrix).
    Vector(T* data, int n) : borrowed(true), values(data), length(n) {}
    virtual ~Vector() { release(); }

    // Copies only through explicit operations.
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    int n() const { return length; }
    T* data() { return values; }
    const T* data() const { return values; }
    T& operator[](int i) { return values[i]; }
    const T& operator[](int i) const { return values[i]; }

    // Same length: nothing, contents stay (what beta = 1 relies on).
    // Otherwise a fresh owned array of zeros.
    void resize(int n) {
        if (n == length) return;
        release();
        values = linalg_impl::allocate<T>(n);
        length = n;
        setZeros();
    }

    void setZeros() { std::fill_n(values, static_cast<std::size_t>(length), T()); }

    void clear() { release(); }

    void setData(T* data, int n) {
        release();
        values = data;
        length = n;
        borrowed = true;
    }

    // Resizes to x's length, then copies.
    void copy(const Vector<T>& x) {
        resize(x.length);
        cblas_copy<T>(length, x.values, 1, values, 1);
    }

    T dot(const Vector<T>& y) const {
        return cblas_dot<T>(length, values, 1, y.values, 1);
    }
    T nrm2sq() const { return cblas_dot<T>(length, values, 1, values, 1); }
    T nrm2() const { return cblas_nrm2<T>(length, values, 1); }
    // this <- this + a*y
    void add(const Vector<T>& y, T a) {
        cblas_axpy<T>(length, a, y.values, 1, values, 1);
    }
    void scal(T a) { cblas_scal<T>(length, a, values, 1); }
    // First position of the largest magnitude; -1 when empty.
    int iamax() const { return cblas_iamax<T>(length, values, 1); }

    bool borrowed;
    T* values;
    int length;

private:
    // Leaves the vector empty; a borrowed array is only forgotten.
    void release() {
        if (!borrowed) delete[] values;
        borrowed = false;
        values = nullptr;
        length = 0;
    }
};

template <typename T>
class Matrix : public Data<T>, public AbstractMatrix<T>, public AbstractMatrixB<T> {
public:
    Matrix() : borrowed(false), values(nullptr), rows(0), cols(0) {}
    // Owned and uninitialised; callers that need zeros call setZeros.
    Matrix(int m, int n)
        : borrowed(false),
          values(linalg_impl::allocate<T>(linalg_impl::area(m, n))),
          rows(m),
          cols(n) {}
    Matrix(T* data, int m, int n)
        : borrowed(true), values(data), rows(m), cols(n) {}

    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    // Data<T>, then the operations of the other two interfaces; the order of
    // the virtual declarations is the layout of the dispatch table.
    void getData(Vector<T>& x, int i) const override { copyCol(i, x); }
    void getGroup(Matrix<T>& out, const vector_groups& groups,
                  int i) const override;
    T operator[](int k) const override { return values[k]; }
    int n() const override { return cols; }
    int m() const override { return rows; }
    int V() const override { return 1; }
    void norm_2sq_cols(Vector<T>& norms) const override;
    ~Matrix() override { release(); }

    T operator()(int i, int j) const override {
        return values[i + linalg_impl::colOffset(j, rows)];
    }
    void copyCol(int i, Vector<T>& x) const override;
    void copyRow(int i, Vector<T>& x) const override;
    void extract_rawCol(int i, T* x) const override;
    void add_rawCol(int i, T* x, T alpha) const override;
    void copyTo(Matrix<T>& B) const override;
    void multTrans(const Vector<T>& x, Vector<T>& b, T alpha,
                   T beta) const override;
    void mult(const Vector<T>& x, Vector<T>& b, T alpha, T beta) const override;
    // b keeps its length, which must be m.
    void mult(const SpVector<T>& x, Vector<T>& b, T alpha,
              T beta) const override;
    void mult(const Matrix<T>& B, Matrix<T>& C, bool transA, bool transB,
              T alpha, T beta) const override;
    void multSwitch(const Matrix<T>& B, Matrix<T>& C, bool transA, bool transB,
                    T alpha, T beta) const override;
    void mult(const SpMatrix<T>& B, Matrix<T>& C, bool transA, bool transB,
              T alpha, T beta) const override;
    void XtX(Matrix<T>& G) const override;
    void diag(Vector<T>& d) const override;
    T dot(const Matrix<T>& B) const override;

    // Same sizes: nothing, contents stay even when zeros are asked for.
    // Otherwise a fresh owned array, zero-filled on request.
    void resize(int m, int n, bool setZeros = true) {
        if (m == rows && n == cols) return;
        release();
        values = linalg_impl::allocate<T>(linalg_impl::area(m, n));
        rows = m;
        cols = n;
        if (setZeros) this->setZeros();
    }

    void clear() { release(); }

    void setZeros() { std::fill_n(values, count(), T()); }

    void setData(T* data, int m, int n) {
        release();
        values = data;
        rows = m;
        cols = n;
        borrowed = true;
    }

    // v borrows column i; v's own array, if any, is released first.
    void viewCol(int i, Vector<T>& v) const {
        v.setData(values + linalg_impl::colOffset(i, rows), rows);
    }

    void scal(T a) { linalg_impl::scalAll<T>(count(), a, values); }

    void shiftDiag(T s) {
        const int k = std::min(rows, cols);
        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(rows) + 1;
        for (int i = 0; i < k; ++i) values[i * step] += s;
    }

    bool borrowed;
    T* values;
    int rows;
    int cols;

private:
    std::size_t count() const {
        return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    }
    const T* col(int j) const { return values + linalg_impl::colOffset(j, rows); }

    void release() {
        if (!borrowed) delete[] values;
        borrowed = false;
        values = nullptr;
        rows = 0;
        cols = 0;
    }
};

namespace linalg_impl {
// b <- beta*b with beta = 0 clearing (so stale NaN never survive).
template <typename T>
void applyBeta(Vector<T>& b, T beta) {
    if (beta == T(0))
        b.setZeros();
    else if (beta != T(1))
        b.scal(beta);
}

template <typename T>
void applyBeta(Matrix<T>& C, T beta) {
    if (beta == T(0))
        C.setZeros();
    else if (beta != T(1))
        C.scal(beta);
}
}  // namespace linalg_impl

template <typename T>
void Matrix<T>::getGroup(Matrix<T>& out, const vector_groups& groups,
                         int i) const {
    const std::list<int>& g = groups[static_cast<std::size_t>(i)];
    out.resize(rows, static_cast<int>(g.size()));
    int c = 0;
    for (std::list<int>::const_iterator it = g.begin(); it != g.end(); ++it, ++c)
        cblas_copy<T>(rows, col(*it), 1,
                      out.values + linalg_impl::colOffset(c, rows), 1);
}

template <typename T>
void Matrix<T>::norm_2sq_cols(Vector<T>& norms) const {
    norms.resize(cols);
    for (int j = 0; j < cols; ++j)
        norms[j] = cblas_dot<T>(rows, col(j), 1, col(j), 1);
}

template <typename T>
void Matrix<T>::copyCol(int i, Vector<T>& x) const {
    x.resize(rows);
    cblas_copy<T>(rows, col(i), 1, x.values, 1);
}

template <typename T>
void Matrix<T>::copyRow(int i, Vector<T>& x) const {
    x.resize(cols);
    cblas_copy<T>(cols, values + i, rows, x.values, 1);
}

template <typename T>
void Matrix<T>::extract_rawCol(int i, T* x) const {
    cblas_copy<T>(rows, col(i), 1, x, 1);
}

template <typename T>
void Matrix<T>::add_rawCol(int i, T* x, T alpha) const {
    cblas_axpy<T>(rows, alpha, col(i), 1, x, 1);
}

// A destination of the right size is written in place, even when its array
// is borrowed.
template <typename T>
void Matrix<T>::copyTo(Matrix<T>& B) const {
    if (B.rows != rows || B.cols != cols) B.resize(rows, cols, false);
    linalg_impl::copyAll<T>(count(), values, B.values);
}

// An empty inner dimension is handled here: BLAS returns early on it
// without applying beta.
template <typename T>
void Matrix<T>::multTrans(const Vector<T>& x, Vector<T>& b, T alpha,
                          T beta) const {
    b.resize(cols);
    if (cols == 0) return;
    if (rows == 0) {
        linalg_impl::applyBeta(b, beta);
        return;
    }
    cblas_gemv<T>(CblasTrans, rows, cols, alpha, values, rows, x.values, 1,
                  beta, b.values, 1);
}

template <typename T>
void Matrix<T>::mult(const Vector<T>& x, Vector<T>& b, T alpha, T beta) const {
    b.resize(rows);
    if (rows == 0) return;
    if (cols == 0) {
        linalg_impl::applyBeta(b, beta);
        return;
    }
    cblas_gemv<T>(CblasNoTrans, rows, cols, alpha, values, rows, x.values, 1,
                  beta, b.values, 1);
}

template <typename T>
void Matrix<T>::mult(const Matrix<T>& B, Matrix<T>& C, bool transA,
                     bool transB, T alpha, T beta) const {
    C.resize(transA ? cols : rows, transB ? B.rows : B.cols);
    const int k = transA ? rows : cols;
    if (C.rows == 0 || C.cols == 0) return;
    if (k == 0) {
        linalg_impl::applyBeta(C, beta);
        return;
    }
    cblas_gemm<T>(transA ? CblasTrans : CblasNoTrans,
                  transB ? CblasTrans : CblasNoTrans, C.rows, C.cols, k, alpha,
                  values, linalg_impl::lead(rows), B.values,
                  linalg_impl::lead(B.rows), beta, C.values,
                  linalg_impl::lead(C.rows));
}

// C <- alpha*op(B)*op(A) + beta*C: the receiver is the right factor.
template <typename T>
void Matrix<T>::multSwitch(const Matrix<T>& B, Matrix<T>& C, bool transA,
                           bool transB, T alpha, T beta) const {
    B.mult(*this, C, transB, transA, alpha, beta);
}

// The upper triangle comes from syrk; the lower one is its exact mirror.
template <typename T>
void Matrix<T>::XtX(Matrix<T>& G) const {
    G.resize(cols, cols);
    if (cols == 0) return;
    if (rows == 0)
        G.setZeros();
    else
        cblas_syrk<T>(CblasUpper, CblasTrans, cols, rows, T(1), values, rows,
                      T(0), G.values, cols);
    for (int j = 0; j < cols; ++j)
        for (int i = j + 1; i < cols; ++i)
            G.values[i + linalg_impl::colOffset(j, cols)] =
                G.values[j + linalg_impl::colOffset(i, cols)];
}

template <typename T>
void Matrix<T>::diag(Vector<T>& d) const {
    const int k = std::min(rows, cols);
    d.resize(k);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(rows) + 1;
    for (int i = 0; i < k; ++i) d[i] = values[i * step];
}

// B must hold at least m*n elements.
template <typename T>
T Matrix<T>::dot(const Matrix<T>& B) const {
    return linalg_impl::dotAll<T>(count(), values, B.values);
}

// Sorts keys[first..last] ascending and moves values along: quicksort with
// the first entry as pivot; keys equal to the pivot stay on its right. The
// left part recurses, the right part loops. Not stable.
template <typename V>
void sortByIndex(int* keys, V* values, int first, int last) {
    while (first < last) {
        const int pivotKey = keys[first];
        const V pivotValue = values[first];
        int p = first;
        for (int i = first + 1; i <= last; ++i) {
            if (keys[i] < pivotKey) {
                // Entry i goes to p, the pivot to p+1, and the entry that sat
                // at p+1 to i (a plain swap when i = p+1).
                const int k = keys[i];
                const V v = values[i];
                keys[i] = keys[p + 1];
                values[i] = values[p + 1];
                keys[p] = k;
                values[p] = v;
                keys[p + 1] = pivotKey;
                values[p + 1] = pivotValue;
                ++p;
            }
        }
        sortByIndex(keys, values, first, p - 1);
        first = p + 1;
    }
}

#endif
