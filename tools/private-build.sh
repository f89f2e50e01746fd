#!/usr/bin/env bash
# Installs TARVO from a private copy of the working tree, so that no object
# file lands in src/ and no other build is disturbed.
#
#   tools/private-build.sh DIR [MAKEVARS]
#
# copies the tree to DIR/tree/TARVO and installs it into DIR/lib. MAKEVARS, if
# given, is used as R_MAKEVARS_USER (compiler flags of a sanitised build, say).
# Extra options for R CMD INSTALL can be given in TARVO_INSTALL_OPTS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: tools/private-build.sh DIR [MAKEVARS]}
makevars=${2:-}

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -rf "$dir/tree" "$dir/lib"
mkdir -p "$dir/tree/TARVO" "$dir/lib"
(cd "$root" && tar --exclude=./build --exclude=./.git --exclude='*.o' \
    --exclude='*.so' --exclude=./tests/cpp/build-plain \
    --exclude=./tests/cpp/build-asan -cf - .) | (cd "$dir/tree/TARVO" && tar -xf -)

if [ -n "$makevars" ]; then
  export R_MAKEVARS_USER=$makevars
fi
# shellcheck disable=SC2086
R CMD INSTALL --no-multiarch ${TARVO_INSTALL_OPTS:-} --library="$dir/lib" \
  "$dir/tree/TARVO" > "$dir/install.log" 2>&1 || {
  tail -n 30 "$dir/install.log" >&2
  echo "private build failed; see $dir/install.log" >&2
  exit 1
}
