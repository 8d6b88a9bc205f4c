#!/usr/bin/python3
"""tools/ipdecode-dask across hosts: a Dask scheduler and two workers, each
in a network namespace of its own, joined by a bridge in another, and the
front end run with --scheduler from a namespace of its own, the captures
and the outputs on the file system they share. Each capture's merged JSON
Lines are, byte for byte, one `ipdecode --json --stats` run's (its timings
aside), and each capture's --stats file holds one `ipdecode -q --json
--stats` run's statistics, incomplete datagrams and expert list; once
over TCP and once over TLS, with a certificate authority and certificates
made here with openssl. A worker killed while it decodes a capture has the capture's task
run again on another (the capture then as one run's), and a capture whose
worker is killed twice fails alone, said with the cause, the others
merged. Exits 77 (skipped) without Dask, openssl, or the right to make
network namespaces.

  dask_cross_host_test.py FRONT_END IPDECODE SOURCE_DIR WORK_DIR
"""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import distributed  # noqa: F401
except ImportError:
    print("python3-distributed is not installed (scripts/install-deps --tests)")
    sys.exit(77)

front_end, ipdecode, source, work = (os.path.abspath(path) for path in sys.argv[1:5])
scheduler_command, worker_command = shutil.which("dask-scheduler"), shutil.which("dask-worker")
if not scheduler_command or not worker_command or not shutil.which("openssl") or not shutil.which("ip"):
    print("needs dask-scheduler, dask-worker (python3-distributed), openssl and ip (iproute2)")
    sys.exit(77)

# Addresses of this test's own hosts, in namespaces nobody else sees.
NET = "10.213.47"
HOSTS = {"sched": 1, "work1": 2, "work2": 3, "client": 4}
PORT = 8786
prefix = f"ipdd{os.getpid()}-"
namespaces = []
processes = []


def ip(*arguments, check=True):
    return subprocess.run(["ip", *arguments], capture_output=True, text=True, check=check, timeout=30)


def add_namespace(name):
    ip("netns", "add", prefix + name)
    namespaces.append(prefix + name)
    ip("-n", prefix + name, "link", "set", "lo", "up")


def make_network():
    """A bridge in namespace hub, and each host's eth0 on it through a veth pair."""
    add_namespace("hub")
    hub = prefix + "hub"
    ip("-n", hub, "link", "add", "br0", "type", "bridge")
    ip("-n", hub, "link", "set", "br0", "up")
    for name, host in HOSTS.items():
        add_namespace(name)
        ip("-n", hub, "link", "add", f"v{host}", "type", "veth", "peer", "name", "eth0", "netns", prefix + name)
        ip("-n", hub, "link", "set", f"v{host}", "master", "br0", "up")
        ip("-n", prefix + name, "addr", "add", f"{NET}.{host}/24", "dev", "eth0")
        ip("-n", prefix + name, "link", "set", "eth0", "up")


