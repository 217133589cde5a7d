#!/usr/bin/env python3
"""The placement map as an HTML page (--map NAME.html), in a real browser.

Builds a demo script with every mode, an empty file, O patches at an archive
entry and at a plain address, a value cut to its bytes, P patches, data placed
over earlier data and over the source, and growth past the source's end. The
real program writes the page (and the same page with --check) and the text
map; headless Chromium loads the page and the rendered DOM must hold every
row's region, every overlap, the gaps, the totals of the text map and its
table row for row. Chromium's own DevTools pipe then moves the mouse and
clicks, as a modder would: the drawing and the table must light each other
up and the table must sort. A screenshot of the demo is kept, and pages of
1,000 data files (in a small destination and in one of 2 GiB, where what is
too small to see is merged) must render; their size and render time are
reported. Odd builds (no command, an empty or a missing source, data far
past the end, NextFree far away or below 0) must render whole; names from the
script must stay text; and the map's file is refused as the text map's is.

    map_page_test.py --program build/default/bin/hackcomp [--screenshot PATH] [--chromium PATH]

Exit status 77 (skipped) when no Chromium is found.
"""
import argparse
import fcntl
import html.parser
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77

# A small archive: a header, a table of 4-byte entries at 0x10, old data.
SOURCE = b"ARC1" + bytes(12) + bytes(0x40) + bytes((i * 7 + 3) & 0xFF for i in range(0x300 - 0x50))
DATA = {
    "title.bin": b"TITLE SCREEN " * 30,
    "font.bin": bytes(range(32, 96)) * 2 + bytes(24),
    "script.bin": b"> Welcome, traveller. The gate opens at dawn.\n" * 6,
    "empty.bin": b"",
    "menu.bin": b"MENU" + bytes(range(40)) + b"END.",
    "logo.bin": random.Random(7).randbytes(150),
}
# Each line one command, so that lines and rows are easy to follow.
DEMO = b"""\
200 10 base.bin out.bin
#"the new title, compressed, over the old data in the source"
D title.bin N Z
O A0 4 Dtitle.bin
D font.bin N A
O A1 4 Dfont.bin
D script.bin N R
O A2 4 Dscript.bin
D empty.bin N Z
D menu.bin P240 R
O P100 4 Dmenu.bin
O A3 1 N
D logo.bin +N 30 Z
O A4 4 Dlogo.bin
P P4 "00 01"
P P2B0 "C0 DE"
P N "45 4E 44 21"
"""

COLUMNS = ["line", "kind", "first", "last", "bytes", "file", "mode", "nextfree", "entry", "value", "marks", "name"]
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Element:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def classes(self):
        return self.attrs.get("class", "").split()

    def all(self, tag=None, cls=None, **attrs):
        """Every element below this one with that tag, class and attributes (None: any)."""
        found = []
        for child in self.children:
            if isinstance(child, str):
                continue
            if ((tag is None or child.tag == tag) and (cls is None or cls in child.classes()) and
                    all(child.attrs.get(k.replace("_", "-")) == v for k, v in attrs.items())):
                found.append(child)
            found += child.all(tag, cls, **attrs)
        return found

    def one(self, tag=None, cls=None, **attrs):
        found = self.all(tag, cls, **attrs)
        if len(found) != 1:
            raise AssertionError(f"{len(found)} elements <{tag} class={cls} {attrs}>, want 1")
        return found[0]

    def by_id(self, name):
        return self.one(id=name)


class TreeBuilder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Element("#document", [], None)
        self.at = self.root

    def handle_starttag(self, tag, attrs):
        element = Element(tag, attrs, self.at)
        self.at.children.append(element)
        if tag not in VOID:
            self.at = element

    def handle_startendtag(self, tag, attrs):
        self.at.children.append(Element(tag, attrs, self.at))

    def handle_endtag(self, tag):
        walk = self.at
        while walk is not None and walk.tag != tag:
            walk = walk.parent
        if walk is not None and walk.parent is not None:
            self.at = walk.parent

    def handle_data(self, data):
        self.at.children.append(data)


def parse_html(text):
    builder = TreeBuilder()
    builder.feed(text)
    builder.close()
    return builder.root


class Problems(list):
    def check(self, condition, what):
        if not condition:
            self.append(what)
        return condition


def run(program, folder, args):
    return subprocess.run([program] + args, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)


