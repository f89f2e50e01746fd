// Library initialisation: the whole .Call routine table lives here, one row
// per routine, in the order the package documents them.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "interface/routines.h"

// Registers the library's native routines with R when it is loaded, then runs the SIMD choice. The
// macro builds each table row from one identifier, used both as the string R looks up and as the
// function's address, so the two cannot drift apart.
#define ROUTINE(name, nargs) {#name, (DL_FUNC) &name, nargs}

// R checks the number of arguments of a .Call against the count given here, so it must change
// together with the routine's signature. The row of NULLs marks the end, as no length is passed.
static const R_CallMethodDef callRoutines[] = {
    ROUTINE(_TARVO_swig_omp, 10),
    ROUTINE(_TARVO_swig_lassoD, 13),
    ROUTINE(_TARVO_swig_lassoQq, 14),
    ROUTINE(_TARVO_swig_lassoMask, 10),
    ROUTINE(_TARVO_swig_lassoWeighted, 9),
    ROUTINE(_TARVO_D2optim_mat, 4),
    ROUTINE(_TARVO_ptarvo, 3),
    ROUTINE(_TARVO_imageSplit, 4),
    ROUTINE(_TARVO_imageReCon, 6),
    ROUTINE(_TARVO_denoiseBand, 9),
    ROUTINE(_TARVO_inpaintRound, 9),
    ROUTINE(_TARVO_noiseLevel, 9),
    ROUTINE(_TARVO_photonBlocks, 5),
    ROUTINE(_TARVO_nonlocalBand, 7),
    ROUTINE(_TARVO_wienerBand, 7),
    ROUTINE(swig_lassoD, 13),
    ROUTINE(swig_lassoMask, 10),
    ROUTINE(swig_lassoQq, 14),
    ROUTINE(swig_lassoWeighted, 9),
    ROUTINE(swig_omp, 10),
    ROUTINE(_TARVO_ksvdUpdate, 10),
    ROUTINE(_TARVO_onlineUpdate, 10),
    ROUTINE(_TARVO_scanValues, 3),
    ROUTINE(_TARVO_clipValues, 4),
    ROUTINE(_TARVO_packCodes, 3),
    ROUTINE(_TARVO_lassoMaskObserved, 9),
    ROUTINE(_TARVO_crossprod, 2),
    ROUTINE(_TARVO_matprod, 2),
    ROUTINE(_TARVO_simdInfo, 0),
    ROUTINE(_TARVO_simdUse, 1),
    ROUTINE(_TARVO_somp, 7),
    ROUTINE(_TARVO_biharmonicFill, 5),
    ROUTINE(_TARVO_lassoLevels, 3),
    {NULL, NULL, 0}
};

extern "C" void R_init_TARVO(DllInfo* dll) {
    R_registerRoutines(dll, NULL, callRoutines, NULL, NULL);
    // With dynamic lookup off, a routine without a row in the table is not found by name.
    R_useDynamicSymbols(dll, FALSE);
    tarvo_choose_simd_at_load();
}