def start(namespace, command, **options):
    process = subprocess.Popen(["ip", "netns", "exec", prefix + namespace, *command], start_new_session=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
    processes.append(process)
    return process


def in_namespace(namespace, command, timeout, **options):
    return subprocess.run(["ip", "netns", "exec", prefix + namespace, *command], capture_output=True, text=True,
                          timeout=timeout, **options)


def kill_namespace_processes():
    for namespace in namespaces:
        listed = ip("netns", "pids", namespace, check=False).stdout.split()
        for pid in listed:
            with contextlib.suppress(ProcessLookupError, ValueError):
                os.kill(int(pid), signal.SIGKILL)
    for process in processes:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(timeout=30)
    processes.clear()


def clean_up():
    kill_namespace_processes()
    for namespace in namespaces:
        ip("netns", "del", namespace, check=False)


def make_certificates(folder):
    """A certificate authority, and one certificate it signs for each host:
    the TLS options of the scheduler, the workers and the client."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True, timeout=60)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", "/CN=test cluster CA", "-keyout", "ca.key", "-out", "ca.pem")
    for name, host in HOSTS.items():
        with open(os.path.join(folder, f"{name}.ext"), "w") as ext:
            ext.write(f"subjectAltName=IP:{NET}.{host}\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", f"/CN={name}",
                "-keyout", f"{name}.key", "-out", f"{name}.csr")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem")
    return lambda name: ["--tls-ca-file", os.path.join(folder, "ca.pem"), "--tls-cert",
                         os.path.join(folder, f"{name}.pem"), "--tls-key", os.path.join(folder, f"{name}.key")]


def start_cluster(tls):
    """The scheduler and two single-threaded workers; their address once
    both workers have joined."""
    protocol = "tls" if tls else "tcp"
    address = f"{protocol}://{NET}.{HOSTS['sched']}:{PORT}"
    # A task whose worker dies runs once more; the next death fails it.
    environment = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES="1")
    start("sched", [scheduler_command, "--protocol", protocol, "--host", f"{NET}.{HOSTS['sched']}", "--port",
                    str(PORT), "--no-dashboard", *(tls("sched") if tls else [])], env=environment)
    for name in ("work1", "work2"):
        start(name, [worker_command, address, "--nthreads", "1", "--nworkers", "1", "--host", f"{NET}.{HOSTS[name]}",
                     "--name", name, "--no-dashboard", "--death-timeout", "120", *(tls(name) if tls else [])])
    security = ""
    if tls:
        ca, cert, key = tls("client")[1::2]
        security = (f"from distributed.security import Security\n"
                    f"security = Security(tls_ca_file={ca!r}, tls_client_cert={cert!r}, tls_client_key={key!r}, "
                    f"require_encryption=True)\n")
    waited = in_namespace("client", [sys.executable, "-c", f"""
import time
from distributed import Client
security = None
{security}
deadline = time.monotonic() + 120
while True:
    try:
        with Client({address!r}, security=security, timeout=10) as client:
            client.wait_for_workers(2, timeout=120)
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.5)
"""], timeout=300)
    if waited.returncode != 0:
        raise RuntimeError(f"the cluster at {address} did not come up:\n{waited.stderr}")
    return address


timings = re.compile(rb'"elapsed_seconds":[0-9.]+,"frames_per_second":[0-9]+')
samples = ["samples/frag-ping.pcap", "samples/frag-mixed.pcap", "samples/corner-cases.pcapng",
           "samples/anomalies.pcap"]
captures = [os.path.join(source, sample) for sample in samples]
failures = []


def compare_runs(name, address, client_tls):
    """--json with two shards a capture, and --stats, against one process's."""
    folder = os.path.join(work, name)
    os.makedirs(os.path.join(folder, "json"))
    os.makedirs(os.path.join(folder, "stats"))
    common = ["--scheduler", address, "--ipdecode", ipdecode, *client_tls]
    run = in_namespace("client", [front_end, *common, "--shards", "2", "--output-dir", os.path.join(folder, "json"),
                                  *captures, "--", "--stamp", "us"], timeout=300)
    if run.returncode != 0:
        failures.append(f"{name}: --json: exit status {run.returncode}:\n{run.stderr}")
    run_stats = in_namespace("client", [front_end, *common, "--stats", "--output-dir", os.path.join(folder, "stats"),
                                        *captures], timeout=300)
    if run_stats.returncode != 0:
        failures.append(f"{name}: --stats: exit status {run_stats.returncode}:\n{run_stats.stderr}")
    for capture in captures:
        base = os.path.basename(capture)
        single = subprocess.run([ipdecode, "--json", "--stats", "--stamp", "us", capture], capture_output=True,
                                check=True).stdout
        try:
            with open(os.path.join(folder, "json", base + ".jsonl"), "rb") as merged_file:
                merged = merged_file.read()
        except OSError as error:
            merged = str(error).encode()
        if timings.sub(b"T", merged) != timings.sub(b"T", single):
            failures.append(f"{name}: {base}: the merged output differs from the single run's")
        expert = os.path.join(folder, base + ".expert.json")
        single = subprocess.run([ipdecode, "-q", "--json", "--stats", "--expert-data", expert, capture],
                                capture_output=True, check=True).stdout.decode().splitlines()
        with open(expert) as expert_file:
            kinds = [{"severity": severity, "summary": summary, "count": count, "frames": frames}
                     for severity, summary, count, frames in json.load(expert_file)["expert"] if count]
        os.remove(expert)
        expected = {"incomplete": [json.loads(line)["incomplete"] for line in single[:-1]],
                    "statistics": json.loads(single[-1])["statistics"], "expert": kinds}
        try:
            with open(os.path.join(folder, "stats", base + ".stats.json")) as stats_file:
                found = json.load(stats_file)
        except (OSError, ValueError) as error:
            failures.append(f"{name}: {base}.stats.json: {error}")
            continue
        for record in (expected, found):
            for key in ("elapsed_seconds", "frames_per_second"):
                record["statistics"].pop(key, None)
        if {key: found.get(key) for key in expected} != expected:
            failures.append(f"{name}: {base}.stats.json differs from the single run's statistics")
    print(f"{name}: {len(captures)} captures compared")


