// Estimate of the level of additive white Gaussian noise in a grey image
// from the covariance of its patches. Noise spreads its variance evenly over
// every direction of the patch space, while edges and texture fill only a
// few: so the smallest eigenvalues of the patch covariance are noise alone.
// The estimate is the mean of the eigenvalue tail, found by dropping the
// largest eigenvalue until the mean of those left is no longer above their
// median. It is refined on the weak-texture patches only (those whose sum of
// squared differences between neighbouring pixels pure noise of the current
// level would exceed with small probability), round after round until it
// settles.
//
// The patches are spread over threads in fixed chunks, each chunk summing
// its own cross products, and the chunks' sums are added in chunk order, so
// the estimate is the same, bit for bit, for any number of threads.
#ifndef TARVO_IMAGE_NOISE_LEVEL_H
#define TARVO_IMAGE_NOISE_LEVEL_H

#include <cstddef>
#include <vector>

namespace image {

struct NoiseSettings {
    int size;          // patches of size x size pixels
    int step;          // corners every `step` pixels down and across
    double texture;    // weak-texture bound on the squared differences, per unit noise variance
    // The variance that the weak-texture selection leaves to unit noise in
    // each direction of the patch space, increasing (size * size values):
    // the selection drops the noisiest patches, so a tail of m eigenvalues
    // of selected noise has the mean of the m smallest of these.
    std::vector<double> kept;
    int rounds;        // rounds of patch selection after the first estimate
    long long fewest;  // a selection of fewer patches ends the rounds
    int threads;
};

struct NoiseEstimate {
    double sigma;              // the estimate
    long long patches;         // patches in the covariance of the estimate
    int rounds;                // selection rounds run
    std::vector<double> eigen; // eigenvalues of that covariance, decreasing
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
