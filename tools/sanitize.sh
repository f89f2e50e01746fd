#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole R test suite with the sanitiser runtime preloaded into R
# (R itself is not instrumented), the child R processes of the tests
# included. Run it by hand:
#
#   bash tools/sanitize.sh [DIR]
#
# DIR (default build/sanitize) receives the private build (of a copy of the
# tree, whose tests are the ones run), the test output (DIR/tests.log) and
# one file per sanitiser report (DIR/logs/asan.<pid>, DIR/logs/ubsan.<pid>).
# Passes when there is no report and R finishes the suite; failed tests are
# shown but do not count. Leak detection is off: R keeps memory to the end by
# design. The C++ suite of the numeric core
# runs sanitised in `make test` (tests/cpp/run.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/sanitize}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

cxx=$(R CMD config CXX | awk '{print $1}')
asan=$("$cxx" -print-file-name=libasan.so)
[ -e "$asan" ] || { echo "no AddressSanitizer runtime for $cxx" >&2; exit 1; }

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined"
cat > "$dir/Makevars" <<EOF
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
CXX20FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
EOF

echo "== sanitised private build into $dir/lib"
# The instrumented library loads only with the runtime preloaded, so the
# installer's own load test is skipped; the tests load it.
TARVO_INSTALL_OPTS="--no-test-load --preclean" \
  bash "$root/tools/private-build.sh" "$dir" "$dir/Makevars"
rm -rf "$dir/logs"
mkdir -p "$dir/logs"

echo "== test suite with $asan preloaded (log: $dir/tests.log)"
start=$(date +%s)
set +e
R_LIBS="$dir/lib${R_LIBS:+:$R_LIBS}" \
LD_PRELOAD="$asan" \
ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$dir/logs/asan" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$dir/logs/ubsan" \
  Rscript "$root/tools/run-tests.R" "$dir/tree/TARVO/tests/testthat" > "$dir/tests.log" 2>&1
status=$?
set -e
echo "R exited with status $status after $(( $(date +%s) - start )) s"
grep -E '^tests:' "$dir/tests.log" || tail -n 20 "$dir/tests.log"

# A test that makes allocations fail on purpose cannot pass here: where C++
# would throw std::bad_alloc, AddressSanitizer reports "out of memory" and
# aborts. Such reports are counted apart.
reports=0
allocation=0
for f in $(find "$dir/logs" -type f | sort); do
  if grep -qE 'out of memory|allocation-size-too-big|requested allocation size' "$f"; then
    allocation=$((allocation + 1))
    echo "---- $f (allocation failure, not a fault)"
    grep -m 1 -E 'ERROR|runtime error' "$f" || true
  else
    reports=$((reports + 1))
    echo "---- $f"
    head -n 40 "$f"
  fi
done
echo "sanitiser reports: $reports (and $allocation aborted allocation failures)"
if [ "$reports" -gt 0 ] || [ "$status" -ne 0 ]; then exit 1; fi
echo "sanitisers: clean"