def write_files(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def browser_flags(profile):
    return ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--hide-scrollbars", "--window-size=1280,1000", f"--user-data-dir={profile}"]


def dump_dom(chromium, url):
    with tempfile.TemporaryDirectory(prefix="hackcomp-chromium-") as profile:
        done = subprocess.run([chromium] + browser_flags(profile) + ["--dump-dom", url], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
    if done.returncode != 0 or not done.stdout:
        raise RuntimeError(f"chromium --dump-dom failed ({done.returncode}): {done.stderr.decode(errors='replace')[-2000:]}")
    return done.stdout.decode()


def take_screenshot(chromium, url, path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="hackcomp-chromium-") as profile:
        done = subprocess.run([chromium] + browser_flags(profile) + [f"--screenshot={os.path.abspath(path)}", url],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
    return done.returncode == 0 and os.path.exists(path) and read(path).startswith(b"\x89PNG")


class DevTools:
    """Chromium driven through --remote-debugging-pipe: JSON messages ending
    in a zero byte, commands on its descriptor 3, answers on 4."""

    def __init__(self, chromium, url):
        self.profile = tempfile.TemporaryDirectory(prefix="hackcomp-chromium-")
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()

        def at_3_and_4():
            high_in = fcntl.fcntl(to_browser, fcntl.F_DUPFD, 10)
            high_out = fcntl.fcntl(from_browser, fcntl.F_DUPFD, 10)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        self.process = subprocess.Popen(
            [chromium] + browser_flags(self.profile.name) + ["--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False,
            preexec_fn=at_3_and_4)
        os.close(to_browser)
        os.close(from_browser)
        self.next_id = 0
        self.pending = b""
        target = self.send("Target.createTarget", {"url": url})["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        deadline = time.monotonic() + 60
        while self.evaluate("document.body && document.body.getAttribute('data-rendered-ms')") is None:
            if time.monotonic() > deadline:
                raise RuntimeError("the page's script never finished")
            time.sleep(0.05)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                chunk = os.read(self.answers, 1 << 16)
                if not chunk:
                    raise RuntimeError("chromium closed its pipe")
                self.pending += chunk
            raw, self.pending = self.pending.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True}, self.session)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def mouse(self, kind, x, y):
        params = {"type": kind, "x": x, "y": y}
        if kind != "mouseMoved":
            params.update(button="left", clickCount=1)
        self.send("Input.dispatchMouseEvent", params, self.session)

    def click(self, x, y):
        self.mouse("mouseMoved", x, y)
        self.mouse("mousePressed", x, y)
        self.mouse("mouseReleased", x, y)

    def close(self):
        try:
            self.send("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)
        self.profile.cleanup()


def text_map(text):
    """The rows (dicts by column) and the totals (label, value) of a text map."""
    lines = text.split("\n")
    header = lines.index(next(line for line in lines if line.startswith("line ")))
    rows = []
    for line in lines[header + 1:]:
        if not line:
            break
        cells = line.split(None, len(COLUMNS) - 1)
        rows.append(dict(zip(COLUMNS, cells)))
    start = lines.index("Totals")
    totals = [tuple(line.split(": ", 1)) for line in lines[start + 1:] if line]
    return rows, totals


def value_of(row):
    """What an O's expression gave: the cut value, or what was written."""
    cut = re.search(r"cut:(-?0x[0-9A-F]+)", row["marks"])
    return int(cut.group(1), 16) if cut else int(row["value"], 16)


def expected_gaps(rows, source_size, after):
    """Past the source's end, the stretches that no row wrote."""
    written = sorted((int(r["first"], 16), int(r["first"], 16) + int(r["bytes"])) for r in rows if int(r["bytes"]))
    gaps, at = [], source_size
    for first, end in written:
        if first > at:
            gaps.append((at, first))
        at = max(at, end)
    if at < after:
        gaps.append((at, after))
    return gaps


def table_cells(page):
    """The table's rows as dicts by data-key, in document order."""
    keys = [th.attrs["data-key"] for th in page.by_id("rows").one("thead").all("th")]
    rows = []
    for tr in page.by_id("rows").one("tbody").all("tr"):
        cells = [td.text().strip() for td in tr.all("td")]
        rows.append(dict(zip(keys, cells), row=tr.attrs.get("data-row"), kind_attr=tr.attrs.get("data-kind")))
    return rows


def check_demo_page(problems, page, rows, totals, folder):
    """The rendered DOM against the text map of the same build."""
    problems.check(page.one("head").one("title").text() == 'Placement map of "out.bin"', "the page's <title>")
    drawing = page.by_id("drawing")
    body = page.one("body")
    problems.check(re.fullmatch(r"[0-9]+(\.[0-9]+)?", body.attrs.get("data-rendered-ms", "")),
                   "the page's script did not run to its end (no data-rendered-ms on <body>)")

    # One region for each row, none merged at this size, with the row's data.
    regions = drawing.all("g", "region")
    problems.check(len(regions) == len(rows), f"{len(regions)} regions for {len(rows)} rows")
    problems.check(not drawing.all("g", "merged"), "nothing of the demo is too small to see, yet marks were merged")
    by_row = {}
    for region in regions:
        by_row.setdefault(region.attrs.get("data-row"), []).append(region)
    for i, row in enumerate(rows):
        found = by_row.get(str(i), [])
        if not problems.check(len(found) == 1, f"row {i} (line {row['line']}) has {len(found)} regions"):
            continue
        region = found[0]
        want = {"data-kind": row["kind"], "data-line": row["line"], "data-first": str(int(row["first"], 16)),
                "data-size": row["bytes"]}
        if row["kind"] == "D":
            want["data-mode"] = row["mode"]
        got = {key: region.attrs.get(key) for key in want}
        problems.check(got == want, f"region of row {i}: {got}, want {want}")
        problems.check(region.all("rect"), f"region of row {i} draws nothing")
        problems.check(region.one("title").text().startswith(f"line {row['line']}, {row['kind']}"),
                       f"region of row {i}'s tooltip: {region.one('title').text()!r}")
        if row["bytes"] == "1":
            problems.check(re.search(r", 1 byte(?!s)", region.one("title").text()),
                           f"region of row {i}'s tooltip counts 1 byte as {region.one('title').text()!r}")
    one_bytes = [t.text() for t in drawing.all("title") if re.search(r"(?<![0-9])1 bytes", t.text())]
    problems.check(not one_bytes, f"tooltips that say '1 bytes': {one_bytes}")

    # Every overlap marked, in the drawing and in the list.
    over = {str(i): re.search(r"over:([0-9]+)", row["marks"]).group(1)
            for i, row in enumerate(rows) if "over:" in row["marks"]}
    problems.check(len(over) >= 2, "the demo must write over earlier data (D and P)")
    marks = {g.attrs.get("data-row"): g.attrs.get("data-over-line") for g in drawing.all("g", "overlap")}
    problems.check(marks == over, f"overlap marks {marks}, want {over}")
    for g in drawing.all("g", "overlap"):
        problems.check(g.all("rect") and g.all("path"), f"overlap of row {g.attrs.get('data-row')} is not drawn")
    for i in over:
        problems.check("over" in by_row.get(i, [Element("g", [], None)])[0].classes(),
                       f"the region of row {i} is not outlined as an overlap")
    listed = {li.attrs.get("data-row") for li in page.by_id("overlaps").all("li") if "data-row" in li.attrs}
    problems.check(listed == set(over), f"overlaps listed for rows {listed}, want {set(over)}")

    # Gaps: past the source, the bytes no command wrote.
    after = os.path.getsize(os.path.join(folder, "out.bin"))
    gaps = [(int(g.attrs["data-first"]), int(g.attrs["data-first"]) + int(g.attrs["data-size"]))
            for g in drawing.all("g", "gap")]
    want_gaps = expected_gaps(rows, len(SOURCE), after)
    problems.check(want_gaps, "the demo must leave a gap past the source's end")
    problems.check(gaps == want_gaps, f"gaps {gaps}, want {want_gaps}")
    problems.check(drawing.all("g", "growth"), "the growth past the source's end is not drawn")
    next_free = dict(totals)["NextFree"]
    problems.check(next_free in drawing.by_id("nextfree").one("title").text(), "the NextFree marker")

    # The totals, those of the text map, and right by the files themselves.
    shown = [(div.one("dt").text(), div.one("dd").text()) for div in page.by_id("totals").all("div")]
    problems.check(shown == totals, f"totals {shown}, want those of the text map {totals}")
    shown = dict(shown)
    problems.check(shown.get("destination after", "").startswith(f"{after} bytes"),
                   f"destination after {shown.get('destination after')}, the file has {after} bytes")
    problems.check(shown.get("source", "").startswith(f"{len(SOURCE)} bytes"), f"source {shown.get('source')}")
    growth = shown.get("growth past the source's end")
    problems.check(growth == f"{after - len(SOURCE)} bytes", f"growth past the source's end {growth}")
    placed = [r for r in rows if r["kind"] == "D"]
    problems.check(shown.get("data placed", "").startswith(
        f"{len(placed)} files of {sum(len(DATA[r['name']]) for r in placed)} bytes, "
        f"stored in {sum(int(r['bytes']) for r in placed)} bytes"), f"data placed {shown.get('data placed')}")

    # The table: one row per command, cell for cell the text map's.
    cells = table_cells(page)
    problems.check(len(cells) == len(rows), f"{len(cells)} table rows for {len(rows)} commands")
    for i, (got, want) in enumerate(zip(cells, rows)):
        for key in COLUMNS:
            problems.check(got.get(key) == want[key], f"table row {i}, {key}: {got.get(key)!r}, want {want[key]!r}")
        problems.check(got["row"] == str(i) and got["kind_attr"] == want["kind"], f"table row {i}'s data attributes")
    # The entries that point at each placed file: O rows at an entry whose value is its first byte.
    for i, row in enumerate(rows):
        if row["kind"] != "D":
            continue
        pointing = [f"entry {o['entry']}, line {o['line']}" + (" (cut)" if "cut:" in o["marks"] else "")
                    for o in rows if o["kind"] == "O" and o["entry"] != "-" and value_of(o) == int(row["first"], 16)]
        want = "; ".join(pointing) or "-"
        problems.check(i < len(cells) and cells[i].get("pointed") == want,
                       f"row {i} ({row['name']}) pointed at by {cells[i].get('pointed') if i < len(cells) else None!r}, "
                       f"want {want!r}")


def check_demo_covers_everything(problems, rows):
    """The demo shows what it claims to: a weaker demo would test less."""
    kinds = {(r["kind"], r["mode"]) for r in rows}
    for kind in [("D", "Z"), ("D", "A"), ("D", "raw"), ("O", "-"), ("P", "-")]:
        problems.check(kind in kinds, f"the demo has no {kind}")
    problems.check(any(r["kind"] == "D" and r["bytes"] == "0" for r in rows), "the demo has no empty file")
    problems.check(any(r["kind"] == "O" and r["entry"] != "-" for r in rows), "the demo has no O at an entry")
    problems.check(any(r["kind"] == "O" and r["entry"] == "-" for r in rows), "the demo has no O at an address")
    problems.check(any("cut:" in r["marks"] for r in rows), "the demo has no cut value")
    problems.check(any("over-source" in r["marks"] for r in rows), "the demo places no data over the source")
    problems.check(any(r["kind"] == "D" and "over:" in r["marks"] for r in rows), "the demo places no data over data")


def no_network(problems, text, what):
    """Nothing the page loads may come from anywhere."""
    for pattern in [r"<link\b", r"\bsrc\s*=", r"@import", r"url\((?!#)", r"https?:", r"//[a-z0-9.-]+\.[a-z]{2,}/"]:
        problems.check(not re.search(pattern, text, re.IGNORECASE), f"{what} refers to something outside: {pattern}")


def check_interaction(problems, chromium, url, rows):
    """Mouse and clicks in the real browser: hover, selection, sorting."""
    tools = DevTools(chromium, url)
    try:
        def centre(selector):
            return tools.evaluate(
                "(() => { const el = document.querySelector(" + json.dumps(selector) + ");"
                " if (!el) return null; el.scrollIntoView({block: 'center'});"
                " const r = el.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")

        def lit(kind, where):
            return tools.evaluate(
                f"[...document.querySelectorAll('{where} .{kind}')].map(el => el.getAttribute('data-row') || "
                f"el.getAttribute('data-rows'))")

        # Pointing at a file's region lights its table row and shows its details.
        data_rows = [i for i, r in enumerate(rows) if r["kind"] == "D" and int(r["bytes"]) > 0 and "over:" not in r["marks"]]
        i = data_rows[0]
        at = centre(f'#drawing g.region[data-row="{i}"] rect')
        topmost = tools.evaluate(f"document.elementFromPoint({at[0]}, {at[1]}).closest('[data-row]')"
                                 f".getAttribute('data-row')")
        problems.check(topmost == str(i), f"row {i}'s region is covered at its centre by row {topmost}")
        tools.mouse("mouseMoved", *at)
        problems.check(lit("hl", "#rows tbody") == [str(i)], f"pointing at row {i}'s region lit table rows "
                                                             f"{lit('hl', '#rows tbody')}")
        details = tools.evaluate("document.getElementById('details').textContent")
        for part in (rows[i]["name"], rows[i]["mode"], rows[i]["first"], rows[i]["last"], rows[i]["file"]):
            problems.check(part in details, f"the details of row {i} do not show {part!r}: {details!r}")

        # Pointing at a table row lights its region (and its overlap mark).
        j = next(k for k, r in enumerate(rows) if "over:" in r["marks"])
        tools.mouse("mouseMoved", *centre(f'#rows tbody tr[data-row="{j}"]'))
        problems.check(sorted(set(lit("hl", "#drawing"))) == [str(j)],
                       f"pointing at table row {j} lit {lit('hl', '#drawing')}")

        # A click on a region selects it: it stays when the mouse goes, and the address names it.
        tools.click(*centre(f'#drawing g.region[data-row="{i}"] rect'))
        tools.mouse("mouseMoved", 2, 2)
        problems.check(lit("sel", "#rows tbody") == [str(i)], f"clicking row {i}'s region selected "
                                                              f"{lit('sel', '#rows tbody')}")
        problems.check(tools.evaluate("location.hash") == f"#line-{rows[i]['line']}",
                       "the selection's line is not in the address")

        # Sorting by a column's title, both ways; blanks last.
        def order():
            return [int(x) for x in tools.evaluate(
                "[...document.querySelectorAll('#rows tbody tr')].map(tr => tr.getAttribute('data-row'))")]

        for key, direction in (("first", 1), ("first", -1), ("file", 1)):
            tools.click(*centre(f'#rows th[data-key="{key}"] button'))
            got = order()
            known = [k for k in range(len(rows)) if rows[k][key] != "-"]
            value = (lambda k: int(rows[k][key], 16)) if key == "first" else (lambda k: int(rows[k][key]))
            want = sorted(known, key=lambda k: (direction * value(k), k)) + [k for k in range(len(rows)) if k not in known]
            problems.check(got == want, f"sorted by {key} ({direction}): {got}, want {want}")
    finally:
        tools.close()


def build_demo(program, folder, map_name, args=()):
    write_files(folder, {"conf.txt": DEMO, "base.bin": SOURCE, **DATA})
    return run(program, folder, list(args) + ["--map", map_name])


def check_refusals(problems, program, root):
    """The page's file is checked and refused as the text map's is, by a build and by a dry run."""
    name = os.path.basename(program)
    script = b"0 0 base.bin out.html\nD x.html N R\nP P0 AA\n"
    cases = [
        # (what, --map value, status, standard error, what the map's file must hold afterwards)
        ("a data file named .html", "x.html", 1, f'{name}: Map is a file the build reads "x.html"\n', "data"),
        ("the destination named .html", "out.html", 1, f'{name}: Map is the destination "out.html"\n', None),
        ("a folder named .html", "folder.html", 1, f'{name}: Map is not a regular file "folder.html"\n', None),
        ("capitals ask for the page too", "MAP.Html", 0, "", "page"),
        ("another ending gets the text", "map.html.txt", 0, "", "text"),
    ]
    for number, (what, target, status, stderr, holds) in enumerate(cases):
        for dry_run in (False, True):
            run_what = what + (" (--check)" if dry_run else "")
            folder = os.path.join(root, f"refusal-{number}{'-checked' if dry_run else ''}")
            os.makedirs(os.path.join(folder, "folder.html"))
            write_files(folder, {"conf.txt": script, "base.bin": SOURCE, "x.html": b"<p>data, not a map</p>"})
            done = run(program, folder, (["--check"] if dry_run else []) + ["--map", target])
            # A dry run's summary line comes first; the map's message after it.
            shown = "".join(line for line in done.stderr.decode().splitlines(keepends=True)
                            if not line.startswith(f"{name}: checked "))
            problems.check(done.returncode == status, f"{run_what}: exit status {done.returncode}, want {status}")
            problems.check(shown == stderr, f"{run_what}: standard error {done.stderr!r}, want {stderr!r}")
            if holds == "data":
                problems.check(read(os.path.join(folder, target)) == b"<p>data, not a map</p>",
                               f"{run_what}: the file changed")
            elif holds == "page":
                problems.check(read(os.path.join(folder, target)).startswith(b"<!DOCTYPE html>"), f"{run_what}: no page")
            elif holds == "text":
                problems.check(read(os.path.join(folder, target)).startswith(b"Placement map of"),
                               f"{run_what}: no text map")
            # A page that is refused leaves no file behind either; a dry run makes no destination.
            want = ["conf.txt", "base.bin", "x.html", "folder.html"] + ([] if dry_run else ["out.html"])
            want += [target] if holds in ("page", "text") else []
            problems.check(sorted(os.listdir(folder)) == sorted(want), f"{run_what}: files {sorted(os.listdir(folder))}")


def check_names(problems, program, chromium, root):
    """Names from the script are text, never markup: HTML's characters,
    bytes that are no printable UTF-8 and the marks that turn the text's
    direction are shown escaped, as on a terminal."""
    folder = os.path.join(root, "names")
    os.makedirs(folder)
    name = b"<i>&'x'\x1b\xff\xe2\x80\xaetxt.bin"
    shown = "<i>&'x'\\x1B\\xFF\\u202Etxt.bin"
    write_files(folder, {"conf.txt": b"0 0 base.bin out<b>.bin\nD " + name + b" N R\n", "base.bin": SOURCE})
    with open(os.path.join(os.fsencode(folder), name), "wb") as f:
        f.write(b"data")
    done = run(program, folder, ["--map", "map.html"])
    if not problems.check(done.returncode == 0, f"a name with markup: status {done.returncode}: {done.stderr!r}"):
        return
    page = parse_html(dump_dom(chromium, "file://" + os.path.join(folder, "map.html")))
    problems.check(page.one("head").one("title").text() == 'Placement map of "out<b>.bin"', "markup in the <title>")
    problems.check(page.one("h1").text() == "Placement map of out<b>.bin", f"markup in the heading: {page.one('h1').text()!r}")
    cells = table_cells(page)
    problems.check(len(cells) == 1 and cells[0]["name"] == shown, f"the name's cell {[c.get('name') for c in cells]}")
    region = page.by_id("drawing").one("g", "region")
    problems.check(shown in region.one("title").text(), f"the name in the region's title {region.one('title').text()!r}")
    problems.check(not page.all("i") and not page.all("b"), "a name became markup")


def big_script(count, far_patch):
    """count data files of varied sizes in all modes, each pointed at by an entry."""
    rng = random.Random(count)
    files = {"base.bin": bytes(0x10000)}
    script = [b"2000 100 base.bin out.bin"]
    for i in range(count):
        name = f"data/f{i:04}.bin"
        size = rng.choice([0, 16, 200, 900, 3000, 7000]) + rng.randrange(64)
        files[name] = bytes(rng.randrange(40) for _ in range(size))
        script.append(f"D {name} N {'ZAR'[i % 3]}\nO A{i} 4 D{name}".encode())
    if far_patch:
        script.append(b'P P7FFFFFF0 "01"')
    files["conf.txt"] = b"\n".join(script) + b"\n"
    return files


def check_each_row_drawn_once(problems, page, rows, what):
    """Each row drawn exactly once: alone, or counted in one merged mark."""
    drawing = page.by_id("drawing")
    drawn = [g.attrs["data-row"] for g in drawing.all("g", "region")]
    merged = drawing.all("g", "merged")
    for g in merged:
        members = g.attrs["data-rows"].split()
        problems.check(g.attrs.get("data-count") == str(len(members)) and len(members) >= 2,
                       f"{what}: merged mark counts {g.attrs.get('data-count')} of {len(members)}")
        problems.check(g.one("title").text().startswith(f"{len(members)} regions"), f"{what}: merged mark's title")
        drawn += members
    problems.check(sorted(drawn, key=int) == [str(i) for i in range(rows)],
                   f"{what}: {len(drawn)} rows drawn, {len(set(drawn))} of them different, want each of {rows} once")
    # Nothing too narrow to see: a row of the drawing is some 1,000 units wide.
    widths = [float(rect.attrs["width"]) for cls in ("region", "merged", "overlap") for g in drawing.all("g", cls)
              for rect in g.all("rect") if "hd" not in rect.classes()]
    problems.check(not widths or min(widths) >= 2, f"{what}: a mark only {min(widths, default=0)} units wide")
    return merged


# Builds at the edges of the drawing: (what, script, files besides base.bin).
ODD_BUILDS = [
    ("no command writes", b"0 0 base.bin out.bin\n", {}),
    ("an empty source", b"0 0 empty.bin out.bin\nP P10 AA\n", {"empty.bin": b""}),
    ("the source missing: the older destination changed in place",
     b"0 0 missing.bin out.bin\nD title.bin N Z\nP P2000 01\n", {"out.bin": bytes(100), **DATA}),
    ("data far past the end, over a huge gap", b"0 0 base.bin out.bin\nD font.bin P40000000 A\n", DATA),
    ("NextFree far past the end", b"7FFF0000 0 base.bin out.bin\nP P8 AA\n", {}),
    ("NextFree below 0", b"-10 0 base.bin out.bin\nP P8 AA\n", {}),
    ("data over data over data", b"0 0 base.bin out.bin\nD title.bin P100 R\nD font.bin P110 R\n"
                                 b"D menu.bin P120 R\nD script.bin P100 R\n", DATA),
    ("a build that stopped", b"0 0 base.bin out.bin\nD title.bin N Z\nD missing.bin N Z\nP P2000 01\n", DATA),
]
# What the map of a build that stopped says first, in the text and on the page.
STOPPED = 'The build stopped at line 3, column 3: Can\'t open "missing.bin"; the commands after it did not run.'


def check_odd_builds(problems, program, chromium, root):
    """Each must render whole: its script to the end, every row drawn, the text map's totals."""
    for number, (what, script, files) in enumerate(ODD_BUILDS):
        folders = [os.path.join(root, f"odd-{number}-{kind}") for kind in ("text", "page")]
        for folder, name in zip(folders, ("map.txt", "map.html")):
            os.makedirs(folder)
            write_files(folder, {"conf.txt": script, "base.bin": SOURCE, **files})
            done = run(program, folder, ["--map", name])
            problems.check(os.path.exists(os.path.join(folder, name)), f"{what}: no {name}: {done.stderr!r}")
        rows, totals = text_map(read(os.path.join(folders[0], "map.txt")).decode())
        page = parse_html(dump_dom(chromium, "file://" + os.path.join(folders[1], "map.html")))
        problems.check(page.one("body").attrs.get("data-rendered-ms") is not None, f"{what}: the script did not finish")
        check_each_row_drawn_once(problems, page, len(rows), what)
        problems.check(len(table_cells(page)) == len(rows), f"{what}: {len(table_cells(page))} table rows, want {len(rows)}")
        shown = [(div.one("dt").text(), div.one("dd").text()) for div in page.by_id("totals").all("div")]
        problems.check(shown == totals, f"{what}: totals {shown}, want {totals}")
        problems.check(len(page.by_id("drawing").all(id="base-end")) == 1, f"{what}: no marker for the source's end")
        said = [p.text() for p in page.all("p", "stopped")]
        text = read(os.path.join(folders[0], "map.txt")).decode()
        if what == "a build that stopped":
            problems.check(said == [STOPPED], f"{what}: the page says {said}, want {STOPPED!r}")
            problems.check(text.split("\n")[1] == STOPPED, f"{what}: the text map's second line is not {STOPPED!r}")
        else:
            problems.check(not said and "stopped" not in text, f"{what}: a finished build's map says it stopped")


def check_big_page(problems, program, chromium, root, count, far_patch, report):
    folder = os.path.join(root, f"big-{count}-{'far' if far_patch else 'near'}")
    os.makedirs(folder)
    write_files(folder, big_script(count, far_patch))
    started = time.monotonic()
    done = run(program, folder, ["--map", "map.html"])
    built = time.monotonic() - started
    what = f"{count} data files" + (" in 2 GiB" if far_patch else "")
    if not problems.check(done.returncode == 0, f"{what}: exit status {done.returncode}: {done.stderr!r}"):
        return
    text = read(os.path.join(folder, "map.html")).decode()
    no_network(problems, text, f"the page of {what}")
    page = parse_html(dump_dom(chromium, "file://" + os.path.join(folder, "map.html")))
    rows = 2 * count + (1 if far_patch else 0)
    rendered = page.one("body").attrs.get("data-rendered-ms")
    problems.check(rendered is not None, f"{what}: the page's script did not finish")
    problems.check(len(table_cells(page)) == rows, f"{what}: {len(table_cells(page))} table rows, want {rows}")
    merged = check_each_row_drawn_once(problems, page, rows, what)
    drawing = page.by_id("drawing")
    if far_patch:
        problems.check(merged, f"{what}: nothing merged, though most regions are far too small to see")
        problems.check(float(page.by_id("drawing").attrs["viewbox"].split()[3]) < 64 * 60,
                       f"{what}: the drawing is taller than 64 rows")
    regions = len(drawing.all("g", "region"))
    report.append(f"{what}: page {len(text.encode()):,} bytes, {regions:,} region{'s' * (regions != 1)} and "
                  f"{len(merged):,} merged marks drawn, rendered in {rendered} ms (headless Chromium), "
                  f"built in {built:.2f} s")


def check_page_at_scale(problems, program, chromium, root, report):
    """200,000 writes, most over each other: the page stays small and quick,
    draws at most one region a cell and lists the rows in groups, while the
    text map and the JSON keep every row."""
    folder = os.path.join(root, "at-scale")
    os.makedirs(folder)
    r = random.Random(1)
    lines = ["100 0 src.bin out.bin"]
    for _ in range(200000):
        k = r.random()
        if k < 0.05:
            lines.append("D a.bin P%X R" % r.randrange(0, 0xF0000))
        elif k < 0.5:
            lines.append("O P%X 4 N" % r.randrange(0, 0xFFFF0))
        else:
            lines.append('P P%X "01 02 03"' % r.randrange(0, 0xFFFF0))
    write_files(folder, {"conf.txt": ("\n".join(lines) + "\n").encode(), "src.bin": bytes(1 << 20),
                         "a.bin": bytes(range(256)) * 8})
    started = time.monotonic()
    done = run(program, folder, ["--map", "map.html"])
    built = time.monotonic() - started
    if not problems.check(done.returncode == 0, f"at scale: exit status {done.returncode}: {done.stderr!r}"):
        return
    size = os.path.getsize(os.path.join(folder, "map.html"))
    problems.check(size < 20 << 20, f"at scale: the page is {size:,} bytes")
    page = parse_html(dump_dom(chromium, "file://" + os.path.join(folder, "map.html")))
    rendered = page.one("body").attrs.get("data-rendered-ms")
    problems.check(rendered is not None, "at scale: the page's script did not finish")
    table_rows = len(table_cells(page))
    problems.check(0 < table_rows <= 4000, f"at scale: {table_rows} table rows")
    regions = len(page.by_id("drawing").all("g", "region"))
    problems.check(0 < regions <= 64 * 171, f"at scale: {regions} regions drawn")
    run(program, folder, ["--map", "map.txt"])
    run(program, folder, ["--map", "map.json"])
    text_rows, _ = text_map(read(os.path.join(folder, "map.txt")).decode())
    problems.check(len(text_rows) == 200000, f"at scale: the text map holds {len(text_rows)} rows")
    writes = json.loads(read(os.path.join(folder, "map.json")))["writes"]
    problems.check(len(writes) == 200000, f"at scale: the JSON map holds {len(writes)} writes")
    report.append(f"200,000 writes: page {size:,} bytes, {table_rows:,} table rows, {regions:,} regions drawn, "
                  f"rendered in {rendered} ms (headless Chromium), built in {built:.2f} s")


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def check_written_rows_first(problems, program, chromium, root):
    """A hack of a 64 KiB source that writes only near its end: the rows it
    wrote in are drawn first, the untouched ones after a line that says so."""
    folder = os.path.join(root, "written-first")
    os.makedirs(folder)
    script = b"F000 0 base.bin out.bin\nD a.bin N R\nP P8000 AA\n"
    write_files(folder, {"conf.txt": script, "base.bin": bytes(0x10000), "a.bin": b"x" * 100})
    done = run(program, folder, ["--map", "map.html"])
    problems.check(done.returncode == 0, f"written rows first: {done!r}")
    page = parse_html(dump_dom(chromium, "file://" + os.path.join(folder, "map.html")))
    labels = sorted((float(t.attrs["y"]), t.text()) for t in page.by_id("drawing").all("text", "offset"))
    shown = [text for _y, text in labels]
    problems.check(shown[:2] == ["0x00008000", "0x0000F000"],
                   f"written rows first: the first rows drawn are {shown[:3]}, want 0x00008000 and 0x0000F000")
    problems.check(shown[2:] == sorted(shown[2:]) and len(shown) == len(set(shown)),
                   "written rows first: the untouched rows are not drawn once each, in order, after them")
    said = page.by_id("drawing").all("text", "untouched")
    problems.check(len(said) == 1 and labels[1][0] < float(said[0].attrs["y"]) < labels[2][0],
                   "written rows first: no line between the written rows and the untouched ones")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshot", help="where the demo's picture goes (default: beside the program's bin folder)")
    parser.add_argument("--chromium", help="the browser (default: chromium on the PATH)")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    if args.chromium and not os.access(args.chromium, os.X_OK):
        parser.error(f"no browser at {args.chromium}")
    chromium = args.chromium or find_chromium()
    if chromium is None:
        print("skip: no chromium found; install Debian's chromium package to run this test")
        return SKIPPED
    screenshot = os.path.abspath(args.screenshot or
                                 os.path.join(os.path.dirname(os.path.dirname(program)), "map-page.png"))
    problems = Problems()
    report = []
    with tempfile.TemporaryDirectory(prefix="hackcomp-page-") as root:
        def demo():
            # The dry run first, in a folder of its own, then the build: the same page.
            checked = os.path.join(root, "checked")
            built = os.path.join(root, "built")
            os.makedirs(checked)
            os.makedirs(built)
            done = build_demo(program, checked, "map.html", ["--check"])
            problems.check(done.returncode == 0, f"--check of the demo: status {done.returncode}: {done.stderr!r}")
            problems.check(not os.path.exists(os.path.join(checked, "out.bin")), "--check made the destination")
            done = build_demo(program, built, "map.html")
            problems.check(done.returncode == 0 and done.stdout == b"", f"the demo's build: {done!r}")
            page_text = read(os.path.join(built, "map.html"))
            problems.check(read(os.path.join(checked, "map.html")) == page_text,
                           "the page of --check differs from the build's")
            no_network(problems, page_text.decode(), "the demo's page")
            run(program, built, ["--map", "map.txt"])
            rows, totals = text_map(read(os.path.join(built, "map.txt")).decode())
            check_demo_covers_everything(problems, rows)

            url = "file://" + os.path.join(built, "map.html")
            check_demo_page(problems, parse_html(dump_dom(chromium, url)), rows, totals, built)
            check_interaction(problems, chromium, url, rows)
            # The picture: the demo with font.bin selected, as the README shows it.
            selected = next(i for i, r in enumerate(rows) if r["name"] == "font.bin")
            if problems.check(take_screenshot(chromium, f"{url}#line-{rows[selected]['line']}", screenshot),
                              "no screenshot"):
                report.append(f"screenshot: {screenshot}")

        stages = [
            ("the demo", demo),
            ("refusals", lambda: check_refusals(problems, program, root)),
            ("names", lambda: check_names(problems, program, chromium, root)),
            ("odd builds", lambda: check_odd_builds(problems, program, chromium, root)),
            ("written rows first", lambda: check_written_rows_first(problems, program, chromium, root)),
            ("1,000 data files", lambda: check_big_page(problems, program, chromium, root, 1000, False, report)),
            ("1,000 data files in 2 GiB", lambda: check_big_page(problems, program, chromium, root, 1000, True, report)),
            ("200,000 writes", lambda: check_page_at_scale(problems, program, chromium, root, report)),
        ]
        for name, stage in stages:
            # A page so broken that a check cannot even look is a failure of its own.
            try:
                stage()
            except Exception as error:  # pylint: disable=broad-except
                problems.append(f"{name}: {type(error).__name__}: {error}")
    for line in report:
        print(f"     {line}")
    for problem in problems:
        print(f"FAIL {problem}")
    print("ok   the map's page in a real browser" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
