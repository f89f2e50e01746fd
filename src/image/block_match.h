// Block matching: for a reference patch of an image, the patches of the
// same size most similar to it within a square search window around it.
//
// Similarity is the mean squared difference per pixel, computed in single
// precision on a guide image (the noisy image or a pilot estimate, divided
// by the noise level so that the numbers, and hence the matches, do not
// depend on the image's scale). Ties are broken by position, so the group
// of a reference patch depends on the guide alone, never on the thread or
// the order in which references are matched.
#ifndef TARVO_IMAGE_BLOCK_MATCH_H
#define TARVO_IMAGE_BLOCK_MATCH_H

#include <cstddef>
#include <vector>

namespace image {

// Corner (top-left pixel, 0-based) of a patch in the image.
struct Corner {
    int row, col;
};

// Buffers of one thread's matching, sized once for a window and a group.
struct MatchWork {
    MatchWork(int radius, int maxCount);
    std::vector<float> dist, dist2;
    std::vector<int> index;
};

// Fills group[0 .. count) with the corners of the at most maxCount patches
// of a x b pixels whose corners lie within `radius` pixels (in both
// directions, clipped to the image) of the reference corner (r0, c0) and
// whose mean squared difference per pixel from the reference is at most
// threshold, most similar first (the difference on `guide`, plus `weight`
// times that on `second` when second is not null) (the nearer in scan order, columns then
// rows, among equals); the reference itself is always first. guide is
// rows x cols, column-major. Returns count (at least 1).
int matchPatches(const float* guide, int rows, int cols, int a, int b,
                 int r0, int c0, int radius, int maxCount, float threshold,
                 MatchWork& work, Corner* group,
                 const float* second = nullptr, float weight = 0.0f,
                 const float* means = nullptr, const float* means2 = nullptr);

// The patch means of a guide (rows x cols) times sqrt(a b), at every
// corner (the values at corners past rows - a or cols - b are not used):
// a b (difference of means)^2, (u - v)^2 in these units, is at most the
// sum of squared differences of the patches, so a candidate whose means
// alone pass the bound is set aside unseen. Given to matchPatches as
// `means` (of guide) and `means2` (of second).
std::vector<float> scaledMeans(const float* guide, int rows, int cols, int a, int b);

}  // namespace image

#endif
