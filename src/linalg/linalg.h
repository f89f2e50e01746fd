// The linear-algebra layer: BLAS wrappers, matrix interfaces, dense and
// sparse containers and the Gram-product matrix. Include this header, and
// include it before any R header so that R's BLAS declarations carry the
// hidden character-length arguments.
#ifndef TARVO_LINALG_LINALG_H
#define TARVO_LINALG_LINALG_H

#include "cblas.h"
#include "interfaces.h"
#include "dense.h"
#include "sparse.h"
#include "prodmatrix.h"

#endif
