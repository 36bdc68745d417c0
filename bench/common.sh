# Shared helpers for the benchmark scripts: time and peak memory through /usr/bin/time.
declare -gA SECONDS_OF PEAK_OF

build_dir="${TARNWICK_BUILD_DIR:-build}"
data_dir="${BENCH_DATA_DIR:-$build_dir/bench-data}"
mkdir -p "$data_dir"

# random_file NAME BYTES: a file of random bytes in the data folder (made once, kept between
# runs), read once so every tool finds it in the page cache. Prints its path.
random_file() {
  local file="$data_dir/$1"
  [ -f "$file" ] || head -c "$2" /dev/urandom > "$file"
  cat "$file" > /dev/null
  echo "$file"
}

# run_once COMMAND...: prints "seconds peak-KiB" for one run (the command's output is dropped).
run_once() {
  local report
  report=$(mktemp)
  /usr/bin/time -o "$report" -f '%e %M' "$@" >/dev/null 2>&1 || { rm -f "$report"; echo "command failed: $*" >&2; return 1; }
  tail -n 1 "$report"
  rm -f "$report"
}

# best_of N LABEL COMMAND...: the fastest of N runs and the largest peak memory seen.
best_of() {
  local n=$1 label=$2; shift 2
  local best_s="" best_m=""
  for _ in $(seq "$n"); do
    local out s m
    out=$(run_once "$@")
    s=${out% *}; m=${out#* }
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN{exit !(a < b)}'; then best_s=$s; fi
    if [ -z "$best_m" ] || [ "$m" -gt "$best_m" ]; then best_m=$m; fi
  done
  SECONDS_OF[$label]=$best_s
  PEAK_OF[$label]=$best_m
  printf '%-28s %8.2f s %10d KiB peak\n' "$label" "$best_s" "$best_m"
}

# ratio A B: A / B with two decimals.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN{ if (b == 0) print "n/a"; else printf "%.2f", a / b }'
}
