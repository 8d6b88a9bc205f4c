#!/usr/bin/env python3
"""ipdecode beside tshark on the same captures.

    tshark_parity_test.py --ipdecode BIN --source-dir DIR samples
        every capture in samples/ and samples/linktypes/
    tshark_parity_test.py --ipdecode BIN --source-dir DIR kernel OUT
        captures the kernel makes at test time between two network
        namespaces (as samples/make-samples makes its real ones), in OUT

For each capture: the datagrams each rebuilds, frame by frame, and every
field ipdecode's -T fields shares with tshark. A difference passes only
where it is named below with its reason; the counts table is printed.
Exits 77 when tshark (or, for kernel, root, network namespaces or tcpdump)
is missing.
"""

import argparse
import importlib.machinery
import importlib.util
import json
import os
import shutil
import socket
import subprocess
import sys
import time

SKIP = 77

# The fields both name alike and mean alike. ip.reassembled_in is left
# out: ipdecode reads once and gives it on the completing frame, naming
# itself; tshark gives it only in two passes, on the earlier fragments.
SHARED = ["frame.number", "frame.time_epoch", "frame.time_relative", "frame.len", "frame.cap_len",
          "ip.version", "ip.hdr_len", "ip.dsfield", "ip.dsfield.dscp", "ip.dsfield.ecn", "ip.len", "ip.id",
          "ip.flags", "ip.flags.rb", "ip.flags.df", "ip.flags.mf", "ip.frag_offset", "ip.ttl", "ip.proto",
          "ip.checksum", "ip.checksum.status", "ip.src", "ip.dst", "ip.fragment", "ip.fragment.count",
          "ip.reassembled.length"]
FRAME_FIELDS = [f for f in SHARED if f.startswith("frame.")]
REBUILT_FIELDS = ["ip.fragment", "ip.fragment.count", "ip.reassembled.length"]
# What tells ipdecode's frames apart, read beside the shared fields.
OWN = ["ipdecode.skipped", "ipdecode.reject_code", "ipdecode.checksum_zero", "ipdecode.overlap",
       "ipdecode.rebuilt_by_ipdecode", "ipdecode.illegal_length", "ipdecode.retransmission_of"]
TSHARK_ONLY = ["ip.opt.type", "icmp.type"]
HEADER_FIELDS = [f for f in SHARED if f.startswith("ip.") and f not in ("ip.fragment", "ip.fragment.count",
                                                                         "ip.reassembled.length")]

# Header checks whose reject leaves tshark without an IPv4 header to show:
# version not 4, header length below 5 words.
BOGUS_HEADER_CODES = {"21", "22"}
SOURCE_ROUTES = {"131", "137"}  # loose and strict source route options
ICMP_ERRORS = {"3", "4", "5", "11", "12"}  # the ICMP messages that quote a header


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed ({result.returncode}): {' '.join(command)}\n{result.stderr}")
    return result.stdout


def values(text):
    return [] if text == "" else text.split(",")


def rows(out, names):
    table = []
    for line in out.splitlines():
        cells = line.split("\t")
        if len(cells) != len(names):
            sys.exit(f"a line of {len(cells)} fields where {len(names)} were asked: {line!r}")
        table.append(dict(zip(names, cells)))
    return table


def tshark_rows(path):
    names = SHARED + TSHARK_ONLY
    # One pass, as ipdecode reads; checksums verified, as ipdecode does.
    command = ["tshark", "-n", "-o", "ip.check_checksum:TRUE", "-r", path, "-T", "fields", "-E", "occurrence=a"]
    for name in names:
        command += ["-e", name]
    return rows(run(command), names)


def ipdecode_rows(ipdecode, path):
    names = SHARED + OWN
    command = [ipdecode, "-T", "fields"]
    for name in names:
        command += ["-e", name]
    return rows(run(command + [path]), names)


def ipdecode_statistics(ipdecode, path):
    for line in run([ipdecode, "-q", "--stats", "--json", path]).splitlines():
        record = json.loads(line)
        if "statistics" in record:
            return record["statistics"]
    sys.exit(f"ipdecode gave no statistics for {path}")


