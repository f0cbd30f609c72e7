"""Error-log records survive a full disk and a kill.

Usage: error_log_durability_test.py PATH_TO_VOQ73 [KILL_RUNS]

  - A run of many orders that are not there (each one leaves its record), on a
    database on a small tmpfs with less free than the journal's step, filled
    up: the run stops before an order whose record could not be kept, with
    exit 4 and its message on the console, in the summary and on stderr; once
    the disk is freed, `voq73 grant --list` (a command that writes) moves
    every record into RRU, once: one per order processed, and the stop's.
    Skipped when a tmpfs cannot be mounted (not root).
  - A posting run whose every cheque cuts its payee's name, so that every
    order commits with a record, killed with SIGKILL KILL_RUNS times at
    random moments: no order is ever posted without its record, and none has
    two. The moments come from a seed it prints (VOQ73_KILL_SEED=S repeats a
    series).
"""
import collections
import contextlib
import json
import os
import pathlib
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

VOQ73 = sys.argv.pop(1)
KILL_RUNS = int(sys.argv.pop(1)) if len(sys.argv) > 1 else 3
SEED = int(os.environ.get("VOQ73_KILL_SEED", time.time_ns() % 1_000_000))

NOT_FOUND = "ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO "
PAYEE_CUT = "NOMBRE DEL BENEFICIARIO CORTADO EN EL CHEQUE: "


def voq73(*args, **kwargs):
    return subprocess.run([VOQ73, *args], capture_output=True, encoding="utf-8",
                          errors="replace", stdin=subprocess.DEVNULL, timeout=300, **kwargs)


def connect(db):
    return contextlib.closing(sqlite3.connect(db, timeout=30))


def rru(db):
    """(CLASE, ORDEN, MENSAJE) of every RRU record, in order."""
    with connect(db) as con:
        return con.execute("SELECT CLASE, ORDEN, MENSAJE FROM RRU ORDER BY ID").fetchall()


