#!/usr/bin/env bash
# Installs what building and testing TARVO needs and is missing:
# the R packages Rcpp, Matrix, testthat and glmnet (an independent lasso
# solver that the tests compare with), future and future.apply (solving in
# parts on other processes), knitr, rmarkdown, pandoc and qpdf for the
# vignette, and (with --cpp) CMake and GoogleTest for the C++ suite of the
# numeric core. Uses Debian's packages when run as root on Debian, CRAN
# otherwise.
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
for pkg in Rcpp Matrix testthat glmnet knitr rmarkdown future future.apply; do have_r_pkg "$pkg" || missing_r+=("$pkg"); done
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
