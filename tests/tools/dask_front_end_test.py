#!/usr/bin/python3
"""tools/ipdecode-dask on a local cluster of three worker processes on the
loopback interface: each capture's merged JSON Lines are, byte for byte,
those of one `ipdecode --json --stats` run, the timings of the statistics
aside, and the shards' temporary files are gone. A capture that ipdecode
refuses fails the run, leaves no merged file and no temporary files, and
the others are merged; so does a capture of which one shard's ipdecode was
stopped; an ipdecode that is not there, or an output folder that cannot be
written, is said in a line; two captures of one name are refused. A signal
to the front end, or to its process group, stops every ipdecode it started
(on its local cluster and on one it joined) and removes its temporary
folder; an ipdecode whose worker is killed ends too; every listening
socket of the local cluster is on the loopback interface. Exits 77
(skipped) where Dask is not installed.

  dask_front_end_test.py FRONT_END IPDECODE SOURCE_DIR WORK_DIR
"""

import contextlib
import json
import os
import pty
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

try:
    import distributed  # noqa: F401
except ImportError:
    print("python3-distributed is not installed (scripts/install-deps --tests)")
    sys.exit(77)

front_end, ipdecode, source, work = sys.argv[1:5]
# As the front end hands it to its workers, and as their processes show it.
ipdecode = os.path.abspath(ipdecode)
samples = ["samples/frag-ping.pcap", "samples/frag-mixed.pcap", "samples/corner-cases.pcapng",
           "samples/anomalies.pcap", "samples/linktypes/sll2.pcap"]
captures = [os.path.abspath(os.path.join(source, sample)) for sample in samples]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

run = subprocess.run([front_end, "--workers", "3", "--shards", "4", "--ipdecode", ipdecode, "--output-dir", work,
                      *captures, "--", "--stamp", "us"], capture_output=True, text=True, timeout=240)
if run.returncode != 0:
    sys.exit(f"ipdecode-dask failed ({run.returncode}):\n{run.stderr}")

timings = re.compile(rb'"elapsed_seconds":[0-9.]+,"frames_per_second":[0-9]+')
failures = 0
for capture in captures:
    single = subprocess.run([ipdecode, "--json", "--stats", "--stamp", "us", capture], capture_output=True,
                            check=True).stdout
    with open(os.path.join(work, os.path.basename(capture) + ".jsonl"), "rb") as merged_file:
        merged = merged_file.read()
    if timings.sub(b"T", merged) != timings.sub(b"T", single):
        failures += 1
        print(f"{capture}: the merged output differs from the single run's")
    elif len(timings.findall(merged)) != 1:
        failures += 1
        print(f"{capture}: no statistics with their timings")
    else:
        frames = merged.count(b'{"frame":')
        print(f"{capture}: {frames} frames, as the single run")
left = sorted(os.listdir(work))
if left != sorted(os.path.basename(capture) + ".jsonl" for capture in captures):
    failures += 1
    print(f"the output folder holds {left}, not the merged files alone")

# A capture cut off in its third frame beside a good one.
cut_off, good = os.path.abspath(os.path.join(source, "samples/bad/cut-off.pcap")), captures[0]
failing = os.path.join(work, "failing")
os.makedirs(failing)
run = subprocess.run([front_end, "--workers", "2", "--shards", "2", "--ipdecode", ipdecode, "--output-dir", failing,
                      cut_off, good], capture_output=True, text=True, timeout=240)
left = os.listdir(failing)
if run.returncode != 1 or f"{cut_off} shard 0/2: exit status 1" not in run.stderr or left != ["frag-ping.pcap.jsonl"]:
    failures += 1
    print(f"with a cut-off capture: exit status {run.returncode}, folder {left}, errors:\n{run.stderr}")

# An ipdecode that is not there: said, with no traceback.
missing = os.path.join(work, "no-ipdecode")
os.makedirs(missing)
run = subprocess.run([front_end, "--workers", "1", "--shards", "1", "--ipdecode", os.path.join(missing, "ipdecode"),
                      "--output-dir", missing, good], capture_output=True, text=True, timeout=240)
left = os.listdir(missing)
if (run.returncode != 1 or f"{good} shard 0/1: not run\n[Errno 2] No such file or directory" not in run.stderr
        or "Traceback" in run.stderr or left):
    failures += 1
    print(f"with no ipdecode: exit status {run.returncode}, folder {left}, errors:\n{run.stderr}")

