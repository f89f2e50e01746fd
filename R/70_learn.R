#' Learn a dictionary from training signals
#'
#' Learns `atoms` unit-norm atoms in which the columns of `X` have sparse
#' codes, by one of two methods.
#'
#' * `"ksvd"`: K-SVD. Every iteration codes all training signals by [omp()]
#'   with `L` and/or `eps`, then sweeps over the atoms: each atom in turn,
#'   with the signals whose codes use it, is replaced by the leading singular
#'   vector of their residual with the atom's own part added back, and their
#'   coefficients by the singular value times the right singular vector.
#'   The singular pair is found by `power_steps` steps of the power method
#'   started from the current coefficients; each step lowers the squared
#'   residual, so on fixed supports the sweep never raises it. An atom that
#'   no signal uses is replaced, after the sweep, by the training signal
#'   with the largest squared residual, normalised (the next largest for the
#'   next such atom); so is an atom used by fewer than a quarter of the mean
#'   number of signals per atom, or whose |inner product| with an earlier
#'   atom exceeds 0.95, since such atoms are mostly stuck between true ones.
#'   The objective is taken after the sweep, before these replacements.
#' * `"online"`: online dictionary learning by mini-batches, the method that
#'   scikit-learn's `MiniBatchDictionaryLearning` also implements. Every
#'   iteration takes the next `batch_size` signals of a random
#'   order of the columns (a new order once all have been used), codes them
#'   by [lasso()] at `lambda` over the current atoms, adds them to the
#'   statistics \eqn{A = \sum \alpha\alpha'}{A = sum a a'} and
#'   \eqn{B = \sum x\alpha'}{B = sum x a'} (before batch \eqn{t} of
#'   \eqn{b} signals the past is multiplied by
#'   \eqn{(\theta + 1 - b) / (\theta + 1)}{(theta + 1 - b) / (theta + 1)},
#'   \eqn{\theta = tb}{theta = t b} while \eqn{t < b} and
#'   \eqn{b^2 + t - b}{b^2 + t - b} after, so the first, poorest codes are
#'   forgotten), and makes one pass of
#'   block-coordinate descent over the atoms on
#'   \eqn{\frac12 tr(D'DA) - tr(D'B)}{1/2 tr(D'DA) - tr(D'B)}, each atom
#'   projected onto the unit ball. An atom whose weight in \eqn{A} has
#'   fallen below \eqn{10^{-6}}{1e-6} of the largest is restarted from a
#'   signal of the batch, drawn at random. The atoms are scaled to unit norm
#'   at the end.
#'
#' Atoms listed in `fixed` keep their starting value (for example the
#' constant atom of a cosine dictionary for image patches); their
#' coefficients are still fitted, and they are never replaced.
#'
#' The atoms learnt from `t * X` are those learnt from `X`, for any finite
#' `t` (with `eps` and `lambda` scaled as squared and plain norms): tiny or
#' huge signals are divided by a power of two for the work, exactly, and the
#' objective is given back on their scale (`Inf` where it passes the largest
#' double).
#'
#' Both methods stop, and release everything, when the user interrupts
#' (Ctrl-C) between atoms.
#'
#' Random choices (the starting atoms, the order of the signals, the signals
#' that restart atoms) use R's random-number generator, so [set.seed()] makes
#' a run reproducible; the result is the same for any number of threads.
#'
#' @param X Numeric matrix of training signals, one per column.
#' @param atoms Number of atoms, a whole number \eqn{\ge 1}; by default 256,
#'   or `ncol(init)` when `init` is given.
#' @param method `"ksvd"` or `"online"`.
#' @param L,eps For `"ksvd"`: the stopping rules of the coding by [omp()],
#'   at least one of them, each a single value or one per signal.
#' @param lambda For `"online"`: the penalty of the coding by [lasso()], a
#'   number \eqn{\ge 0}.
#' @param batch_size For `"online"`: signals per mini-batch, a whole number
#'   \eqn{\ge 1} (at most `ncol(X)` are used).
#' @param iterations Number of iterations: K-SVD sweeps (by default 10) or
#'   mini-batches (by default as many as one pass over the signals takes).
#' @param init Starting dictionary, `nrow(X)` rows and one non-zero column
#'   per atom (scaled to unit norm); `NULL` means `atoms` distinct non-zero
#'   training signals drawn at random, normalised.
#' @param fixed Atoms kept as they start: `NULL` (none), atom numbers, or one
#'   `TRUE`/`FALSE` per atom.
#' @param power_steps For `"ksvd"`: steps of the power method per atom, a
#'   whole number from 1 to 1000.
#' @param progress `TRUE` to show progress, one step per iteration,
#'   labelled `"learning the dictionary"`, as [denoise_image()] shows its
#'   steps (through progressr's handlers when progressr is installed, within
#'   or without `progressr::with_progress()`; a text bar otherwise).
#' @inheritParams omp
#' @return A numeric matrix with `nrow(X)` rows and `atoms` unit-norm
#'   columns. Attributes: `objective`, one value per iteration (for
#'   `"ksvd"` the squared residual \eqn{\|X - DA\|^2}{|X - DA|^2} of all
#'   signals after the sweep; for `"online"` the mean lasso objective
#'   \eqn{\frac12\|x - D\alpha\|^2 + \lambda\|\alpha\|_1}{1/2 |x - D a|^2 +
#'   lambda |a|_1} of the batch under the atoms that coded it), and
#'   `replaced`, the number of atoms replaced or restarted in each
#'   iteration.
#' @seealso [learn_image_dictionary()] learns from the patches of a noisy
#'   image for [denoise_image()].
#' @examples
#' set.seed(1)
#' truth <- matrix(rnorm(10 * 15), 10)
#' truth <- sweep(truth, 2, sqrt(colSums(truth^2)), "/")
#' A <- matrix(0, 15, 300)
#' for (j in 1:300) A[sample(15, 2), j] <- rnorm(2)
#' X <- truth %*% A + rnorm(3000, sd = 0.01)
#' D <- learn_dictionary(X, atoms = 15, L = 2, iterations = 20)
#' attr(D, "objective")[c(1, 20)]
#' # Atoms found: the largest |correlation| with each true atom.
#' summary(apply(abs(crossprod(truth, D)), 1, max))
#' D2 <- learn_dictionary(X, atoms = 15, method = "online", lambda = 0.05,
#'                        batch_size = 50, iterations = 30)
#' dim(D2)
#' @export
learn_dictionary <- function(X, atoms = 256, method = c("ksvd", "online"),
                             L = NULL, eps = NULL, lambda = NULL,
                             batch_size = 256, iterations = NULL, init = NULL,
                             fixed = NULL, power_steps = 2,
                             threads = default_threads(),
                             progress = interactive(), chunks = NULL) {
  X <- require_cols(require_rows(as_double_matrix(X, "X"), "X"), "X",
                    "signal (column)")
  method <- as_choice(method, "method", c("ksvd", "online"))
  M <- ncol(X)
  if (method == "ksvd") {
    if (!is.null(lambda)) fail("'lambda' is used by method = \"online\" only")
    if (is.null(L) && is.null(eps))
      fail("give 'L' or 'eps' (or both) for method = \"ksvd\"")
    L <- per_signal(L, "L", M, count = TRUE)
    eps <- per_signal(eps, "eps", M)
    power_steps <- as_count(power_steps, "power_steps", lower = 1,
                            upper = max_power_steps)
  } else {
    if (!is.null(L) || !is.null(eps))
      fail("'L' and 'eps' are used by method = \"ksvd\" only; give 'lambda'")
    if (is.null(lambda)) fail("give 'lambda' for method = \"online\"")
    lambda <- as_number(lambda, "lambda", lower = 0)
    batch_size <- min(as_count(batch_size, "batch_size", lower = 1), M)
  }
  if (is.null(init)) {
    atoms <- as_count(atoms, "atoms", lower = 1)
  } else {
    init <- require_cols(as_double_matrix(init, "init"), "init", "atom (column)")
    if (nrow(init) != nrow(X))
      fail(sprintf("'init' must have as many rows as 'X' (%d), not %d",
                   nrow(X), nrow(init)))
    if (!missing(atoms) && !identical(as_count(atoms, "atoms", lower = 1), ncol(init)))
      fail(sprintf("'init' has %d atoms (columns), not 'atoms' = %s",
                   ncol(init), format(atoms)))
    atoms <- ncol(init)
  }
  iterations <- as_count(iterations, "iterations", null_ok = TRUE) %||%
    if (method == "ksvd") 10L else as.integer(ceiling(M / batch_size))
  fixed <- as_fixed_atoms(fixed, atoms)
  threads <- as_threads(threads)
  progress <- as_flag(progress, "progress")
  chunks <- as_chunks(chunks, M)
  # Far from 1, squared residuals and power steps would overflow or
  # underflow: the signals are divided by a power of two (exactly), the
  # stopping rules with them, and the objective is given back on the
  # signals' own scale.
  s <- data_scale(X)
  if (s != 1) {
    X <- X / s
    if (!is.null(eps)) eps <- pmin(eps / s / s, .Machine$double.xmax)
    if (!is.null(lambda)) lambda <- min(lambda / s, .Machine$double.xmax)
  }

  D <- if (is.null(init)) draw_atoms(X, atoms) else unit_columns(init, "init")
  objective <- numeric(iterations)
  replaced <- integer(iterations)
  learnt <- progress_steps(iterations, progress, label = "learning the dictionary",
                           function(tick) {
    if (method == "ksvd") {
      for (it in seq_len(iterations)) {
        codes <- omp(X, D, L = L, eps = eps, threads = threads, chunks = chunks)
        out <- .Call(`_TARVO_ksvdUpdate`, X, D, codes@p, codes@i, codes@x,
                     fixed, power_steps, ksvd_duplicate,
                     as.integer(ksvd_few_users * length(codes@x) / atoms), threads)
        D <- out$D
        objective[it] <- out$residual
        replaced[it] <- length(out$replaced)
        tick()
      }
    } else {
      A <- matrix(0, atoms, atoms)
      B <- matrix(0, nrow(X), atoms)
      order <- integer(0)
      for (it in seq_len(iterations)) {
        while (length(order) < batch_size) order <- c(order, sample.int(M))
        Xb <- X[, order[seq_len(batch_size)], drop = FALSE]
        order <- order[-seq_len(batch_size)]
        codes <- lasso(Xb, D, lambda = lambda, threads = threads, chunks = chunks)
        out <- .Call(`_TARVO_onlineUpdate`, Xb, D, A, B, codes@p, codes@i,
                     codes@x, online_discount(it, batch_size), fixed,
                     sample.int(batch_size) - 1L)
        D <- out$D
        A <- out$A
        B <- out$B
        objective[it] <- (out$half_rss + lambda * sum(abs(codes@x))) / batch_size
        replaced[it] <- length(out$restarted)
        tick()
      }
      D <- unit_columns(D, "the learnt dictionary")
    }
    list(D = D, objective = objective, replaced = replaced)
  })
  D <- learnt$D
  objective <- learnt$objective
  replaced <- learnt$replaced
  dimnames(D) <- list(rownames(X), NULL)
  structure(D, objective = objective * s * s, replaced = replaced)
}

