#!/usr/bin/python3
"""The procedure end to end, at growing sizes, beside a peer.

For each size N a demonstration database is made (`voq73 init-db --demo
--orders N`; its pending orders are about 0.8 N) and three runs are timed
under /usr/bin/time -v, each selecting every pending order: to exported page
files ("MetaFile"), to a PDF print file ("Disco"), and a posting run (its
pages previewed only; each posting run gets a fresh copy of the database).
Reported per run: vouchers printed, seconds (the median of the repeats),
vouchers per second, the cost per voucher relative to the smallest size, and
the peak resident memory with its ratio to the smallest size (for the print
file, the ratio to hold at 1.1 or under: its pages go to the file as they are
made). The peer (a ReportLab script drawing the same band from the same
tables into one PDF) runs on the same database, paired with each project run;
the ratio of vouchers per second and the peer's own peak memory are given.

A run gives a figure only when it did all asked of it: its exit status and
summary say it printed and wrote its files, and for the print file pdfinfo
reads as many pages as the run printed. Any other run is shown as failed, and
the benchmark exits non-zero.

Usage: bench_e2e.py BUILD_DIR [--orders N ...] [--repeat R] [--peer SCRIPT]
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
KINDS = [("pages", "page files"), ("pdf", "PDF print file"), ("post", "posting run")]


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


def checked_vouchers(cmd, kind, out, code, summary):
    """The vouchers of a run, once its summary and its files show that it did
    all asked of it: a run that printed nothing, or wrote short, is no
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
    return len(s["mail"])  # one entry per committed voucher


def peer_vouchers(db):
    with sqlite3.connect(db) as c:
        return c.execute("SELECT COUNT(*) FROM CIG JOIN PRO ON PRO.IDTERCERO = CIG.IDTERCERO"
                         ).fetchone()[0]


def main():
    here = pathlib.Path(__file__).resolve().parent
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--orders", type=int, nargs="+", default=[1000, 10000, 100000])
    ap.add_argument("--repeat", type=int, default=0)
    ap.add_argument("--peer", default=str(here.parents[1] / ".." / "shared" / "peers" /
                                          "reportlab_vouchers.py"))
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    voq73 = build / "src" / "app" / "voq73"
    run = build / "bench" / "e2e" / "e2e_run"
    peer = pathlib.Path(a.peer)
    have_peer = peer.is_file()
    started = time.monotonic()
    print(f"end-to-end benchmark: {os.cpu_count()} cores (nproc {os.sched_getaffinity(0).__len__()})"
          f", sizes {a.orders}")
    if not have_peer:
        print(f"  no peer at {peer}: peer columns left out (--peer SCRIPT)")

    rows = {}  # (kind, n) -> dict
    failed = {}  # (kind, n) -> why: such a run gives no figure
    with tempfile.TemporaryDirectory(prefix="voq73-e2e-") as tmp:
        tmp = pathlib.Path(tmp)
        for n in a.orders:
            repeat = a.repeat or (3 if n <= 10000 else 1)
            db = tmp / f"demo-{n}.db"
            made = subprocess.run([str(voq73), "init-db", "--db", str(db), "--demo", "--orders",
                                   str(n)], capture_output=True, text=True)
            if made.returncode != 0:
                sys.exit(made.stderr)
            pending = re.search(r"(\d+) órdenes pendientes", made.stdout)
            for kind, _ in KINDS:
                times, peaks, peer_times, peer_peaks = [], [], [], []
                vouchers = 0
                for _ in range(repeat):
                    out = tmp / f"out-{kind}-{n}"
                    shutil.rmtree(out, ignore_errors=True)
                    out.mkdir()
                    target = db
                    if kind == "post":
                        target = tmp / f"post-{n}.db"
                        shutil.copyfile(db, target)
                    cmd = [str(run), str(target), kind, str(out)]
                    s, peak, summary, code = timed(cmd)
                    try:
                        vouchers = checked_vouchers(cmd, kind, out, code, summary)
                    except RunFailed as e:
                        failed[(kind, n)] = str(e)
                        break
                    times.append(s)
                    peaks.append(peak)
                    if have_peer and kind != "post":
                        ps, pp, _, _ = timed([PYTHON, str(peer), str(db), str(out / "peer.pdf")])
                        peer_times.append(ps)
                        peer_peaks.append(pp)
                    shutil.rmtree(out, ignore_errors=True)
                if (kind, n) in failed:
                    print(f"  FAILED: {kind} at {n} orders: {failed[(kind, n)]}", flush=True)
                    shutil.rmtree(out, ignore_errors=True)
                    continue
                rows[(kind, n)] = dict(
                    vouchers=vouchers, seconds=statistics.median(times), peak=max(peaks),
                    peer=statistics.median(peer_times) if peer_times else None,
                    peer_peak=max(peer_peaks) if peer_peaks else None,
                    peer_vouchers=peer_vouchers(db) if peer_times else None,
                    pending=int(pending.group(1)) if pending else None, repeat=repeat)
                r = rows[(kind, n)]
                print(f"  done: {kind} at {n} orders, {r['seconds']:.2f} s", flush=True)
            db.unlink()

    first = a.orders[0]
    print()
    print(f"{'run':<16} {'orders':>7} {'vouchers':>8} {'s':>8} {'vouchers/s':>10} "
          f"{'cost/voucher':>12} {'peak MiB':>8} {'peak':>6} {'peer v/s':>9} {'÷ peer':>7} "
          f"{'peer MiB':>8}")
    for kind, label in KINDS:
        if any((kind, n) in failed for n in a.orders):
            print(f"{label:<16} did not complete: no figures")
            continue
        base = rows[(kind, first)]
        base_cost = base["seconds"] / max(base["vouchers"], 1)
        for n in a.orders:
            r = rows[(kind, n)]
            rate = r["vouchers"] / r["seconds"]
            cost = (r["seconds"] / max(r["vouchers"], 1)) / base_cost
            peer_rate = ratio = peer_peak = ""
            if r["peer"]:
                pr = r["peer_vouchers"] / r["peer"]
                peer_rate, ratio = f"{pr:9.0f}", f"{rate / pr:6.2f}×"
                peer_peak = f"{r['peer_peak'] / 1024:8.1f}"
            print(f"{label:<16} {n:>7} {r['vouchers']:>8} {r['seconds']:>8.2f} {rate:>10.0f} "
                  f"{cost:>11.2f}× {r['peak'] / 1024:>8.1f} {r['peak'] / base['peak']:>5.2f}× "
                  f"{peer_rate:>9} {ratio:>7} {peer_peak:>8}")
    print(f"\ncost/voucher and peak: relative to {first} orders; seconds: median of the repeats "
          f"(3 up to 10,000 orders, 1 above unless --repeat); the whole benchmark took "
          f"{time.monotonic() - started:.0f} s")

    if failed:
        sys.exit(f"{len(failed)} run(s) did not complete")


main()
