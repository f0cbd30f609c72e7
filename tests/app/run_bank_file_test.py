"""The issued-cheque file a printing run writes for the bank (RPT:DirArchivoBanco).

Usage: run_bank_file_test.py PATH_TO_VOQ73
"""
import csv
import json
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)


def voq73(*args):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


class RunBankFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.db = str(self.dir / "cxp.db")
        r = voq73("init-db", "--db", self.db, "--demo", "--orders", "4")
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def setting(self, name, value):
        r = voq73("settings", "--db", self.db, name, value)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def post(self, name, *orders, summary=True):
        """A posting run of `orders` to a print file, with its JSON summary or its console."""
        r = voq73("run", "--db", self.db, "--user", "cajero", "--company", "01", "--post",
                  *[a for o in orders for a in ("--select", "N:" + o)], "--dest", "Disco",
                  "--tmpfile", str(self.dir / (name + ".pdf")), "--print",
                  *(["--summary", "json"] if summary else []))
        return r, json.loads(r.stdout[r.stdout.index("{"):]) if summary else None

    def chq(self):
        with sqlite3.connect(self.db) as con:
            return {(b.strip(), c.strip(), n.strip()): (e.strip(), v) for b, c, n, e, v in
                    con.execute("SELECT BANCO, CTA_BCO, N_CHEQUE, ESTADO, VALOR FROM CHQ")}

    def test_each_account_gets_a_file_of_the_runs_own_cheques(self):
        # An earlier run on the same account, with no folder set: no file, and its cheque is
        # not one of the later run's.
        r, earlier = self.post("antes", "OP0000002")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(earlier["bank_files"], [])
        self.assertEqual(len(earlier["cheques"]), 1)
        folder = self.dir / "banco"
        folder.mkdir()
        self.setting("RPT:DirArchivoBanco", str(folder))

        before = self.chq()
        # Console form: the files are named there.
        r, _ = self.post("corrida", "OP0000001", "OP0000003", summary=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        register = self.chq()
        by_account = {}
        for bank, account, number in register.keys() - before.keys():
            by_account.setdefault((bank, account), set()).add(number)
        self.assertEqual(len(by_account), 2, by_account)  # 0007 and 0001, one cheque each
        named = [line.split(": ", 1)[1] for line in r.stdout.splitlines()
                 if line.startswith("Archivo para el banco: ")]
        self.assertEqual(sorted(named), sorted(str(p) for p in folder.iterdir()))
        for (bank, account), numbers in by_account.items():
            with self.subTest(account=account):
                [path] = [p for p in named if f"/cheques-{bank}-{account}-" in p]
                self.assertTrue(path.endswith(".csv"), path)
                with open(path, encoding="utf-8", newline="") as f:
                    rows = list(csv.reader(f))
                header, detail, footer = rows[0], rows[1:-1], rows[-1]
                self.assertEqual(header[:2], ["cuenta", "cheque"])
                self.assertEqual(sorted(d[1] for d in detail), sorted(numbers))
                for d in detail:
                    estado, valor = register[(bank, account, d[1])]
                    self.assertEqual((d[0], d[6]), (account, "IMPRESO"))
                    self.assertEqual(estado, "IMPRESO")
                    self.assertAlmostEqual(float(d[3]), valor, places=2)
                total = sum(register[(bank, account, n)][1] for n in numbers)
                self.assertEqual(footer[:2], ["TOTAL", str(len(numbers))])
                self.assertAlmostEqual(float(footer[3]), total, places=2)
        # The earlier run's cheque on 0001 is in the register, not in this run's file.
        c = earlier["cheques"][0]
        self.assertIn((c["banco"], c["cuenta"], c["cheque"]), register)
        self.assertNotIn(c["cheque"], by_account[(c["banco"], c["cuenta"])])

    def test_a_folder_that_cannot_be_written_is_an_output_failure_and_the_posting_stands(self):
        blocker = self.dir / "no-carpeta"
        blocker.write_text("un archivo, no una carpeta")
        self.setting("RPT:DirArchivoBanco", str(blocker / "banco"))
        r, s = self.post("corrida", "OP0000001")
        self.assertEqual(r.returncode, 4, r.stdout + r.stderr)
        self.assertEqual(s["bank_files"], [])
        [failure] = s["output_failures"]
        self.assertRegex(failure, r"^No se pudo escribir el archivo " + str(blocker / "banco") +
                         r"/cheques-0007-03112345678-\S+\.csv \(.+\)\.$")
        self.assertIn({"caption": "Error al escribir la salida", "text": failure, "icon": "stop"},
                      s["messages"])
        self.assertTrue(any(m.startswith("ERROR AL ESCRIBIR EL ARCHIVO") for m in s["rru"]),
                        s["rru"])
        # The cheque is posted and on paper all the same.
        [cheque] = s["cheques"]
        self.assertEqual(self.chq()[(cheque["banco"], cheque["cuenta"], cheque["cheque"])][0],
                         "IMPRESO")
        with sqlite3.connect(self.db) as con:
            self.assertEqual(con.execute("SELECT ESTADO FROM CIG WHERE CNSCIG = 'OP0000001'")
                             .fetchone()[0].strip(), "C")

    def test_a_format_that_cannot_be_read_is_said_and_nothing_is_written(self):
        folder = self.dir / "banco"
        folder.mkdir()
        self.setting("RPT:DirArchivoBanco", str(folder))
        self.setting("RPT:FormatoArchivoBanco", str(self.dir / "no-existe.toml"))
        r, s = self.post("corrida", "OP0000001")
        self.assertEqual(r.returncode, 4, r.stdout + r.stderr)
        self.assertEqual(list(folder.iterdir()), [])
        [failure] = s["output_failures"]
        self.assertIn("no-existe.toml no es uno de los incorporados", failure)


if __name__ == "__main__":
    unittest.main(verbosity=2)