# After a K-SVD sweep, atoms whose |inner product| with an earlier atom
# exceeds ksvd_duplicate, and atoms used by fewer than ksvd_few_users times
# the mean number of signals per atom, are freed as unused atoms are: such
# atoms are mostly stuck between true ones. On planted dictionaries (20 x 50,
# 1500 signals of 3 atoms, 30 dB) they raise the share of atoms found in 40
# sweeps from about 90 % to about 96 %; on the photograph they change the
# PSNR by less than 0.02 dB.
ksvd_duplicate <- 0.95

# The most power steps per atom, as the native sweep takes them: the power
# method converges geometrically, and more steps only burn time.
max_power_steps <- 1000L
ksvd_few_users <- 0.25

# The discount of the past statistics before mini-batch t of b signals. The
# weight theta grows as t b over the first b batches and by one per batch
# afterwards, so the first batches weigh less than in a plain sum and the
# first, poor codes are forgotten.
online_discount <- function(t, b) {
  theta <- if (t < b) t * b else b^2 + t - b
  (theta + 1 - b) / (theta + 1)
}

# Fixed atoms as one 0/1 flag per atom.
as_fixed_atoms <- function(fixed, atoms) {
  flags <- integer(atoms)
  if (is.null(fixed)) return(flags)
  if (is.logical(fixed) && !is.object(fixed)) {
    if (length(fixed) != atoms || anyNA(fixed))
      fail(sprintf("'fixed' must be atom numbers or one TRUE/FALSE per atom (%d), not %d logical values%s",
                   atoms, length(fixed), if (anyNA(fixed)) " with NA" else ""))
    flags[fixed] <- 1L
    return(flags)
  }
  if (!is.numeric(fixed) || is.object(fixed) || length(fixed) == 0L)
    fail("'fixed' must be atom numbers or one TRUE/FALSE per atom, not ",
         describe_kind(fixed))
  bad <- !is.finite(fixed) | fixed != round(fixed) | fixed < 1 | fixed > atoms
  if (any(bad))
    fail(sprintf("'fixed' must hold atom numbers between 1 and %d, not %s",
                 atoms, format(fixed[bad][1])))
  flags[fixed] <- 1L
  flags
}