# The named differences in the datagrams rebuilt, as (statistics key, sign):
# tshark's count is ipdecode's datagrams_reassembled plus these.
NAMED_ROWS = [
    # ipdecode rebuilt it itself: too large for the module's message behind
    # the frame's headers, which tshark does not limit.
    ("datagrams_rebuilt_by_ipdecode", +1),
    # Fragments past 65535 bytes (a ping of death): tshark rebuilds it and
    # flags its length, ipdecode marks it illegal and rebuilds nothing.
    ("datagrams_illegal_length", +1),
    # The same datagram again, key and bytes, its fragments repeated while
    # the first copy was pending (a link that duplicates each packet): the
    # module keeps the repeats as a candidate of their own, which the last
    # fragment's repeat completes; tshark takes them into the first copy.
    # A datagram sent again whole, after the first was rebuilt, is rebuilt
    # by both; those are counted apart.
    ("datagrams_retransmitted", -1),
]


def repeated_while_pending(i, overlapped):
    """A retransmission whose fragments overlapped bytes still held."""
    return bool(i["ipdecode.retransmission_of"]) and bool(set(values(i["ip.fragment"])) & overlapped)


def rebuilt_here(i, overlapped):
    """The datagrams ipdecode's frame counts as tshark would: those the
    module rebuilt, less retransmissions of repeats, plus those the named
    rows add."""
    count = len(values(i["ip.reassembled.length"]))
    count += values(i["ipdecode.rebuilt_by_ipdecode"]).count("1")
    count += len(values(i["ipdecode.illegal_length"]))
    if repeated_while_pending(i, overlapped):
        count -= len(values(i["ipdecode.retransmission_of"]))
    return count


def compare(name, ipdecode, path):
    """Problems found, and the row of the counts table."""
    problems = []
    theirs = tshark_rows(path)
    ours = ipdecode_rows(ipdecode, path)
    stats = ipdecode_statistics(ipdecode, path)
    if len(theirs) != len(ours):
        return [f"{name}: tshark shows {len(theirs)} frames, ipdecode {len(ours)}"], None

    overlapped = {t["frame.number"] for t, i in zip(theirs, ours) if "1" in values(i["ipdecode.overlap"])}
    tshark_rebuilt = sum(len(values(t["ip.reassembled.length"])) for t in theirs)
    named = {key: stats.get(key, 0) for key, _ in NAMED_ROWS}
    resent_whole = sum(len(values(i["ipdecode.retransmission_of"])) for i in ours
                       if not repeated_while_pending(i, overlapped))
    expected = (stats.get("datagrams_reassembled", 0) + sum(sign * named[key] for key, sign in NAMED_ROWS)
                + resent_whole)
    if tshark_rebuilt != expected:
        problems.append(f"{name}: tshark rebuilds {tshark_rebuilt} datagrams, ipdecode's statistics give {expected} "
                        f"(reassembled {stats.get('datagrams_reassembled', 0)}, {named}, "
                        f"{resent_whole} resent whole)")

    for t, i in zip(theirs, ours):
        frame = t["frame.number"]
        if len(values(t["ip.reassembled.length"])) != rebuilt_here(i, overlapped):
            problems.append(f"{name}: frame {frame}: tshark rebuilds {t['ip.reassembled.length'] or 'nothing'}, "
                            f"ipdecode {i['ip.reassembled.length'] or 'nothing'}")
        compared = list(SHARED)
        # Not IPv4 for ipdecode (ARP, IPv6, a frame shorter than its link
        # header): tshark gives IPv6's version as ip.version.
        if i["ipdecode.skipped"]:
            compared = FRAME_FIELDS
        # A header rejected for its version or length: tshark shows none
        # of it (or an IPv6 header), ipdecode what the bytes hold.
        if i["ipdecode.reject_code"] in BOGUS_HEADER_CODES:
            compared = FRAME_FIELDS
        # A checksum field of 0: the module accepts it without summing the
        # header, so ipdecode says unverified where tshark says bad.
        if "1" in values(i["ipdecode.checksum_zero"]):
            compared = [f for f in compared if f != "ip.checksum.status"]
        # A source route: tshark gives its last address, the final
        # destination, as ip.dst; ipdecode the field as carried.
        if SOURCE_ROUTES & set(values(t["ip.opt.type"])):
            compared = [f for f in compared if f != "ip.dst"]
        # A datagram with overlapping fragments: tshark lists every
        # fragment that brought bytes but one that conflicts; the module
        # the fragments of its candidate (an exact repeat starts one of
        # its own).
        listed = set(values(t["ip.fragment"])) | set(values(i["ip.fragment"]))
        if listed & overlapped:
            compared = [f for f in compared if f not in ("ip.fragment", "ip.fragment.count")]
        # ipdecode rebuilt it, or found it illegal, after the module gave
        # up on it: the module lists no fragments and no length.
        if "1" in values(i["ipdecode.rebuilt_by_ipdecode"]) or i["ipdecode.illegal_length"]:
            compared = [f for f in compared if f not in REBUILT_FIELDS]
        # A retransmission of repeats: tshark took them into the datagram it
        # rebuilt and rebuilds nothing here.
        if repeated_while_pending(i, overlapped):
            compared = [f for f in compared if f not in REBUILT_FIELDS]
        # An ICMP error quotes the header of the datagram it answers:
        # tshark lists that header's fields as further occurrences, ipdecode
        # decodes the datagram the frame carries, not the message's payload.
        if ICMP_ERRORS & set(values(t["icmp.type"])):
            headers = len(values(i["ip.version"]))
            for field in HEADER_FIELDS:
                t[field] = ",".join(values(t[field])[:headers])
        for field in compared:
            if t[field] != i[field]:
                problems.append(f"{name}: frame {frame}: {field} is {t[field]!r} in tshark, {i[field]!r} in ipdecode")
    notes = [f"{key} {value}" for key, value in named.items() if value]
    if resent_whole:
        notes.append(f"of those, {resent_whole} resent whole, rebuilt by tshark too")
    row = (name, tshark_rebuilt, stats.get("datagrams_reassembled", 0), ", ".join(notes))
    return problems, row


