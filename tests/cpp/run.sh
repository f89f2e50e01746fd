#!/bin/sh
# Builds the linear-algebra tests twice, plain and with ASan/UBSan, out of
# source under tests/cpp/build-plain and tests/cpp/build-asan, and runs both.
# Exits non-zero if either build or either run fails.
set -u

here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
status=0

# The build's output goes to build.log in its directory, printed only if
# the build fails.
build() {
    dir="$here/build-$1"
    shift
    mkdir -p "$dir"
    if { cmake -S "$here" -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } \
        > "$dir/build.log" 2>&1; then
        return 0
    fi
    tail -n 40 "$dir/build.log" >&2
    echo "(the whole log: $dir/build.log)" >&2
    return 1
}

if build plain -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    echo "== plain build"
    "$here/build-plain/linalg_tests" || status=1
else
    echo "plain build failed" >&2
    status=1
fi

if build asan -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON; then
    echo "== sanitised build"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
        "$here/build-asan/linalg_tests" || status=1
else
    echo "sanitised build failed" >&2
    status=1
fi

exit $status
