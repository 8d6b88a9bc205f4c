"""A capture's shard outputs (`ipdecode --shard K/N --json --stats`, one
file each) merged into one run's JSON Lines as they are read: the frames by
frame number, the incomplete datagrams by first frame, the summed statistics
last. Only a line of each shard is held at a time, so captures larger than
memory merge too."""

import contextlib
import heapq
import json
import time

from .shard_statistics import partial_reads, summed_statistics

FRAME = b'{"frame":'
INCOMPLETE = b'{"incomplete":'
STATISTICS = b'{"statistics":'
BUFFER_BYTES = 1 << 18


class ShardOutputError(Exception):
    """A shard's output that is not ipdecode's JSON Lines, or not of the
    whole capture."""


def frame_of(line):
    """The frame number that starts a frame's JSON line."""
    return int(line[len(FRAME):line.index(b",", len(FRAME))])


def first_frame_of(line):
    """The first frame of an incomplete datagram's JSON line."""
    return json.loads(line)["incomplete"]["frames"][0]


class ShardOutput:
    """One shard's output read front to back: its frames, then its incomplete
    datagrams, then its statistics."""

    def __init__(self, path, stack):
        self.path = path
        self._file = stack.enter_context(open(path, "rb", buffering=BUFFER_BYTES))
        self._number = 0
        self._advance()

    def _advance(self):
        self._line = self._file.readline()
        self._number += 1

    def lines(self, prefix):
        """The lines from here on that start with prefix."""
        while self._line.startswith(prefix):
            yield self._line
            self._advance()

    def statistics(self):
        """The statistics, which must be the last line."""
        if not self._line.startswith(STATISTICS):
            found = "the end of the file" if not self._line else "a line of another kind"
            raise ShardOutputError(f"{self.path}: line {self._number}: {found} where the statistics belong")
        statistics = json.loads(self._line)["statistics"]
        self._advance()
        if self._line:
            raise ShardOutputError(f"{self.path}: line {self._number}: more after the statistics")
        return statistics


def merge_shards(paths, destination, started):
    """Writes the shards' outputs at paths (shard K of N at paths[K]) as one
    run's JSON Lines at destination; its elapsed time is the
    time.monotonic() since started. Refuses shards that did not all read
    the whole capture, before the statistics are written."""
    with contextlib.ExitStack() as stack:
        shards = [ShardOutput(path, stack) for path in paths]
        with open(destination, "wb", buffering=BUFFER_BYTES) as out:
            out.writelines(heapq.merge(*(shard.lines(FRAME) for shard in shards), key=frame_of))
            out.writelines(heapq.merge(*(shard.lines(INCOMPLETE) for shard in shards), key=first_frame_of))
            statistics = [shard.statistics() for shard in shards]
            faults = partial_reads(statistics)
            if faults:
                raise ShardOutputError("; ".join(faults))
            out.write(summed_statistics(statistics, time.monotonic() - started).encode())
