#!/usr/bin/python3
"""The procedure end to end, at growing sizes, beside a peer.

For each size N a demonstration database is made (`voq73 init-db --demo
--orders N --seed 7`; its pending orders are about 0.8 N) and these runs are
timed under /usr/bin/time -v, each selecting every pending order: to exported
page files ("MetaFile"), to a PDF print file ("Disco"), and a posting run
(exported as page files: no printer is asked for) on SQLite and on
PostgreSQL (the tests' private server, scripts/pg-test-server, made with the
same seed; each posting run gets a fresh copy of its database). Reported per
run: vouchers printed, seconds (the median of the repeats), vouchers per
second, the cost per voucher relative to the smallest size, and the peak
resident memory with its ratio to the smallest size (for the print file, the
ratio to hold at 1.1 or under: its pages go to the file as they are made).
The peer (a ReportLab script drawing the same band from the same tables into
one PDF) runs on the same database, paired with each page-file and PDF run;
the ratio of vouchers per second and the peer's own peak memory are given.
Beside the page files, the floor (bench_page_floor: as many new files of a
page's size from three writers, forced a batch at a time) is timed once per
size, and its own ratio to the peer is given: the ratio page files could
reach at the file system's pace.

The private PostgreSQL server runs without fsync, as the tests run it: its
posting figure is the program's own cost (round trips, statements), not the
disk's. --no-pg leaves it out.

A run gives a figure only when it did all asked of it: its exit status and
summary say it printed and wrote its files, and for the print file pdfinfo
reads as many pages as the run printed. Any other run is shown as failed, and
the benchmark exits non-zero. The peer is run by /usr/bin/python3, whose
Debian packages (python3-reportlab, python3-num2words) scripts/install-deps
installs; another python3 on PATH may lack them.

Usage: bench_e2e.py BUILD_DIR [--orders N ...] [--repeat R] [--peer SCRIPT] [--no-pg]
Defaults: --orders 1000 10000 100000, --repeat 3 (1 above 10,000 orders).
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
KINDS = [("pages", "page files"), ("pdf", "PDF print file"), ("post", "posting SQLite"),
         ("post-pg", "posting PgSQL")]
SEED = "7"
ROOT = pathlib.Path(__file__).resolve().parents[2]


def timed(cmd, cwd=None):
    """Runs cmd under GNU time: (seconds, peak KiB, stdout, exit status)."""
    t0 = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-v", *cmd], cwd=cwd, capture_output=True, text=True)
    seconds = time.monotonic() - t0
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    if r.returncode != 0 and not r.stdout.strip().startswith("{"):
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}):\n{r.stderr[-2000:]}")
    return seconds, int(peak.group(1)) if peak else 0, r.stdout, r.returncode


class RunFailed(Exception):
    pass


def checked_run(cmd, kind, out, code, summary):
    """(vouchers, pages) of a run, once its summary and its files show that
    it did all asked of it: a run that printed nothing, or wrote short, is no
    figure."""
    try:
        s = json.loads(summary)
    except ValueError:
        raise RunFailed(f"{' '.join(cmd)}: no summary (exit {code})")
    fault = s.get("print_failure") or "; ".join(s.get("output_failures") or []) or "; ".join(
        m.get("text", "") for m in s.get("messages") or [])
    # 5: orders refused or skipped, their reasons in the error log; the
    # rest of the run is whole.
    if code not in (0, 5) or fault:
        raise RunFailed(f"{' '.join(cmd)} did not complete (exit {code}): {fault}")
    if kind == "pdf":
        pdf = out / "cheques.pdf"
        if not pdf.is_file():
            raise RunFailed(f"{' '.join(cmd)}: no print file {pdf}")
        info = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True)
        pages = re.search(r"^Pages:\s+(\d+)$", info.stdout, re.M)
        if info.returncode != 0 or not pages or int(pages.group(1)) != s["pages"]:
            raise RunFailed(f"{pdf}: pdfinfo reads {pages.group(1) if pages else 'no'} pages of "
                     f"{s['pages']} printed\n{info.stderr[-2000:]}")
    else:
        files = len(list(out.glob("PAGO*.wmf")))
        if files != s["pages"]:
            raise RunFailed(f"{' '.join(cmd)}: {files} page files in {out} of {s['pages']} made")
    if not s["mail"]:
        raise RunFailed(f"{' '.join(cmd)}: no voucher committed")
    return len(s["mail"]), s["pages"]  # one mail entry per committed voucher


def peer_vouchers(db):
    with sqlite3.connect(db) as c:
        return c.execute("SELECT COUNT(*) FROM CIG JOIN PRO ON PRO.IDTERCERO = CIG.IDTERCERO"
                         ).fetchone()[0]


def floor_seconds(floor, files, folder):
    """The floor program's seconds for `files` page files in `folder` (new)."""
    r = subprocess.run([str(floor), str(files), "3", "batch", str(folder)], capture_output=True,
                       text=True)
    m = re.search(r": ([0-9.]+) s,", r.stdout)
    if r.returncode != 0 or not m:
        sys.exit(f"{floor} failed ({r.returncode}):\n{r.stdout}{r.stderr[-2000:]}")
    return float(m.group(1))