# Two captures that would write one file.
twin = os.path.join(work, "twin")
os.makedirs(twin)
shutil.copy(good, twin)
run = subprocess.run([front_end, "--output-dir", twin, good, os.path.join(twin, "frag-ping.pcap")],
                     capture_output=True, text=True, timeout=60)
if run.returncode != 2 or "would both give frag-ping.pcap.jsonl" not in run.stderr:
    failures += 1
    print(f"two captures of one name: exit status {run.returncode}, errors:\n{run.stderr}")

# An output folder that not even root can write.
run = subprocess.run([front_end, "--ipdecode", ipdecode, "--output-dir", "/proc", good], capture_output=True,
                     text=True, timeout=60)
if run.returncode != 1 or not re.fullmatch(r"ipdecode-dask: cannot write to /proc: [^\n]+\n", run.stderr):
    failures += 1
    print(f"an output folder that cannot be written: exit status {run.returncode}, errors:\n{run.stderr}")


def bounded_wait(done, seconds):
    """Whether done() came true within seconds."""
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


# --stats over the five captures and two that ipdecode refuses: each good
# capture's statistics and incomplete datagrams as one run's, the set's
# sums and a row for each in summary.json, the refused ones failing alone
# and counted in the exit status; a progress line to a file with
# --progress. Five captures and more for three threads: one task each,
# no --shard.
stats_dir = os.path.join(work, "stats")
os.makedirs(stats_dir)
logged = os.path.join(stats_dir, "commands.log")
logging_ipdecode = os.path.join(stats_dir, "ipdecode")
with open(logging_ipdecode, "w") as out:
    out.write(f"""#!/bin/sh
echo "$*" >>{logged}
exec {ipdecode} "$@"
""")
os.chmod(logging_ipdecode, 0o755)
refused = [cut_off, os.path.abspath(os.path.join(source, "samples/bad/not-a-capture.pcap"))]
run = subprocess.run([front_end, "--workers", "3", "--stats", "--progress", "--ipdecode", logging_ipdecode,
                      "--output-dir", stats_dir, *captures, *refused], capture_output=True, text=True, timeout=240)
commands = []
with contextlib.suppress(OSError):
    with open(logged) as log_file:
        commands = log_file.read().splitlines()
summary = {}
with contextlib.suppress(OSError, ValueError):
    with open(os.path.join(stats_dir, "summary.json")) as summary_file:
        summary = json.load(summary_file)
sums = {}
expert_sums = {}


def single_expert(capture):
    """ipdecode --expert-data of one run over capture, as NAME.stats.json
    lists it: the kinds some frame got."""
    path = os.path.join(work, "single.expert.json")
    subprocess.run([ipdecode, "-q", "--expert-data", path, capture], capture_output=True, check=True)
    with open(path) as data_file:
        return [{"severity": severity, "summary": summary, "count": count, "frames": frames}
                for severity, summary, count, frames in json.load(data_file)["expert"] if count]


for capture in captures:
    single = subprocess.run([ipdecode, "-q", "--json", "--stats", capture], capture_output=True,
                            check=True).stdout.decode().splitlines()
    expected = {"incomplete": [json.loads(line)["incomplete"] for line in single[:-1]],
                "statistics": json.loads(single[-1])["statistics"], "expert": single_expert(capture)}
    for entry in expected["expert"]:
        expert_sums[entry["summary"]] = expert_sums.get(entry["summary"], 0) + entry["count"]
    for key in ("frames_read", "decoded", "fragments", "rejected_headers", "datagrams_reassembled"):
        sums[key] = sums.get(key, 0) + expected["statistics"][key]
    found = {}
    with contextlib.suppress(OSError, ValueError):
        with open(os.path.join(stats_dir, os.path.basename(capture) + ".stats.json")) as stats_file:
            found = json.load(stats_file)
    for record in (expected["statistics"], found.get("statistics", {})):
        record.pop("elapsed_seconds", None)
        record.pop("frames_per_second", None)
    if {key: found.get(key) for key in expected} != expected:
        failures += 1
        print(f"{capture}: --stats gives {found}, not the single run's {expected}")
