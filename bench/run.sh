#!/usr/bin/env bash
# bench/run.sh: times the linker on generated links against the I/O floor of
# the same link, checks that its output stays byte-identical, and prints the
# figures and the targets.
#
#   bench/run.sh [SIZE...]          sizes in modules (default 1000 5000 10000 20000)
#
# Environment:
#   BENCH_RUNS=N      timed runs per size, interleaved with the floor (default 6;
#                     a multiple of 3 puts each link after the floor equally often)
#   BENCH_MAP_PAIRS=N more pairs of links with and without the map at the size
#                     the map's cost is measured at (default 36)
#   BENCH_DIR=DIR     where the links are generated (default /tmp/vkxbench)
#   BENCH_BUILD=DIR   build folder for the Release linker and the generator
#                     (default build-bench in the repository)
#   VKXLINK=PATH      time this linker binary instead of building one
#   BENCH_STRICT=1    exit 1 when a target is missed (a guard failure always does)
#   BENCH_PERF=1      also record a perf profile of the largest size and print its top
#   BENCH_KEEP=0      delete the generated links but the largest once measured
#   BENCH_GUARD_SIZE  size of the byte-identity guard (default 5000; the
#                     recorded checksums are for 5000)
#   BENCH_NAME_PREFIX=TEXT  the measured links' symbol names start with TEXT
#                     (names that share a long start; the guard's link keeps
#                     its recorded names)
#   BENCH_LOWER_CASE=1  object files named in lower case, so that every open
#                     goes through the case-insensitive file name lookup
#   BENCH_IMPORTS=N   the measured links list N imports instead of 1,000 (the
#                     guard's link keeps its recorded ones)
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${BENCH_RUNS:-6}
map_pairs=${BENCH_MAP_PAIRS:-36}
work=${BENCH_DIR:-/tmp/vkxbench}
build=${BENCH_BUILD:-$repo/build-bench}
guard_size=${BENCH_GUARD_SIZE:-5000}
checksums=$repo/bench/checksums.txt
map_publics=500000    # the map's cost is measured at the first size with this many publics
if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(1000 5000 10000 20000); fi
mapfile -t sizes < <(printf '%s\n' "${sizes[@]}" | awk '!seen[$0]++')   # each size once

die() { echo "run.sh: $*" >&2; exit 1; }

for s in "${sizes[@]}" "$guard_size" "$runs"; do
  [[ $s =~ ^[0-9]+$ ]] && [ "$s" -ge 1 ] || die "not a count: $s"
done
[[ $map_pairs =~ ^[0-9]+$ ]] || die "not a count: $map_pairs"
[ "$runs" -ge 1 ] || die "BENCH_RUNS must be at least 1"

if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing the Debian package 'time' for /usr/bin/time" >&2
    (apt-get update -qq && apt-get install -y -qq time) >/dev/null || die "cannot install 'time'"
  else
    die "/usr/bin/time is missing: apt-get install time"
  fi
fi

# ---- builds -----------------------------------------------------------------
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
build_quiet() {  # source dir, build dir, cmake arguments...
  local src=$1 dir=$2; shift 2
  cmake -S "$src" -B "$dir" "${generator[@]}" "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; die "build of $src failed"; }
}
mkdir -p "$build"
if [ -z "${VKXLINK:-}" ]; then
  build_quiet "$repo" "$build/linker" -DCMAKE_BUILD_TYPE=Release -DVKX_TOOLS=OFF -DVKX_TESTS=OFF
  VKXLINK=$build/linker/vkxlink
fi
[ -x "$VKXLINK" ] || die "no linker at $VKXLINK"
VKXLINK=$(cd "$(dirname "$VKXLINK")" && pwd)/$(basename "$VKXLINK")
build_quiet "$repo/bench" "$build/genlink" -DCMAKE_BUILD_TYPE=Release
genlink=$build/genlink/genlink

