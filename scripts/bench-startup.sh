#!/usr/bin/env bash
# Start-up time of the program: from the moment the process is started to
# its first full frame on the window (the whole layout drawn and copied),
# on a private X server. Builds the program optimised unless a build folder
# is given, runs it several times and prints each time and the median.
#   scripts/bench-startup.sh [--build DIR] [--runs N] [--size WIDTHxHEIGHT] [--idle-seconds N]
# The program prints "first full frame: ..." with TARVEX_TRACE=1; this
# script times from just before it starts the process to the wall-clock
# time that line carries, and the process's CPU time and page faults by then.
#
# Beside each run, the anchor: a bare SDL2 window (a small C program this
# script compiles) with the program's settings (its video hints, a hidden
# borderless resizable window of the minimum size, then placed over the
# desktop, shown, maximised and raised) timed the same way to its first
# frame on the window surface, started just after the program's run.
#
# Then the idle figure: one more run is left alone after its first frame
# (no song, nothing changing) and its CPU time is read from /proc/PID/stat
# over --idle-seconds (default 20); the target is under 1 % of a core.
set -euo pipefail
cd "$(dirname "$0")/.."

build=""
runs=7
size=1024x700
target_ms=250
idle_seconds=20
idle_target_percent=1
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --idle-seconds) idle_seconds="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [[ -z "$build" ]]; then
  build=build/bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON -DTARVEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target tarvex >/dev/null
fi
program="$(cd "$build" && pwd)/app/tarvex"
[[ -x "$program" ]] || { echo "no program at $program" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 1; }
command -v cc >/dev/null && pkg-config --exists sdl2 || { echo "cc and SDL2's development files are needed" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The bare window: prints "first frame: realtime NS" once its first frame
# is on the window, then waits to be ended.
cat >"$work/bare.c" <<'EOF_C'
#include <SDL.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>
int main(void)
{
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return 1;
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1024, 700,
                                          SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
    if (!window)
        return 1;
    SDL_SetWindowPosition(window, 0, 0);
    SDL_SetWindowSize(window, mode.w, mode.h);
    SDL_ShowWindow(window);
    SDL_MaximizeWindow(window);
    SDL_RaiseWindow(window);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface)
        return 1;
    SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 0x20, 0x20, 0x20));
    SDL_UpdateWindowSurface(window);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(stderr, "first frame: realtime %lld%09ld\n", (long long)now.tv_sec, now.tv_nsec);
    fflush(stderr);
    for (;;) {
        SDL_WaitEventTimeout(&event, 100);
        if (event.type == SDL_QUIT)
            break;
    }
    SDL_Quit();
    return 0;
}
EOF_C
# shellcheck disable=SC2046
cc -O2 -o "$work/bare" "$work/bare.c" $(pkg-config --cflags --libs sdl2)

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"

# Milliseconds from starting the bare window to its first frame.
bare_ms() {
  local home="$1" start_ns line frame_ns pid
  mkdir -p "$home"
  start_ns=$(date +%s%N)
  env DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home" "$work/bare" 2>"$home/log.txt" &
  pid=$!
  line=""
  for _ in $(seq 600); do
    line=$(grep -m1 '^first frame:' "$home/log.txt" || true)
    [[ -n "$line" ]] && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -n "$line" ]] || return 1
  frame_ns=$(sed -n 's/.*realtime \([0-9]*\).*/\1/p' <<<"$line")
  awk -v a="$start_ns" -v b="$frame_ns" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'
}

times=()
bares=()
cpus=()
faults=()
for run in $(seq "$runs"); do
  home="$work/home$run"
  mkdir -p "$home"
  log="$home/log.txt"
  start_ns=$(date +%s%N)
  env DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$home" SDL_AUDIODRIVER=dummy TARVEX_TRACE=1 "$program" 2>"$log" &
  program_pid=$!
  line=""
  for _ in $(seq 600); do
    line=$(grep -m1 '^first full frame:' "$log" || true)
    [[ -n "$line" ]] && break
    sleep 0.05
  done
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  if [[ -z "$line" ]]; then
    echo "run $run: no first frame within 30 s" >&2
    continue
  fi
  frame_ns=$(sed -n 's/.*realtime \([0-9]*\)).*/\1/p' <<<"$line")
  in_process=$(sed -n 's/^first full frame: \([0-9.]*\) ms.*/\1/p' <<<"$line")
  layout=$(sed -n 's/^layout built: \([0-9.]*\) ms.*/\1/p' "$log" | head -n1)
  cpu=$(sed -n 's/.*; CPU \([0-9.]*\) ms, \([0-9]*\) page faults.*/\1 ms CPU, \2 page faults/p' <<<"$line")
  ms=$(awk -v a="$start_ns" -v b="$frame_ns" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
  times+=("$ms")
  if [[ -n "$cpu" ]]; then
    cpus+=("$(awk '{ print $1 }' <<<"$cpu")")
    faults+=("$(awk '{ print $4 }' <<<"$cpu")")
  fi
  bare=$(bare_ms "$work/bare$run") || bare=""
  [[ -n "$bare" ]] && bares+=("$bare")
  echo "run $run: ${ms} ms to the first full frame (process clock: ${in_process} ms; building the layout: ${layout:-?} ms${cpu:+; $cpu}); bare SDL2 window: ${bare:-?} ms"
done

((${#times[@]})) || { echo "no run reached its first frame" >&2; exit 1; }
median_of() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median=$(median_of "${times[@]}")
best=$(printf '%s\n' "${times[@]}" | sort -n | head -n1)
verdict=$(awk -v m="$median" -v t="$target_ms" 'BEGIN { print (m < t) ? "under" : "OVER" }')
echo "start-up to first full frame at $size: median ${median} ms, best ${best} ms over ${#times[@]} runs ($verdict the ${target_ms} ms target)"
if ((${#bares[@]})); then
  bare_median=$(median_of "${bares[@]}")
  awk -v m="$median" -v b="$bare_median" -v n="${#bares[@]}" 'BEGIN {
    printf "bare SDL2 window with the same settings: median %.1f ms over %d runs; the program takes %.2fx the bare window\n", b, n, m / b
  }'
fi
# The process's CPU time and page faults up to its first frame vary less
# with the machine's load than the wall time.
((${#cpus[@]})) && echo "up to the first frame: median $(median_of "${cpus[@]}") ms CPU, $(median_of "${faults[@]}") page faults"

# Idle: CPU time (user + system) of a program left alone after its first frame.
((idle_seconds > 0)) || exit 0
home="$work/idle"
mkdir -p "$home"
env DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home" SDL_AUDIODRIVER=dummy TARVEX_TRACE=1 "$program" 2>"$home/log.txt" &
program_pid=$!
for _ in $(seq 600); do grep -qs '^first full frame:' "$home/log.txt" && break; sleep 0.05; done
sleep 2 # let the start-up work settle
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$program_pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(cpu_ticks)
before_ns=$(date +%s%N)
sleep "$idle_seconds"
after=$(cpu_ticks)
after_ns=$(date +%s%N)
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=""
awk -v a="$before" -v b="$after" -v hz="$hz" -v t0="$before_ns" -v t1="$after_ns" -v target="$idle_target_percent" 'BEGIN {
  percent = 100 * ((b - a) / hz) / ((t1 - t0) / 1e9)
  printf "idle after the first frame: %.2f %% of a core over %.1f s (%s the %s %% target)\n", percent, (t1 - t0) / 1e9, (percent < target) ? "under" : "OVER", target
}'
