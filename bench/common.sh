# Sourced by the benchmark scripts, which set $out.

# check_aggregate N COMMAND...: fails the benchmark unless the command, run
# once more, printed the aggregate box of all N sets: a measured run must do
# the whole job.
check_aggregate() {
  local n=$1; shift
  "$@" >"$out/check.txt" 2>&1 || true
  grep -q "^Aggregate bounding box for $n shapefiles \.\.\.$" "$out/check.txt" \
    || { echo "no aggregate box for $n sets from: $*" >&2; exit 1; }
}

# make_sets N: N generated sets in $out/sets-N (made once, the same every
# time) and their names, one a line, in $out/list-N.txt.
make_sets() {
  local n=$1 sets=$out/sets-$1
  if [ ! -d "$sets" ]; then
    mkdir -p "$sets"
    build/release/tests/make_sets "$sets" "$n" 42
  fi
  (cd "$sets" && ls | sed -n 's/\.shp$//p' >"$out/list-$n.txt")
}

# timed COMMAND...: "wall user" of one run of the command, in seconds to the
# millisecond, its output and input away.
timed() {
  local TIMEFORMAT='%3R %3U'
  { time "$@" >/dev/null 2>/dev/null </dev/null; } 2>&1
}

# median: the median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
