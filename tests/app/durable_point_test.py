"""A posting run's orders are on disk before anything it made leaves it, and
it syncs the database once for the run, not once an order.

Usage: durable_point_test.py PATH_TO_VOQ73

Each run is traced with strace (file descriptors named by their paths). What
leaves a run is a file put in its place in the destination: the page files
and job list of an export, the print file, a mail made waiting in the outbox
(a rename or a link into that folder; a mail kept pending ahead of its
order's commit goes nowhere yet). Every write to the database's log
made before the first of those must be followed by a sync of the log before
it; and the log is synced a few times in the whole run, where a sync a
commit would be one an order.
"""
import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)
STRACE = shutil.which("strace")

# strace -y prints each descriptor as N</path>; with -f -o each line starts with
# its process id.
LINE = re.compile(r"^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)$")
PATH = re.compile(r"<([^>]*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def events(trace):
    """(call, args) of each finished call, in order."""
    out = []
    for line in trace.splitlines():
        m = LINE.match(line)
        if m and "<unfinished" not in line:
            out.append((m.group(1), m.group(2)))
    return out


def first_output(trace_events, destination):
    """Index of the first rename or link into the destination folder."""
    for n, (call, args) in enumerate(trace_events):
        if call not in ("rename", "renameat", "renameat2", "link", "linkat"):
            continue
        names = QUOTED.findall(args)
        if not names:
            continue
        target = names[-1]
        if not target.startswith("/"):
            # Relative to the directory descriptor just before it.
            folders = PATH.findall(args[:args.rfind('"' + target + '"')])
            if not folders:
                continue
            target = folders[-1] + "/" + target
        if target.endswith(".pendiente"):
            continue  # a mail kept ahead of its commit: it goes nowhere yet
        if target.startswith(str(destination) + "/") or target == str(destination):
            return n
    return None


class DurablePoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if STRACE is None:
            raise unittest.SkipTest("strace no está instalado")

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="voq73-durable-"))
        self.db = self.dir / "cxp.db"

    def fresh_company(self):
        # The same company for each destination: every run posts the same orders.
        for name in ("cxp.db", "cxp.db-wal", "cxp.db-shm"):
            (self.dir / name).unlink(missing_ok=True)
        subprocess.run([VOQ73, "init-db", "--db", str(self.db), "--demo", "--orders", "120",
                        "--seed", "7"], check=True, stdout=subprocess.DEVNULL)
        with sqlite3.connect(self.db) as c:
            self.orders = [r[0] for r in c.execute(
                "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND (CNSCIGT = '' OR CNSCIGT IS NULL)"
                " ORDER BY CNSCIG")]

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def posted(self):
        with sqlite3.connect(self.db) as c:
            return c.execute("SELECT count(*) FROM CHQ").fetchone()[0]

    def traced_run(self, *args):
        trace = self.dir / "trace.txt"
        selection = [a for o in self.orders for a in ("--select", "N:" + o)]
        # LeakSanitizer cannot look at a process under ptrace: in a
        # sanitizer build the traced run leaves the leak check out.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(
            o for o in [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"] if o)
        r = subprocess.run(
            [STRACE, "-f", "-y", "-o", str(trace), "-e",
             "trace=pwrite64,write,fsync,fdatasync,rename,renameat,renameat2,link,linkat",
             VOQ73, "run", "--db", str(self.db), "--user", "cajero", "--company", "01",
             "--post", *selection, *args],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env)
        # 4: the mails wait in the outbox, with no server to send them to.
        self.assertIn(r.returncode, (0, 4, 5), r.stdout + r.stderr)
        return events(trace.read_text(errors="replace"))

    def check(self, trace_events, destination):
        log = str(self.db) + "-wal"
        out = first_output(trace_events, destination)
        self.assertIsNotNone(out, "nothing was put in " + str(destination))
        last_write = max(n for n, (call, args) in enumerate(trace_events[:out])
                         if call in ("pwrite64", "write") and f"<{log}>" in args)
        syncs = [n for n, (call, args) in enumerate(trace_events[:out])
                 if call in ("fsync", "fdatasync") and f"<{log}>" in args]
        self.assertTrue(any(last_write < n for n in syncs),
                        "the database's log was written after its last sync and before "
                        f"the output (write at {last_write}, output at {out}, syncs {syncs})")
        orders = self.posted()
        self.assertGreater(orders, 40)
        self.assertLess(len(syncs), 10, f"{len(syncs)} syncs of the log for {orders} orders")

    def test_pages_print_file_and_mail_leave_after_the_orders_are_durable(self):
        cases = [
            ("MetaFile", self.dir / "salida",
             lambda d: ["--tmpfile", str(d / "PAGO"), "--no-print"]),
            ("Disco", self.dir / "archivo",
             lambda d: ["--tmpfile", str(d / "cheques.pdf"), "--print"]),
            ("Email", self.dir / "buzon",
             lambda d: ["--tmpfile", str(self.dir / "PAGO"), "--outbox", str(d), "--no-print"]),
        ]
        for dest, folder, extra in cases:
            with self.subTest(dest=dest):
                folder.mkdir()
                self.fresh_company()
                self.check(self.traced_run("--dest", dest, *extra(folder)), folder)


if __name__ == "__main__":
    unittest.main()
