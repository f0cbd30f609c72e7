"""Exports killed with SIGKILL never leave a job list that names two runs'
pages, and what a killed run leaves is cleaned by the next; a preview that
cannot be written destroys nothing and is a failure of the run.

Usage: export_kill_test.py PATH_TO_VOQ73 [KILL_RUNS]

Two selections of one demonstration database give two outputs that differ
page by page and in length (A: 80 orders in their order, B: 60 in reverse).
Runs that post nothing export them in turn to one output folder; KILL_RUNS of
them are killed, half at a random moment of the run and half while the
export is under way (once its first page has replaced the earlier run's). After every kill the
job list is absent, or it names exactly the pages of A or of B, byte for
byte. A last run to its end leaves no temporary file of ours in the output
folder and no private page folder in its temporary folder.

The kills' moments come from a seed it prints (VOQ73_EXPORT_KILL_SEED=S
repeats a series).
"""
import os
import pathlib
import random
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import json

VOQ73 = sys.argv.pop(1)
KILL_RUNS = int(sys.argv.pop(1)) if len(sys.argv) > 1 else 30
SEED = int(os.environ.get("VOQ73_EXPORT_KILL_SEED", time.time_ns() % 1_000_000))

TEMPORARY = re.compile(r"\..*\.voq73-\d+-\d+-[A-Za-z0-9]{6}")


def log(text):
    print(text, file=sys.stderr, flush=True)


class Book:
    """The demonstration database and the two selections."""

    def __init__(self, root):
        self.db = root / "cxp.db"
        made = subprocess.run([VOQ73, "init-db", "--db", str(self.db), "--demo", "--orders",
                               "200"], capture_output=True, text=True)
        assert made.returncode == 0, made.stderr
        con = sqlite3.connect(self.db)
        orders = [f"N:{c}" for (c,) in con.execute(
            "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' ORDER BY CNSCIG")]
        con.close()
        assert len(orders) >= 80, f"the demo has only {len(orders)} pending orders"
        self.selections = {"A": orders[:80], "B": list(reversed(orders[:60]))}

    def args(self, name, out, *more):
        args = [VOQ73, "run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                "--company", "01", "--dest", "MetaFile", "--tmpfile", str(out / "PAGO"),
                "--no-print", *more]
        for s in self.selections[name]:
            args += ["--select", s]
        return args


def job_list_pages(out):
    """The bytes of every page the job list names, in its order; None when
    there is no job list."""
    try:
        lines = (out / "PAGO.mjx").read_bytes().decode("cp1252").split("\r\n")
    except FileNotFoundError:
        return None
    assert lines[-1] == "", "la lista de trabajo no termina en CR LF"
    return [pathlib.Path(name).read_bytes() for name in lines[1:-1]]


