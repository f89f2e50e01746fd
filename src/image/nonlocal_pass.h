// Non-local denoising of a band of reference patches by group sparse
// coding: every reference patch gathers the patches most similar to it in a
// window around it (block_match.h), the group's patches, their means
// removed, are coded together by simultaneous OMP over one dictionary (one
// support shared by the group), the group's means are smoothed by a hard
// threshold of their cosine transform along the group, and every patch of
// every group adds its estimate, with the group's weight
// 1 / sqrt(1 + support size), to the pixel sums of the band. The pursuit
// goes on past the group's bound eps while a patch's own squared residual
// is above epsEach.
//
// References are spread over threads in the fixed chunks of the signal
// loop; each group's estimates go to a slot of its own, and the sums are
// gathered pixel by pixel in a fixed order, so the result is the same, bit
// for bit, for any number of threads.
#ifndef TARVO_IMAGE_NONLOCAL_PASS_H
#define TARVO_IMAGE_NONLOCAL_PASS_H

#include "../linalg/linalg.h"

#include <vector>

namespace image {

struct NonlocalParams {
    int a, b;            // patch rows and columns
    int refStep;         // distance between reference corners
    int radius;          // search window: corners within this many pixels
    int maxGroup;        // patches per group, the reference included
    double threshold;    // largest mean squared difference per pixel (guide)
    double eps;          // group pursuit stops at this mean squared residual
    double epsEach;      // ... once no patch's own squared residual passes this
    int L;               // ... or at this many atoms
    double meanThreshold;  // hard threshold of the means' cosine transform
};

// Corners of the reference patches along a side of `length` pixels:
// 0, step, 2 step, ... up to length - patch, and length - patch itself when
// the step does not reach it.
std::vector<int> referenceCorners(int length, int patch, int step);

// The pixel columns whose sums a band of reference columns
// refCols[firstRef .. firstRef + refCount) touches: firstCol .. lastCol.
void bandColumns(int radius, int b, int cols,
                 const std::vector<int>& refCols, int firstRef, int refCount,
                 int* firstCol, int* lastCol);

// num and den (rows x (lastCol - firstCol + 1), column-major) := the
// weighted sums of the estimates and of the weights over the band's pixel
// columns, for the references in every reference row and in reference
// columns firstRef .. firstRef + refCount - 1. img is the noisy image and
// guide the image the groups are matched on (both rows x cols); D (a*b x K)
// has unit-norm atoms and gram is D'D. Throws solvers::Interrupted when the
// host asks the call to stop.
void nonlocalBand(const double* img, const double* guide, int rows, int cols,
                  const NonlocalParams& p, const Matrix<double>& D,
                  const double* gram, int firstRef, int refCount,
                  int threadCount, double* num, double* den);

// The second stage, an empirical Wiener filter: groups matched on the
// first stage's estimate `pilot` (plus `mix` times the difference on the
// noisy image), each group of noisy patches taken to a 3-D transform (the
// orthonormal 2-D DCT of every patch, then the orthonormal DCT along the
// group in order of similarity), every coefficient multiplied by
// b^2 / (b^2 + sigma^2), b the same coefficient of the pilot's group, and
// taken back; every patch adds its estimate with the group's weight
// 1 / sum of the squared factors.
//
// img and pilot hold `channels` images of rows x cols one after another,
// and sigma the noise level of each. The groups are matched once, on
// `guide` and `noisyGuide` (rows x cols), and every channel is filtered in
// those same groups: the colour road matches them on the luminance. num
// and den hold one block of nonlocalBand's sums per channel, in order.
struct WienerParams {
    int a, b, refStep, radius, maxGroup;
    double threshold;  // largest mean squared difference per pixel (guides)
    double mix;        // weight of the noisy image's difference
    std::vector<double> sigma;  // noise level of each channel of img
};

void wienerBand(const double* img, const double* pilot, const double* guide,
                const double* noisyGuide, int rows, int cols,
                const WienerParams& p, int firstRef, int refCount,
                int threadCount, double* num, double* den);

}  // namespace image

#endif
