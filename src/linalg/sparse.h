// Sparse vectors (borrowed column views) and compressed-sparse-column
// matrices, plus the dense-matrix products that take a sparse operand.
//
// Products walk the stored entries column by column and never form a dense
// copy of a sparse operand. Merges and early stops rely on strictly
// ascending row indices within each column, which fillFromIndexed
// guarantees; nothing checks it.
#ifndef TARVO_LINALG_SPARSE_H
#define TARVO_LINALG_SPARSE_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>

#include "dense.h"

template <typename T>
class SpVector {
public:
    SpVector()
        : borrowed(true), values(nullptr), indices(nullptr), count(0),
          capacity(0) {}
    ~SpVector() { release(); }

    SpVector(const SpVector&) = delete;
    SpVector& operator=(const SpVector&) = delete;

    void clear() { release(); }

    bool borrowed;
    T* values;
    int* indices;
    int count;
    int capacity;

private:
    // An empty vector counts as borrowed: it has nothing to release.
    void release() {
        if (!borrowed) {
            delete[] values;
            delete[] indices;
        }
        borrowed = true;
        values = nullptr;
        indices = nullptr;
        count = 0;
        capacity = 0;
    }
};

template <typename T>
class SpMatrix : public Data<T>, public AbstractMatrixB<T> {
public:
    SpMatrix()
        : borrowed(true), values(nullptr), rowIndices(nullptr),
          colBegin(nullptr), colEnd(nullptr), rows(0), cols(0), capacity(0) {}

    SpMatrix(const SpMatrix&) = delete;
    SpMatrix& operator=(const SpMatrix&) = delete;

    // Data<T>, then the operations of AbstractMatrixB<T>; the order of the
    // virtual declarations is the layout of the dispatch table.
    void getData(Vector<T>& x, int j) const override;
    void getGroup(Matrix<T>& out, const vector_groups& groups,
                  int i) const override;
    T operator[](int k) const override;
    int n() const override { return cols; }
    int m() const override { return rows; }
    int V() const override { return 1; }
    void norm_2sq_cols(Vector<T>& norms) const override;
    ~SpMatrix() override { release(); }

    void XtX(Matrix<T>& G) const override;
    void multTrans(const Vector<T>& x, Vector<T>& b, T alpha,
                   T beta) const override;
    void mult(const SpVector<T>& x, Vector<T>& b, T alpha,
              T beta) const override;
    void mult(const Vector<T>& x, Vector<T>& b, T alpha, T beta) const override;
    void mult(const Matrix<T>& B, Matrix<T>& C, bool transA, bool transB,
              T alpha, T beta) const override;
    void multSwitch(const Matrix<T>& B, Matrix<T>& C, bool transA, bool transB,
                    T alpha, T beta) const override;
    void mult(const SpMatrix<T>& B, Matrix<T>& C, bool transA, bool transB,
              T alpha, T beta) const override;
    void copyTo(Matrix<T>& D) const override;
    T dot(const Matrix<T>& X) const override;
    void copyRow(int i, Vector<T>& x) const override;

    // Same rows, columns and capacity: nothing, the arrays are kept.
    // Otherwise fresh owned arrays: values and rowIndices uninitialised,
    // column starts all 0.
    void resize(int m, int n, int nzmax);
    void clear() { release(); }

    // Packs per-column slot tables (index -1 ends a column) into an m-row
    // matrix with one column per table column, rows ascending in each.
    void fillFromIndexed(const Matrix<T>& valueTable,
                         const Matrix<int>& indexTable, int m);

    // v borrows column j; v's own arrays, if any, are released first.
    void viewCol(int j, SpVector<T>& v) const {
        v.clear();
        v.values = values + colBegin[j];
        v.indices = rowIndices + colBegin[j];
        v.count = colEnd[j] - colBegin[j];
        v.capacity = v.count;
        v.borrowed = true;
    }

    // True also for an empty matrix, which has nothing to release.
    bool borrowed;
    T* values;
    int* rowIndices;
    // cols + 1 entries; colEnd points into the same array at offset 1.
    int* colBegin;
    int* colEnd;
    int rows;
    int cols;
    int capacity;

private:
    void release() {
        if (!borrowed) {
            delete[] values;
            delete[] rowIndices;
            delete[] colBegin;
        }
        borrowed = true;
        values = nullptr;
        rowIndices = nullptr;
        colBegin = nullptr;
        colEnd = nullptr;
        rows = 0;
        cols = 0;
        capacity = 0;
    }
};

