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

# use_hdiutil NAME: builds our hdiutil stand-in and sets $hdiutil to it and $work to the data
# folder NAME (created).
use_hdiutil() {
  cmake --build "$build_dir" --target hdiutil >/dev/null
  hdiutil="$build_dir/lib/tarnwick/bin/hdiutil"
  work="$data_dir/$1"
  mkdir -p "$work"
}

# make_app DIR MB: an app bundle shaped like a real one: machine code (the system's shared
# libraries), incompressible resources and an empty-ish framework, MB megabytes in all.
make_app() {
  local app=$1 mb=$2
  [ -d "$app" ] && return
  mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources" "$app/Contents/Frameworks/Kit.framework/Versions/A"
  local code=$((mb * 1024 * 1024 * 6 / 10)) copied=0 n=0
  for lib in /usr/lib/x86_64-linux-gnu/*.so*; do
    [ -f "$lib" ] && [ ! -L "$lib" ] || continue
    head -c $((code - copied)) "$lib" > "$app/Contents/MacOS/part$n"
    copied=$((copied + $(stat -c %s "$app/Contents/MacOS/part$n"))); n=$((n + 1))
    [ "$copied" -lt "$code" ] || break
  done
  head -c $((mb * 1024 * 1024 * 3 / 10)) /dev/urandom > "$app/Contents/Resources/media.bin"
  head -c $((mb * 1024 * 1024 / 10)) /dev/zero > "$app/Contents/Frameworks/Kit.framework/Versions/A/Kit"
  ln -s A "$app/Contents/Frameworks/Kit.framework/Versions/Current"
  printf '<?xml version="1.0"?><plist version="1.0"><dict/></plist>' > "$app/Contents/Info.plist"
}

# make_image NAME MB: a UDRW image of that app, made once in $work with the stand-in $hdiutil.
make_image() {
  local image="$work/$1.dmg"
  make_app "$work/$1/Bench.app" "$2"
  [ -f "$image" ] || "$hdiutil" create -srcfolder "$work/$1/Bench.app" -volname Bench -fs HFS+ \
    -fsargs "-c c=64,a=16,e=16" -format UDRW "$image" >/dev/null
  cat "$image" > /dev/null
  echo "$image"
}