rows = {row["capture"]: row for row in summary.get("by_capture", [])}
progress_lines = re.findall(r"^\d+/7 captures, \d+ frames, \d+ frames/s.*$", run.stderr, re.M)
if (run.returncode != 2 or summary.get("captures") != 7 or summary.get("failed") != 2
        or {key: summary["statistics"][key] for key in sums} != sums
        or {entry["summary"]: entry["count"] for entry in summary.get("expert", [])} != expert_sums
        or not expert_sums
        or [capture for capture in rows if "error" in rows[capture]] != refused
        or "exit status 1" not in rows[cut_off]["error"] or f"{cut_off}: exit status 1" not in run.stderr
        or not progress_lines or not progress_lines[-1].startswith(f"7/7 captures, {sums['frames_read'] + 0}")
        or "2 failed" not in progress_lines[-1] or len(commands) != 7 or any("--shard" in c for c in commands)):
    failures += 1
    print(f"--stats: exit status {run.returncode}, summary {summary}, commands {commands}, errors:\n{run.stderr}")
# One worker thread takes the largest capture first.
with contextlib.suppress(OSError):
    os.remove(logged)
by_size = sorted(captures[:3], key=os.path.getsize, reverse=True)
run = subprocess.run([front_end, "--workers", "1", "--stats", "--ipdecode", logging_ipdecode, "--output-dir",
                      stats_dir, *captures[:3]], capture_output=True, text=True, timeout=240)
started = []
with contextlib.suppress(OSError):
    with open(logged) as log_file:
        started = [line.split()[-1] for line in log_file.read().splitlines()]
if run.returncode != 0 or started != by_size or re.search(r"captures, \d+ frames", run.stderr):
    failures += 1
    print(f"one worker: exit status {run.returncode}, started {started}, not {by_size}; errors:\n{run.stderr}")

# Standard error on a terminal: the progress line without --progress,
# redrawn in place and cleared at the end.
controller, terminal = pty.openpty()
front = subprocess.Popen([front_end, "--workers", "2", "--stats", "--ipdecode", ipdecode, "--output-dir", stats_dir,
                          captures[0]], stdout=subprocess.DEVNULL, stderr=terminal)
os.close(terminal)
drawn = b""
with contextlib.suppress(OSError):
    # Ends with EIO once the front end, the terminal's last user, is gone.
    while chunk := os.read(controller, 4096):
        drawn += chunk
os.close(controller)
status = front.wait(timeout=240)
if status != 0 or b"\r1/1 captures, 18 frames" not in drawn or not drawn.endswith(b"\r\033[K"):
    failures += 1
    print(f"on a terminal: exit status {status}, standard error {drawn!r}")

# --report of three captures and one that fails, with --report-each: the
# set's page, and each capture's, as ipdecode --report-from makes them
# from single runs' report data, whether each capture is one task or
# --shards cut it (its shards' report data merged); the expert entries in
# each --stats file; nothing under the failed capture's name.
single_dir = os.path.join(work, "report-single")
os.makedirs(single_dir)
with open(os.path.join(single_dir, "list"), "w") as listed:
    for capture in captures[:3]:
        base = os.path.join(single_dir, os.path.basename(capture))
        subprocess.run([ipdecode, "-q", "--report-data", base + ".report-data.json", "--report", base + ".html",
                        capture], capture_output=True, check=True)
        listed.write(base + ".report-data.json\n")
subprocess.run([ipdecode, "--report-from", os.path.join(single_dir, "list"), "--report",
                os.path.join(single_dir, "report.html")], check=True)
for name, tasks in (("report", []), ("report-sharded", ["--shards", "3"])):
    report_dir = os.path.join(work, name)
    os.makedirs(report_dir)
    run = subprocess.run([front_end, "--workers", "2", *tasks, "--stats", "--report",
                          os.path.join(report_dir, "report.html"), "--report-each", "--ipdecode", ipdecode,
                          "--output-dir", report_dir, *captures[:3], cut_off],
                         capture_output=True, text=True, timeout=240)
    differing = []
    for page in ["report.html"] + [os.path.basename(capture) + ".html" for capture in captures[:3]]:
        with contextlib.suppress(OSError):
            with open(os.path.join(report_dir, page), "rb") as ours, \
                    open(os.path.join(single_dir, page), "rb") as theirs:
                if ours.read() == theirs.read():
                    continue
        differing.append(page)
    marks = 0
    for capture in captures[:3]:
        base = os.path.basename(capture)
        found = None
        with contextlib.suppress(OSError, ValueError):
            with open(os.path.join(report_dir, base + ".stats.json")) as stats_file:
                found = json.load(stats_file).get("expert")
        if found != single_expert(capture):
            differing.append(base + ".stats.json")
        marks += len(found or [])
    if not marks:
        differing.append("no expert entries at all")
    left = [entry for entry in os.listdir(report_dir) if entry.startswith("cut-off")]
    if run.returncode != 1 or differing or left:
        failures += 1
        print(f"--report {tasks}: exit status {run.returncode}, differing {differing}, left {left}, errors:\n"
              f"{run.stderr}")

