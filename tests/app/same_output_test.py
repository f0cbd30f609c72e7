"""A fixed demonstration run leaves the same bytes as ever: its page files, its
job list and its ledger hash to the digests recorded below.

The digests were recorded from a run of an earlier build: a change in how
the output is produced must not change a byte of what is produced. When a
change of the output itself is meant, the test prints the new digests to
record.

The run: the demonstration company of seed 18 with 40 sound ordinary orders,
every pending order selected, a posting run to "Email" with the mails kept in
an outbox. The ledger is every table the run writes, row by row; the run's
own date, where the run wrote it, and times of day are written as HOY and
HH:MM:SS.cc, since they are the clock's; the demonstration's own dates are
fixed and stay as they are, whatever the day.

Usage: same_output_test.py PATH_TO_VOQ73
"""
import datetime
import hashlib
import pathlib
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)

EXPECTED = {
    "pages": "c3213e43e8df0fb422f0d6eb7541cd399f2e556b4256a826757f734357bd824c",
    "job list": "f9f4dae23af178f750dab24b768f69362d96135f33e1d3f696c1f8a64c3103e2",
    "ledger": "e9640b3bcc9f56f9ff1da5582eed1b9f03251fee42b5f7b8c1e8cbac499d8594",
}
EXPECTED_PAGE_FILES = 48

# What a posting run writes, and the error log's texts.
LEDGER_TABLES = ["MCP", "MCH", "SAC", "CBTN", "BCT", "CIG", "CIGT", "CIGD", "CIGH", "MBC",
                 "MBCD"]


def voq73(*args, cwd):
    return subprocess.run([VOQ73, *args], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)


def pending_selection(db):
    with sqlite3.connect(db) as c:
        ordinary = c.execute("SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND "
                             "(CNSCIGT IS NULL OR CNSCIGT = '') ORDER BY CNSCIG").fetchall()
        globals_ = c.execute("SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' "
                             "ORDER BY CNSCIGT").fetchall()
    return [f"N:{cns}" for (cns,) in ordinary] + [f"G:{cns}" for (cns,) in globals_]


def ledger_rows(db):
    """Every row of the ledger's tables, by table and rowid."""
    rows = {}
    with sqlite3.connect(db) as c:
        for table in LEDGER_TABLES:
            for rowid, *row in c.execute(f"SELECT rowid, * FROM {table} ORDER BY rowid"):
                rows[(table, rowid)] = row
    return rows


def ledger_text(db, before, days):
    """The ledger after the run. The run's own date is written HOY wherever
    the run wrote it: in a value that was not there before the run. The
    demonstration's dates are fixed, and one of them may be today's; it
    stays as it is."""
    def mask(text):
        for day in days:
            text = text.replace(day, "HOY")
        return text

    lines = []
    for (table, rowid), row in ledger_rows(db).items():
        earlier = before.get((table, rowid))
        values = []
        for column, value in enumerate(row):
            text = repr(value)
            if earlier is None or earlier[column] != value:
                text = mask(text)
            values.append(text)
        lines.append(table + "|" + "|".join(values))
    with sqlite3.connect(db) as c:
        for (text,) in c.execute("SELECT MENSAJE FROM RRU ORDER BY rowid"):
            lines.append("RRU|" + mask(text))
    text = "\n".join(lines)
    return re.sub(r"\d\d:\d\d:\d\d\.\d\d", "HH:MM:SS.cc", text)


class FixedDemoRun(unittest.TestCase):
    def test_pages_job_list_and_ledger_are_byte_identical(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = voq73("init-db", "--db", "demo.db", "--demo", "--seed", "18", "--orders", "40",
                         cwd=tmp)
            self.assertEqual(made.returncode, 0, made.stderr)
            selection = pending_selection(pathlib.Path(tmp) / "demo.db")
            demo = ledger_rows(pathlib.Path(tmp) / "demo.db")
            (pathlib.Path(tmp) / "salida").mkdir()
            before = datetime.date.today().isoformat()
            args = ["run", "--db", "demo.db", "--user", "cajero", "--company", "01", "--post",
                    "--dest", "Email", "--tmpfile", "salida/PAGO", "--no-print", "--outbox",
                    "correo"]
            for s in selection:
                args += ["--select", s]
            ran = voq73(*args, cwd=tmp)
            after = datetime.date.today().isoformat()
            # 4: the demonstration has suppliers without an address, whose mails are held.
            self.assertEqual(ran.returncode, 4, ran.stdout + ran.stderr)
            self.assertNotIn("No se pudo escribir", ran.stdout + ran.stderr)

            out = pathlib.Path(tmp) / "salida"
            pages = sorted(out.glob("*.wmf"))
            self.assertEqual(len(pages), EXPECTED_PAGE_FILES)
            manifest = "".join(f"{p.name} {hashlib.sha256(p.read_bytes()).hexdigest()}\n"
                               for p in pages)
            got = {
                "pages": hashlib.sha256(manifest.encode()).hexdigest(),
                "job list": hashlib.sha256((out / "PAGO.mjx").read_bytes()).hexdigest(),
                "ledger": hashlib.sha256(
                    ledger_text(pathlib.Path(tmp) / "demo.db", demo, {before, after}).encode()
                ).hexdigest(),
            }
            self.assertEqual(got, EXPECTED, "the page files:\n" + manifest)


if __name__ == "__main__":
    unittest.main()
