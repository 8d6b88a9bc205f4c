#!/usr/bin/env python3
"""ipdecode --report opened in headless Chromium, as a reader opens it.

For each sample: ipdecode writes the report (and its --stats table, the
reference for every count); Chromium loads the page through its DevTools
protocol over a pipe, and the test checks that the page logged no error,
asked for nothing over the network, and shows the charts and tables with the
counts of the statistics table. A full-page screenshot of each report goes
to the output folder.

Exit status 0 when every check passed, 1 when one failed, 77 (reported as
skipped) when no Chromium is installed.
"""

import argparse
import base64
import select
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
PAGE_TIMEOUT = 60  # seconds for Chromium to start, load and draw a page

# Everything the page holds, gathered in the page itself and returned as one
# JSON value.
PAGE_SURVEY = r"""
(() => {
  const ints = (text) => (text || "").trim().split(/\s+/).filter((t) => t !== "").map(Number);
  const sum = (values) => values.reduce((a, b) => a + b, 0);
  const bars = (id) => {
    const svg = document.getElementById(id);
    if (!svg) return null;
    const counts = [...svg.querySelectorAll("rect.bar")].map((r) => Number(r.dataset.count));
    return {declared: Number(svg.dataset.bars), bars: counts.length, total: sum(counts)};
  };
  const flows = (id) => {
    const section = document.getElementById(id);
    if (!section) return null;
    const table = section.querySelector("table.flows");
    if (!table) return {rows: 0, total: 0, none: !!section.querySelector("p.none")};
    const counts = [...table.querySelectorAll("tbody tr")].map((tr) => Number(tr.cells[4].textContent));
    const rest = table.querySelector("tfoot td.rest");
    return {
      rows: counts.length,
      declared: Number(table.dataset.rows),
      total: sum(counts) + (rest ? Number(rest.dataset.restCount) : 0),
      none: false,
    };
  };
  const datagrams = (id) => {
    const section = document.getElementById(id);
    if (!section) return null;
    const table = section.querySelector("table.datagrams");
    if (!table) return {rows: 0, total: 0, frames: [], none: !!section.querySelector("p.none")};
    const rest = table.querySelector("tfoot td.rest");
    const rows = [...table.querySelectorAll("tbody tr")];
    return {
      rows: rows.length,
      total: rows.length + (rest ? Number(rest.dataset.restCount) : 0),
      declared: Number(table.dataset.total),
      frames: rows.map((tr) => Number(tr.querySelector("td.frames").dataset.frames)),
      none: false,
    };
  };
  const conversations = () => {
    const section = document.getElementById("conversations");
    if (!section) return null;
    const table = section.querySelector("table.conversations");
    if (!table) return {rows: 0, total: 0, none: !!section.querySelector("p.none"), bothWays: true, shares: []};
    const rows = [...table.querySelectorAll("tbody tr")];
    const rest = table.querySelector("tfoot td.rest");
    return {
      rows: rows.length,
      declared: Number(table.dataset.rows),
      total: sum(rows.map((tr) => Number(tr.cells[3].textContent))) + (rest ? Number(rest.dataset.restCount) : 0),
      // frames = A->B + B->A, bytes likewise
      bothWays: rows.every((tr) => Number(tr.cells[3].textContent) ===
                Number(tr.cells[5].textContent) + Number(tr.cells[7].textContent) &&
                Number(tr.cells[4].textContent) === Number(tr.cells[6].textContent) + Number(tr.cells[8].textContent)),
      shares: rows.map((tr) => tr.cells[tr.cells.length - 1].textContent),
      none: false,
    };
  };
  const expert = [...document.querySelectorAll("table.expert tbody tr")].map((tr) => ({
    severity: tr.cells[0].textContent,
    summary: tr.cells[1].textContent,
    count: Number(tr.cells[2].textContent),
    frames: [...tr.cells[3].querySelectorAll("span.frame-list")].map((s) => s.textContent).join("; "),
  }));
  const captures = [...document.querySelectorAll("table.captures tbody tr")].map((tr) => ({
    name: tr.cells[1].textContent,
    link: tr.cells[1].querySelector("a") ? tr.cells[1].querySelector("a").getAttribute("href") : null,
    frames: Number(tr.cells[3].textContent),
  }));
  const io = document.getElementById("chart-io");
  const series = {};
  if (io) {
    for (const line of io.querySelectorAll("polyline.series")) {
      const values = ints(line.dataset.values);
      series[line.dataset.series] = {
        values: values.length,
        total: sum(values),
        points: ints(line.getAttribute("points").replace(/,/g, " ")).length / 2,
      };
    }
  }
  const statistics = [...document.querySelectorAll("table.stats tbody tr")].map((tr) => ({
    label: tr.cells[0].textContent,
    value: tr.cells[1].textContent,
    link: tr.cells[1].querySelector("a") ? tr.cells[1].querySelector("a").getAttribute("href") : null,
  }));
  const brokenLinks = [...document.querySelectorAll("a[href^='#']")]
    .map((a) => a.getAttribute("href").slice(1))
    .filter((id) => !document.getElementById(id));
  return {
    title: document.title,
    heading: document.querySelector("h1") ? document.querySelector("h1").textContent : null,
    injected: document.querySelectorAll("#injected, script, link, img, iframe, object, embed").length,
    charts: document.querySelectorAll("svg.chart").length,
    statistics,
    brokenLinks,
    io: io ? {points: Number(io.dataset.points), partial: io.dataset.partial !== undefined, series} : null,
    conversations: conversations(),
    expert,
    captures,
    totalLengths: bars("chart-total-lengths"),
    rejects: bars("chart-rejects"),
    fragmentsPerDatagram: bars("chart-fragments-per-datagram"),
    reassembledSizes: bars("chart-reassembled-sizes"),
    incomplete: datagrams("incomplete"),
    overlapping: datagrams("overlapping"),
    conflicting: datagrams("conflicting"),
    tooLarge: datagrams("too-large"),
    flows: {
      fragments: flows("flows-by-fragments"),
      duplicates: flows("flows-by-duplicates"),
      rejects: flows("flows-by-rejects"),
    },
  };
})()
"""


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON
    messages ended by a NUL byte, commands to the browser on its fd 3,
    answers and events from it on its fd 4."""

    def __init__(self, chromium, flags):
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        # Out of the way of the numbers the child needs.
        child_read = os.dup2(to_browser_read, 100)
        child_write = os.dup2(from_browser_write, 101)
        for fd in (to_browser_read, from_browser_write):
            os.close(fd)

        def wire_pipes():
            os.dup2(child_read, 3)
            os.dup2(child_write, 4)

        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [chromium, *flags, "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr,
            preexec_fn=wire_pipes, pass_fds=(3, 4))
        os.close(child_read)
        os.close(child_write)
        self._buffer = b""
        self._next_id = 0
        self.events = []

    def close(self):
        try:
            self.command("Browser.close")
        except (OSError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise RuntimeError("Chromium did not answer in time")
            ready, _, _ = select.select([self._from_browser], [], [], 1.0)
            if ready:
                chunk = os.read(self._from_browser, 1 << 16)
                if not chunk:
                    raise RuntimeError("Chromium closed its DevTools pipe")
                self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def command(self, method, params=None, session=None):
        self._next_id += 1
        request = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = session
        os.write(self._to_browser, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + PAGE_TIMEOUT
        while True:
            message = self._read_message(deadline)
            if message.get("id") == self._next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_for(self, method):
        deadline = time.monotonic() + PAGE_TIMEOUT
        for event in self.events:
            if event["method"] == method:
                return event
        while True:
            message = self._read_message(deadline)
            if "method" in message:
                self.events.append(message)
                if message["method"] == method:
                    return message


def chromium_flags(profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}"]
    # Chromium's sandbox refuses to start as root; anyone else keeps it.
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


def statistics_table(text):
    """The --stats table: (label, value) per row, up to the top-flow lists
    that follow it."""
    lines = text.splitlines()
    start = lines.index("statistics") + 1
    rows = []
    for line in lines[start:]:
        match = re.match(r"^(\s*)(.*?)\s{2,}(\S.*)$", line)
        if not match or line.startswith("top flows"):
            break
        rows.append((match.group(2), match.group(3)))
    return rows


class Checker:
    def __init__(self, sample):
        self.sample = sample
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(f"{self.sample}: {what}")

    def equal(self, actual, expected, what):
        self.expect(actual == expected, f"{what}: {actual!r}, expected {expected!r}")


def check_page(check, survey, stats, capture_name):
    counts = {label: value for label, value in stats}
    number = lambda label: int(counts[label])

    check.equal(survey["heading"], f"IPv4 report: {capture_name}", "the heading names the capture as given")
    check.equal(survey["injected"], 0, "elements that no report holds (scripts, images, injected markup)")
    check.equal(survey["brokenLinks"], [], "links to sections that are missing")

    # The statistics table, row for row as --stats prints it, but for the
    # timing rows, which tell of the run rather than of the capture.
    page_rows = [(row["label"], row["value"]) for row in survey["statistics"]]
    capture_rows = [(label, value) for label, value in stats if label not in ("elapsed", "frames per second")]
    check.equal(len(page_rows), len(capture_rows), "statistics rows")
    for (label, value), (page_label, page_value) in zip(capture_rows, page_rows):
        check.equal(page_label, label, "statistics label")
        check.equal(page_value, value, f"statistics value of '{label}'")
    linked = {row["label"]: row["link"] for row in survey["statistics"]}
    check.equal(linked.get("rejected headers"), "#rejects", "link of the rejected-headers count")
    check.equal(linked.get("suspected duplicates"), "#flows-by-duplicates", "link of the duplicates count")

    io = survey["io"]
    check.expect(io is not None, "an IO graph")
    if io:
        # About two frames a point: a short capture gets a few intervals, not a comb.
        most = min(500, max(10, number("frames read") // 2))
        check.expect(1 <= io["points"] <= most, f"IO graph of 1 to {most} points, not {io['points']}")
        expected = {"ipv4": "IPv4 messages", "fragments": "fragments", "rejected": "rejected headers",
                    "duplicates": "suspected duplicates"}
        for key, label in expected.items():
            series = io["series"].get(key)
            check.expect(series is not None, f"IO graph series {key}")
            if series:
                check.equal(series["values"], io["points"], f"values of series {key}")
                # A partial last interval is drawn apart, dashed.
                check.equal(series["points"], io["points"] - (1 if io["partial"] else 0),
                            f"drawn points of series {key}")
                check.equal(series["total"], number(label), f"sum of IO graph series {key}")

    codes = [label for label, _ in stats if label.startswith("code ")]
    if codes:
        check.equal(survey["rejects"]["bars"], len(codes), "reject-code bars")
        check.equal(survey["rejects"]["total"], number("rejected headers"), "sum of the reject-code bars")
    else:
        check.equal(survey["rejects"], None, "a reject chart where nothing was rejected")

    for chart in ("fragmentsPerDatagram", "reassembledSizes"):
        if number("datagrams reassembled"):
            check.equal(survey[chart]["bars"], survey[chart]["declared"], f"{chart} bars")
            check.equal(survey[chart]["total"], number("datagrams reassembled"), f"sum of the {chart} bars")
    lengths = survey["totalLengths"]
    check.expect(lengths is not None and 0 < lengths["total"] <= number("IPv4 messages"),
                 f"total-length histogram of at most the IPv4 messages: {lengths}")
    check.equal(survey["charts"], 2 + (1 if codes else 0) + (2 if number("datagrams reassembled") else 0),
                "charts on the page")

    check_datagrams(check, survey, number)

    check_conversations(check, survey, number)
    check_expert(check, survey, number)
    for key, label in (("fragments", "fragments"),
                       ("duplicates", "suspected duplicates"), ("rejects", "rejected headers")):
        table = survey["flows"][key]
        check.expect(table is not None, f"flow table by {key}")
        if not table:
            continue
        check.expect(table["rows"] <= 20, f"at most 20 flows by {key}")
        if number(label):
            check.equal(table["rows"], table["declared"], f"rows of the flow table by {key}")
            check.equal(table["total"], number(label), f"flows by {key} with the rest")
        else:
            check.expect(table["none"], f"no flow table by {key} when there is nothing to count")


def check_conversations(check, survey, number):
    table = survey["conversations"]
    check.expect(table is not None, "a conversations section")
    if not table:
        return
    check.expect(table["rows"] <= 20, "at most 20 conversations")
    check.expect(table["bothWays"], "frames and bytes of each conversation are the sums of both directions")
    check.expect(all(share not in ("0.0 %", "0 %") for share in table["shares"]),
                 f"no conversation shown with a share of nothing: {table['shares']}")
    if number("IPv4 messages"):
        check.equal(table["rows"], table["declared"], "rows of the conversations table")
        check.equal(table["total"], number("IPv4 messages"), "conversations with the rest")


def check_expert(check, survey, number):
    """The expert list against the counts of the statistics table."""
    entries = {entry["summary"]: entry for entry in survey["expert"]}
    for summary, label in (("suspected duplicate", "suspected duplicates"),
                           ("checksum not verified (0)", "checksum not verified (0)"),
                           ("overlap, conflicting", "with conflicting bytes"),
                           ("datagram incomplete at the end", "datagrams incomplete at the end"),
                           ("rejected header", "rejected headers"),
                           ("oversize (beyond 65535 bytes)", "oversize (beyond 65535 bytes)")):
        expected = number(label)
        entry = entries.get(summary)
        check.equal(entry["count"] if entry else 0, expected, f"expert count of '{summary}'")
        if entry:
            ranges = [[int(n) for n in part.split("-")] for part in re.split(r"[,;]\s*", entry["frames"]) if part]
            shown = sum(r[-1] - r[0] + 1 for r in ranges)
            check.equal(shown, min(expected, 10), f"first frames of '{summary}'")
    severities = [entry["severity"] for entry in survey["expert"]]
    order = ["error", "warning", "note", "chat"]
    check.equal(severities, sorted(severities, key=order.index), "expert entries grouped by severity")


def check_set(check, survey, runs):
    """The page of the set against its captures' own pages."""
    check.equal(survey["heading"], f"IPv4 report: {len(runs)} captures", "the heading of the set")
    check.equal(survey["injected"], 0, "elements that no report holds (scripts, images, injected markup)")
    check.equal(survey["brokenLinks"], [], "links to sections that are missing")
    check.equal([row["name"] for row in survey["captures"]], [name for name, _, _ in runs], "captures listed")
    check.equal([row["frames"] for row in survey["captures"]], [frames for _, frames, _ in runs],
                "frames of each capture")
    check.equal([row["link"] for row in survey["captures"]], [page for _, _, page in runs],
                "each capture linked to its own page")
    frames = sum(frames for _, frames, _ in runs)
    check.equal(int(next(row["value"] for row in survey["statistics"] if row["label"] == "frames read")), frames,
                "frames of the set")
    check.equal(sum(survey["io"]["series"]["ipv4"]["values"] and [survey["io"]["series"]["ipv4"]["total"]]),
                int(next(row["value"] for row in survey["statistics"] if row["label"] == "IPv4 messages")),
                "IPv4 frames of the set's IO graph")


