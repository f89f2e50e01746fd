// Gram-product matrix G = D'X (or D'D), either computed once and kept
// (precomputed) or computed column by column on demand from its two factors
// (computed), with an optional constant on the diagonal of a square G.
// Every product is formed by the package's own kernels, never by R's BLAS:
// a solver call then neither wakes a threaded BLAS's pool nor depends on
// which BLAS R runs on, and each entry is summed in the reference BLAS's
// order.
#ifndef TARVO_LINALG_PRODMATRIX_H
#define TARVO_LINALG_PRODMATRIX_H

#include <memory>
#include <vector>

#include "dense.h"
#include "kernels.h"

template <typename T>
class ProdMatrix : public AbstractMatrix<T> {
public:
    // G = D'X, rows = D.n(), cols = X.n().
    ProdMatrix(const Matrix<T>& D, const Matrix<T>& X, bool precomputed)
        : product(nullptr), right(nullptr), left(nullptr),
          precomputed(precomputed), cols(X.n()), rows(D.n()), diagShift(T()) {
        if (precomputed) {
            product = crossProduct(D, X);
        } else {
            left = &D;
            right = &X;
        }
    }

    // G = D'D, square and symmetric.
    ProdMatrix(const Matrix<T>& D, bool precomputed)
        : product(nullptr), right(nullptr), left(nullptr),
          precomputed(precomputed), cols(D.n()), rows(D.n()), diagShift(T()) {
        if (precomputed) {
            product = crossProduct(D, D);
        } else {
            left = &D;
            right = &D;
        }
    }

    ProdMatrix(const ProdMatrix&) = delete;
    ProdMatrix& operator=(const ProdMatrix&) = delete;

    int n() const override { return cols; }
    int m() const override { return rows; }

    void copyCol(int i, Vector<T>& x) const override {
        if (precomputed) {
            product->copyCol(i, x);
            return;
        }
        x.resize(rows);
        extract_rawCol(i, x.values);
    }

    void add_rawCol(int i, T* x, T alpha) const override {
        if (precomputed) {
            product->add_rawCol(i, x, alpha);
            return;
        }
        const int len = left->m();
        kern::gemv<T>(CblasTrans, len, rows, alpha, left->values, len,
                      right->values + linalg_impl::colOffset(i, len), 1, T(1),
                      x, 1);
        if (shifted()) x[i] += alpha * diagShift;
    }

    // x must hold rows elements.
    void extract_rawCol(int i, T* x) const override {
        if (precomputed) {
            product->extract_rawCol(i, x);
            return;
        }
        const int len = left->m();
        kern::gemv<T>(CblasTrans, len, rows, T(1), left->values, len,
                      right->values + linalg_impl::colOffset(i, len), 1, T(0),
                      x, 1);
        if (shifted()) x[i] += diagShift;
    }

    // Only a square G has a diagonal; otherwise d is left alone. In computed
    // mode d is not resized and must hold rows elements.
    void diag(Vector<T>& d) const override {
        if (rows != cols) return;
        if (precomputed) {
            product->diag(d);
            return;
        }
        for (int i = 0; i < rows; ++i) d[i] = entry(i, i);
    }

    T operator()(int i, int j) const override {
        if (precomputed) return (*product)(i, j);
        return entry(i, j);
    }

    // Precomputed: added to the stored diagonal (again on a second call).
    // Computed: remembered and added wherever a diagonal element is produced.
    void shiftDiag(T s) {
        if (rows != cols) return;
        if (precomputed)
            product->shiftDiag(s);
        else
            diagShift = s;
    }

    ~ProdMatrix() override { delete product; }

    // Owned in precomputed mode, null otherwise.
    Matrix<T>* product;
    // Computed mode only; not owned, and must outlive this object.
    const Matrix<T>* right;
    const Matrix<T>* left;
    bool precomputed;
    int cols;
    int rows;
    T diagShift;

private:
    // A new D'X (D'D when X is D): entries summed in order, a square
    // result exactly symmetric since each product commutes.
    static Matrix<T>* crossProduct(const Matrix<T>& D, const Matrix<T>& X) {
        std::unique_ptr<Matrix<T> > p(new Matrix<T>(D.n(), X.n()));
        std::vector<T> block(kern::orderedBlockSize(D.m(), D.n()));
        kern::crossProductOrdered<T>(D.m(), D.n(), X.n(), D.values, X.values,
                                     p->values, D.n(), block.data());
        return p.release();
    }

    bool shifted() const { return diagShift != T(0) && rows == cols; }

    // D(:, i)'X(:, j) in computed mode, shift included on the diagonal so
    // both modes answer alike.
    T entry(int i, int j) const {
        const int len = left->m();
        T v = kern::dot<T>(len, left->values + linalg_impl::colOffset(i, len), 1,
                           right->values + linalg_impl::colOffset(j, len), 1);
        if (i == j && shifted()) v += diagShift;
        return v;
    }
};

#endif
