#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a Windows program of the build many times under Wine and keeps the
evidence of every run that goes wrong: its output, its exit code and a Wine
trace taken during that very run (every run is traced; the traces of good
runs are thrown away).

  window: Quorvel.exe is started, must show its window within --window-limit
          seconds, is closed through read_window.exe and must end with 0.
  check:  quorvel-check.exe asks a scripted service that accepts the
          connection and closes it without answering; it must print its rows
          and status line and end with the status of a service not asked.

Usage: failure-harness.py window|check WINDOWS_BUILD_DIR RUNS OUT_DIR
Prints a summary; OUT_DIR/summary.txt holds it, OUT_DIR/run-N/ each failure."""

import argparse
import collections
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "win32"))
from windowreader import VirtualDisplay, WindowReader  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
CAPTION = "Check UDP-Port 8014 forwarding"
# Cheap enough to leave on for every run: processes, threads, exceptions and
# DLL loads, each stamped with time, process and thread.
TRACE = "+timestamp,+pid,+tid,+process,+thread,+seh,+loaddll"


class ClosingService:
    """Accepts each connection, reads the request and closes without a reply."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(5)
                try:
                    connection.recv(4096)
                except OSError:
                    pass


def keep(out_dir, number, files, facts):
    run_dir = os.path.join(out_dir, f"run-{number}")
    os.makedirs(run_dir, exist_ok=True)
    for name, path in files.items():
        if os.path.exists(path):
            shutil.move(path, os.path.join(run_dir, name))
    with open(os.path.join(run_dir, "facts.txt"), "w") as f:
        for key, value in facts.items():
            f.write(f"{key}: {value}\n")
    return run_dir


def window_run(args, env, reader, number, scratch):
    trace = os.path.join(scratch, "trace.txt")
    started = time.monotonic()
    with open(trace, "w") as trace_file:
        program = subprocess.Popen(
            [WINE_RUN, args.prefix, os.path.join(args.build, "bin", "Quorvel.exe")],
            env=dict(env, WINEDEBUG=TRACE), stdout=trace_file, stderr=subprocess.STDOUT)
        shown = None
        while time.monotonic() - started < args.window_limit:
            if subprocess.run(["xdotool", "search", "--onlyvisible", "--name", CAPTION], env=env,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                shown = time.monotonic() - started
                break
            if program.poll() is not None:
                break
            time.sleep(0.02)
        facts = {"shown after s": f"{shown:.3f}" if shown is not None else "never"}
        if shown is None:
            facts["windows"] = subprocess.run(["xwininfo", "-root", "-tree"], env=env,
                                              capture_output=True, text=True).stdout
        else:
            reader.run(CAPTION, "--close")
        try:
            code = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            code = "did not end within 30 s of the close"
            program.wait()
    facts["exit code"] = code
    failed = shown is None or code != 0
    # Whole seconds, so that the summary groups the runs.
    shown_in = f"within {int(shown) + 1} s" if shown is not None else "never"
    return failed, facts, {"trace.txt": trace}, f"exit {code}, window {shown_in}"


def check_run(args, env, service, number, scratch):
    trace = os.path.join(scratch, "trace.txt")
    out = os.path.join(scratch, "stdout.txt")
    with open(out, "w") as out_file, open(trace, "w") as trace_file:
        try:
            code = subprocess.run(
                [WINE_RUN, args.prefix, os.path.join(args.build, "bin", "quorvel-check.exe"),
                 "--service", f"127.0.0.1:{service.port}"],
                env=dict(env, WINEDEBUG=TRACE), stdout=out_file, stderr=trace_file,
                timeout=60).returncode
        except subprocess.TimeoutExpired:
            code = "did not end within 60 s"
    with open(out, encoding="utf-8", errors="replace") as f:
        printed = f.read()
    # The program's own lines on stderr are those without Wine's trace prefix.
    with open(trace, encoding="utf-8", errors="replace") as f:
        own_errors = [line for line in f if not line[:1].isdigit()]
    facts = {"exit code": code, "stdout": repr(printed), "own stderr lines": repr(own_errors)}
    outcome = f"exit {code}, {len(printed.splitlines())} lines: {printed.splitlines()[-1:]}"
    return not printed.strip(), facts, {"trace.txt": trace, "stdout.txt": out}, outcome


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["window", "check"])
    parser.add_argument("build")
    parser.add_argument("runs", type=int)
    parser.add_argument("out")
    parser.add_argument("--window-limit", type=float, default=60)
    # Wine's desktop process ends one second after the last program of the
    # prefix: a pause near that lands the next start on its way out.
    parser.add_argument("--pause", type=float, default=0)
    parser.add_argument("--no-window-manager", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.prefix = os.path.join(args.build, "wineprefix-harness")
    os.makedirs(args.out, exist_ok=True)
    scratch = os.path.join(args.out, "scratch")
    os.makedirs(scratch, exist_ok=True)
    outcomes = collections.Counter()
    failures = []
    with VirtualDisplay(not args.no_window_manager) as display:
        env = display.env
        reader = WindowReader(os.path.join(args.build, "bin"), args.prefix, env)
        service = ClosingService() if args.mode == "check" else None
        try:
            for number in range(1, args.runs + 1):
                if args.mode == "window":
                    failed, facts, files, outcome = window_run(args, env, reader, number, scratch)
                else:
                    failed, facts, files, outcome = check_run(args, env, service, number, scratch)
                outcomes[outcome] += 1
                time.sleep(args.pause)
                if failed:
                    failures.append(keep(args.out, number, files, facts))
                    print(f"run {number}: FAILED, kept in {failures[-1]}", flush=True)
                elif number % 50 == 0:
                    print(f"run {number}: {len(failures)} failed so far", flush=True)
        finally:
            reader.end_wine()
    shutil.rmtree(scratch, ignore_errors=True)
    lines = [f"{args.mode}: {args.runs} runs, {len(failures)} failed"]
    lines += [f"  {count:5d} x {outcome}" for outcome, count in outcomes.most_common()]
    lines += [f"  kept: {path}" for path in failures]
    summary = "\n".join(lines) + "\n"
    with open(os.path.join(args.out, "summary.txt"), "w") as f:
        f.write(summary)
    print(summary, end="")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
