#!/usr/bin/python3
"""tools/ipdecode-dask on a local cluster of three worker processes on the
loopback interface: each capture's merged JSON Lines are, byte for byte,
those of one `ipdecode --json --stats` run, the timings of the statistics
aside. Exits 77 (skipped) where Dask is not installed.

  dask_front_end_test.py FRONT_END IPDECODE SOURCE_DIR WORK_DIR
"""

import os
import re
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
captures = [os.path.join(source, sample) for sample in samples]
os.makedirs(work, exist_ok=True)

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
sys.exit(1 if failures else 0)
