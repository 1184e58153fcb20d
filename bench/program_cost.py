#!/usr/bin/env python3
"""What the running program costs while two decks play, beside the same
program with no song loaded, from the same run.

    python3 bench/program_cost.py [--build DIR | --program PATH] [--seconds N] [--settle N]
                                  [--runs N] [--size WIDTHxHEIGHT]
                                  [--perf-gui FILE [--perf-options "..."]]

Each run starts the program on a private X server (Xvfb) with a two-deck
controller (a MixTrack Pro) plugged in through the fake MIDI backend
(TARVEX_MIDI_SCRIPT) and its sound on an ALSA file PCM (TARVEX_AUDIO_DEVICE)
that writes into a FIFO this script drains at the real-time rate, so the
mixer runs at its own pace. The script moves both channel faders up; in the
playing run two generated MP3 songs (sox) are loaded onto decks 0 and 1
(TARVEX_LOAD_DECK) and the controller's PLAY A and PLAY B start them; the
anchor run is the same program with no song. After --settle seconds the CPU time of
every thread is read from /proc/PID/task/*/stat over a window of --seconds
and printed as a share of one core, per thread name, side by side.

Builds the program optimised into build/bench unless a build folder is
given. Needs Xvfb and sox (with MP3 output).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
BYTES_PER_SECOND = RATE * 2 * 4  # 32-bit stereo
HZ = os.sysconf("SC_CLK_TCK")


class PacedReader:
    """Drains the FIFO the program's sound device writes at the real-time rate."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path, 0o600)
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        # Opened for reading and writing: the open never waits and a device
        # closed and opened again is no end of the stream.
        fd = os.open(self.path, os.O_RDWR | os.O_NONBLOCK)
        start = None
        total = 0
        while not self.stopping:
            try:
                got = len(os.read(fd, 65536))
            except BlockingIOError:
                time.sleep(0.005)
                continue
            if start is None:
                start = time.monotonic()
            total += got
            due = start + total / BYTES_PER_SECOND
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        os.close(fd)

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=5)


def thread_ticks(pid):
    """{tid: (name, utime + stime in clock ticks)} of the process's threads."""
    ticks = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        ticks[tid] = (name, int(fields[11]) + int(fields[12]))
    return ticks


def process_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def socket_inodes(pid):
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def client_of(program_pid, server_pid):
    """Whether the program holds a connection to the X server process (True
    when `ss` is missing). Without one, SDL runs the window in memory, where
    nothing is drawn to a screen: such a run measures another program."""
    if not shutil.which("ss"):
        return True
    listing = subprocess.run(["ss", "-xpn"], capture_output=True, text=True).stdout
    peers = set()
    for line in listing.splitlines():
        fields = line.split()
        if f"pid={server_pid}," in line and len(fields) > 7:
            peers.add(fields[7])  # Netid State Recv-Q Send-Q Local Port Peer Port
    return bool(peers & socket_inodes(program_pid))


