// Estimate of the level of additive white Gaussian noise in a grey image
// from the covariance of its patches. Noise spreads its variance evenly over
// every direction of the patch space, while edges and texture fill only a
// few: so the smallest eigenvalues of the patch covariance are noise alone.
// The estimate is the mean of the eigenvalue tail, found by dropping the
// largest eigenvalue until the mean of those left is no longer above their
// median.
//
// Patches are read in the basis of their two-dimensional cosine transform.
// Its high frequencies are split into two halves A and B. The noise is
// estimated on the coefficients of A over the weak-texture patches only,
// those whose energy outside A (the low frequencies and B, the patch mean
// left out) is below a bound that pure noise of the current level rarely
// exceeds; and in the same way on B. For Gaussian noise, the coefficients in
// orthogonal directions are independent, so choosing patches by their
// energy outside A leaves the noise in A untouched, whatever the image: the
// choice removes texture, never noise. Where texture fills the image, so
// that few patches pass the bound, each half takes a fixed number of the
// patches of weakest texture outside it instead, by the same argument. The
// two variances are averaged, and the rounds repeated until the estimate
// settles.
//
// A saved image is clipped to its range: where values pile up at the
// image's smallest or largest value, scattered by the noise (most pixels
// there have a neighbour off that value), the clipped pixels lost their
// noise.
// Patches holding a pixel at such a value take no part, and in the rounds
// neither do patches whose mean lies within a few noise levels of it, where
// clipping would have cut the noise of pixels that escaped it. The patch
// mean is orthogonal to every coefficient measured, so this choice, like the
// texture one, leaves the noise measured untouched.
//
// The patches are spread over threads in fixed chunks, each chunk summing
// its own cross products, and the chunks' sums are added in chunk order, so
// the estimate is the same, bit for bit, for any number of threads.
//
// On a large image the estimate reads a sample of the patches: square tiles
// of neighbouring patches on an even grid over the whole image, so that
// every region has its share. Which patches are read depends on the size
// of the image only, never on a random stream or the number of threads.
#ifndef TARVO_IMAGE_NOISE_LEVEL_H
#define TARVO_IMAGE_NOISE_LEVEL_H

#include <cstddef>
#include <vector>

namespace image {

// The largest patch side: the cross products of a half of the frequencies
// of size x size patches hold about size^4 / 4 values, kept for every chunk
// of patches.
const int kLargestNoiseSize = 16;

// Patches along each side of a tile of the spread sample.
const int kNoiseTile = 32;

// A spread sample of a down x across grid of corners: tiles of kNoiseTile x
// kNoiseTile neighbouring corners on an even grid over it, enough to hold
// about `want` corners, when the grid holds more than that and a tile fits
// in it; otherwise the whole grid. Corners are counted tile by tile (tiles
// down first, corners down first within one), or down first over the grid.
struct SpreadTiles {
    SpreadTiles(int down, int across, long long want);
    long long count() const;
    // Grid row and column of corner k.
    void corner(long long k, long long& row, long long& col) const;
    int down, across;
    int tile = 0;
    std::vector<int> rowAt, colAt;  // first corners of the tiles
};

struct NoiseSettings {
    int size;          // patches of size x size pixels
    int step;          // corners every `step` pixels down and across
    // The part of each cosine frequency (u, v), at u + size * v: 0 unused
    // (the patch mean), 1 low (texture only), 2 half A, 3 half B.
    std::vector<int> part;
    // Weak-texture bounds on the energy outside A and outside B, per unit
    // noise variance.
    double boundA, boundB;
    // A value at the image's minimum or maximum is taken as clipped when at
    // least this share of the pixels holds it.
    double pile;
    // In the rounds, patches whose mean is within margin * sigma of a
    // clipped value take no part.
    double margin;
    int rounds;        // rounds of patch selection after the first estimate
    // Each selection takes at least this many patches (the weakest), and a
    // selection of fewer ends the rounds.
    long long fewest;
    long long least;   // fewest patches an estimate may rest on
    // When the image holds more than this many patches (0: never), the
    // estimate reads a sample of about this many, in square tiles of
    // kNoiseTile x kNoiseTile neighbouring patches spread evenly over the
    // image. The sample depends on the image's size alone.
    long long sample = 0;
    int threads;
};

struct NoiseEstimate {
    double sigma;              // the estimate
    long long patches;         // patches in the smaller of the two selections
    int rounds;                // selection rounds run
    std::vector<double> eigen; // eigenvalues on A, then on B, each decreasing
    // The clipped values found (lower, upper; NaN where none) and the
    // patches left out for holding them. When leaving them out would leave
    // fewer than `least` patches, none is left out and both are NaN.
    double lower, upper;
    long long excluded;
};

// The estimate for the image img (rows x cols, column-major), which must
// hold at least one patch. Throws solvers::Interrupted when the host asks
// the call to stop.
NoiseEstimate noiseLevel(const double* img, int rows, int cols,
                         const NoiseSettings& settings);

// The mean of the eigenvalue tail of `values` sorted decreasing (see above);
// `length` is set to the number of values in the tail.
double tailMean(const std::vector<double>& values, std::size_t& length);

}  // namespace image

#endif