# One shard of two stopped by SIGTERM after half the capture: ipdecode
# exits 0 with its statistics, the capture must still fail. The shard's
# ipdecode reads the capture through a pipe that the wrapper fills halfway.
stopped_dir = os.path.join(work, "stopped-shard")
os.makedirs(stopped_dir)
half_pipe = os.path.join(stopped_dir, "half.pcap")
os.mkfifo(half_pipe)
wrapper = os.path.join(stopped_dir, "ipdecode")
with open(wrapper, "w") as out:
    out.write(f"""#!{sys.executable}
import fcntl, os, signal, struct, subprocess, sys, termios, time
ipdecode, pipe, arguments = {ipdecode!r}, {half_pipe!r}, sys.argv[1:]
if "1/2" not in arguments:
    os.execv(ipdecode, [ipdecode, *arguments])
feed = os.open(pipe, os.O_RDWR)
shard = subprocess.Popen([ipdecode, *arguments[:-1], pipe])
with open(arguments[-1], "rb") as capture:
    data = capture.read()
os.write(feed, data[:len(data) // 2])
# Stopped once it has taken all there is, waiting for more.
deadline = time.monotonic() + 60
while struct.unpack("i", fcntl.ioctl(feed, termios.FIONREAD, b"0000"))[0] and time.monotonic() < deadline:
    time.sleep(0.01)
shard.send_signal(signal.SIGTERM)
sys.exit(shard.wait())
""")
os.chmod(wrapper, 0o755)
mixed = captures[1]
run = subprocess.run([front_end, "--workers", "2", "--shards", "2", "--ipdecode", wrapper, "--output-dir", stopped_dir,
                      mixed], capture_output=True, text=True, timeout=240)
left = sorted(os.listdir(stopped_dir))
if (run.returncode != 1 or left != ["half.pcap", "ipdecode"] or not re.search(
        rf"ipdecode-dask: {re.escape(mixed)}: shard 1/2 (was stopped by SIGTERM|read \d+ frames of the capture "
        rf"where shard 0/2 read 144)", run.stderr)):
    failures += 1
    print(f"with a shard stopped: exit status {run.returncode}, folder {left}, errors:\n{run.stderr}")


def process_table():
    """pid: (parent pid, start time, argv) of every live process."""
    table = {}
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{name}/stat") as stat_file:
                fields = stat_file.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{name}/cmdline", "rb") as cmdline_file:
                argv = cmdline_file.read().split(b"\0")[:-1]
        except (OSError, IndexError):
            continue
        if fields[0] != "Z":
            table[int(name)] = (int(fields[1]), fields[19], [arg.decode(errors="replace") for arg in argv])
    return table


def started_with(path):
    """The processes that have path among their arguments."""
    return {pid: entry for pid, entry in process_table().items() if path in entry[2]}


def descendants(root):
    table = process_table()
    found, grown = {root}, True
    while grown:
        more = {pid for pid, (parent, _, _) in table.items() if parent in found} - found
        found |= more
        grown = bool(more)
    return found