# ---- helpers ----------------------------------------------------------------
usec() { local t=${EPOCHREALTIME/./}; echo $((10#$t)); }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }
# The median, first and third quartiles of the figures: "MEDIAN Q1 Q3".
fquartiles() {
  printf '%s\n' "$@" | sort -g | awk '
    function q(p,  i, lo) { i = 1 + p * (NR - 1); lo = int(i); return lo < NR ? a[lo] + (i - lo) * (a[lo + 1] - a[lo]) : a[lo] }
    {a[NR] = $1} END {printf "%.6f %.6f %.6f", q(0.5), q(0.25), q(0.75)}'
}
secs() { awk -v u="$1" 'BEGIN {printf "%.3f", u/1e6}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b/1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }
size_of() { stat -c %s "$1"; }

# The generated links name every object file: a search path the caller has
# set must not change what they open.
unset OBJ386

link_failed() {  # definition file
  cat link.out link.err >&2
  die "the link of $1 in $PWD failed"
}
link_checked() {  # definition file
  [ -s link.err ] && { cat link.err >&2; die "the link of $1 in $PWD printed diagnostics"; }
  return 0
}

# One timed link in the current folder: sets link_us.  The linker runs on its
# own: starting /usr/bin/time and writing its report take about 2 ms, which
# would be a twentieth of the smallest size's link.
run_link() {  # definition file
  local t0 t1
  t0=$(usec)
  "$VKXLINK" "$1" >link.out 2>link.err || link_failed "$1"
  t1=$(usec)
  link_checked "$1"
  link_us=$((t1 - t0))
}

# One untimed link under /usr/bin/time -v: sets link_kb (peak RSS).
run_peak() {  # definition file
  /usr/bin/time -v -o time.txt "$VKXLINK" "$1" >link.out 2>link.err || link_failed "$1"
  link_checked "$1"
  link_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
}

# The I/O floor: every input byte read once, a file of the output's size written.
run_floor() {  # output size in bytes
  local t0 t1
  t0=$(usec)
  xargs -0 cat <inputs.list >/dev/null
  head -c "$1" /dev/zero >floor.out
  t1=$(usec)
  floor_us=$((t1 - t0))
}

# Generates the link of N modules once; a folder made by the same generator
# binary for the same size is reused.  Prints the folder; the generator's
# figures are in its gen.txt, the inputs of prog.def in inputs.list.
# The guard's link keeps the recorded bytes: only the files' case may change.
gen_flags=() case_suffix="" measured_flags=() measured_suffix=""
if [ "${BENCH_LOWER_CASE:-0}" = 1 ]; then gen_flags=(--lower-case) case_suffix=-lower; fi
if [ -n "${BENCH_NAME_PREFIX:-}" ]; then
  measured_flags=(--name-prefix "$BENCH_NAME_PREFIX")
  measured_suffix=-prefix$(printf '%s' "$BENCH_NAME_PREFIX" | sha256sum | cut -c1-8)
fi
if [ -n "${BENCH_IMPORTS:-}" ]; then
  [[ $BENCH_IMPORTS =~ ^[0-9]+$ ]] || die "not a count: $BENCH_IMPORTS"
  measured_flags+=(--imports "$BENCH_IMPORTS")
  measured_suffix+=-imports$BENCH_IMPORTS
fi
generate() {  # modules [a measured link, with its name prefix and imports: 1]
  local suffix=$case_suffix flags=("${gen_flags[@]}") stamp
  if [ "${2:-0}" = 1 ]; then suffix+=$measured_suffix flags+=("${measured_flags[@]}"); fi
  local dir=$work/links/$1$suffix
  stamp="2 $(sha256sum "$genlink" | cut -d' ' -f1) $1 ${flags[*]}"
  if [ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    "$genlink" --modules "$1" --out "$dir" "${flags[@]}" >"$dir/gen.txt"
    (cd "$dir" && find . -maxdepth 1 -type f \( -iname '*.obj' -o -name '*.lst' -o -name prog.def \) -print0 |
      sort -z -f >inputs.list)   # by the upper-cased name, whatever the files' case
    echo "$stamp" >"$dir/stamp"
  fi
  echo "$dir"
}

fixups() { awk '$1 == "fixups" {print $2}' gen.txt; }

# ---- byte-identity guard ----------------------------------------------------
guard_status="not run"
guard() {
  local dir inputs vkx map
  dir=$(generate "$guard_size")
  cd "$dir"
  run_link prog.def
  inputs=$(xargs -0 cat <inputs.list | sha256sum | cut -d' ' -f1)
  vkx=$(sha256sum PROG.VKX | cut -d' ' -f1)
  map=$(sha256sum PROG.MAP | cut -d' ' -f1)
  if [ ! -f "$checksums" ]; then
    # Recorded only from an output that an independent rebuild confirms.
    if command -v python3 >/dev/null; then
      python3 "$repo/bench/verify.py" . || die "GUARD: the output fails bench/verify.py; nothing recorded"
    else
      echo "guard: python3 missing, the output was not verified before recording" >&2
    fi
    local rev
    rev=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$repo" diff --quiet HEAD -- CMakeLists.txt include driver messages fileio pass1 pass2 writer map \
      2>/dev/null || rev="$rev (with uncommitted changes to its sources)"
    {
      echo "# Byte-identity guard of bench/run.sh: the link of $guard_size generated modules"
      echo "# (prog.def, FULLMAP) as the unoptimised linker of commit $rev wrote it."
      echo "# Every later run compares against these lines; do not re-record them from"
      echo "# a changed linker."
      echo "modules $guard_size"
      echo "inputs $inputs"
      echo "PROG.VKX $vkx $(size_of PROG.VKX)"
      echo "PROG.MAP $map $(size_of PROG.MAP)"
    } >"$checksums"
    guard_status="recorded in bench/checksums.txt"
    echo "guard: no bench/checksums.txt yet; recorded the checksums of this linker"
  else
    local want_mod want_in want_vkx want_map bad=0
    want_mod=$(awk '$1 == "modules" {print $2}' "$checksums")
    want_in=$(awk '$1 == "inputs" {print $2}' "$checksums")
    want_vkx=$(awk '$1 == "PROG.VKX" {print $2}' "$checksums")
    want_map=$(awk '$1 == "PROG.MAP" {print $2}' "$checksums")
    [ "$want_mod" = "$guard_size" ] ||
      die "GUARD: bench/checksums.txt is for $want_mod modules, BENCH_GUARD_SIZE is $guard_size"
    if [ "$want_in" != "$inputs" ]; then
      echo "GUARD FAILED: the generated inputs differ from those the checksums were recorded on." >&2
      echo "  genlink changed; the guard cannot judge the linker. Restore bench/genlink.cpp" >&2
      echo "  or record anew with the unoptimised linker (delete bench/checksums.txt)." >&2
      exit 1
    fi
    if [ "$want_vkx" != "$vkx" ]; then
      echo "GUARD FAILED: PROG.VKX differs from the recorded output ($vkx, $(size_of PROG.VKX) bytes; recorded $want_vkx)" >&2
      bad=1
    fi
    if [ "$want_map" != "$map" ]; then
      echo "GUARD FAILED: PROG.MAP differs from the recorded map ($map, $(size_of PROG.MAP) bytes; recorded $want_map)" >&2
      bad=1
    fi
    [ $bad = 0 ] || { echo "  kept in $dir for comparison" >&2; exit 1; }
    guard_status="output and map identical to bench/checksums.txt"
    echo "guard: $guard_size modules, PROG.VKX and PROG.MAP identical to the recorded checksums"
  fi
  cd "$repo"
}

# ---- measurements -----------------------------------------------------------
echo "linker:  $VKXLINK"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo), $runs runs per size"
guard
echo

declare -A per_module link_med floor_med peak_kb in_bytes out_bytes dir_of publics_of
declare -A links floors nomaps plainmaps pairs   # per size: the runs' figures, space-separated
map_size="" map_with="" map_without="" map_pubs="" map_plain="" map_paired="" map_q1="" map_q3=""
largest=0
for n in "${sizes[@]}"; do
  dir=$(generate "$n" 1)
  cd "$dir"
  dir_of[$n]=$dir
  publics_of[$n]=$(awk '$1 == "publics" {print $2}' gen.txt)
  run_link prog.def   # warm-up: fills the page cache and gives the output's size
  out_bytes[$n]=$(size_of PROG.VKX)
  in_bytes[$n]=$(xargs -0 cat <inputs.list | wc -c)
  peak_kb[$n]=0 links[$n]="" floors[$n]="" nomaps[$n]="" plainmaps[$n]="" pairs[$n]=""
  # The same link with a plain map (MAP without FULLMAP), for comparison.
  sed 's/^FULLMAP$/MAP plain.map/' prog.def >plainmap.def
  if [ "$n" -gt "$largest" ]; then largest=$n; fi
  # The map's cost is measured at the first size with enough publics.
  if [ -z "$map_size" ] && [ "${publics_of[$n]:-0}" -ge "$map_publics" ]; then map_size=$n; fi
  cd "$repo"
done

# Each round measures every size, in an order turned by one each round, so
# that a slower or quicker stretch of the machine's load falls on all sizes
# alike and the times per module compare.  Within a size the round runs the
# floor, then the links in an order turned by one each round: a run right
# after the floor is a little slower (the system is still freeing and
# writing its file), and no link may always be the one.  Every size runs all
# three, so that each size's link follows the floor equally often; the
# untimed link for the peak memory comes last.
# A pair's figure for size N: its FULLMAP link's time over its time without.
add_pair() { pairs[$1]+=" $(awk -v a="$round_with" -v b="$round_without" 'BEGIN {printf "%.6f", a/b}')"; }
order=(prog.def nomap.def plainmap.def)
for ((r = 0; r < runs; r++)); do
  for ((s = 0; s < ${#sizes[@]}; s++)); do
    n=${sizes[(s + r) % ${#sizes[@]}]}
    cd "${dir_of[$n]}"
    run_floor "${out_bytes[$n]}"
    floors[$n]+=" $floor_us"
    for ((i = 0; i < ${#order[@]}; i++)); do
      def=${order[(i + r) % ${#order[@]}]}
      run_link "$def"
      case $def in
        prog.def) links[$n]+=" $link_us" round_with=$link_us ;;
        nomap.def) nomaps[$n]+=" $link_us" round_without=$link_us ;;
        plainmap.def) plainmaps[$n]+=" $link_us" ;;
      esac
    done
    # The map's cost within the round: both links ran seconds apart, so a
    # slower or quicker stretch of the machine's load weighs on both alike.
    add_pair "$n"
    # The peak memory of the FULLMAP link, after the timed ones.
    run_peak prog.def
    [ "$link_kb" -gt "${peak_kb[$n]}" ] && peak_kb[$n]=$link_kb
    cd "$repo"
  done
done

# More pairs of the two links the map's cost compares, one right after the
# other, each first in turn.  The map is a fifth of the link, and one link's
# time varies by as much from run to run on a shared machine, so the median
# of its cost needs more pairs than the times per size need rounds.
if [ -n "$map_size" ] && [ "$map_pairs" -gt 0 ]; then
  cd "${dir_of[$map_size]}"
  for ((r = 0; r < map_pairs; r++)); do
    if ((r % 2)); then
      run_link nomap.def; round_without=$link_us
      run_link prog.def; round_with=$link_us
    else
      run_link prog.def; round_with=$link_us
      run_link nomap.def; round_without=$link_us
    fi
    add_pair "$map_size"
  done
  cd "$repo"
fi

printf '%-8s %9s %9s %9s %9s %9s %8s %7s %10s %9s %8s\n' \
  modules input_MB output_MB map_MB fixups link_s floor_s ratio us/module peak_MB peak/io
for n in "${sizes[@]}"; do
  cd "${dir_of[$n]}"
  # shellcheck disable=SC2086  # the lists split into their runs
  lm=$(median ${links[$n]})
  # shellcheck disable=SC2086
  fm=$(median ${floors[$n]})
  link_med[$n]=$lm floor_med[$n]=$fm
  per_module[$n]=$(awk -v u="$lm" -v n="$n" 'BEGIN {printf "%.1f", u/n}')
  printf '%-8s %9s %9s %9s %9s %9s %8s %7s %10s %9s %8s\n' "$n" "$(mb "${in_bytes[$n]}")" \
    "$(mb "${out_bytes[$n]}")" "$(mb "$(size_of PROG.MAP)")" "$(fixups)" "$(secs "$lm")" "$(secs "$fm")" \
    "$(ratio "$lm" "$fm")" "${per_module[$n]}" "$(awk -v k="${peak_kb[$n]}" 'BEGIN {printf "%.1f", k*1024/1e6}')" \
    "$(ratio $((peak_kb[$n] * 1024)) $((in_bytes[$n] + out_bytes[$n])))"
  if [ "$n" = "$map_size" ]; then
    # shellcheck disable=SC2086
    map_pubs=${publics_of[$n]} map_with=$lm map_without=$(median ${nomaps[$n]})
    # shellcheck disable=SC2086
    map_plain=$(median ${plainmaps[$n]})
    # shellcheck disable=SC2086
    read -r map_paired map_q1 map_q3 <<<"$(fquartiles ${pairs[$n]})"
  fi
  cd "$repo"
done
if [ "${BENCH_KEEP:-1}" = 0 ]; then
  for n in "${sizes[@]}" "$guard_size"; do
    if [ "$n" != "$largest" ]; then rm -rf "$work/links/$n$case_suffix" "$work/links/$n$case_suffix$measured_suffix"; fi
  done
fi

# ---- targets ----------------------------------------------------------------
echo
missed=0
verdict() { if [ "$1" = 1 ]; then echo met; else missed=1; echo "NOT MET"; fi; }
r=$(ratio "${link_med[$largest]}" "${floor_med[$largest]}")
echo "target: link <= 2.00 x floor at $largest modules:      $r x  $(verdict "$(awk -v r="$r" 'BEGIN {print (r <= 2.0)}')")"
if [ ${#sizes[@]} -gt 1 ]; then
  lo=$(printf '%s\n' "${per_module[@]}" | sort -g | head -1)
  hi=$(printf '%s\n' "${per_module[@]}" | sort -g | tail -1)
  spread=$(awk -v a="$lo" -v b="$hi" 'BEGIN {printf "%.1f", (b/a - 1) * 100}')
  echo "target: time per module within 20% over the sizes:  $lo to $hi us, spread $spread%  $(verdict "$(awk -v s="$spread" 'BEGIN {print (s <= 20)}')")"
fi
worst=0 worst_n=""
for n in "${sizes[@]}"; do
  q=$(awk -v k="${peak_kb[$n]}" -v b=$((in_bytes[$n] + out_bytes[$n])) 'BEGIN {printf "%.2f", k*1024/b}')
  if awk -v q="$q" -v w="$worst" 'BEGIN {exit !(q > w)}'; then worst=$q worst_n=$n; fi
done
echo "target: peak memory <= 1.5 x (input + output bytes):  $worst x at $worst_n modules  $(verdict "$(awk -v q="$worst" 'BEGIN {print (q <= 1.5)}')")"
if [ -n "$map_size" ]; then
  cost=$(awk -v a="$map_with" -v b="$map_without" 'BEGIN {printf "%+.1f", (a/b - 1) * 100}')
  paired=$(awk -v r="$map_paired" 'BEGIN {printf "%+.1f", (r - 1) * 100}')
  echo "target: FULLMAP adds <= 20% at $map_pubs publics ($map_size modules): $paired% pair by pair  $(verdict "$(awk -v c="$paired" 'BEGIN {print (c + 0 <= 20)}')")"
  middle=$(awk -v a="$map_q1" -v b="$map_q3" 'BEGIN {printf "%+.1f%% to %+.1f%%", (a - 1) * 100, (b - 1) * 100}')
  echo "        ($(($(wc -w <<<"${pairs[$map_size]}"))) pairs: the rounds' and $map_pairs more; their middle half $middle)"
  echo "        (medians: $(secs "$map_with") s with, $(secs "$map_without") s without, $cost%)"
  plain=$(awk -v a="$map_plain" -v b="$map_without" 'BEGIN {printf "%+.1f", (a/b - 1) * 100}')
  echo "        (a plain MAP, without FULLMAP, adds $plain%: $(secs "$map_plain") s)"
else
  echo "target: map cost not measured (no size reached $map_publics publics)"
fi
echo "guard:  $guard_status"
echo "links are in $work/links"
[ "${BENCH_LOWER_CASE:-0}" = 1 ] && echo "(object files named in lower case)"
[ -n "${BENCH_NAME_PREFIX:-}" ] && echo "(every module's symbol names start with \"$BENCH_NAME_PREFIX\")"
[ -n "${BENCH_IMPORTS:-}" ] && echo "(the measured links list $BENCH_IMPORTS imports)"

if [ "${BENCH_PERF:-0}" = 1 ]; then
  # A Release build with frame pointers, so that the call graph is whole.
  command -v perf >/dev/null || die "perf is missing: apt-get install linux-perf"
  build_quiet "$repo" "$build/profile" -DCMAKE_BUILD_TYPE=Release -DVKX_TOOLS=OFF -DVKX_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-g -fno-omit-frame-pointer"
  cd "$work/links/$largest$case_suffix$measured_suffix"
  perf record -q --call-graph fp -o perf.data "$build/profile/vkxlink" prog.def >/dev/null 2>perf.err ||
    die "perf record failed: $(cat perf.err)"
  perf report -i perf.data --stdio --children -g none --percent-limit 1 >perf.children 2>/dev/null || true
  perf report -i perf.data --stdio --no-children -g none --percent-limit 0.5 >perf.self 2>/dev/null || true
  echo
  echo "profile of the link of $largest modules (with FULLMAP), inclusive:"
  grep -E '^ +[0-9]' perf.children | grep -v -E 'kallsyms|\[unknown\]' | head -40 || true
  echo
  echo "self time:"
  grep -E '^ +[0-9]' perf.self | head -30 || true
  echo "(perf.data is in $PWD)"
  cd "$repo"
fi

[ "${BENCH_STRICT:-0}" = 1 ] && [ $missed = 1 ] && exit 1
exit 0
