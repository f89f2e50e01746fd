#!/usr/bin/env bash
# Runs the whole R test suite under valgrind's memcheck (leak check full),
# the child R processes of the hardening table included, and summarises the
# logs. Too slow for every CI run (tens of minutes); run it by hand:
#
#   bash tools/valgrind.sh [DIR]
#
# DIR (default build/valgrind) receives the private build (of a copy of the
# tree, whose tests are the ones run), one log per process
# (DIR/logs/vg-<pid>.log), the test output (DIR/tests.log) and the summary
# (DIR/summary.txt).
# Passes when valgrind reports no memory error in any process and no block
# definitely lost whose allocation stack passes through TARVO.so. R and its
# libraries keep some blocks to the end on purpose; those are listed apart.
# Extra valgrind options can be given in TARVO_VALGRIND_OPTS, e.g.
# --track-origins=yes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/valgrind}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

echo "== private build into $dir/lib"
bash "$root/tools/private-build.sh" "$dir"
rm -rf "$dir/logs"
mkdir -p "$dir/logs"

vg="valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite"
vg="$vg --errors-for-leak-kinds=none --num-callers=40 --vgdb=no --fullpath-after="
vg="$vg ${TARVO_VALGRIND_OPTS:-} --log-file=$dir/logs/vg-%p.log"

echo "== test suite under valgrind (log: $dir/tests.log)"
start=$(date +%s)
set +e
R_LIBS="$dir/lib${R_LIBS:+:$R_LIBS}" \
TARVO_HARDENING_DEBUGGER="$vg" TARVO_HARDENING_TIMEOUT=${TARVO_HARDENING_TIMEOUT:-300} \
  R -d "$vg" --no-save --no-restore -f "$root/tools/run-tests.R" --args "$dir/tree/TARVO/tests/testthat" > "$dir/tests.log" 2>&1
test_status=$?
set -e
echo "R exited with status $test_status after $(( $(date +%s) - start )) s"
grep -E '^tests:' "$dir/tests.log" || tail -n 20 "$dir/tests.log"

# One pass over every log. A report is the run of lines between two blank
# "==pid== " lines; it belongs to the package when a frame is in TARVO.so or,
# with debugging information, in a source file of the private copy.
awk -v src="$dir/tree/TARVO/src/" '
  function number(s) { gsub(",", "", s); return s + 0 }
  function flush(   first, mine) {
    if (n == 0) return
    first = block[1]
    mine = (text ~ /TARVO\.so/ || index(text, src) > 0)
    if (first ~ /definitely lost in loss record/) {
      # "B bytes" or "B (D direct, I indirect) bytes": the direct bytes.
      bytes = match(first, /\([0-9,]+ direct/) ? number(substr(first, RSTART + 1, RLENGTH - 8)) : number(first)
      if (mine) { pkg_lost += bytes; pkg_records++; show = 1 }
      else other_lost += bytes
    } else if (!in_heap && text ~ / at 0x/) {
      errors++
      if (mine) pkg_errors++
      show = 1
    }
    if (show) {
      print "---- " FILENAME (mine ? " (TARVO.so)" : "")
      for (i = 1; i <= n; i++) print block[i]
    }
    n = 0; text = ""; show = 0
  }
  FNR == 1 { flush(); in_heap = 0 }
  {
    line = $0
    sub(/^==[0-9]+== ?/, "", line)
    if (line == "") { flush(); next }
    if (line ~ /^HEAP SUMMARY/) { flush(); in_heap = 1 }
    if (line ~ /^ERROR SUMMARY:/) { total_errors += number(substr(line, 16)); files++ }
    if (line ~ /^ +definitely lost:/) { split(line, f, ":"); all_lost += number(f[2]) }
    block[++n] = line
    text = text "\n" line
  }
  END {
    flush()
    printf "\nvalgrind: %d processes; %d errors in all (%d error reports, %d with a frame in the package)\n", files, total_errors, errors, pkg_errors
    printf "definitely lost: %d bytes in all; %d bytes in %d records allocated through the package; %d bytes elsewhere (R and its libraries)\n", all_lost, pkg_lost, pkg_records, other_lost
    exit (total_errors > 0 || pkg_lost > 0) ? 1 : 0
  }
' "$dir"/logs/vg-*.log | tee "$dir/summary.txt"
vg_status=${PIPESTATUS[0]}

if [ "$vg_status" -ne 0 ]; then
  echo "valgrind found errors or package leaks (details in $dir/summary.txt)" >&2
  exit 1
fi
if [ "$test_status" -ne 0 ]; then
  echo "valgrind is clean, but R exited with status $test_status (see $dir/tests.log)" >&2
  exit 1
fi
echo "valgrind: clean"
