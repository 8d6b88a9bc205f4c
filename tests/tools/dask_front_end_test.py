#!/usr/bin/python3
"""tools/ipdecode-dask on a local cluster of three worker processes on the
loopback interface: each capture's merged JSON Lines are, byte for byte,
those of one `ipdecode --json --stats` run, the timings of the statistics
aside, and the shards' temporary files are gone. A capture that ipdecode
refuses fails the run, leaves no merged file and no temporary files, and
the others are merged; an ipdecode that is not there is said in a line;
two captures of one name are refused. Exits 77
(skipped) where Dask is not installed.

  dask_front_end_test.py FRONT_END IPDECODE SOURCE_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys

try:
    import distributed  # noqa: F401
except ImportError:
    print("python3-distributed is not installed (scripts/install-deps --tests)")
    sys.exit(77)

front_end, ipdecode, source, work = sys.argv[1:5]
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
sys.exit(1 if failures else 0)