namespace linalg_impl {
// Dot product of two sparse columns by merging their ascending row lists.
template <typename T>
T sparseDot(const T* va, const int* ra, int na, const T* vb, const int* rb,
            int nb) {
    T sum = T();
    int a = 0, b = 0;
    while (a < na && b < nb) {
        if (ra[a] < rb[b]) {
            ++a;
        } else if (rb[b] < ra[a]) {
            ++b;
        } else {
            sum = sum + va[a] * vb[b];
            ++a;
            ++b;
        }
    }
    return sum;
}
}  // namespace linalg_impl

template <typename T>
void SpMatrix<T>::getData(Vector<T>& x, int j) const {
    x.resize(rows);
    x.setZeros();
    for (int k = colBegin[j]; k < colBegin[j + 1]; ++k)
        x[rowIndices[k]] = values[k];
}

template <typename T>
void SpMatrix<T>::getGroup(Matrix<T>& out, const vector_groups& groups,
                           int i) const {
    const std::list<int>& g = groups[static_cast<std::size_t>(i)];
    out.resize(rows, static_cast<int>(g.size()));
    Vector<T> column;
    int c = 0;
    for (std::list<int>::const_iterator it = g.begin(); it != g.end(); ++it, ++c) {
        out.viewCol(c, column);
        getData(column, *it);
    }
}

// Entries of a column are searched in storage order; 0 when absent.
template <typename T>
T SpMatrix<T>::operator[](int k) const {
    const int j = k / rows;
    const int r = k % rows;
    for (int p = colBegin[j]; p < colEnd[j]; ++p)
        if (rowIndices[p] == r) return values[p];
    return T();
}

template <typename T>
void SpMatrix<T>::norm_2sq_cols(Vector<T>& norms) const {
    norms.resize(cols);
    for (int j = 0; j < cols; ++j) {
        const T* v = values + colBegin[j];
        norms[j] = cblas_dot<T>(colEnd[j] - colBegin[j], v, 1, v, 1);
    }
}

// Each pair of columns is merged once; G(j, i) takes the same value as
// G(i, j), so G is exactly symmetric.
template <typename T>
void SpMatrix<T>::XtX(Matrix<T>& G) const {
    G.resize(cols, cols);
    G.setZeros();
    for (int j = 0; j < cols; ++j) {
        for (int i = 0; i <= j; ++i) {
            const T d = linalg_impl::sparseDot<T>(
                values + colBegin[i], rowIndices + colBegin[i],
                colEnd[i] - colBegin[i], values + colBegin[j],
                rowIndices + colBegin[j], colEnd[j] - colBegin[j]);
            G.values[i + linalg_impl::colOffset(j, cols)] += d;
            if (i != j) G.values[j + linalg_impl::colOffset(i, cols)] += d;
        }
    }
}

template <typename T>
void SpMatrix<T>::multTrans(const Vector<T>& x, Vector<T>& b, T alpha,
                            T beta) const {
    b.resize(cols);
    linalg_impl::applyBeta(b, beta);
    for (int j = 0; j < cols; ++j) {
        T s = T();
        for (int k = colBegin[j]; k < colEnd[j]; ++k)
            s = s + values[k] * x[rowIndices[k]];
        b[j] = b[j] + alpha * s;
    }
}

template <typename T>
void SpMatrix<T>::mult(const SpVector<T>& x, Vector<T>& b, T alpha,
                       T beta) const {
    b.resize(rows);
    linalg_impl::applyBeta(b, beta);
    for (int e = 0; e < x.count; ++e) {
        const int j = x.indices[e];
        const T w = linalg_impl::mul(alpha, x.values[e]);
        for (int k = colBegin[j]; k < colEnd[j]; ++k)
            b[rowIndices[k]] = b[rowIndices[k]] + w * values[k];
    }
}

template <typename T>
void SpMatrix<T>::mult(const Vector<T>& x, Vector<T>& b, T alpha,
                       T beta) const {
    b.resize(rows);
    linalg_impl::applyBeta(b, beta);
    for (int j = 0; j < cols; ++j) {
        const T w = linalg_impl::mul(alpha, x[j]);
        for (int k = colBegin[j]; k < colEnd[j]; ++k)
            b[rowIndices[k]] = b[rowIndices[k]] + w * values[k];
    }
}