# `atoms` distinct non-zero training signals at random, normalised.
draw_atoms <- function(X, atoms) {
  nonzero <- which(column_norms(X) > 0)
  if (length(nonzero) < atoms)
    fail(sprintf("'X' has %d non-zero signals, fewer than 'atoms' (%d); give 'init'",
                 length(nonzero), atoms))
  unit_columns(X[, nonzero[sample.int(length(nonzero), atoms)], drop = FALSE], "X")
}

unit_columns <- function(D, name) {
  norms <- column_norms(D)
  if (any(norms == 0))
    fail(quote_name(name), " must not have atoms of zero norm; column ",
         which(norms == 0)[1], " is zero")
  D <- sweep(D, 2L, norms, "/")
  attributes(D) <- list(dim = dim(D))
  D
}

#' Learn a dictionary from the patches of a noisy image
#'
#' The dictionary step of K-SVD denoising, where the dictionary is trained on
#' the noisy image's own patches: a random sample of `patches` overlapping patches of `img` (of all patch
#' positions, every pixel apart), their means removed, trains a dictionary by
#' [learn_dictionary()] with K-SVD, starting from [dct_dictionary()] and
#' keeping its constant atom, each patch coded by [omp()] down to the
#' squared residual \eqn{n (1.15 \sigma)^2}, the error bound with which
#' [denoise_image()] codes the patches. Give the result to
#' `denoise_image(img, sigma, dictionary = )`.
#'
#' By default the number of training patches follows the image and its
#' noise, in the image that trains (for [denoise_image()], each channel in
#' its colour space). With \eqn{N} patch positions and \eqn{r} the noise's
#' share of the variance of the centred patches of \eqn{n} pixels,
#' \eqn{r = (n - 1)\sigma^2 / \mathrm{mean}\|x - \bar x\|^2}{r = (n - 1)
#' sigma^2 / mean |x - mean(x)|^2}, measured on a grid of at most 64 x 64
#' patches spread evenly over the image (no random numbers drawn; \eqn{r =
#' 1} when they are all flat),
#' \deqn{patches = \min(N, \max(\min(N, 5000), \min(40000, 80 \sqrt N)
#'   \min(1, 10 (1 - r)))),}{patches = min(N, max(min(N, 5000), min(40000,
#'   80 sqrt(N)) min(1, 10 (1 - r)))),}
#' rounded to the nearest whole number.
#' So images of 512 x 512 pixels and more train on 40000 patches, as
#' before, and smaller ones on fewer (a 191 x 384 image on 30 % of its patch
#' positions instead of 58 %, against 16 % at 512 x 512); an image where
#' noise makes more than 90 % of the patches' variance, which leaves little
#' to learn (the chrominance channels of most colour photographs at higher
#' noise), trains on fewer again. Some values:
#'
#' | image | \eqn{r} | patches |
#' |---|---|---|
#' | 512 x 512 or larger | below 0.9 | 40000 |
#' | 300 x 300 | below 0.9 | 23440 |
#' | 191 x 384 | below 0.9 | 21070 |
#' | 64 x 64 | any | 3249 (every position) |
#' | 512 x 512 | 0.96 | 16000 |
#' | 512 x 512 | 0.9875 or more | 5000 |
#'
#' The sweeps stay 20 whatever the image: on the built-in grey images at
#' 512 x 512, 10 sweeps lose up to 0.06 dB with `method = "nonlocal"` and up
#' to 0.18 dB with `dictionary = "learn"`, where half the patches lose up to
#' 0.09 dB (see `bench/learn_scale.R` in the package sources). The other
#' defaults (2 power steps) were chosen on the built-in photograph at
#' \eqn{\sigma = 25}: one power step gives as much as two (see
#' `bench/learn.R`).
#'
#' @param img The noisy image, in any form [denoise_image()] takes: a grey
#'   matrix or array, or a colour one (a `"nativeRaster"` included), whose
#'   luminance \eqn{(R + G + B) / \sqrt 3}{(R + G + B) / sqrt(3)} trains the
#'   dictionary (the grey channel when the three are equal); an alpha
#'   channel is ignored.
#' @param sigma Standard deviation of the noise, a number \eqn{> 0}; by
#'   default estimated by [noise_level()] from the image that trains (the
#'   luminance of a colour one). A `sigma` larger than half the image's
#'   nominal range (0-1 or 0-255, as for `clip` in [denoise_image()]) is
#'   refused, as given on the wrong scale. For photon noise (`noise =
#'   "poisson"`), `c(gain, read)` (for colour also a matrix with two rows,
#'   gain and read, and a column per channel), by default fitted by
#'   [noise_level()] with `model = "poisson"` on the image.
#' @param noise `"gaussian"` (the default): noise of one level `sigma`;
#'   `"poisson"`: photon noise, whose variance \eqn{a y + s^2}{a * y + s^2}
#'   grows with the true value \eqn{y}{y} (linear sensor data, see the
#'   section "Photon noise" of [denoise_image()]). The image is then
#'   stabilised by [stabilise_noise()], each channel with its own model, and
#'   the dictionary learnt on it at a noise level of 1, as
#'   `learn_image_dictionary(stabilise_noise(img, c(gain, read)), sigma = 1)`
#'   would: the atoms `denoise_image()` needs on its photon road, which
#'   denoises that same stabilised image at sigma 1.
#' @param size Patch size: one whole number, or `c(rows, cols)`.
#' @param atoms Number of atoms, the square of a whole number.
#' @param patches Number of training patches (at most the number of patch
#'   positions of the image); `NULL` (the default) takes the count of the
#'   rule above.
#' @param iterations Number of K-SVD sweeps, 20 by default.
#' @inheritParams learn_dictionary
#' @return The learnt dictionary, a matrix with `prod(size)` rows and `atoms`
#'   unit-norm columns, with the attributes of [learn_dictionary()].
#' @seealso [learn_dictionary()].
#' @examples
#' set.seed(1)
#' clean <- camera[201:264, 201:264]
#' noisy <- clean + rnorm(length(clean), sd = 20)
#' D <- learn_image_dictionary(noisy, sigma = 20, atoms = 64, patches = 2000,
#'                             iterations = 3)
#' out <- denoise_image(noisy, sigma = 20, step = 2, dictionary = D)
#' c(noisy = psnr(noisy, clean), denoised = psnr(out, clean))
#' @export
learn_image_dictionary <- function(img, sigma = noise_level(img, threads = threads),
                                   size = 8, atoms = 256,
                                   patches = NULL, iterations = 20,
                                   power_steps = 2,
                                   threads = default_threads(),
                                   progress = interactive(), chunks = NULL,
                                   noise = c("gaussian", "poisson")) {
  given <- !missing(sigma)
  noise <- as_choice(noise, "noise", c("gaussian", "poisson"))
  image <- read_image(img, "img")
  img <- image$pixels
  if (noise == "poisson") {
    # Photon noise is stabilised first, each channel with its own model:
    # the dictionary is learnt on an image whose noise level is 1.
    channels <- if (is.matrix(img)) 1L else dim(img)[3]
    model <- if (given) {
      if (!photon_form(sigma)) fail("'sigma' must be c(gain, read) for noise = \"poisson\"")
      model <- photon_given(sigma, channels)
      photon_scale_check(model, image)
      model
    } else {
      noise_level(img, threads = threads, model = "poisson")
    }
    if (all(matrix(as.double(model), 2L)[2, ] == 0 & matrix(as.double(model), 2L)[1, ] == 0))
      fail("'img' shows no noise (noise_level(img, model = \"poisson\") is 0): give 'sigma'")
    img <- stabilise_noise(img, model)
    sigma <- 1
    given <- FALSE
  } else if (given && photon_form(sigma)) {
    fail("'sigma' given as c(gain, read) is photon noise: give noise = \"poisson\", or one noise level")
  }
  # A colour image trains on its luminance (R + G + B) / sqrt(3), whose
  # noise is that of one channel; a grey image stored in colour on its grey
  # channel.
  if (!is.matrix(img)) {
    plane <- function(k) matrix(img[, , k], nrow(img), ncol(img))
    img <- if (grey_channels(img)) plane(1) else
      (plane(1) + plane(2) + plane(3)) / sqrt(3)
  }
  # The default sigma is estimated here, on the image that trains.
  if (missing(sigma) && identical(sigma, 0))
    fail("'img' shows no noise (noise_level(img) is 0): give 'sigma'")
  sigma <- as_number(sigma, "sigma", lower = 0, lower_open = TRUE)
  # Against the nominal range only: denoise_image() trains on its colour
  # channels, whose own values may span much less than the noise.
  if (given) check_sigma_scale(sigma, image, nominal_only = TRUE)
  # Learnt on the image divided by a power of two when its scale would make
  # the error bound overflow or underflow; the atoms do not depend on it.
  s <- data_scale(img, sigma)
  img <- img / s
  sigma <- sigma / s
  size <- as_patch_size(size)
  patches <- as_count(patches, "patches", lower = 1, null_ok = TRUE)
  if (size[1] > nrow(img) || size[2] > ncol(img))
    fail(sprintf("patches of %d x %d pixels ('size') do not fit in the %d x %d image 'img'",
                 size[1], size[2], nrow(img), ncol(img)))
  if (is.null(patches))
    patches <- training_count(prod(dim(img) - size + 1), noise_share(img, size, sigma))
  init <- dct_dictionary(size, atoms)
  X <- training_patches(img, size, patches)
  D <- learn_dictionary(X, method = "ksvd", eps = prod(size) * (1.15 * sigma)^2,
                        iterations = iterations, init = init, fixed = 1L,
                        power_steps = power_steps, threads = threads,
                        progress = progress, chunks = chunks)
  attr(D, "objective") <- attr(D, "objective") * s * s
  D
}

