"""Lining a printer up with the cheque form: align, the alignment page, layouts per bank.

Usage: cheque_forms_test.py PATH_TO_VOQ73
"""
import pathlib
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)


def voq73(*args):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


def words(pdf):
    """Every word of a PDF as (text, xMin, yMin), in points from the top left."""
    html = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], capture_output=True,
                          text=True, check=True).stdout
    return [(m.group(3), float(m.group(1)), float(m.group(2))) for m in re.finditer(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)</word>', html)]


class Align(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.db = str(self.dir / "cxp.db")
        r = voq73("init-db", "--db", self.db, "--demo", "--orders", "2")
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def test_refuses_what_is_not_an_offset_and_stores_nothing(self):
        for value in ["abc", "1.5", "3cm", "", "--", "1001", "-1001", "25.5mm", "0x10"]:
            with self.subTest(value):
                r = voq73("align", "--db", self.db, "--printer", "CHEQUES", "--x=" + value)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        listed = voq73("align", "--db", self.db)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertNotIn("CHEQUES", listed.stdout)

    def test_sets_in_thousandths_or_millimetres_and_lists_every_queue(self):
        for args in (["--printer", "CHEQUES", "--x", "30", "--y", "-15"],
                     ["--printer", "OFICINA", "--x", "0.8mm"],
                     ["--printer", "OFICINA", "--y", "-1,5mm"],  # keeps its x
                     ["--print-file", "--x", "1000"]):
            r = voq73("align", "--db", self.db, *args)
            self.assertEqual(r.returncode, 0, r.stderr)
        r = voq73("align", "--db", self.db)
        rows = {line.rsplit(None, 2)[0]: line.split()[-2:] for line in r.stdout.splitlines()[1:]}
        self.assertEqual(rows, {"(archivo de impresión)": ["1000", "0"],
                                "CHEQUES": ["30", "-15"], "OFICINA": ["31", "-59"]})

    def run_disco(self, name):
        out = self.dir / name
        r = voq73("run", "--db", self.db, "--user", "cajero", "--company", "01",
                  "--select", "N:OP0000001", "--dest", "Disco", "--tmpfile", str(out) + ".pdf",
                  "--preview", str(out) + "-vista.pdf", "--print")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return words(str(out) + ".pdf"), words(str(out) + "-vista.pdf")

    def test_the_print_file_moves_by_its_offset_and_the_preview_does_not(self):
        printed, preview = self.run_disco("sin")
        self.assertGreater(len(printed), 20)
        r = voq73("align", "--db", self.db, "--print-file", "--x", "30", "--y", "-15")
        self.assertEqual(r.returncode, 0, r.stderr)
        moved, preview_after = self.run_disco("con")
        self.assertEqual(preview_after, preview)
        self.assertEqual([w[0] for w in moved], [w[0] for w in printed])
        for (text, x0, y0), (_, x1, y1) in zip(printed, moved):
            self.assertAlmostEqual(x1 - x0, 30 * 72 / 1000, delta=0.002, msg=text)
            self.assertAlmostEqual(y1 - y0, -15 * 72 / 1000, delta=0.002, msg=text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
