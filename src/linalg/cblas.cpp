// Module-wide flag characters and the status word of the triangular
// inversion. Including the umbrella header makes R's build parse every
// linear-algebra template.
#include "linalg.h"

const char CBLAS_TRANSPOSE_CHAR[3] = {'N', 'T', 'C'};
const char CBLAS_UPLO_CHAR[2] = {'U', 'L'};
const char CBLAS_DIAG_CHAR[2] = {'N', 'U'};
const char CBLAS_SIDE_CHAR[2] = {'L', 'R'};

const char LAPACK_LOWER_CHAR = 'l';
const char LAPACK_NONUNIT_CHAR = 'n';

thread_local int lapack_status = 0;
