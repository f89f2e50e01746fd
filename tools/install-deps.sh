#!/usr/bin/env bash
# Installs what building and testing TARVO needs and is missing: the R
# packages Rcpp, RcppEigen (the reentrant kernels that threads use), Matrix,
# testthat and glmnet (an independent lasso solver that the tests compare
# with), future and future.apply (solving in parts on other processes),
# progressr (progress reports), knitr and rmarkdown; png, jpeg and magick
# when Debian has them, and imager from CRAN (optional, best effort); Debian's two OpenBLAS
# builds for the thread tests; pandoc and qpdf for the vignette; and (with
# --cpp) CMake and GoogleTest for the C++ suite of the numeric core. Uses
# Debian's packages when run as root on Debian, CRAN otherwise.
set -euo pipefail

want_cpp=false
[ "${1:-}" = "--cpp" ] && want_cpp=true

have_r_pkg() { Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1; }

apt_ok=false
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then apt_ok=true; fi
apt_updated=false
apt_install() {
  if ! $apt_updated; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    apt_updated=true
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing_r=()
for pkg in Rcpp RcppEigen Matrix testthat glmnet knitr rmarkdown future future.apply progressr; do have_r_pkg "$pkg" || missing_r+=("$pkg"); done
if [ ${#missing_r[@]} -gt 0 ]; then
  echo "installing R packages: ${missing_r[*]}"
  if $apt_ok; then
    debs=()
    for pkg in "${missing_r[@]}"; do debs+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"); done
    apt_install "${debs[@]}" || true
  fi
  for pkg in "${missing_r[@]}"; do
    if ! have_r_pkg "$pkg"; then
      Rscript -e "install.packages('$pkg', repos = 'https://cloud.r-project.org')"
      have_r_pkg "$pkg" || { echo "could not install the R package $pkg" >&2; exit 1; }
    fi
  done
fi

# Image readers and objects that the tests and the vignette use when they are
# there (png, jpeg, magick): installed from Debian's packages when that is
# possible, else left out; the tests that need them are skipped then.
optional_r=()
for pkg in png jpeg magick; do have_r_pkg "$pkg" || optional_r+=("$pkg"); done
if [ ${#optional_r[@]} -gt 0 ] && $apt_ok; then
  echo "installing optional R packages: ${optional_r[*]}"
  debs=()
  for pkg in "${optional_r[@]}"; do debs+=("r-cran-$pkg"); done
  apt_install "${debs[@]}" || echo "could not install ${optional_r[*]}: their tests are skipped" >&2
fi

# imager (the cimg round trips of the image-object tests): best effort, from
# CRAN, with its system libraries and the R packages Debian has. A failed
# install is printed and the run goes on; the tests that need it skip.
if ! have_r_pkg imager; then
  echo "installing the optional R package imager (best effort)"
  if $apt_ok; then
    apt_install libfftw3-dev libx11-dev libtiff-dev r-cran-magrittr r-cran-stringr \
      r-cran-purrr r-cran-downloader r-cran-igraph r-cran-tiff r-cran-png r-cran-jpeg ||
      echo "could not install imager's Debian packages" >&2
  fi
  Rscript -e "install.packages('imager', repos = 'https://cloud.r-project.org', Ncpus = 2L)" ||
    echo "install.packages('imager') failed" >&2
  have_r_pkg imager || echo "could not install imager: the cimg round trips are skipped" >&2
fi

# The thread tests run the solvers under both of Debian's OpenBLAS builds
# (serial, not reentrant; pthread, locking), preloaded in child processes.
# Installing them makes the alternatives system switch R's BLAS and LAPACK
# to OpenBLAS: the links are set back to what they were.
openblas_dir=/usr/lib/x86_64-linux-gnu
if $apt_ok && { [ ! -e "$openblas_dir/openblas-serial/libopenblas.so.0" ] ||
                [ ! -e "$openblas_dir/openblas-pthread/libopenblas.so.0" ]; }; then
  blas_before=$(readlink -f "$openblas_dir/libblas.so.3" || true)
  lapack_before=$(readlink -f "$openblas_dir/liblapack.so.3" || true)
  echo "installing Debian packages: libopenblas0-serial libopenblas0-pthread"
  apt_install libopenblas0-serial libopenblas0-pthread
  restore_alternative() {
    local name=$1 target=$2
    [ -n "$target" ] || return 0
    update-alternatives --list "$name" 2>/dev/null | while read -r alt; do
      if [ "$(readlink -f "$alt")" = "$target" ]; then
        update-alternatives --set "$name" "$alt" >/dev/null
      fi
    done
  }
  restore_alternative libblas.so.3-x86_64-linux-gnu "$blas_before"
  restore_alternative liblapack.so.3-x86_64-linux-gnu "$lapack_before"
fi

# The vignette is built by rmarkdown, which runs pandoc; R CMD check
# --as-cran runs qpdf on the documents that the vignette adds.
need_doc=()
command -v pandoc >/dev/null 2>&1 || need_doc+=(pandoc)
command -v qpdf >/dev/null 2>&1 || need_doc+=(qpdf)
if [ ${#need_doc[@]} -gt 0 ]; then
  if $apt_ok; then
    echo "installing Debian packages: ${need_doc[*]}"
    apt_install "${need_doc[@]}"
  else
    # Only make check needs them: warn and go on.
    echo "building and checking the vignette needs: ${need_doc[*]} (Debian: apt-get install ${need_doc[*]})" >&2
  fi
fi

if $want_cpp; then
  need=()
  command -v cmake >/dev/null 2>&1 || need+=(cmake)
  [ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  if [ ${#need[@]} -gt 0 ]; then
    if $apt_ok; then
      echo "installing Debian packages: ${need[*]}"
      apt_install "${need[@]}"
    else
      echo "the C++ tests need: ${need[*]} (Debian: apt-get install ${need[*]})" >&2
      exit 1
    fi
  fi
fi