class FullDisk(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="voq73-rru-disco-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.disk = self.dir / "disco"
        self.disk.mkdir()
        # Less than the journal's 2 MiB step is left once the database is made.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1600k", "tmpfs",
                                  str(self.disk)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"could not mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.disk)])

    def test_a_run_stops_before_an_order_whose_record_could_not_be_kept(self):
        db = self.disk / "cxp.db"
        made = voq73("init-db", "--db", str(db), "--demo", "--orders", "5")
        self.assertEqual(made.returncode, 0, made.stderr)
        before = rru(db)
        free = shutil.disk_usage(self.disk).free
        self.assertLess(free, 2 << 20)
        filler = self.disk / "relleno"
        # Full but for a little room, which SQLite needs to open the database.
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        with contextlib.suppress(OSError):
            while shutil.disk_usage(self.disk).free > 64 * 1024:
                os.write(fd, b"x" * 4096)
        os.close(fd)
        (self.dir / "salida").mkdir()
        (self.dir / "tmp").mkdir()
        orders = [f"NOEXISTE{n:05d}" for n in range(3000)]
        select = self.dir / "seleccion"
        select.write_text("".join(f"N:{o}\n" for o in orders))
        run = voq73("run", "--db", str(db), "--user", "cajero", "--app", "CXP", "--company",
                    "01", "--dest", "MetaFile", "--tmpfile", str(self.dir / "salida" / "PAGO"),
                    "--no-print", "--select-file", str(select), "--summary", "json",
                    env=dict(os.environ, TMPDIR=str(self.dir / "tmp")))
        self.assertEqual(run.returncode, 4, run.stderr[-2000:])
        summary = json.loads(run.stdout)
        done = summary["orders_done"]
        self.assertTrue(0 < done < len(orders), done)
        said = (f"No se puede guardar el log de errores en {db}.rru-pendiente: el disco está "
                f"lleno. La corrida se detuvo antes de la orden {orders[done]}, después de "
                f"{done} de {len(orders)} órdenes")
        self.assertTrue(summary["interrupted"])
        self.assertEqual(summary["exit_status"], 4)
        self.assertIn(said, summary["stop_message"])
        self.assertIn(said, summary["messages"][-1]["text"])
        self.assertIn(said, run.stderr)
        self.assertNotIn("se perdieron", run.stderr)
        self.assertNotIn("esperan en memoria", run.stderr)
        stop = f"CORRIDA INTERRUMPIDA DESPUES DE {done} ORDENES"
        wanted = [NOT_FOUND + o for o in orders[:done]] + [stop]
        self.assertEqual(summary["rru"], wanted)

        # Freed: the records need about as much room again in RRU as in the journal.
        filler.unlink()
        grown = subprocess.run(["mount", "-o", "remount,size=16m", str(self.disk)],
                               capture_output=True, text=True)
        self.assertEqual(grown.returncode, 0, grown.stderr)
        moved = voq73("grant", "--list", "--db", str(db))
        self.assertEqual(moved.returncode, 0, moved.stderr)
        self.assertEqual([m for _, _, m in rru(db)[len(before):]], wanted)
        self.assertEqual((self.disk / "cxp.db.rru-pendiente").stat().st_size, 0)


class KilledPostingRuns(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="voq73-rru-kill-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.pristine = self.dir / "pristine.db"
        made = voq73("init-db", "--db", str(self.pristine), "--demo", "--orders", "400")
        self.assertEqual(made.returncode, 0, made.stderr)
        with connect(self.pristine) as con, con:
            # Every payee longer than the built-in cheque's 65 positions: every
            # order that commits leaves a record of its cut name.
            con.execute("UPDATE PRO SET RAZONSOCIAL = substr(RAZONSOCIAL || ' "
                        "COOPERATIVA MULTIACTIVA DE TRANSPORTADORES DEL NORTE', 1, 90)")
            con.execute("UPDATE CIG SET OTRO_BENEF = '0'")
            self.select = [f"N:{c}" for (c,) in con.execute(
                "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' ORDER BY CNSCIG")]
            self.select += [f"G:{c}" for (c,) in con.execute(
                "SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT")]
        random.Random(73).shuffle(self.select)

    def posted(self, db):
        with connect(db) as con:
            return {o for (o,) in con.execute(
                "SELECT 'N:' || CNSCIG FROM CIG WHERE ESTADO = 'C' AND CNSCIGT = ''"
                " UNION SELECT 'G:' || CNSCIGT FROM CIGT WHERE ESTADO = 'C'")}

    def cheques(self, db):
        try:
            with connect(db) as con:
                return con.execute("SELECT COUNT(*) FROM CHQ").fetchone()[0]
        except sqlite3.OperationalError:
            return 0

    def test_a_kill_never_leaves_an_order_posted_without_its_record(self):
        rng = random.Random(SEED)
        print(f"seed {SEED} (VOQ73_KILL_SEED)", file=sys.stderr)
        already = self.posted(self.pristine)
        killed_at = []
        for n in range(KILL_RUNS):
            work = self.dir / f"corrida-{n}"
            (work / "salida").mkdir(parents=True)
            (work / "tmp").mkdir()
            db = work / "cxp.db"
            shutil.copy(self.pristine, db)
            args = [VOQ73, "run", "--db", str(db), "--user", "cajero", "--app", "CXP",
                    "--company", "01", "--post", "--dest", "MetaFile", "--tmpfile",
                    str(work / "salida" / "PAGO"), "--no-print"]
            for s in self.select:
                args += ["--select", s]
            at = rng.randint(1, 250)
            process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL,
                                       env=dict(os.environ, TMPDIR=str(work / "tmp")))
            deadline = time.monotonic() + 120
            while (process.poll() is None and self.cheques(db) < at
                   and time.monotonic() < deadline):
                time.sleep(0.001)
            process.send_signal(signal.SIGKILL)
            process.wait(timeout=60)
            opened = voq73("grant", "--list", "--db", str(db))
            self.assertEqual(opened.returncode, 0, opened.stderr)

            posted = self.posted(db) - already
            self.assertGreater(len(posted), 0, f"round {n}: nothing was posted before the kill")
            cut = collections.Counter(f"{'N' if c == 'N' else 'G'}:{o}"
                                      for c, o, m in rru(db) if m.startswith(PAYEE_CUT))
            without = sorted(o for o in posted if cut[o] == 0)
            twice = sorted(o for o, k in cut.items() if k > 1)
            self.assertEqual(without, [], f"round {n}: posted without their record")
            self.assertEqual(twice, [], f"round {n}: records moved twice")
            killed_at.append(len(posted))
            shutil.rmtree(work, ignore_errors=True)
        print(f"killed after {killed_at} orders posted", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
