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
from .shard_statistics import partial_reads, summed_statistics, summed_value

FORMAT = "ipdecode-dask-stats"
VERSION = 1
# A row's expert entries of every kind, for the set's; not written.
EVERY_KIND = "every_kind"
# Not summed over captures: each is its own run's, or the run's as a whole.
PER_RUN = ("top_flows", "elapsed_seconds", "frames_per_second", "other_shards", "stopped")


def _statistics_of(path):
    """The statistics of a shard output, read to its end once."""
    with contextlib.ExitStack() as stack:
        shard = ShardOutput(path, stack)
        for _ in shard.lines(INCOMPLETE):
            pass
        return shard.statistics()


# Frames an expert entry lists, as ipdecode's expert data keeps them.
EXPERT_FRAMES = 10


def merged_expert(expert_paths):
    """The expert entries of the shards' expert data files (ipdecode
    --expert-data, of one capture each): [severity, summary, count,
    [frame, ...]], summed by severity and summary, their first frames kept,
    in the files' order (each lists its kinds in the order of the report's
    list, every kind, those no frame got with a count of 0, which are left
    out). Each file is small, whatever its capture's size."""
    entries = {}
    order = []
    for path in expert_paths:
        with open(path) as data_file:
            try:
                data = json.load(data_file)
            except ValueError as error:
                raise ShardOutputError(f"{path}: not JSON: {error}") from None
        if not isinstance(data, dict) or data.get("ipdecode_expert_data") != 1:
            raise ShardOutputError(f"{path}: not ipdecode's expert data of version 1")
        # A kind new to the merge goes after the kind before it in this file.
        at = 0
        for severity, summary, count, frames in data.get("expert", []):
            key = (severity, summary)
            if key in entries:
                at = order.index(key) + 1
            else:
                entries[key] = {"severity": severity, "summary": summary, "count": 0, "frames": []}
                order.insert(at, key)
                at += 1
            entry = entries[key]
            entry["count"] += count
            entry["frames"] = sorted(entry["frames"] + frames)[:EXPERT_FRAMES]
    return [entries[key] for key in order]


def summed_expert(lists):
    """The expert entries of several captures, [{severity, summary, count}]
    each with every kind, summed by kind in their order; the kinds no
    capture had left out."""
    summed = {}
    for entries in lists:
        for entry in entries:
            key = (entry["severity"], entry["summary"])
            summed.setdefault(key, {"severity": entry["severity"], "summary": entry["summary"], "count": 0})
            summed[key]["count"] += entry["count"]
    return [entry for entry in summed.values() if entry["count"]]


def merge_stats(capture, paths, destination, started, expert_paths=None):
    """Writes the shards' outputs at paths as capture's NAME.stats.json at
    destination: its statistics (summed when sharded), the expert entries
    of its shards' expert data files when given (its anomalies, with their
    first frames), the datagrams left incomplete by first frame. Refuses
    shards that did not all read the whole capture. The row of the capture
    for the summary."""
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
            # Only where the expert data was gathered: an empty list would say "none".
            every_kind = merged_expert(expert_paths) if expert_paths is not None else None
            expert = None if every_kind is None else [entry for entry in every_kind if entry["count"]]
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
    return capture_row(capture, merged, incomplete, every_kind)


def capture_row(capture, statistics, incomplete, every_kind):
    """A capture's row: its expert entries counted by kind, without frames
    (NAME.stats.json has them), every kind in order for the set's sums
    (EVERY_KIND, left out of summary.json)."""
    kinds = None if every_kind is None else [{key: entry[key] for key in ("severity", "summary", "count")}
                                             for entry in every_kind]
    return {"capture": capture, "file": os.path.basename(capture) + ".stats.json", "frames_read":
            statistics["frames_read"], "datagrams_reassembled": statistics["datagrams_reassembled"],
            "incomplete": incomplete, "rejected_headers": statistics["rejected_headers"],
            **({} if kinds is None else {"expert": [kind for kind in kinds if kind["count"]], EVERY_KIND: kinds}),
            "statistics": statistics}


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
        merged[key] = summed_value(key, values)
    return merged


def write_summary(destination, rows, elapsed):
    """summary.json: the set's statistics, then a row for each capture in
    the order given, failed ones with their error. Written beside and
    moved into place whole."""
    failed = sum(1 for row in rows if "error" in row)
    summary = {"format": "ipdecode-dask-summary", "version": VERSION, "captures": len(rows), "failed": failed,
               "elapsed_seconds": round(elapsed, 6), "statistics": set_statistics(rows),
               "expert": summed_expert(row.pop(EVERY_KIND) for row in rows if EVERY_KIND in row)}
    partial = destination + ".part"
    with open(partial, "w") as out:
        out.write(json.dumps(summary, separators=(",", ":"))[:-1])
        out.write(',"by_capture":[')
        for index, row in enumerate(rows):
            out.write(",\n" if index else "\n")
            out.write(json.dumps(row, separators=(",", ":")))
        out.write("\n]}\n")
    os.replace(partial, destination)