def report(results):
    problems = []
    table = []
    for found, row in results:
        problems += found
        if row:
            table.append(row)
    print(f"{'capture':34} {'tshark':>7} {'ipdecode':>9}  named rows")
    for name, theirs, ours, named in table:
        print(f"{name:34} {theirs:7} {ours:9}  {named}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def samples(args):
    root = os.path.join(args.source_dir, "samples")
    paths = []
    for folder in (root, os.path.join(root, "linktypes")):
        paths += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith((".pcap", ".pcapng")))
    return report([compare(os.path.relpath(p, args.source_dir), args.ipdecode, p) for p in paths])


# --------------------------------------------------------------------------
# Kernel-made captures

def make_samples(source_dir):
    path = os.path.join(source_dir, "samples", "make-samples")
    loader = importlib.machinery.SourceFileLoader("make_samples", path)
    spec = importlib.util.spec_from_loader("make_samples", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def namespaces_work(ms):
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("tcpdump"):
        return False
    probe = f"tsp-parity-probe-{os.getpid()}"
    ok = ms.run("ip", "netns", "add", probe, check=False).returncode == 0
    ms.run("ip", "netns", "del", probe, check=False)
    return ok


GRE_MTU = 1476
GRE_A = "10.80.0.1"
GRE_B = "10.80.0.2"


def send_twice(ms, whole):
    """In namespace A: datagrams the kernel puts on the wire twice through a
    raw socket, an echo request (which B's kernel answers, with fragments of
    its own) and a UDP datagram: each fragment twice in a row, as a link
    that duplicates every packet delivers them, or (whole) the datagram
    again after it, as a sender that repeats it does."""
    out = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    datagrams = [
        (ms.icmp_echo(ms.pattern(4000, 1), ident=0x7473, seq=1), 1, 0x5101),
        (ms.udp(ms.pattern(3000, 2), dport=9000, src=ms.REAL_A, dst=ms.REAL_B), 17, 0x5102),
    ]
    for payload, proto, ident in datagrams:
        pieces = ms.fragments(payload, [1480, 1480, len(payload) - 2960], proto=proto, ident=ident,
                              src=ms.REAL_A, dst=ms.REAL_B)
        order = pieces + pieces if whole else [piece for piece in pieces for _ in range(2)]
        for piece in order:
            out.sendto(piece, (ms.REAL_B, 0))
        time.sleep(0.2)


def send_gre(ms):
    """In namespace A: fragmented echo requests inside GRE (RFC 2784, IPv4
    inside), fragmented at the tunnel's MTU of 1476 as a GRE device of a
    1500-byte link fragments them, through a raw socket of protocol 47."""
    out = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)
    gre = bytes.fromhex("00000800")
    step = (GRE_MTU - 20) // 8 * 8
    for seq, size in enumerate((3000, 1473, 9000), 1):
        inner = ms.icmp_echo(ms.pattern(size, seq), ident=0x6772, seq=seq)
        sizes = [step] * (len(inner) // step) + ([len(inner) % step] if len(inner) % step else [])
        for piece in ms.fragments(inner, sizes, proto=1, ident=0x4700 + seq, src=GRE_A, dst=GRE_B):
            out.sendto(gre + piece, (ms.REAL_B, 0))
        time.sleep(0.1)


# name, veth MTU, interface, tcpdump link type, traffic or sender step
KERNEL_CAPTURES = [
    ("kernel-frag-icmp-eth", 1500, "veth-a", None, ["ping:4000", "ping:1473", "ping:65507"]),
    ("kernel-frag-icmp-sll2", 1280, "any", None, ["ping:9000", "ping:65507"]),
    ("kernel-frag-udp-eth", 1500, "veth-a", None, ["udp:2505", "udp:30000", "udp:65507"]),
    ("kernel-frag-udp-sll", 1280, "any", "LINUX_SLL", ["udp:3000", "udp:65507"]),
    ("kernel-dupes-eth", 1500, "veth-a", None, "send-each-twice"),
    ("kernel-dupes-sll2", 1500, "any", None, "send-each-twice"),
    ("kernel-resent-eth", 1500, "veth-a", None, "send-twice"),
    ("kernel-gre-mtu1476", 1500, "veth-a", None, "send-gre"),
]


def kernel(args):
    ms = make_samples(args.source_dir)
    if not namespaces_work(ms):
        print("skipped: needs root, ip netns and tcpdump")
        return SKIP
    # Names of this run's own, beside any other run's or make-samples'.
    ms.NS_A = f"tsp-parity-a-{os.getpid()}"
    ms.NS_B = f"tsp-parity-b-{os.getpid()}"
    os.makedirs(args.out, exist_ok=True)
    results = []
    try:
        for name, mtu, interface, link_type, steps in KERNEL_CAPTURES:
            ms.setup(mtu)
            path = os.path.join(os.path.abspath(args.out), name + ".pcap")
            sender = None
            if isinstance(steps, str):
                sender = [sys.executable, os.path.abspath(__file__), "--source-dir", args.source_dir, steps]
                steps = []
            ms.capture(path, interface, steps, link_type=link_type, sender=sender)
            results.append(compare(name, args.ipdecode, path))
    finally:
        ms.teardown()
    return report(results)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ipdecode")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("what", choices=["samples", "kernel", "send-each-twice", "send-twice", "send-gre"])
    parser.add_argument("out", nargs="?")
    args = parser.parse_args()
    if args.what in ("send-each-twice", "send-twice"):
        send_twice(make_samples(args.source_dir), args.what == "send-twice")
        return 0
    if args.what == "send-gre":
        send_gre(make_samples(args.source_dir))
        return 0
    if not shutil.which("tshark"):
        print("skipped: tshark is not installed")
        return SKIP
    if not args.ipdecode:
        parser.error("--ipdecode is needed")
    if args.what == "samples":
        return samples(args)
    if not args.out:
        parser.error("kernel needs an output folder")
    return kernel(args)


if __name__ == "__main__":
    sys.exit(main())