class Postgres:
    """The tests' private server, started for the benchmark and stopped after."""

    def __init__(self, tmp):
        self.state = tmp / "pg-state"
        self.script = ROOT / "scripts" / "pg-test-server"
        r = subprocess.run([str(self.script), "start", str(self.state)], capture_output=True,
                           text=True)
        if r.returncode != 0:
            sys.exit(f"the private PostgreSQL server did not start (--no-pg to leave it out):\n"
                     f"{r.stderr[-2000:]}")
        self.host = self.state.read_text().strip()

    def location(self, name):
        return f"postgresql:///{name}?host={self.host}&user=voq73"

    def psql(self, sql):
        r = subprocess.run(["psql", "-X", "-q", "-h", self.host, "-U", "voq73", "-d", "postgres",
                            "-c", sql], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"psql {sql}: {r.stderr}")

    def create(self, name, template="template0"):
        self.psql(f"DROP DATABASE IF EXISTS {name}")
        self.psql(f"CREATE DATABASE {name} TEMPLATE {template} ENCODING 'UTF8'")
        return self.location(name)

    def drop(self, name):
        self.psql(f"DROP DATABASE IF EXISTS {name}")

    def stop(self):
        subprocess.run([str(self.script), "stop", str(self.state)], capture_output=True)


def main():
    here = pathlib.Path(__file__).resolve().parent
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--orders", type=int, nargs="+", default=[1000, 10000, 100000])
    ap.add_argument("--repeat", type=int, default=0)
    ap.add_argument("--peer", default=str(here.parents[1] / ".." / "shared" / "peers" /
                                          "reportlab_vouchers.py"))
    ap.add_argument("--no-pg", action="store_true", help="no posting on PostgreSQL")
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    voq73 = build / "src" / "app" / "voq73"
    run = build / "bench" / "e2e" / "e2e_run"
    floor = build / "bench" / "report" / "bench_page_floor"
    peer = pathlib.Path(a.peer)
    have_peer = peer.is_file()
    kinds = [k for k in KINDS if not (a.no_pg and k[0] == "post-pg")]
    started = time.monotonic()
    print(f"end-to-end benchmark: {os.cpu_count()} cores (nproc {os.sched_getaffinity(0).__len__()})"
          f", sizes {a.orders}")
    if not have_peer:
        print(f"  no peer at {peer}: peer columns left out (--peer SCRIPT)")

    rows = {}  # (kind, n) -> dict
    failed = {}  # (kind, n) -> why: such a run gives no figure
    floors = {}  # n -> the floor's seconds for the page files of the pages run
    with tempfile.TemporaryDirectory(prefix="voq73-e2e-") as tmp:
        tmp = pathlib.Path(tmp)
        pg = Postgres(tmp) if not a.no_pg else None
        try:
            for n in a.orders:
                measure(a, n, tmp, pg, voq73, run, floor, peer if have_peer else None, kinds,
                        rows, failed, floors)
        finally:
            if pg:
                pg.stop()

    first = a.orders[0]
    print()
    print(f"{'run':<16} {'orders':>7} {'vouchers':>8} {'s':>8} {'vouchers/s':>10} "
          f"{'cost/voucher':>12} {'peak MiB':>8} {'peak':>6} {'peer v/s':>9} {'÷ peer':>7} "
          f"{'peer MiB':>8} {'floor ÷ peer':>12}")
    for kind, label in kinds:
        if any((kind, n) in failed for n in a.orders):
            print(f"{label:<16} did not complete: no figures")
            continue
        base = rows[(kind, first)]
        base_cost = base["seconds"] / max(base["vouchers"], 1)
        for n in a.orders:
            r = rows[(kind, n)]
            rate = r["vouchers"] / r["seconds"]
            cost = (r["seconds"] / max(r["vouchers"], 1)) / base_cost
            peer_rate = ratio = peer_peak = floor_ratio = ""
            if r["peer"]:
                pr = r["peer_vouchers"] / r["peer"]
                peer_rate, ratio = f"{pr:9.0f}", f"{rate / pr:6.2f}×"
                peer_peak = f"{r['peer_peak'] / 1024:8.1f}"
                if kind == "pages" and n in floors:
                    floor_ratio = f"{r['vouchers'] / floors[n] / pr:11.2f}×"
            print(f"{label:<16} {n:>7} {r['vouchers']:>8} {r['seconds']:>8.2f} {rate:>10.0f} "
                  f"{cost:>11.2f}× {r['peak'] / 1024:>8.1f} {r['peak'] / base['peak']:>5.2f}× "
                  f"{peer_rate:>9} {ratio:>7} {peer_peak:>8} {floor_ratio:>12}")
    if all(("post", n) in rows and ("post-pg", n) in rows for n in a.orders):
        print("\nPostgreSQL posting ÷ SQLite posting, seconds per voucher: " + ", ".join(
            f"{n}: {rows[('post-pg', n)]['seconds'] / rows[('post', n)]['seconds']:.2f}×"
            for n in a.orders))
    print(f"\ncost/voucher and peak: relative to {first} orders; seconds: median of the repeats "
          f"(3 up to 10,000 orders, 1 above unless --repeat); floor ÷ peer: the floor program's "
          f"vouchers per second (as many page files, 3 writers, batched fdatasync) over the "
          f"peer's; the whole benchmark took {time.monotonic() - started:.0f} s")

    if failed:
        sys.exit(f"{len(failed)} run(s) did not complete")