def listening_addresses(pids):
    """The local addresses of the TCP sockets that the processes listen on."""
    addresses = []
    for pid in pids:
        try:
            inodes = {os.readlink(f"/proc/{pid}/fd/{fd}")[8:-1] for fd in os.listdir(f"/proc/{pid}/fd")
                      if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:[")}
            tables = [(family, open(f"/proc/{pid}/net/{name}").read().splitlines()[1:])
                      for family, name in ((socket.AF_INET, "tcp"), (socket.AF_INET6, "tcp6"))]
        except OSError:
            continue
        for family, rows in tables:
            for row in rows:
                fields = row.split()
                if fields[3] == "0A" and fields[9] in inodes:
                    address, port = fields[1].split(":")
                    # Each 32-bit word of the address in host (little-endian) order.
                    packed = b"".join(bytes.fromhex(address[i:i + 8])[::-1] for i in range(0, len(address), 8))
                    addresses.append(f"{socket.inet_ntop(family, packed)}:{int(port, 16)}")
    return addresses


def stop_check(name, stop, scheduler=None, kill_worker=False, list_sockets=False, ignoring=None):
    """The front end on a capture that never ends (a pipe nobody writes),
    stopped by stop(front end's pid) once its two shards' ipdecode run: it
    exits with 128 + the signal, its temporary folder and every ipdecode it
    started gone. Started with the signal ignoring ignored, it keeps it
    ignored. The failures found."""
    found = []
    folder = tempfile.mkdtemp(prefix=f"stop-{name}-", dir=work)
    endless = os.path.join(folder, "endless.pcap")
    os.mkfifo(endless)
    keep_open = os.open(endless, os.O_RDWR)
    joined = ["--scheduler", scheduler] if scheduler else ["--workers", "2"]
    if ignoring:
        signal.signal(ignoring, signal.SIG_IGN)
    front = subprocess.Popen([front_end, *joined, "--shards", "2", "--ipdecode", ipdecode, "--output-dir", folder,
                              endless], stderr=subprocess.PIPE, text=True, start_new_session=True)
    if ignoring:
        signal.signal(ignoring, signal.SIG_DFL)
    running = lambda: [pid for pid, entry in started_with(endless).items() if entry[2][0] == ipdecode]
    try:
        if not bounded_wait(lambda: len(running()) == 2, 120):
            return [f"{name}: the two shards' ipdecode did not start"]
        if ignoring:
            with open(f"/proc/{front.pid}/status") as status_file:
                ignored = int(re.search(r"SigIgn:\s*([0-9a-f]+)", status_file.read()).group(1), 16)
            if not ignored >> (ignoring - 1) & 1:
                found.append(f"{name}: {signal.Signals(ignoring).name}, ignored from the start, is not ignored")
        if list_sockets:
            addresses = listening_addresses(descendants(front.pid))
            if not addresses or any(not address.startswith("127.0.0.1:") for address in addresses):
                found.append(f"{name}: the local cluster listens on {addresses}")
        if kill_worker:
            shard = running()[0]
            table = process_table()
            os.kill(table[shard][0], signal.SIGKILL)
            if not bounded_wait(lambda: process_table().get(shard, (0, None))[1] != table[shard][1], 30):
                found.append(f"{name}: ipdecode {shard} outlived its killed worker")
        stop(front.pid)
        try:
            status = front.wait(timeout=120)
        except subprocess.TimeoutExpired:
            return found + [f"{name}: the front end did not end"]
        errors = front.stderr.read()
        number = stop.signal
        if status != 128 + number or f"stopped by {signal.Signals(number).name}" not in errors:
            found.append(f"{name}: exit status {status}, errors:\n{errors}")
        if not bounded_wait(lambda: not started_with(endless), 30):
            found.append(f"{name}: processes it started are left: {started_with(endless)}")
        left = sorted(os.listdir(folder))
        if left != ["endless.pcap"]:
            found.append(f"{name}: the output folder holds {left}")
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(front.pid, signal.SIGKILL)
        front.wait()
        for pid in started_with(endless):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        os.close(keep_open)
    return found


def signalled(number, group=False):
    stop = (lambda pid: os.killpg(pid, number)) if group else (lambda pid: os.kill(pid, number))
    stop.signal = number
    return stop


# Not ignored, as they may be when this test runs in the background, so
# that the front ends started here do not ignore them either.
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGHUP, signal.SIG_DFL)
stop_failures = stop_check("sigterm", signalled(signal.SIGTERM), kill_worker=True, list_sockets=True)
stop_failures += stop_check("sighup", signalled(signal.SIGHUP))
stop_failures += stop_check("sigint-group-nohup", signalled(signal.SIGINT, group=True), ignoring=signal.SIGHUP)
# A cluster the front end joins lives on: its tasks must kill their
# ipdecode. In a process of its own, whose workers do not rerun this file.
cluster = subprocess.Popen([sys.executable, "-c", """
import sys
from distributed import LocalCluster
with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                  dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster:
    print(cluster.scheduler_address, flush=True)
    sys.stdin.read()
"""], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
stop_failures += stop_check("joined-sigterm", signalled(signal.SIGTERM), scheduler=cluster.stdout.readline().strip())
cluster.stdin.close()
cluster.wait(timeout=60)
print("\n".join(stop_failures))
failures += len(stop_failures)
sys.exit(1 if failures else 0)