def killed_workers(address, client_tls):
    """Two captures whose ipdecode (a wrapper that waits) is killed with its
    worker: one only on its first run, one on every run, beside one that
    is left alone."""
    folder = os.path.join(work, "killed")
    os.makedirs(folder)
    once, always, untouched = (os.path.join(folder, name) for name in ("once.pcap", "always.pcap", "alone.pcap"))
    shutil.copy(captures[1], once)
    shutil.copy(captures[1], always)
    shutil.copy(captures[0], untouched)
    wrapper = os.path.join(folder, "ipdecode")
    with open(wrapper, "w") as out:
        out.write(f"""#!{sys.executable}
import os, sys, time
ipdecode, capture = {ipdecode!r}, sys.argv[-1]
marker = capture + ".started"
if capture.endswith("always.pcap") or (capture.endswith("once.pcap") and not os.path.exists(marker)):
    open(marker, "a").close()
    open(f"{{capture}}.waiting-{{os.getpid()}}", "a").close()
    time.sleep(600)
os.execv(ipdecode, [ipdecode, *sys.argv[1:]])
""")
    os.chmod(wrapper, 0o755)
    front = subprocess.Popen(["ip", "netns", "exec", prefix + "client", front_end, "--scheduler", address,
                              "--ipdecode", wrapper, *client_tls, "--output-dir", folder, once, always, untouched],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
    processes.append(front)
    kills = {once: 0, always: 0}
    deadline = time.monotonic() + 240
    while front.poll() is None and time.monotonic() < deadline:
        for pid, parent, argv in waiting_wrappers(wrapper):
            capture = argv[-1]
            if capture in kills:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(parent, signal.SIGKILL)
                kills[capture] += 1
                # The next run of it is another process.
                bounded_wait(lambda: not os.path.exists(f"/proc/{pid}"), 30)
        time.sleep(0.1)
    try:
        status = front.wait(timeout=30)
    except subprocess.TimeoutExpired:
        failures.append("killed workers: the front end did not end")
        return
    errors = front.stderr.read()
    left = sorted(name for name in os.listdir(folder) if name.endswith(".jsonl"))
    single = subprocess.run([ipdecode, "--json", "--stats", once], capture_output=True, check=True).stdout
    merged = b""
    if "once.pcap.jsonl" in left:
        with open(os.path.join(folder, "once.pcap.jsonl"), "rb") as merged_file:
            merged = merged_file.read()
    if (status != 1 or kills != {once: 1, always: 2} or left != ["alone.pcap.jsonl", "once.pcap.jsonl"]
            or timings.sub(b"T", merged) != timings.sub(b"T", single)
            or f"ipdecode-dask: {always}: not run\nits worker died while decoding it, 2 times\n" not in errors):
        failures.append(f"killed workers: exit status {status}, kills {kills}, merged {left}, errors:\n{errors}")
    else:
        print("killed workers: the capture killed once retried whole, the one killed twice failed alone")


def waiting_wrappers(wrapper):
    """(pid, parent pid, argv) of the wrapper's runs that wait to be killed."""
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{name}/cmdline", "rb") as cmdline_file:
                argv = [arg.decode() for arg in cmdline_file.read().split(b"\0")[:-1]]
            with open(f"/proc/{name}/stat") as stat_file:
                parent = int(stat_file.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if wrapper in argv[:2] and os.path.exists(f"{argv[-1]}.waiting-{name}"):
            found.append((int(name), parent, argv))
    return found


def bounded_wait(done, seconds):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
# A stop from outside still removes the namespaces and what runs in them.
for number in (signal.SIGTERM, signal.SIGHUP):
    signal.signal(number, lambda number, _frame: sys.exit(128 + number))
try:
    try:
        make_network()
    except (subprocess.CalledProcessError, OSError) as error:
        print(f"no network namespaces here: {getattr(error, 'stderr', '') or error}")
        sys.exit(77)
    address = start_cluster(None)
    compare_runs("tcp", address, [])
    killed_workers(address, [])
    kill_namespace_processes()
    tls = make_certificates(tempfile.mkdtemp(prefix="certificates-", dir=work))
    compare_runs("tls", start_cluster(tls), tls("client"))
finally:
    clean_up()
print("\n".join(failures))
sys.exit(1 if failures else 0)