def check_datagrams(check, survey, number):
    """The datagram tables against the counts of the statistics table."""
    for key, label in (("incomplete", "datagrams incomplete at the end"),
                       ("overlapping", "from overlapping fragments"),
                       ("tooLarge", "datagrams too large to rebuild")):
        table = survey[key]
        check.expect(table is not None, f"a section of {key} datagrams")
        if not table:
            continue
        expected = number(label)
        check.equal(table["total"], expected, f"{key} datagrams with the rest")
        check.equal(table["rows"], min(expected, 20), f"{key} datagram rows")
        check.expect(all(frames > 0 for frames in table["frames"]), f"frame numbers of every {key} datagram")
        check.expect(table["none"] == (expected == 0), f"'None' for no {key} datagram")
    conflicting = survey["conflicting"]
    check.expect(conflicting is not None and conflicting["total"] <= survey["overlapping"]["total"],
                 "conflicting datagrams among the overlapping ones")


def render(devtools, page, screenshot):
    """Loads page and returns (survey, console errors, network requests)."""
    target = devtools.command("Target.createTarget", {"url": "about:blank"})
    session = devtools.command("Target.attachToTarget",
                               {"targetId": target["targetId"], "flatten": True})["sessionId"]
    for domain in ("Page", "Runtime", "Log", "Network"):
        devtools.command(f"{domain}.enable", session=session)
    devtools.command("Emulation.setDeviceMetricsOverride",
                     {"width": 1100, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session)
    devtools.events.clear()
    devtools.command("Page.navigate", {"url": "file://" + os.path.abspath(page)}, session)
    devtools.wait_for("Page.loadEventFired")
    survey = devtools.command("Runtime.evaluate", {"expression": PAGE_SURVEY, "returnByValue": True},
                              session)
    if "exceptionDetails" in survey:
        raise RuntimeError(f"page survey failed: {survey['exceptionDetails']}")
    metrics = devtools.command("Page.getLayoutMetrics", session=session)
    height = min(int(metrics["cssContentSize"]["height"]) + 1, 16000)
    devtools.command("Emulation.setDeviceMetricsOverride",
                     {"width": 1100, "height": height, "deviceScaleFactor": 1, "mobile": False}, session)
    shot = devtools.command("Page.captureScreenshot", {"format": "png"}, session)
    with open(screenshot, "wb") as out:
        out.write(base64.b64decode(shot["data"]))

    errors, requests = [], []
    for event in devtools.events:
        method, params = event["method"], event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert", "warning"):
            errors.append(json.dumps(params.get("args")))
        elif method == "Runtime.exceptionThrown":
            errors.append(json.dumps(params.get("exceptionDetails")))
        elif method == "Log.entryAdded" and params["entry"].get("level") in ("error", "warning"):
            errors.append(params["entry"].get("text"))
        elif method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            if not url.startswith(("file:", "data:", "about:")):
                requests.append(url)
    devtools.command("Target.closeTarget", {"targetId": target["targetId"]})
    return survey["result"]["value"], errors, requests


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ipdecode", required=True)
    parser.add_argument("--source-dir", required=True, help="where the samples are")
    parser.add_argument("--out", required=True, help="folder for the reports and screenshots")
    parser.add_argument("samples", nargs="+", help="sample captures, relative to the source folder")
    arguments = parser.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: no chromium on PATH (scripts/install-deps installs Debian's chromium)")
        return SKIP

    os.makedirs(arguments.out, exist_ok=True)
    failures = []
    set_runs, set_data = [], []
    profile = tempfile.mkdtemp(prefix="ipdecode-report-chromium-")
    devtools = DevTools(chromium, chromium_flags(profile))
    try:
        for index, sample in enumerate(arguments.samples):
            base = os.path.basename(sample)
            # The first sample is read under a name full of markup, which the
            # page must show as text.
            if index == 0:
                hostile = os.path.join(arguments.out, "<i id=injected>&amp;'\"" + base)
                shutil.copyfile(os.path.join(arguments.source_dir, sample), hostile)
                capture = hostile
            else:
                capture = os.path.join(arguments.source_dir, sample)
            page = os.path.join(arguments.out, base + ".html")
            data = os.path.join(arguments.out, base + ".json")
            run = subprocess.run([arguments.ipdecode, "-q", "--stats", "--report", page, "--report-data", data,
                                  capture], capture_output=True, text=True, timeout=120)
            check = Checker(sample)
            check.equal(run.returncode, 0, f"ipdecode exit status (stderr: {run.stderr.strip()})")
            if run.returncode != 0:
                failures += check.failures
                continue
            survey, errors, requests = render(devtools, page, os.path.join(arguments.out, base + ".png"))
            check.equal(errors, [], "console errors and warnings")
            check.equal(requests, [], "requests to the network")
            stats = statistics_table(run.stdout)
            check_page(check, survey, stats, capture)
            failures += check.failures
            set_runs.append((capture, int(dict(stats)["frames read"]), os.path.basename(page)))
            set_data.append(data)
            print(f"{sample}: {len(check.failures)} failed checks; page {os.path.getsize(page)} bytes, "
                  f"screenshot {os.path.join(arguments.out, base + '.png')}")
        # The page of the whole set, from the data files beside the pages.
        if set_data:
            page = os.path.join(arguments.out, "set.html")
            run = subprocess.run([arguments.ipdecode, "--report-from", "-", "--report", page],
                                 input="\n".join(set_data) + "\n", capture_output=True, text=True, timeout=120)
            check = Checker("the set")
            check.equal(run.returncode, 0, f"ipdecode --report-from exit status (stderr: {run.stderr.strip()})")
            if run.returncode == 0:
                survey, errors, requests = render(devtools, page, os.path.join(arguments.out, "set.png"))
                check.equal(errors, [], "console errors and warnings")
                check.equal(requests, [], "requests to the network")
                check_set(check, survey, set_runs)
            failures += check.failures
            size = os.path.getsize(page) if os.path.exists(page) else 0
            print(f"the set: {len(check.failures)} failed checks; page {size} bytes")
    finally:
        devtools.close()
        shutil.rmtree(profile, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
