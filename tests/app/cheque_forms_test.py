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


class DemoDatabase(unittest.TestCase):
    """A small demonstration company in a folder of the test's own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.db = str(self.dir / "cxp.db")
        r = voq73("init-db", "--db", self.db, "--demo", "--orders", "2")
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()


class Align(DemoDatabase):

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


class TestPage(DemoDatabase):
    def counts(self):
        con = sqlite3.connect(self.db)
        n = [con.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] for t in ("MCH", "MCP")]
        n += con.execute("SELECT SUM(SIG_CHEQUE) FROM BCT").fetchone()
        con.close()
        return n

    def test_draws_every_control_by_name_at_the_print_files_offsets_and_posts_nothing(self):
        before = self.counts()
        plain = self.dir / "prueba.pdf"
        r = voq73("test-page", "--db", self.db, "-o", str(plain))
        self.assertEqual(r.returncode, 0, r.stderr)
        names = [w for w in words(plain) if w[0].startswith("?")]
        self.assertEqual(len({w[0] for w in names}), 105)  # every control of the page, once
        self.assertIn("?LOC:VR_CUENTA_20", {w[0] for w in names})
        self.assertEqual(voq73("align", "--db", self.db, "--print-file", "--x", "-40",
                               "--y", "25").returncode, 0)
        moved = self.dir / "prueba-alineada.pdf"
        r = voq73("test-page", "--db", self.db, "-o", str(moved))
        self.assertEqual(r.returncode, 0, r.stderr)
        after = {w[0]: w for w in words(moved) if w[0].startswith("?")}
        for text, x, y in names:
            self.assertAlmostEqual(after[text][1] - x, -40 * 72 / 1000, delta=0.002)
            self.assertAlmostEqual(after[text][2] - y, 25 * 72 / 1000, delta=0.002)
        self.assertEqual(self.counts(), before)


class LayoutCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    HEAD = "[page]\nwidth = 8500\nheight = 14000\n[detail]\nheight = 6927\n"

    def check(self, body):
        f = self.dir / "banco.toml"
        f.write_text(self.HEAD + body, encoding="utf-8")
        return voq73("layout", "--check", str(f))

    def test_each_kind_of_error_gives_its_message_and_line(self):
        cases = [  # (why, control lines after the head, line, words of the message)
            ("unknown control", '[[control]]\nname = "?NOEXISTE"\nx = 0\ny = 0\n', 7,
             "control desconocido"),
            ("unknown field of a control",
             '[[control]]\nname = "?PRO:NIT"\nx = 0\ny = 0\ncolor = 3\n', 10,
             "clave desconocida \"color\""),
            ("outside its band", '[[control]]\nname = "?PRO:NIT"\nx = 8000\ny = 0\n', 6,
             "fuera de su banda"),
            ("below its band", '[[control]]\nname = "?PRO:NIT"\nx = 0\ny = 6900\nheight = 100\n',
             6, "fuera de su banda"),
            ("unknown font",
             '[[control]]\nname = "?PRO:NIT"\nx = 0\ny = 0\nfont = { face = "Comic Sans" }\n',
             10, "fuente desconocida \"Comic Sans\""),
            ("not TOML", '[[control]\n', 6, "no es un archivo TOML"),
            ("a required key missing", '[[control]]\nname = "?PRO:NIT"\ny = 0\n', 6,
             "falta \"x\""),
        ]
        for why, body, line, said in cases:
            with self.subTest(why):
                r = self.check(body)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(said, r.stdout)
                self.assertIn(f"banco.toml:{line}: error:", r.stdout)

    def test_overlapping_controls_are_a_warning_and_the_file_is_usable(self):
        r = self.check('[[control]]\nname = "?PRO:NIT"\nx = 100\ny = 100\n'
                          '[[control]]\nname = "?LOC:N_CBTE"\nx = 150\ny = 110\n')
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("banco.toml:10: aviso: el control ?LOC:N_CBTE se superpone con ?PRO:NIT",
                      r.stdout)
        self.assertIn("formato correcto, 2 controles", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
