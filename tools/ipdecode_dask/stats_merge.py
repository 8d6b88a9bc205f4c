"""ipdecode-dask --stats: a capture's shard outputs (`ipdecode -q --json
--stats`, its incomplete datagrams then its statistics) merged into
NAME.stats.json as they are read, and the captures' statistics summed
into summary.json. One line of each shard is held at a time."""

import contextlib
import heapq
import json
import os
import time

from .shard_merge import BUFFER_BYTES, INCOMPLETE, ShardOutput, ShardOutputError, first_frame_of
from .shard_statistics import SKIP_CAUSES, partial_reads, status_value, summed_list, summed_statistics

FORMAT = "ipdecode-dask-stats"
VERSION = 1
# Not summed over captures: each is its own run's, or the run's as a whole.
PER_RUN = ("top_flows", "elapsed_seconds", "frames_per_second", "other_shards", "stopped")


def _statistics_of(path):
    """The statistics of a shard output, read to its end once."""
    with contextlib.ExitStack() as stack:
        shard = ShardOutput(path, stack)
        for _ in shard.lines(INCOMPLETE):
            pass
        return shard.statistics()


# Frames an expert entry lists, as ipdecode's report data keeps them.
EXPERT_FRAMES = 10


def merged_expert(report_paths):
    """The expert entries of the shards' report data files (ipdecode
    --report-data, of one capture each): [severity, summary, count,
    [[capture, frame], ...]], summed by severity and summary, their first
    frames kept. Each file is small, whatever its capture's size."""
    entries = {}
    for path in report_paths:
        with open(path) as data_file:
            data = json.load(data_file)
        if data.get("ipdecode_report_data") != 1:
            raise ShardOutputError(f"{path}: not ipdecode's report data of version 1")
        for severity, summary, count, frames in data.get("expert", []):
            entry = entries.setdefault((severity, summary), {"severity": severity, "summary": summary, "count": 0,
                                                             "frames": []})
            entry["count"] += count
            entry["frames"] = sorted(entry["frames"] + [frame for _, frame in frames])[:EXPERT_FRAMES]
    return list(entries.values())


def merge_stats(capture, paths, destination, started, report_paths=None):
    """Writes the shards' outputs at paths as capture's NAME.stats.json at
    destination: its statistics (summed when sharded), the expert entries
    of its report data files when given (its anomalies, with their first
    frames), the
    datagrams left incomplete by first frame. Refuses shards that did not
    all read the whole capture. The row of the capture for the summary."""
    statistics = [_statistics_of(path) for path in paths]
    faults = partial_reads(statistics)
    if faults:
        raise ShardOutputError("; ".join(faults))
    summed = summed_statistics(statistics, time.monotonic() - started)
    incomplete = 0
    with contextlib.ExitStack() as stack:
        shards = [ShardOutput(path, stack) for path in paths]
        with open(destination, "w", buffering=BUFFER_BYTES) as out:
            out.write(f'{{"format":"{FORMAT}","version":{VERSION},"capture":{json.dumps(capture)},\n')
            out.write(summed.replace('{"statistics":', '"statistics":', 1)[:-2] + ",\n")
            # Only where the report data was gathered: an empty list would say "none".
            expert = merged_expert(report_paths) if report_paths is not None else None
            if expert is not None:
                out.write('"expert":[' + ",".join("\n" + json.dumps(entry, separators=(",", ":")) for entry in expert)
                          + ("\n]," if expert else "],") + "\n")
            out.write('"incomplete":[')
            for line in heapq.merge(*(shard.lines(INCOMPLETE) for shard in shards), key=first_frame_of):
                out.write(",\n" if incomplete else "\n")
                # {"incomplete":{...}} as its inner object.
                out.write(line[len(INCOMPLETE):-2].decode())
                incomplete += 1
            out.write("\n]}\n")
    merged = json.loads(summed)["statistics"]
    return capture_row(capture, merged, incomplete, None if expert is None else sum(e["count"] for e in expert))


def capture_row(capture, statistics, incomplete, marks):
    return {"capture": capture, "file": os.path.basename(capture) + ".stats.json", "frames_read":
            statistics["frames_read"], "datagrams_reassembled": statistics["datagrams_reassembled"],
            "incomplete": incomplete, "rejected_headers": statistics["rejected_headers"],
            **({} if marks is None else {"expert": marks}), "statistics": statistics}


def failed_row(capture, error):
    return {"capture": capture, "error": error}


def set_statistics(rows):
    """The statistics of the captures that were decoded, summed: the counts
    added, the lists summed by key."""
    decoded = [row["statistics"] for row in rows if "statistics" in row]
    if not decoded:
        return {}
    merged = {}
    for key in decoded[0]:
        if key in PER_RUN:
            continue
        values = [statistics.get(key, [] if isinstance(decoded[0][key], list) else 0) for statistics in decoded]
        if key == "rejected_by_code":
            merged[key] = summed_list(values, "code", lambda code: code)
        elif key == "decode_statuses":
            merged[key] = summed_list(values, "status", status_value)
        elif key == "skipped_by_cause":
            merged[key] = summed_list(values, "cause", SKIP_CAUSES.index)
        else:
            merged[key] = sum(values)
    return merged


def write_summary(destination, rows, elapsed):
    """summary.json: the set's statistics, then a row for each capture in
    the order given, failed ones with their error. Written beside and
    moved into place whole."""
    failed = sum(1 for row in rows if "error" in row)
    summary = {"format": "ipdecode-dask-summary", "version": VERSION, "captures": len(rows), "failed": failed,
               "elapsed_seconds": round(elapsed, 6), "statistics": set_statistics(rows)}
    partial = destination + ".part"
    with open(partial, "w") as out:
        out.write(json.dumps(summary, separators=(",", ":"))[:-1])
        out.write(',"by_capture":[')
        for index, row in enumerate(rows):
            out.write(",\n" if index else "\n")
            out.write(json.dumps(row, separators=(",", ":")))
        out.write("\n]}\n")
    os.replace(partial, destination)