def page_identity(path):
    """What tells one file at `path` from the next put there: its inode and
    its time of change; None when there is none."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return (st.st_ino, st.st_ctime_ns)


class ExportKill(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="exportar-"))
        cls.book = Book(cls.root)
        cls.reference = {}
        for name in cls.book.selections:
            out = cls.root / f"ref-{name}"
            out.mkdir()
            ran = subprocess.run(cls.book.args(name, out), capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL)
            assert ran.returncode == 0, ran.stderr
            cls.reference[name] = job_list_pages(out)
        a, b = cls.reference["A"], cls.reference["B"]
        assert len(a) != len(b) and a[0] != b[0], "the two outputs must differ"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_a_killed_export_leaves_one_runs_job_list_or_none_and_the_next_run_cleans(self):
        rng = random.Random(SEED)
        out = self.root / "salida"
        out.mkdir()
        tmp = self.root / "tmp"
        tmp.mkdir()
        env = dict(os.environ, TMPDIR=str(tmp))
        failures, seen = [], {"ninguna": 0, "A": 0, "B": 0, "terminó": 0, "temporales": 0,
                              "carpetas": 0}
        turn = ["A", "B"]
        subprocess.run(self.book.args("A", out), capture_output=True, env=env, check=True)
        for n in range(KILL_RUNS):
            name = turn[(n + 1) % 2]
            first_page = out / "PAGO001.wmf"
            before = page_identity(first_page)
            process = subprocess.Popen(self.book.args(name, out), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                       env=env)
            if n % 2 == 0:
                time.sleep(rng.uniform(0, 0.3))
            else:
                # While the export is under way: its first page has replaced
                # the earlier run's, the others not yet.
                while process.poll() is None and page_identity(first_page) == before:
                    time.sleep(0.0002)
                time.sleep(rng.uniform(0, 0.002))
            process.kill()
            if process.wait() == 0:
                seen["terminó"] += 1
            pages = job_list_pages(out)
            if pages is None:
                seen["ninguna"] += 1
            else:
                whose = [r for r, want in self.reference.items() if pages == want]
                if whose:
                    seen[whose[0]] += 1
                else:
                    failures.append(f"corrida {n} ({name}): la lista de trabajo nombra {len(pages)}"
                                    " páginas que no son las de una sola corrida")
            seen["temporales"] += sum(bool(TEMPORARY.fullmatch(p.name)) for p in out.iterdir())
            seen["carpetas"] += len(list(tmp.iterdir()))
        log(f"{KILL_RUNS} exports killed, seed {SEED}: "
            + ", ".join(f"{k} {v}" for k, v in seen.items()))
        self.assertEqual(failures, [])

        # The next run to its end cleans what the killed ones left.
        ran = subprocess.run(self.book.args("B", out), capture_output=True, text=True, env=env)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(job_list_pages(out), self.reference["B"])
        self.assertEqual([p.name for p in out.iterdir() if TEMPORARY.fullmatch(p.name)], [])
        self.assertEqual(list(tmp.iterdir()), [], "quedaron carpetas privadas de páginas")

    def test_a_preview_onto_a_device_or_a_fifo_is_refused_before_the_run(self):
        fifo = self.root / "tuberia.pdf"
        os.mkfifo(fifo)
        out = self.root / "salida-fifo"
        out.mkdir()
        for target, says in ((fifo, "es una tubería (FIFO)"), ("/dev/null", "es un dispositivo")):
            with self.subTest(target=str(target)):
                ran = subprocess.run(self.book.args("A", out, "--preview", str(target)),
                                     capture_output=True, text=True, timeout=60,
                                     stdin=subprocess.DEVNULL)
                self.assertEqual(ran.returncode, 2, ran.stderr)
                self.assertIn(says, ran.stderr)
                self.assertIn("no se contabilizó nada", ran.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        self.assertEqual(list(out.iterdir()), [], "la corrida rechazada exportó páginas")

    def test_a_preview_on_a_full_disk_keeps_the_earlier_file_and_fails_the_run(self):
        disk = self.root / "disco"
        disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(disk)],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"no se pudo montar un tmpfs pequeño: {mounted.stderr.strip()}")
        try:
            earlier = os.urandom(40 * 1024)
            (disk / "vista.pdf").write_bytes(earlier)
            (disk / "relleno").write_bytes(b"x" * 20 * 1024)
            out = self.root / "salida-llena"
            out.mkdir()
            ran = subprocess.run(self.book.args("A", out, "--preview", str(disk / "vista.pdf"),
                                                "--summary", "json"),
                                 capture_output=True, text=True, timeout=60,
                                 stdin=subprocess.DEVNULL)
            self.assertEqual(ran.returncode, 4, ran.stderr)
            failures = json.loads(ran.stdout)["output_failures"]
            self.assertEqual(len(failures), 1, failures)
            self.assertIn("vista previa PDF " + str(disk / "vista.pdf"), failures[0])
            self.assertIn("No space left on device", failures[0])
            self.assertEqual((disk / "vista.pdf").read_bytes(), earlier)
            self.assertEqual(sorted(p.name for p in disk.iterdir()), ["relleno", "vista.pdf"])
        finally:
            subprocess.run(["umount", "-l", str(disk)], capture_output=True)


if __name__ == "__main__":
    unittest.main()