// Sparse A times dense B.
template <typename T>
void SpMatrix<T>::mult(const Matrix<T>& B, Matrix<T>& C, bool transA,
                       bool transB, T alpha, T beta) const {
    C.resize(transA ? cols : rows, transB ? B.rows : B.cols);
    linalg_impl::applyBeta(C, beta);
    if (!transA && !transB) {
        Vector<T> bj, cj;
        for (int j = 0; j < B.cols; ++j) {
            B.viewCol(j, bj);
            C.viewCol(j, cj);
            mult(bj, cj, alpha, T(1));
        }
    } else if (!transA) {
        // Column i of C gathers A times row i of B.
        Vector<T> row, ci;
        for (int i = 0; i < B.rows; ++i) {
            B.copyRow(i, row);
            C.viewCol(i, ci);
            mult(row, ci, alpha, T(1));
        }
    } else if (!transB) {
        // Row f of C is alpha * B' * A(:, f).
        for (int f = 0; f < cols; ++f) {
            for (int c = 0; c < B.cols; ++c) {
                const T* bc = B.values + linalg_impl::colOffset(c, B.rows);
                T t = T();
                for (int k = colBegin[f]; k < colEnd[f]; ++k)
                    t = t + bc[rowIndices[k]] * values[k];
                T& out = C.values[f + linalg_impl::colOffset(c, C.rows)];
                out = out + alpha * t;
            }
        }
    } else {
        // Row f of C is alpha * B * A(:, f).
        SpVector<T> af;
        Vector<T> t(B.rows);
        for (int f = 0; f < cols; ++f) {
            viewCol(f, af);
            B.mult(af, t, T(1), T(0));
            cblas_axpy<T>(B.rows, alpha, t.values, 1, C.values + f, C.rows);
        }
    }
}

// C <- alpha*op(B)*op(A) + beta*C, computed by the dense B.
template <typename T>
void SpMatrix<T>::multSwitch(const Matrix<T>& B, Matrix<T>& C, bool transA,
                             bool transB, T alpha, T beta) const {
    B.mult(*this, C, transB, transA, alpha, beta);
}

// Sparse A times sparse B, dense result.
template <typename T>
void SpMatrix<T>::mult(const SpMatrix<T>& B, Matrix<T>& C, bool transA,
                       bool transB, T alpha, T beta) const {
    C.resize(transA ? cols : rows, transB ? B.rows : B.cols);
    linalg_impl::applyBeta(C, beta);
    if (!transA && !transB) {
        SpVector<T> bj;
        Vector<T> cj;
        for (int j = 0; j < B.cols; ++j) {
            B.viewCol(j, bj);
            C.viewCol(j, cj);
            mult(bj, cj, alpha, T(1));
        }
    } else if (!transA) {
        // A and B share their columns: every pair of entries of column j
        // contributes an outer-product term.
        for (int j = 0; j < cols; ++j) {
            for (int ka = colBegin[j]; ka < colEnd[j]; ++ka) {
                const T av = linalg_impl::mul(alpha, values[ka]);
                T* cr = C.values + rowIndices[ka];
                for (int kb = B.colBegin[j]; kb < B.colEnd[j]; ++kb) {
                    T& out = cr[linalg_impl::colOffset(B.rowIndices[kb], C.rows)];
                    out = out + av * B.values[kb];
                }
            }
        }
    } else if (!transB) {
        for (int f = 0; f < cols; ++f) {
            for (int c = 0; c < B.cols; ++c) {
                const T t = linalg_impl::sparseDot<T>(
                    values + colBegin[f], rowIndices + colBegin[f],
                    colEnd[f] - colBegin[f], B.values + B.colBegin[c],
                    B.rowIndices + B.colBegin[c], B.colEnd[c] - B.colBegin[c]);
                T& out = C.values[f + linalg_impl::colOffset(c, C.rows)];
                out = out + alpha * t;
            }
        }
    } else {
        SpVector<T> af;
        Vector<T> t;
        for (int f = 0; f < cols; ++f) {
            viewCol(f, af);
            B.mult(af, t, T(1), T(0));
            cblas_axpy<T>(B.rows, alpha, t.values, 1, C.values + f, C.rows);
        }
    }
}

template <typename T>
void SpMatrix<T>::copyTo(Matrix<T>& D) const {
    D.resize(rows, cols);
    D.setZeros();
    for (int j = 0; j < cols; ++j) {
        T* dj = D.values + linalg_impl::colOffset(j, rows);
        for (int k = colBegin[j]; k < colEnd[j]; ++k) dj[rowIndices[k]] = values[k];
    }
}

// X is read through its own element access.
template <typename T>
T SpMatrix<T>::dot(const Matrix<T>& X) const {
    T sum = T();
    for (int j = 0; j < cols; ++j)
        for (int k = colBegin[j]; k < colEnd[j]; ++k)
            sum = sum + values[k] * X(rowIndices[k], j);
    return sum;
}

// Rows ascend, so each column's scan stops at the first row past i.
template <typename T>
void SpMatrix<T>::copyRow(int i, Vector<T>& x) const {
    x.resize(cols);
    x.setZeros();
    for (int j = 0; j < cols; ++j) {
        for (int k = colBegin[j]; k < colEnd[j]; ++k) {
            if (rowIndices[k] > i) break;
            if (rowIndices[k] == i) x[j] = values[k];
        }
    }
}

