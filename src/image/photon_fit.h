// Block statistics of a grey image for fitting a noise whose variance grows
// with the brightness (photon counts plus read noise: variance a * y + b).
// The image is read in 8 x 8 blocks, corners every 4 pixels down and
// across, each in the basis of its two-dimensional cosine transform. For
// every block the pass gives its mean, a noise variance from half of its
// high frequencies (u + v of at least 8 and even) and a texture energy from
// the rest (the low frequencies, u + v from 1 to 7, and the odd high ones).
// For white noise the two are independent, and the texture energy is
// chi-squared with kPhotonTextureTerms degrees per unit of variance, so a
// choice of blocks by their texture leaves the noise measured untouched.
// It also counts, per block, the pixels at the image's smallest and largest
// values, and reports how those values are spread: the fit decides from
// them which blocks clipping touched.
//
// Every block is computed from its own pixels into its own slots, so the
// statistics are the same, bit for bit, for any number of threads.
#ifndef TARVO_IMAGE_PHOTON_FIT_H
#define TARVO_IMAGE_PHOTON_FIT_H

#include <cstddef>
#include <vector>

namespace image {

const int kPhotonBlock = 8;
const int kPhotonStep = 4;
// Coefficients in the noise half (u + v in 8, 10, 12, 14) and in the
// texture part (u + v from 1 to 7, and 9, 11, 13) of an 8 x 8 block.
const int kPhotonNoiseTerms = 16;
const int kPhotonTextureTerms = 47;

struct PhotonBlocks {
    int down = 0, across = 0;          // blocks down and across
    std::vector<double> mean;          // per block, blocks counted down first
    std::vector<double> noise;         // mean square of the noise half
    std::vector<double> texture;       // energy of the texture part
    std::vector<int> atLow, atHigh;    // pixels at the smallest / largest value
    double low = 0, high = 0;          // the image's smallest and largest value
    // Pixels at each end, and those of them with a 4-neighbour off it.
    double countLow = 0, countHigh = 0, edgeLow = 0, edgeHigh = 0;
    // Whether each end is clipped: held by at least `pile` of the pixels
    // (and two), most of them with a neighbour off it.
    bool clipLow = false, clipHigh = false;
    // The quantiles `probs` (as R's type 7) of the pixels off the clipped
    // ends, then of those off the clipped high end alone.
    std::vector<double> levels, levelsLowKept;
};

// The statistics of the image img (rows x cols, column-major, at least one
// block in each direction) on up to `threads` threads.
// When the image holds more than `sample` blocks (0: never), only about
// that many are read: square tiles of kNoiseTile x kNoiseTile neighbouring
// blocks spread evenly over the image (as the Gaussian estimate's sample),
// counted tile by tile; the quantiles still cover every pixel.
PhotonBlocks photonBlocks(const double* img, int rows, int cols,
                          const std::vector<double>& probs, double pile,
                          int threads, long long sample = 0);

}  // namespace image

#endif
