"""A payee that always fits: shrink, wrap and refuse on a long name, read back from the PDF.

Usage: payee_fit_test.py PATH_TO_VOQ73
"""
import os
import pathlib
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)

# 90 characters, the supplier's name as the order pays it.
NAME = ("COOPERATIVA MULTIACTIVA DE TRANSPORTADORES Y COMERCIANTES DEL NORTE DE SANTANDER "
        "LIMITADA.")
assert len(NAME) == 90
# The payee control of the built-in page, in thousandths of an inch from the band's top left
# (the first band stands at the page's top left).
BOX_X, BOX_Y, BOX_W, BOX_H = 1448, 948, 5448, 208
PT = 0.072  # points per thousandth of an inch


def voq73(*args):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


def words(pdf):
    """Every word of a PDF as (text, xMin, yMin, xMax, yMax), in points from the top left."""
    html = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], capture_output=True,
                          text=True, check=True).stdout
    return [(m.group(5), *map(float, m.group(1, 2, 3, 4))) for m in re.finditer(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>',
        html)]


class PayeeFit(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.db = str(self.dir / "cxp.db")
        r = voq73("init-db", "--db", self.db, "--demo", "--orders", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE CIG SET OTRO_BENEF = '0' WHERE CNSCIG = 'OP0000001'")
            con.execute("UPDATE PRO SET RAZONSOCIAL = ? WHERE IDTERCERO = (SELECT IDTERCERO "
                        "FROM CIG WHERE CNSCIG = 'OP0000001')", (NAME,))
        r = voq73("layout", "--export", "-o", str(self.dir / "integrado.toml"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.built_in = (self.dir / "integrado.toml").read_text(encoding="utf-8")

    def tearDown(self):
        self.tmp.cleanup()

    def layout(self, fit):
        """The built-in layout with the payee line fitted as `fit` says, on every account."""
        text = self.built_in.replace('picture = "s65"\n', f'picture = "s65"\nfit = "{fit}"\n')
        self.assertEqual(text.count(f'fit = "{fit}"'), 1)
        f = self.dir / f"{fit}.toml"
        f.write_text(text, encoding="utf-8")
        r = voq73("layout", "--check", str(f))
        self.assertEqual(r.returncode, 0, r.stdout)
        self.set_formato(str(f))
        return f

    def set_formato(self, formato):
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE BCT SET FORMATO = ?", (formato,))

    def run_order(self, name, post=True):
        """A run (posting, or printing only) of the one order to page files and a preview PDF."""
        r = voq73("run", "--db", self.db, "--user", "cajero", "--company", "01",
                  "--select", "N:OP0000001", *(["--post"] if post else []), "--dest", "MetaFile",
                  "--tmpfile", str(self.dir / name), "--no-print",
                  "--preview", str(self.dir / (name + ".pdf")))
        return r

    def rru(self):
        with sqlite3.connect(self.db) as con:
            return [m.rstrip() for (m,) in con.execute("SELECT MENSAJE FROM RRU")]

    def posted(self):
        with sqlite3.connect(self.db) as con:
            return con.execute("SELECT COUNT(*) FROM MCH").fetchone()[0]

    def payee_words(self, name):
        """The words of the payee line, with the lines they stand on (by their top)."""
        found = words(self.dir / (name + ".pdf"))
        top, bottom = (BOX_Y - 100) * PT, (BOX_Y + BOX_H + 100) * PT
        return [w for w in found if top <= w[2] <= bottom and w[1] >= BOX_X * PT - 1]

    def test_shrink_and_wrap_print_the_whole_name_inside_the_box(self):
        for fit, lines in (("shrink", 1), ("wrap", 2)):
            with self.subTest(fit):
                self.layout(fit)
                r = self.run_order(fit, post=False)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertNotIn("Aviso:", r.stdout)
                shown = self.payee_words(fit)
                # The payee line's field holds 100 characters: the name and five asterisks.
                self.assertEqual(" ".join(w[0] for w in shown), f"*** {NAME} *****")
                for text, x0, y0, x1, y1 in shown:
                    # pdftotext's box of a word is its font's whole line: half a point of slack.
                    self.assertGreaterEqual(x0, BOX_X * PT - 0.5, text)
                    self.assertLessEqual(x1, (BOX_X + BOX_W) * PT + 0.5, text)
                    self.assertGreaterEqual(y0, BOX_Y * PT - 0.5, text)
                    self.assertLessEqual(y1, (BOX_Y + BOX_H) * PT + 0.5, text)
                self.assertEqual(len({round(w[2]) for w in shown}), lines, shown)
        self.assertEqual(self.rru(), [])

    def test_refuse_fails_the_order_and_posts_nothing(self):
        self.layout("refuse")
        r = self.run_order("refuse")
        self.assertIn("Error registrado: NOMBRE DEL BENEFICIARIO NO CABE EN EL CHEQUE: " + NAME,
                      r.stdout)
        self.assertEqual(self.rru(), ["NOMBRE DEL BENEFICIARIO NO CABE EN EL CHEQUE: " + NAME])
        self.assertEqual(self.posted(), 0)
        self.assertEqual(list(self.dir.glob("refuse*.wmf")), [])
        with sqlite3.connect(self.db) as con:
            self.assertEqual(con.execute("SELECT COUNT(*) FROM CHQ").fetchone()[0], 0)

    def test_the_built_in_layout_cuts_at_65_positions_and_says_so(self):
        r = self.run_order("integrado")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        record = "NOMBRE DEL BENEFICIARIO CORTADO EN EL CHEQUE: " + NAME
        self.assertEqual(self.rru(), [record])
        self.assertIn("Error registrado: " + record, r.stdout)
        self.assertRegex(r.stdout, r"Aviso: la orden OP0000001 \(comprobante \S+\) se imprimió "
                         r"con el nombre del beneficiario cortado: «" + re.escape(NAME) + "»")
        self.assertGreater(self.posted(), 0)
        # The page is the built-in one: the payee line cut at its 65 positions, as ever.
        shown = " ".join(w[0] for w in self.payee_words("integrado"))
        self.assertEqual(shown, ("*** " + NAME)[:65].rstrip())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