template <typename T>
void SpMatrix<T>::resize(int m, int n, int nzmax) {
    if (m == rows && n == cols && nzmax == capacity) return;
    release();
    if (m < 0 || n < 0) throw std::bad_alloc();
    // All three arrays or none: a failed allocation leaves the matrix empty.
    std::unique_ptr<T[]> v(linalg_impl::allocate<T>(nzmax));
    std::unique_ptr<int[]> r(linalg_impl::allocate<int>(nzmax));
    std::unique_ptr<int[]> b(linalg_impl::allocate<int>(static_cast<long long>(n) + 1));
    std::fill_n(b.get(), static_cast<std::size_t>(n) + 1, 0);
    values = v.release();
    rowIndices = r.release();
    colBegin = b.release();
    colEnd = colBegin + 1;
    rows = m;
    cols = n;
    capacity = nzmax;
    borrowed = false;
}

// Two passes over the index table (count, then copy) and one allocation,
// skipped when rows, columns and entry count are unchanged. A column ends
// at its first -1.
template <typename T>
void SpMatrix<T>::fillFromIndexed(const Matrix<T>& valueTable,
                                  const Matrix<int>& indexTable, int m) {
    const int L = indexTable.rows;
    const int M = indexTable.cols;
    const std::size_t total =
        static_cast<std::size_t>(L) * static_cast<std::size_t>(M);
    long long nnz = 0;
    for (std::size_t k = 0; k < total; ++k)
        if (indexTable.values[k] != -1) ++nnz;
    if (nnz > INT_MAX) throw std::bad_alloc();
    resize(m, M, static_cast<int>(nnz));

    int pos = 0;
    for (int i = 0; i < M; ++i) {
        colBegin[i] = pos;
        const int* idx = indexTable.values + linalg_impl::colOffset(i, L);
        const T* val = valueTable.values + linalg_impl::colOffset(i, valueTable.rows);
        for (int t = 0; t < L && idx[t] != -1; ++t) {
            values[pos] = val[t];
            rowIndices[pos] = idx[t];
            ++pos;
        }
        colEnd[i] = pos;
    }
    // A valid index after a -1 is counted but not stored; the positions it
    // leaves at the end belong to no column and are zeroed so that nothing
    // uninitialised is copied out.
    std::fill(values + pos, values + capacity, T());
    std::fill(rowIndices + pos, rowIndices + capacity, 0);
    for (int i = 0; i < M; ++i)
        sortByIndex(rowIndices, values, colBegin[i], colEnd[i] - 1);
}

// Dense receiver, sparse operands.

template <typename T>
void Matrix<T>::mult(const SpVector<T>& x, Vector<T>& b, T alpha,
                     T beta) const {
    linalg_impl::applyBeta(b, beta);
    for (int e = 0; e < x.count; ++e)
        cblas_axpy<T>(rows, linalg_impl::mul(alpha, x.values[e]),
                      col(x.indices[e]), 1, b.values, 1);
}

template <typename T>
void Matrix<T>::mult(const SpMatrix<T>& B, Matrix<T>& C, bool transA,
                     bool transB, T alpha, T beta) const {
    C.resize(transA ? cols : rows, transB ? B.rows : B.cols);
    linalg_impl::applyBeta(C, beta);
    if (!transA && !transB) {
        SpVector<T> bj;
        Vector<T> cj;
        for (int j = 0; j < B.cols; ++j) {
            B.viewCol(j, bj);
            C.viewCol(j, cj);
            mult(bj, cj, alpha, T(1));
        }
    } else if (!transA) {
        // Entry (r, v) of column j of B adds alpha*v*A(:, j) to C(:, r).
        for (int j = 0; j < B.cols; ++j)
            for (int k = B.colBegin[j]; k < B.colEnd[j]; ++k)
                cblas_axpy<T>(
                    rows, linalg_impl::mul(alpha, B.values[k]), col(j), 1,
                    C.values + linalg_impl::colOffset(B.rowIndices[k], C.rows), 1);
    } else if (!transB) {
        for (int j = 0; j < B.cols; ++j) {
            for (int i = 0; i < cols; ++i) {
                const T* ai = col(i);
                T s = T();
                for (int k = B.colBegin[j]; k < B.colEnd[j]; ++k)
                    s = s + ai[B.rowIndices[k]] * B.values[k];
                T& out = C.values[i + linalg_impl::colOffset(j, C.rows)];
                out = out + alpha * s;
            }
        }
    } else {
        // Row i of C is alpha * B * A(:, i).
        Vector<T> ai, t;
        for (int i = 0; i < cols; ++i) {
            viewCol(i, ai);
            B.mult(ai, t, T(1), T(0));
            cblas_axpy<T>(B.rows, alpha, t.values, 1, C.values + i, C.rows);
        }
    }
}

#endif
