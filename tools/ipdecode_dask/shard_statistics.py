"""The statistics of a capture's shards summed into one ipdecode run's."""

import json

# The orders ipdecode lists these in: by status value and by skip cause.
STATUS_VALUES = {"S_OK": 0, "S_FALSE": 1, "E_POINTER": -0x7FFFBFFD, "E_INVALIDARG": -0x7FF8FFA9,
                 "E_OUTOFMEMORY": -0x7FF8FFF2, "E_FAIL": -0x7FFFBFFB}
SKIP_CAUSES = ["IPv4", "shorter than its link header", "no data after the link header", "IPv6", "ARP",
               "802.3 LLC", "other network protocol"]
TOP_FLOWS = 10


def status_value(name):
    if name in STATUS_VALUES:
        return STATUS_VALUES[name]
    value = int(name, 16)
    return value - (1 << 32) if value >= 1 << 31 else value


def address_value(text):
    return tuple(int(part) for part in text.split("."))


def summed_list(lists, key, order):
    """Lists of {key, ..., "count"} summed by key, in ipdecode's order."""
    merged = {}
    for entries in lists:
        for entry in entries:
            if entry[key] in merged:
                merged[entry[key]]["count"] += entry["count"]
            else:
                merged[entry[key]] = dict(entry)
    return sorted(merged.values(), key=lambda entry: order(entry[key]))


def top_flows(lists):
    """Each flow is in one shard: the whole capture's top flows from the shards'."""
    flows = [flow for entries in lists for flow in entries]
    flows.sort(key=lambda f: (-f["count"], f["protocol"], address_value(f["source"]),
                              address_value(f["destination"])))
    return flows[:TOP_FLOWS]


def partial_reads(shards):
    """What shows, in the statistics of a capture's shards (in shard order),
    that a shard did not read the whole capture: a text for each such shard,
    none when every one did. Each shard reads every frame, counting its own
    in frames_read and the others' in other_shards, so the shards' sums
    agree unless one was stopped, which ipdecode also states in "stopped"
    (it exits 0 on a stop, its output well formed but partial)."""
    count = len(shards)
    read = [shard["frames_read"] + shard.get("other_shards", 0) for shard in shards]
    most = max(read)
    faults = []
    for index, (shard, frames) in enumerate(zip(shards, read)):
        if "stopped" in shard:
            faults.append(f"shard {index}/{count} was stopped by {shard['stopped']} after {frames} frames")
        elif frames < most:
            faults.append(f"shard {index}/{count} read {frames} frames of the capture "
                          f"where shard {read.index(most)}/{count} read {most}")
    return faults


def key_order(shards):
    """Every key of the shards, in ipdecode's order: a count that only some
    shards give (the GRE rows, shown once there was a GRE header) goes
    after the key it follows in them."""
    keys = list(shards[0])
    for shard in shards[1:]:
        previous = None
        for key in shard:
            if key not in keys:
                keys.insert(keys.index(previous) + 1 if previous is not None else 0, key)
            previous = key
    return keys


def summed_value(key, values):
    """One statistics key's values of several runs, summed: the counts
    added, the lists summed entry by entry."""
    if key == "rejected_by_code":
        return summed_list(values, "code", lambda code: code)
    if key == "decode_statuses":
        return summed_list(values, "status", status_value)
    if key == "skipped_by_cause":
        return summed_list(values, "cause", SKIP_CAUSES.index)
    return sum(values)


def summed_statistics(shards, elapsed):
    """The shards' statistics as one run's, in its key order, as its JSON text."""
    merged = {}
    for key in key_order(shards):
        first = next(shard[key] for shard in shards if key in shard)
        values = [shard.get(key, 0) for shard in shards]
        if key == "other_shards":
            continue
        if key == "top_flows":
            merged[key] = {kind: top_flows([value[kind] for value in values]) for kind in first}
        elif key in ("elapsed_seconds", "frames_per_second"):
            merged[key] = None
        else:
            merged[key] = summed_value(key, values)
    text = json.dumps({"statistics": merged}, separators=(",", ":"))
    rate = merged["frames_read"] / elapsed if elapsed > 0 else 0
    text = text.replace('"elapsed_seconds":null', f'"elapsed_seconds":{elapsed:.6f}')
    return text.replace('"frames_per_second":null', f'"frames_per_second":{rate:.0f}') + "\n"
