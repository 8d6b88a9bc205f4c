#!/usr/bin/python3
"""The shard merge of tools/ipdecode-dask, without a cluster:
 - the shards of `ipdecode --shard K/N --json --stats` merge into, byte for
   byte, one `ipdecode --json --stats` run's output, the timings aside;
 - the merge streams: merging shards of some tens of MB holds a small part
   of them in memory at its peak;
 - a shard output that is cut off or has lines after its statistics is
   refused, naming the file and the line;
 - shards that did not all read the whole capture (one stopped, as its
   statistics say, or reading fewer frames than the others) are refused,
   naming the shard;
 - with --stats, the shards' incomplete datagrams, statistics and expert lists merge into
   one run's, streaming as well;
 - a capture set is cut into tasks by size for the cluster's threads.

  dask_merge_test.py IPDECODE SOURCE_DIR WORK_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import tracemalloc

ipdecode, source, work = sys.argv[1:4]
sys.path.insert(0, os.path.join(source, "tools"))
from ipdecode_dask.shard_merge import ShardOutputError, merge_shards  # noqa: E402
from ipdecode_dask.stats_merge import merge_stats  # noqa: E402
from ipdecode_dask.task_plan import shard_counts, task_order  # noqa: E402

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
timings = re.compile(rb'"elapsed_seconds":[0-9.]+,"frames_per_second":[0-9]+')
failures = []


def shard_files(capture, count):
    paths = []
    for shard in range(count):
        path = os.path.join(work, f"{os.path.basename(capture)}-{shard}-of-{count}.jsonl")
        with open(path, "wb") as out:
            subprocess.run([ipdecode, "--shard", f"{shard}/{count}", "--json", "--stats", "--stamp", "us", capture],
                           stdout=out, stderr=subprocess.DEVNULL, check=True)
        paths.append(path)
    return paths


for sample in ["samples/frag-ping.pcap", "samples/frag-mixed.pcap", "samples/corner-cases.pcapng",
               "samples/anomalies.pcap"]:
    capture = os.path.join(source, sample)
    single = subprocess.run([ipdecode, "--json", "--stats", "--stamp", "us", capture], capture_output=True,
                            check=True).stdout
    for count in (1, 3, 5):
        merged = os.path.join(work, "merged.jsonl")
        merge_shards(shard_files(capture, count), merged, time.monotonic())
        with open(merged, "rb") as merged_file:
            text = merged_file.read()
        if timings.sub(b"T", text) != timings.sub(b"T", single):
            failures.append(f"{sample}: the merge of {count} shards differs from the single run's output")

# Shards of 25000 frames each, interleaved, and one real statistics line.
shards, frames_per_shard = 4, 25000
statistics = shard_files(os.path.join(source, "samples/frag-ping.pcap"), 1)[0]
with open(statistics, "rb") as statistics_file:
    statistics_line = statistics_file.readlines()[-1]
padding = "x" * 180
large = []
for shard in range(shards):
    path = os.path.join(work, f"large-{shard}.jsonl")
    with open(path, "w") as out:
        for i in range(frames_per_shard):
            out.write(f'{{"frame":{i * shards + shard + 1},"padding":"{padding}"}}\n')
        out.write(f'{{"incomplete":{{"frames":[{shard + 1}]}}}}\n')
    with open(path, "ab") as out:
        out.write(statistics_line)
    large.append(path)
input_bytes = sum(os.path.getsize(path) for path in large)
merged = os.path.join(work, "large-merged.jsonl")
tracemalloc.start()
merge_shards(large, merged, time.monotonic())
peak = tracemalloc.get_traced_memory()[1]
tracemalloc.stop()
if peak > input_bytes // 10:
    failures.append(f"merging {input_bytes} bytes of shards held {peak} bytes at its peak")
with open(merged, "rb") as merged_file:
    numbers = [json.loads(line)["frame"] for line in merged_file if line.startswith(b'{"frame":')]
if numbers != list(range(1, shards * frames_per_shard + 1)):
    failures.append("the large shards' frames are not merged in frame order")

# Outputs that are not one ipdecode run's: refused with the file and line.
good = large[0]
with open(good, "rb") as good_file:
    lines = good_file.readlines()
for name, body, message in [
        ("cut-off", lines[:1000], "line 1001: the end of the file where the statistics belong"),
        ("other-line", lines[:10] + [b'{"something":1}\n'] + lines[10:], "line 11: a line of another kind"),
        ("after-statistics", lines + [lines[0]], f"line {len(lines) + 1}: more after the statistics")]:
    bad = os.path.join(work, f"{name}.jsonl")
    with open(bad, "wb") as out:
        out.writelines(body)
    try:
        merge_shards([good, bad], os.path.join(work, "refused.jsonl"), time.monotonic())
        failures.append(f"{name}: merged without a word")
    except ShardOutputError as error:
        if f"{bad}: {message}" not in str(error):
            failures.append(f"{name}: refused with '{error}', not '{message}'")

# Statistics of shards that did not all read the capture's 144 frames.
mixed = os.path.join(source, "samples/frag-mixed.pcap")
for name, count, shard, change, message in [
        ("stopped", 3, 1, lambda s: s.update(stopped="SIGTERM"), "shard 1/3 was stopped by SIGTERM after 144 frames"),
        ("stopped-whole", 1, 0, lambda s: s.update(stopped="SIGINT"), "shard 0/1 was stopped by SIGINT after 144 frames"),
        ("fewer-others", 3, 2, lambda s: s.update(other_shards=s["other_shards"] - 100),
         "shard 2/3 read 44 frames of the capture where shard 0/3 read 144"),
        ("fewer-own", 3, 0, lambda s: s.update(frames_read=s["frames_read"] - 1),
         "shard 0/3 read 143 frames of the capture where shard 1/3 read 144")]:
    paths = shard_files(mixed, count)
    with open(paths[shard], "rb") as shard_file:
        lines = shard_file.readlines()
    statistics = json.loads(lines[-1])
    change(statistics["statistics"])
    with open(paths[shard], "wb") as out:
        out.writelines(lines[:-1] + [json.dumps(statistics, separators=(",", ":")).encode() + b"\n"])
    try:
        merge_shards(paths, os.path.join(work, "refused.jsonl"), time.monotonic())
        failures.append(f"{name}: merged without a word")
    except ShardOutputError as error:
        if str(error) != message:
            failures.append(f"{name}: refused with '{error}', not '{message}'")

# --stats: the shards' incomplete datagrams, statistics and expert lists
# (their first frames of each kind), as one run's.
def expert_of(path):
    with open(path) as data_file:
        return [{"severity": severity, "summary": summary, "count": count, "frames": frames}
                for severity, summary, count, frames in json.load(data_file)["expert"] if count]


for sample in ["samples/frag-mixed.pcap", "samples/anomalies.pcap", "samples/corner-cases.pcapng"]:
    capture = os.path.join(source, sample)
    single_expert = os.path.join(work, "single.expert.json")
    single = subprocess.run([ipdecode, "-q", "--json", "--stats", "--expert-data", single_expert, capture],
                            capture_output=True, check=True).stdout.decode().splitlines()
    expected = {"incomplete": [json.loads(line)["incomplete"] for line in single[:-1]],
                "statistics": json.loads(timings.sub(b'"elapsed_seconds":0,"frames_per_second":0',
                                                     single[-1].encode()))["statistics"],
                "expert": expert_of(single_expert)}
    if not expected["expert"]:
        failures.append(f"{sample}: no expert entries to merge")
    for count in (1, 3, 7):
        paths = []
        experts = []
        for shard in range(count):
            paths.append(os.path.join(work, f"stats-{shard}-of-{count}.out"))
            experts.append(os.path.join(work, f"stats-{shard}-of-{count}.expert.json"))
            with open(paths[-1], "wb") as out:
                subprocess.run([ipdecode, "--shard", f"{shard}/{count}", "-q", "--json", "--stats", "--expert-data",
                                experts[-1], capture], stdout=out, stderr=subprocess.DEVNULL, check=True)
        merged = os.path.join(work, "merged.stats.json")
        row = merge_stats(capture, paths, merged, time.monotonic(), experts)
        with open(merged, "rb") as merged_file:
            found = json.loads(timings.sub(b'"elapsed_seconds":0,"frames_per_second":0', merged_file.read()))
        if ({key: found[key] for key in expected} != expected or found["capture"] != capture
                or row["incomplete"] != len(expected["incomplete"])
                or row["expert"] != [{key: e[key] for key in ("severity", "summary", "count")}
                                     for e in expected["expert"]]):
            failures.append(f"{sample}: the --stats merge of {count} shards differs from the single run's")

# The merge of many incomplete datagrams streams too.
many = []
for shard in range(shards):
    path = os.path.join(work, f"many-{shard}.out")
    with open(path, "w") as out:
        for i in range(frames_per_shard):
            out.write(f'{{"incomplete":{{"frames":[{i * shards + shard + 1}],"padding":"{padding}"}}}}\n')
    with open(path, "ab") as out:
        out.write(statistics_line)
    many.append(path)
input_bytes = sum(os.path.getsize(path) for path in many)
tracemalloc.start()
merge_stats("many", many, os.path.join(work, "many.stats.json"), time.monotonic())
peak = tracemalloc.get_traced_memory()[1]
tracemalloc.stop()
if peak > input_bytes // 10:
    failures.append(f"the --stats merge of {input_bytes} bytes of shards held {peak} bytes at its peak")

# Tasks for a cluster's threads: shards only while threads would idle or
# for a capture above the set's share of a thread, none under 8 MiB; the
# largest share first; --shards forcing a count.
MiB = 1 << 20
for sizes, threads, forced, counts in [
        ([100 * MiB, 10 * MiB], 4, None, [3, 1]),
        ([100 * MiB, 10 * MiB], 2, None, [2, 1]),
        ([100 * MiB, 90 * MiB], 2, None, [1, 1]),
        ([1000 * MiB] * 3, 3, None, [1, 1, 1]),
        ([5 * MiB, 5 * MiB], 8, None, [1, 1]),
        ([64 * MiB], 16, None, [8]),
        ([64 * MiB], 5, None, [5]),
        ([MiB] * 20, 8, None, [1] * 20),
        ([1000 * MiB] + [10 * MiB] * 20, 8, None, [7] + [1] * 20),
        ([MiB, 100 * MiB], 8, 4, [4, 4])]:
    found = shard_counts(sizes, threads, forced)
    if found != counts:
        failures.append(f"sizes {sizes} on {threads} threads (--shards {forced}): {found} shards, not {counts}")
if task_order([10, 100, 50], [1, 2, 1]) != [(1, 0), (1, 1), (2, 0), (0, 0)]:
    failures.append(f"tasks in the order {task_order([10, 100, 50], [1, 2, 1])}, not the largest first")

print("\n".join(failures) or "all checks passed")
sys.exit(1 if failures else 0)