# The default number of training patches for N patch positions and a
# noise share r of the patches' variance (noise_share()); the rule of
# ?learn_image_dictionary. On images of 512 x 512 pixels it is the former
# fixed count, 40000, so grey ones give the same results: half of it there
# loses up to 0.09 dB with an OMP pass over the learnt dictionary. The
# square root of N (not N itself) on smaller images: a 191 x 384 crop of
# the built-in photographs trains on 21070 patches, up to 0.04 dB below
# 40000 with "nonlocal" and 0.08 dB with OMP, where a count in proportion
# to N (10900) loses up to 0.2 dB with OMP. Channels of more than 90 %
# noise hold little to learn: on the colour photograph, whose chrominance
# channels pass that share at sigma 25 and 50, the results stay within
# 0.015 dB of 40000 patches at 512 x 512 and 0.025 dB at 1024 x 1024.
training_count <- function(N, r) {
  by_size <- min(learn_most, learn_per_root * sqrt(N))
  by_noise <- min(1, learn_signal * max(0, 1 - r))
  as.integer(min(N, max(min(N, learn_floor), round(by_size * by_noise))))
}
learn_most <- 40000
learn_per_root <- 80
learn_signal <- 10
learn_floor <- 5000
learn_grid <- 64L

# The noise's share of the variance of the centred patches of `size` pixels
# of img at noise sd sigma, (n - 1) sigma^2 over their mean squared norm,
# measured on a grid of at most learn_grid x learn_grid patches spread
# evenly over the image (deterministic: no random numbers are drawn, so the
# caller's stream is that of the training draw alone); 1 when every patch
# of the grid is flat or the patch has one pixel.
noise_share <- function(img, size, sigma) {
  grid <- function(positions) unique(round(seq(1, positions, length.out = min(positions, learn_grid))))
  down <- grid(nrow(img) - size[1] + 1)
  across <- grid(ncol(img) - size[2] + 1)
  within <- rep(0:(size[1] - 1), size[2]) +
    rep(0:(size[2] - 1), each = size[1]) * nrow(img)
  first <- rep(down, length(across)) + rep(across - 1, each = length(down)) * nrow(img)
  X <- matrix(img[outer(within, first, "+")], prod(size))
  energy <- mean(colSums((X - rep(colMeans(X), each = nrow(X)))^2))
  if (!(energy > 0) || nrow(X) == 1L) return(1)
  (nrow(X) - 1) * sigma^2 / energy
}

# `patches` patches of `size` pixels at distinct corners drawn at random
# (R's random numbers) from img, one per column in the order of their
# corners, each with its mean removed; every patch when there are fewer.
training_patches <- function(img, size, patches) {
  down <- nrow(img) - size[1] + 1
  across <- ncol(img) - size[2] + 1
  corners <- sort(sample.int(down * across, min(patches, down * across)))
  # Linear index of every pixel of a patch from its corner, column by column.
  within <- rep(0:(size[1] - 1), size[2]) +
    rep(0:(size[2] - 1), each = size[1]) * nrow(img)
  first <- (corners - 1) %% down + 1 + ((corners - 1) %/% down) * nrow(img)
  X <- matrix(img[outer(within, first, "+")], prod(size))
  X - rep(colMeans(X), each = nrow(X))
}