def start_server(size):
    """A private Xvfb of the given size; returns (process, display)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
                               "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The server writes the number and the newline apart, and ends when the
    # newline finds the pipe closed: read up to the newline.
    number = b""
    while not number.endswith(b"\n"):
        part = os.read(read_end, 64)
        if not part:
            break
        number += part
    os.close(read_end)
    if not number.endswith(b"\n"):
        server.wait()
        sys.exit("Xvfb did not start")
    return server, ":" + number.decode().strip()


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def read_dump(program, dump):
    """Asks the program for a layout dump and returns its deck lines."""
    try:
        os.remove(dump)
    except FileNotFoundError:
        pass
    program.send_signal(signal.SIGUSR1)
    if not wait_for(lambda: os.path.exists(dump) and os.path.getsize(dump) > 0, 20):
        return {}, set()
    time.sleep(0.2)  # the dump is written in one go; let it finish
    positions, playing = {}, set()
    with open(dump, errors="replace") as f:
        for line in f:
            m = re.match(r"#deck (\d)\t([^\t]*)\t([-0-9.]+)", line)
            if m and m.group(2) != "-":
                positions[int(m.group(1))] = float(m.group(3))
            m = re.match(r"#state (\d)\tplaying$", line.rstrip("\n"))
            if m:
                playing.add(int(m.group(1)))
    return positions, playing


def measure(args, program_path, display, server_pid, work, name, songs):
    """Runs the program once and returns ({thread name: [percent, count]},
    whole-process percent, a note on the decks)."""
    home = os.path.join(work, name)
    os.makedirs(home)
    fifo = os.path.join(home, "out.raw")
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write('pcm.ctrl_sim2 {\n  type asym\n'
                '  capture.pcm { type file slave.pcm "null" file "/dev/null" infile "/dev/zero" }\n'
                '  playback.pcm {\n    type route\n    slave {\n'
                f'      pcm {{ type file slave.pcm "null" file "{fifo}" format "raw" }}\n'
                '      channels 2\n      format S32_LE\n    }\n'
                '    ttable.0.0 1\n    ttable.1.1 1\n  }\n}\n')
    script = os.path.join(home, "controller.txt")
    dump = os.path.join(home, "layout.txt")
    with open(script, "w") as f:
        # Both channel faders up, the crossfader in the middle; once the
        # first frame's dump shows the songs loaded, PLAY A and PLAY B.
        f.write("wait 500\nplug MixTrack Pro\nwait 500\n"
                "in MixTrack Pro: b0 08 7f\nin MixTrack Pro: b0 09 7f\nin MixTrack Pro: b0 0a 40\n")
        if songs:
            f.write(f"waitfile {dump}\nwait 2000\n"
                    "in MixTrack Pro: 90 3b 7f\nin MixTrack Pro: 90 3b 00\n"
                    "in MixTrack Pro: 90 42 7f\nin MixTrack Pro: 90 42 00\n")
        f.write("wait 600000\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=home, TARVEX_TRACE="1",
               TARVEX_MIDI_SCRIPT=script, TARVEX_AUDIO_DEVICE="ctrl_sim2", TARVEX_DUMP_LAYOUT=dump)
    if songs:
        env["TARVEX_LOAD_DECK"] = "\n".join(f"{deck}:{song}" for deck, song in enumerate(songs))
    reader = PacedReader(fifo)
    log = open(os.path.join(home, "log.txt"), "w")
    program = subprocess.Popen([program_path], env=env, stdout=log, stderr=log)
    try:
        if not wait_for(lambda: os.path.exists(dump) or program.poll() is not None, 60):
            sys.exit(f"{name}: no first frame within 60 s; see {home}/log.txt")
        if program.poll() is not None:
            sys.exit(f"{name}: the program ended before its first frame; see {home}/log.txt")
        if not client_of(program.pid, server_pid):
            sys.exit(f"{name}: the program is no client of the run's X server; see {home}/log.txt")
        time.sleep(args.settle)
        positions0, playing = read_dump(program, dump)
        if songs and playing != set(range(len(songs))):
            sys.exit(f"{name}: the decks do not play (playing: {sorted(playing)}); see {home}")
        dump0 = time.monotonic()
        perf = None
        if songs and args.perf_gui:
            # The GUI thread is the process's first thread.
            perf = subprocess.Popen(["perf", "record", "-q", "-o", os.path.abspath(args.perf_gui), "-t",
                                     str(program.pid)] + args.perf_options.split(), stdout=subprocess.DEVNULL)
        before, before_process, t0 = thread_ticks(program.pid), process_ticks(program.pid), time.monotonic()
        time.sleep(args.seconds)
        after, after_process, t1 = thread_ticks(program.pid), process_ticks(program.pid), time.monotonic()
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait()
        positions1, _ = read_dump(program, dump)
        dump1 = time.monotonic()
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        reader.stop()
        log.close()
    wall = t1 - t0
    threads = {}
    for tid, (thread, ticks) in after.items():
        if tid == str(program.pid):
            thread = "GUI thread (" + thread + ")"
        used = ticks - before.get(tid, (thread, 0))[1]
        entry = threads.setdefault(thread, [0.0, 0])
        entry[0] += 100.0 * used / HZ / wall
        entry[1] += 1
    whole = 100.0 * (after_process - before_process) / HZ / wall
    note = ""
    if songs:
        # Deck speed over the window, from the two dumps (1.00 is real time).
        speeds = [(positions1[d] - positions0[d]) / (dump1 - dump0) for d in positions0 if d in positions1]
        note = "deck speed " + ", ".join(f"{s:.2f}" for s in speeds) + " of real time (pacing check)"
    return threads, whole, note


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="")
    # Another binary of the program (an earlier build, for a before/after).
    parser.add_argument("--program", default="")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--size", default="1024x700")
    # Records the GUI thread with perf over the window of the playing runs
    # (the figures then include perf's own cost).
    parser.add_argument("--perf-gui", default="")
    parser.add_argument("--perf-options", default="-F 999")
    args = parser.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

    build = args.build
    if not build and not args.program:
        build = "build/bench"
        subprocess.run(["cmake", "-S", ".", "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DTARVEX_BUILD_BENCH=ON", "-DTARVEX_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "tarvex"], check=True, stdout=subprocess.DEVNULL)
    program_path = os.path.abspath(args.program or os.path.join(build, "app", "tarvex"))
    if not os.access(program_path, os.X_OK):
        sys.exit(f"no program at {program_path}")
    for tool in ("Xvfb", "sox"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    work = tempfile.mkdtemp(prefix="program_cost.")
    xvfb = None
    try:
        songs = []
        for deck, (low, high) in enumerate(((110, 880), (147, 1175))):
            song = os.path.join(work, f"song{deck}.mp3")
            subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-C", "320", song, "synth", "300",
                            "sine", f"{low}-{high}", "tremolo", "2", "80", "gain", "-6"], check=True)
            songs.append(song)
        results = {"two decks": [], "no song": []}
        for run in range(args.runs):
            # Alternate the order so that neither side always goes first.
            order = [("two decks", songs), ("no song", [])]
            if run % 2:
                order.reverse()
            for label, with_songs in order:
                # A server of its own for each run: nothing of one run's
                # window is left for the next.
                xvfb, display = start_server(args.size)
                threads, whole, note = measure(args, program_path, display, xvfb.pid, work,
                                               f"{label.replace(' ', '_')}{run}", with_songs)
                xvfb.terminate()
                xvfb.wait()
                xvfb = None
                results[label].append((threads, whole))
                print(f"run {run + 1}, {label}: {whole:.1f} % of a core" + (f"; {note}" if note else ""))

        names = sorted({t for runs in results.values() for threads, _ in runs for t in threads},
                       key=lambda t: -max(th.get(t, [0])[0] for threads_list in results.values()
                                          for th, _ in threads_list))

        def cell(label, thread):
            values = [threads[thread][0] for threads, _ in results[label] if thread in threads]
            if not values:
                return "-"
            return f"{min(values):.1f}" if min(values) == max(values) else f"{min(values):.1f}-{max(values):.1f}"

        width = max(len(n) for n in names) + 6
        print(f"\nCPU per thread, % of one core over {args.seconds:g} s ({args.runs} runs, range shown):")
        print(f"{'thread':<{width}} {'two decks':>12} {'no song':>12}")
        for thread in names:
            counts = {threads[thread][1] for runs in results.values() for threads, _ in runs if thread in threads}
            label = thread + (f" (x{max(counts)})" if max(counts) > 1 else "")
            print(f"{label:<{width}} {cell('two decks', thread):>12} {cell('no song', thread):>12}")

        def whole(label):
            values = [w for _, w in results[label]]
            return f"{min(values):.1f}-{max(values):.1f}" if len(values) > 1 else f"{values[0]:.1f}"

        print(f"{'whole program':<{width}} {whole('two decks'):>12} {whole('no song'):>12}")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if sys.exc_info()[0] is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
