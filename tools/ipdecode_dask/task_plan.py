"""How a set of captures is cut into tasks for a cluster's worker threads.

A task that decodes a capture whole goes as fast as one process goes; a
shard task reads the whole capture to decode a share of its flows, so it
costs more in all. Captures are therefore cut into shards only while the
cluster has threads that one task per capture would leave idle, the
largest first, or when one capture holds more than the set's share of a
thread; never into shards of less than MIN_SHARE_BYTES."""

import math

# Below this a shard's decoding is worth less than the task costs.
MIN_SHARE_BYTES = 8 << 20
MAX_SHARDS = 4096


def shard_counts(sizes, threads, forced=None):
    """The shard count of each capture, whose sizes in bytes are given, for
    a cluster of threads worker threads; forced gives every capture that
    count. A count of 1 is one task over the whole capture."""
    if forced is not None:
        return [forced] * len(sizes)
    if len(sizes) >= threads:
        # No task holds more than the set's share of a thread, which would
        # leave the others idle at the end: a capture above it is cut.
        bound = max(MIN_SHARE_BYTES, sum(sizes) / max(1, threads))
        return [min(MAX_SHARDS, max(1, round(size / bound))) for size in sizes]
    counts = [1] * len(sizes)
    # The capture whose tasks are the largest takes one more shard, until
    # the threads are all busy or no share would stay worth a task.
    for _ in range(threads - len(sizes)):
        _, index = max((size / count, index) for index, (size, count) in enumerate(zip(sizes, counts)))
        if sizes[index] / (counts[index] + 1) < MIN_SHARE_BYTES or counts[index] >= MAX_SHARDS:
            break
        counts[index] += 1
    return counts


def task_order(sizes, counts):
    """The (capture index, shard) of every task, the largest share first, so
    that the longest tasks do not start last."""
    tasks = [(index, shard) for index, count in enumerate(counts) for shard in range(count)]
    return sorted(tasks, key=lambda task: (-sizes[task[0]] / counts[task[0]], task))


def seconds_left(done_bytes, total_bytes, elapsed):
    """The time the rest takes at the rate so far; None before any is done."""
    if done_bytes <= 0 or elapsed <= 0:
        return None
    return math.ceil((total_bytes - done_bytes) * elapsed / done_bytes)