def measure(a, n, tmp, pg, voq73, run, floor, peer, kinds, rows, failed, floors):
    """Every run of `kinds` at n orders, into rows (or failed), and the floor."""
    repeat = a.repeat or (3 if n <= 10000 else 1)
    db = tmp / f"demo-{n}.db"
    made = subprocess.run([str(voq73), "init-db", "--db", str(db), "--demo", "--orders", str(n),
                           "--seed", SEED], capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(made.stderr)
    pending = re.search(r"(\d+) órdenes pendientes", made.stdout)
    pristine = f"bench_{os.getpid()}_pristine"
    if pg and any(k == "post-pg" for k, _ in kinds):
        made = subprocess.run([str(voq73), "init-db", "--db", pg.create(pristine), "--demo",
                               "--orders", str(n), "--seed", SEED], capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(made.stderr)
    for kind, _ in kinds:
        times, peaks, peer_times, peer_peaks = [], [], [], []
        vouchers = pages = 0
        out = tmp / f"out-{kind}-{n}"
        for _ in range(repeat):
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()
            target = str(db)
            if kind == "post":
                target = str(tmp / f"post-{n}.db")
                shutil.copyfile(db, target)
            elif kind == "post-pg":
                target = pg.create(f"bench_{os.getpid()}_post", pristine)
            cmd = [str(run), target, kind.split("-")[0], str(out), str(db)]
            s, peak, summary, code = timed(cmd)
            try:
                vouchers, pages = checked_run(cmd, kind, out, code, summary)
            except RunFailed as e:
                failed[(kind, n)] = str(e)
                break
            finally:
                if kind == "post-pg":
                    pg.drop(f"bench_{os.getpid()}_post")
            times.append(s)
            peaks.append(peak)
            if peer and kind in ("pages", "pdf"):
                ps, pp, _, _ = timed([PYTHON, str(peer), str(db), str(out / "peer.pdf")])
                peer_times.append(ps)
                peer_peaks.append(pp)
            shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)
        if (kind, n) in failed:
            print(f"  FAILED: {kind} at {n} orders: {failed[(kind, n)]}", flush=True)
            continue
        if kind == "post-pg" and ("post", n) in rows and rows[("post", n)]["vouchers"] != vouchers:
            failed[(kind, n)] = (f"{vouchers} vouchers committed against "
                                 f"{rows[('post', n)]['vouchers']} on SQLite")
            print(f"  FAILED: {kind} at {n} orders: {failed[(kind, n)]}", flush=True)
            continue
        rows[(kind, n)] = dict(
            vouchers=vouchers, seconds=statistics.median(times), peak=max(peaks),
            peer=statistics.median(peer_times) if peer_times else None,
            peer_peak=max(peer_peaks) if peer_peaks else None,
            peer_vouchers=peer_vouchers(db) if peer_times else None,
            pending=int(pending.group(1)) if pending else None, repeat=repeat)
        r = rows[(kind, n)]
        print(f"  done: {kind} at {n} orders, {r['seconds']:.2f} s", flush=True)
        if kind == "pages":
            floors[n] = floor_seconds(floor, pages, tmp / f"floor-{n}")
            print(f"  floor: {pages} files, {floors[n]:.2f} s", flush=True)
    if pg and any(k == "post-pg" for k, _ in kinds):
        pg.drop(pristine)
    db.unlink()


main()
