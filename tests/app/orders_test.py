"""Finding and selecting orders without SQL: `voq73 orders`, and `voq73 run`
with --pending, --select-file and --dry-run, on a demonstration database.

Usage: orders_test.py PATH_TO_VOQ73
"""
import csv
import hashlib
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)


def voq73(*args, stdin=None):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          input=stdin if stdin is not None else "", timeout=600)


class Orders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        cls.db = str(cls.dir / "db" / "cxp.db")
        (cls.dir / "db").mkdir()
        (cls.dir / "out").mkdir()
        made = voq73("init-db", "--db", cls.db, "--demo", "--orders", "30")
        assert made.returncode == 0, made.stderr
        for process in ("VOQ73", "CONT_CIG"):
            granted = voq73("grant", "--db", cls.db, "--user", "cajero", "--process", process)
            assert granted.returncode == 0, granted.stderr
        cls.run_base = ["run", "--db", cls.db, "--user", "cajero", "--company", "01",
                        "--no-print", "--dest", "MetaFile", "--tmpfile",
                        str(cls.dir / "out" / "PAGO")]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def csv_rows(self, *filters):
        r = voq73("orders", "--db", self.db, "--csv", *filters)
        self.assertEqual(r.returncode, 0, r.stderr)
        return list(csv.DictReader(io.StringIO(r.stdout))), r.stderr

    def test_table_csv_and_json_list_the_same_orders_with_count_and_total(self):
        rows, trailer = self.csv_rows()
        self.assertGreater(len(rows), 20)
        total = sum(float(row["valor"]) for row in rows)
        listed = json.loads(voq73("orders", "--db", self.db, "--json").stdout)
        self.assertEqual([(o["clase"], o["consecutivo"]) for o in listed["ordenes"]],
                         [(r["clase"], r["consecutivo"]) for r in rows])
        self.assertEqual(listed["cantidad"], len(rows))
        self.assertAlmostEqual(listed["total"], total, places=2)
        self.assertIn(f"{len(rows)} órdenes", trailer)
        table = voq73("orders", "--db", self.db).stdout.splitlines()
        self.assertEqual(len(table), len(rows) + 2)  # titles, rows, total
        self.assertTrue(table[0].startswith("Consecutivo"))
        # Aligned: every row's amount ends where the title "Valor" ends.
        end = table[0].index("Valor") + len("Valor")
        for line in table[1:-1]:
            self.assertRegex(line[:end + 2], r"\$ [\d.]+(,\d\d)?  $")
        self.assertRegex(table[-1], r"^\d+ órdenes, total \$ [\d.]+")

    def test_filters_match_as_the_desk_does(self):
        rows, _ = self.csv_rows()
        sample = next(r for r in rows if "Í" in r["proveedor"] or "Á" in r["proveedor"])
        nit = sample["nit"]  # 800.000.969-3
        plain = nit.split("-")[0].replace(".", "")
        word = max(sample["proveedor"].split(), key=len)
        unaccented = word.lower().translate(str.maketrans("áéíóúñ", "aeioun"))
        cases = [
            ("NIT with dots and check digit", ["--supplier", nit],
             lambda r: r["nit"] == nit),
            ("NIT as bare digits", ["--supplier", plain],
             lambda r: r["nit"].split("-")[0].replace(".", "") == plain),
            ("name without accents, lower case", ["--supplier", unaccented],
             lambda r: word in r["proveedor"].upper()),
            ("global orders", ["--class", "G"], lambda r: r["clase"] == "G"),
            ("the paying bank", ["--bank", "0051"], lambda r: r["banco"] == "0051"),
            ("a range of dates", ["--since", "2026-12-05", "--until", "2026-12-10"],
             lambda r: "2026-12-05" <= r["fecha"] <= "2026-12-10"),
        ]
        for why, filters, keep in cases:
            with self.subTest(why):
                got, _ = self.csv_rows(*filters)
                self.assertEqual(got, [r for r in rows if keep(r)])
                self.assertTrue(got)

    def test_pending_selects_what_orders_lists(self):
        filters = ["--bank", "0001", "--since", "2026-12-01"]
        rows, _ = self.csv_rows(*filters)
        r = voq73(*self.run_base, "--dry-run", "--summary", "json", "--pending", *filters)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"--pending: {len(rows)} órdenes", r.stderr)
        summary = json.loads(r.stdout)
        listed = [(row["clase"], row["consecutivo"]) for row in rows]
        rehearsed = [(v["clase"], v["orden"]) for v in summary["rehearsed"]]
        self.assertTrue(rehearsed)
        # What passes comes in the listed order; what fails said why.
        self.assertEqual(rehearsed, [o for o in listed if o in rehearsed])
        self.assertGreaterEqual(len(rehearsed) + len(summary["rru"]), len(listed))

    def test_select_file_takes_any_number_of_lines_and_names_a_bad_one(self):
        rows, _ = self.csv_rows("--class", "N")
        real = [f"N:{rows[0]['consecutivo']}", f"N:{rows[1]['consecutivo']}"]
        lines = ["# the orders of today", ""] + [f"N:NOEXISTE{i:05d}" for i in range(19998)]
        lines += real
        path = self.dir / "seleccion.txt"
        path.write_text("\n".join(lines) + "\n")
        for source, stdin in ((str(path), None), ("-", "\n".join(lines) + "\n")):
            with self.subTest(source):
                r = voq73(*self.run_base, "--dry-run", "--summary", "json", "--select-file",
                          source, stdin=stdin)
                self.assertEqual(r.returncode, 0, r.stderr)
                summary = json.loads(r.stdout)
                self.assertEqual([f"N:{v['orden']}" for v in summary["rehearsed"]], real)
                self.assertEqual(len(summary["rru"]), 19998)
        path.write_text("N:OP1\n\nN:OP2:X\n")
        r = voq73(*self.run_base, "--dry-run", "--select-file", str(path))
        self.assertEqual(r.returncode, 2)
        self.assertIn("línea 3", r.stderr)

    def test_dry_run_writes_nothing(self):
        def state():
            db = pathlib.Path(self.db)
            return (hashlib.sha256(db.read_bytes()).hexdigest(),
                    sorted(os.listdir(db.parent)), sorted(os.listdir(self.dir / "out")))

        before = state()
        for dest in ("MetaFile", "Email", "Archivo"):
            with self.subTest(dest):
                args = [a if a != "MetaFile" else dest for a in self.run_base]
                r = voq73(*args, "--post", "--pending", "--dry-run",
                          "--outbox", str(self.dir / "out"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Prueba sin efectos", r.stdout)
                self.assertRegex(r.stdout, r"Orden N:\S+ +\$ [\d.]+ .* cheque \d+")
                self.assertRegex(r.stdout, r"\d+ comprobantes contabilizados en \d+ páginas")
                self.assertEqual(state(), before)
        errors = voq73("errors", "--db", self.db)
        self.assertNotIn("NO ENCONTRAD", errors.stdout)

    def test_refusals_before_the_first_order(self):
        base = ["run", "--db", self.db, "--pending", "--dry-run"]
        cases = [
            ("no user", base, "--user"),
            ("unknown company", base + ["--user", "cajero", "--company", "99"], "compañía 99"),
            ("posting without company", base + ["--user", "cajero", "--post"], "--post"),
            ("filter without --pending",
             ["run", "--db", self.db, "--user", "cajero", "--bank", "0001"], "--pending"),
        ]
        for why, args, said in cases:
            with self.subTest(why):
                r = voq73(*args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(said, r.stderr)


if __name__ == "__main__":
    unittest.main()
