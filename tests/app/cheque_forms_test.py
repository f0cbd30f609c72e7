"""Lining a printer up with the cheque form: align, the alignment page, layouts per bank.

Usage: cheque_forms_test.py PATH_TO_VOQ73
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


def voq73(*args, env=None):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60,
                          env=None if env is None else {**os.environ, **env})


def words(pdf):
    """Every word of a PDF as (text, xMin, yMin), in points from the top left."""
    html = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], capture_output=True,
                          text=True, check=True).stdout
    return [(m.group(3), float(m.group(1)), float(m.group(2))) for m in re.finditer(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)</word>', html)]


# The fields no cheque goes to the bank without, where the built-in page has them.
NEGOTIABLE = "".join(
    f'[[control]]\nname = "{name}"\nx = {x}\ny = {y}\n' for name, x, y in [
        ("?VLRNET", 5438, 594), ("?RPT:ANOPAG", 3667, 594), ("?RPT:MESPAG", 4260, 594),
        ("?RPT:DIAPAG", 4604, 594), ("?LOC:RAZONSOCIAL", 1448, 948), ("?LINMNT1", 719, 1260),
        ("?LINMNT2", 604, 1510), ("?LOC:N_CHEQUE:2", 6271, 3760)])
# No CUPS scheduler answers here: the machine's own is never asked.
NO_CUPS = {"CUPS_SERVER": "127.0.0.1:9"}


class DemoDatabase(unittest.TestCase):
    """A small demonstration company in a folder of the test's own."""

    ORDERS = "2"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.db = str(self.dir / "cxp.db")
        r = voq73("init-db", "--db", self.db, "--demo", "--orders", self.ORDERS)
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()


class Align(DemoDatabase):

    def test_refuses_what_is_not_an_offset_and_stores_nothing(self):
        for value in ["abc", "1.5", "3cm", "", "--", "1001", "-1001", "25.5mm", "0x10"]:
            with self.subTest(value):
                r = voq73("align", "--db", self.db, "--printer", "CHEQUES", "--force",
                          "--x=" + value)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        listed = voq73("align", "--db", self.db)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertNotIn("CHEQUES", listed.stdout)

    def test_sets_in_thousandths_or_millimetres_and_lists_every_queue(self):
        for args in (["--printer", "CHEQUES", "--x", "30", "--y", "-15", "--force"],
                     ["--printer", "OFICINA", "--x", "0.8mm", "--force"],
                     ["--printer", "OFICINA", "--y", "-1,5mm", "--force"],  # keeps its x
                     ["--print-file", "--x", "-80"]):
            r = voq73("align", "--db", self.db, *args)
            self.assertEqual(r.returncode, 0, r.stderr)
        r = voq73("align", "--db", self.db)
        rows = {line.rsplit(None, 2)[0]: line.split()[-2:] for line in r.stdout.splitlines()[1:]}
        self.assertEqual(rows, {"(archivo de impresión)": ["-80", "0"],
                                "CHEQUES": ["30", "-15"], "OFICINA": ["31", "-59"]})

    def listed(self):
        return voq73("align", "--db", self.db).stdout

    def test_a_queue_cups_cannot_confirm_is_refused_unless_forced(self):
        r = voq73("align", "--db", self.db, "--printer", "CHEQUES", "--x", "30", env=NO_CUPS)
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertIn("no se puede comprobar la cola \"CHEQUES\"", r.stderr)
        self.assertIn("--force", r.stderr)
        self.assertNotIn("CHEQUES", self.listed())

    def test_offsets_that_put_a_control_of_any_layout_off_the_paper_are_refused(self):
        # A bank's form whose payee line ends 0.1 in from the band's right edge.
        layout = self.dir / "banco.toml"
        layout.write_text(LayoutCheck.HEAD + NEGOTIABLE.replace(
            'name = "?LOC:RAZONSOCIAL"\nx = 1448', 'name = "?LOC:RAZONSOCIAL"\nx = 2952'),
            encoding="utf-8")
        cases = [  # (why, offsets, refused, what the refusal names)
            ("the built-in page's widest line runs off the right edge", ["--x", "700"], True,
             "no caben en el formato integrado: el control ?LOC:DESCRIPCION2_1 saldría del papel"),
            ("the built-in page's lowest band runs off the bottom", ["--y", "500"], True,
             "no caben en el formato integrado"),
            ("the leftmost caption, 0.083 in from the edge, leaves the paper", ["--x", "-90"],
             True, "?STRING22 saldría del papel"),
            ("the bank's payee line leaves the paper where the built-in page stays on it",
             ["--x", "150"], True, f"no caben en el formato {layout} de la cuenta 21055544433"),
            ("small offsets keep every layout on its paper", ["--x", "90", "--y", "-15"], False,
             ""),
        ]
        con = sqlite3.connect(self.db)
        con.execute("UPDATE BCT SET FORMATO = ? WHERE BANCO = '0001'", (str(layout),))
        con.commit()
        con.close()
        for why, offsets, refused, said in cases:
            with self.subTest(why):
                r = voq73("align", "--db", self.db, "--print-file", *offsets)
                self.assertEqual(r.returncode, 2 if refused else 0, r.stdout + r.stderr)
                self.assertIn(said, r.stderr)
                if refused:
                    self.assertIn("No se guardó nada", r.stderr)
                    self.assertNotIn("(archivo de impresión)", self.listed())
        self.assertIn("(archivo de impresión)", self.listed())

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

    def check(self, body, head=None, negotiable=NEGOTIABLE):
        f = self.dir / "banco.toml"
        f.write_text((self.HEAD if head is None else head) + body + negotiable, encoding="utf-8")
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
        self.assertIn("formato correcto, 10 controles", r.stdout)

    def test_a_band_or_page_that_cannot_print_is_refused_at_its_line(self):
        cases = [  # (why, head, line, words of the message)
            ("a band taller than its page",
             "[page]\nwidth = 8500\nheight = 14000\n[detail]\nheight = 15000\n", 5,
             "la banda de detalle mide 15000 de alto y el cuerpo de la página 14000"),
            ("a band taller than the page's body",
             "[page]\nwidth = 8500\nheight = 14000\nbody_height = 6000\n[detail]\n"
             "height = 6927\n", 6, "la banda de detalle mide 6927 de alto y el cuerpo de la "
             "página 6000"),
            ("a page larger than any paper",
             "[page]\nwidth = 20000\nheight = 30000\n[detail]\nheight = 6927\n", 2,
             "la página de 20.00 × 30.00 pulgadas no cabe en ningún papel"),
            ("a body pushed down so that the second band runs off the page",
             "[page]\nwidth = 8500\nheight = 14000\nbody_top = 7000\n[detail]\n"
             "height = 6927\n", 7, "el control ?VLRNET queda fuera de la página en la última "
             "banda"),
        ]
        for why, head, line, said in cases:
            with self.subTest(why):
                r = self.check("", head=head)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(f"banco.toml:{line}: error: {said}", r.stdout)

    def test_a_cheque_without_each_field_the_bank_needs_is_refused_naming_it(self):
        fields = [("?VLRNET", "el valor en números"), ("?RPT:ANOPAG", "el año de la fecha"),
                  ("?RPT:MESPAG", "el mes de la fecha"), ("?RPT:DIAPAG", "el día de la fecha"),
                  ("?LOC:RAZONSOCIAL", "el beneficiario"),
                  ("?LINMNT1", "el valor en letras (primera línea)"),
                  ("?LINMNT2", "el valor en letras (segunda línea)"),
                  ("?LOC:N_CHEQUE:2", "el número del cheque")]
        blocks = NEGOTIABLE.split("[[control]]\n")[1:]
        for (name, what), block in zip(fields, blocks):
            with self.subTest(name):
                self.assertIn(f'"{name}"', block)
                r = self.check("", negotiable="".join(
                    "[[control]]\n" + b for b in blocks if b is not block))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stdout.count("error:"), 1, r.stdout)
                self.assertIn(f"banco.toml: error: al cheque le falta {what} (el control {name})",
                              r.stdout)
        # The one-control file of the old README: every other field is named.
        r = self.check('[[control]]\nname = "?VLRNET"\nx = 5600\ny = 560\n', negotiable="")
        self.assertEqual(r.stdout.count("al cheque le falta"), 7, r.stdout)


class ExportedLayout(DemoDatabase):
    """The built-in layout written out as a file: complete, quiet, and the same pages."""

    SELECT = ["N:OP0000001", "N:OP0000002", "N:OP0000003"]
    ORDERS = "3"

    def export(self, name="integrado.toml", *extra):
        f = self.dir / name
        r = voq73("layout", "--export", "-o", str(f), *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        return f

    def pages(self, base, formato):
        con = sqlite3.connect(self.db)
        con.execute("UPDATE BCT SET FORMATO = ?", (formato,))
        con.commit()
        con.close()
        r = voq73("run", "--db", self.db, "--user", "cajero", "--company", "01",
                  *[a for s in self.SELECT for a in ("--select", s)], "--dest", "MetaFile",
                  "--tmpfile", str(self.dir / base), "--no-print")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        pages = sorted(self.dir.glob(base + "[0-9][0-9][0-9].wmf"))
        self.assertEqual(len(pages), 2)
        return [p.read_bytes() for p in pages]

    def test_checks_without_a_warning_and_names_each_controls_meaning(self):
        f = self.export()
        r = voq73("layout", "--check", str(f))
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(r.stdout, f"{f}: formato correcto, 105 controles.\n")
        text = f.read_text(encoding="utf-8")
        self.assertEqual(text.count("[[control]]"), 105)
        for said in ["# ?VLRNET: valor del cheque en números", "# ?LINMNT2: valor del cheque en "
                     "letras, segunda línea", "# ?STRING142: rótulo «Descripción»",
                     "# ?LOC:VR_CUENTA_12: valor de la línea 12", 'text = "Descripción"']:
            self.assertIn(said, text)
        # Without the overlaps it declares, the same page warns of each of them.
        bare = self.dir / "sin-solapes.toml"
        bare.write_text("".join(line for line in text.splitlines(keepends=True)
                                if not line.startswith("overlap")), encoding="utf-8")
        r = voq73("layout", "--check", str(bare))
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(r.stdout.count(": aviso: "), 70, r.stdout)

    def test_a_run_with_the_exported_layout_writes_the_same_pages_byte_for_byte(self):
        built_in = self.pages("A", "")
        f = self.export()
        self.assertEqual(self.pages("B", str(f)), built_in)
        # The run did read the file: one control moved by a thousandth changes the pages.
        moved = self.dir / "movido.toml"
        moved.write_text(f.read_text(encoding="utf-8").replace(
            'name = "?VLRNET"\nx = 5438', 'name = "?VLRNET"\nx = 5439'), encoding="utf-8")
        self.assertNotEqual(self.pages("C", str(moved)), built_in)

    def test_an_accounts_layout_exports_as_the_file_it_names_reads(self):
        layout = self.dir / "banco.toml"
        layout.write_text(LayoutCheck.HEAD + '[[control]]\nname = "?PRO:NIT"\nx = 4000\n'
                          'y = 2000\n' + NEGOTIABLE, encoding="utf-8")
        con = sqlite3.connect(self.db)
        con.execute("UPDATE BCT SET FORMATO = ? WHERE BANCO = '0001' AND CTA_BCO = '21055544433'",
                    (str(layout),))
        con.commit()
        con.close()
        f = self.export("cuenta.toml", "--db", self.db, "--account", "0001:21055544433")
        text = f.read_text(encoding="utf-8")
        self.assertIn(f"# Formato de cheque: cuenta 21055544433 del banco 0001 ({layout})", text)
        self.assertEqual(text.count("[[control]]"), 9)
        self.assertIn('name = "?PRO:NIT"\nx = 4000\ny = 2000\n', text)
        self.assertEqual(voq73("layout", "--check", str(f)).stdout,
                         f"{f}: formato correcto, 9 controles.\n")
        # An account that names no layout exports the built-in one.
        other = self.export("otra.toml", "--db", self.db, "--account", "0007:03112345678")
        self.assertEqual(other.read_text(encoding="utf-8").count("[[control]]"), 105)

    def test_the_format_reference_in_docs_is_the_one_the_reader_writes(self):
        r = voq73("layout", "--reference")
        self.assertEqual(r.returncode, 0, r.stderr)
        docs = pathlib.Path(__file__).resolve().parents[2] / "docs" / "formatos.md"
        self.assertEqual(r.stdout, docs.read_text(encoding="utf-8"),
                         "docs/formatos.md is out of date: cmake --build build --target "
                         "formatos_md")
        for key in ("body_height", "overlap", "picture", "italic"):
            self.assertIn(f"| `{key}` |", r.stdout)



def page_words(wmf, pdf):
    """The words of a page file, drawn to a PDF and read back."""
    r = voq73("render", str(wmf), "-o", str(pdf))
    assert r.returncode == 0, r.stderr
    return words(pdf)


class FormPerBank(DemoDatabase):
    """Orders paid from 0001-003 print on its layout; those from 0007-001 on the built-in one."""

    # Two controls of the built-in page, moved: a bank layout prints these alone.
    LAYOUT = ("[page]\nwidth = 8500\nheight = 14000\n[detail]\nheight = 6927\n"
              "[[control]]\nname = \"?LOC:N_CBTE\"\nx = 1000\ny = 500\n"
              "[[control]]\nname = \"?PRO:NIT\"\nx = 4000\ny = 2000\n" + NEGOTIABLE)
    # Where each control's text starts, in thousandths of an inch from its band's top.
    BUILT_IN = {"N_CBTE": (5958, 3396), "NIT": (3469, 3240)}
    BANK = {"N_CBTE": (1000, 500), "NIT": (4000, 2000)}
    SELECT = ["N:OP0000001", "N:OP0000002", "N:OP0000003", "G:OG0000001"]
    ORDERS = "4"  # the demonstration's orders 2 and 3 are paid from 0001-003

    def set_formato(self, formato, bank="0001"):
        con = sqlite3.connect(self.db)
        con.execute("UPDATE BCT SET FORMATO = ? WHERE BANCO = ?", (formato, bank))
        con.commit()
        con.close()

    def voucher(self, selected):
        """The voucher number and the supplier's NIT an order's page shows."""
        cls, cns = selected.split(":")
        table, key = ("CIG", "CNSCIG") if cls == "N" else ("CIGT", "CNSCIGT")
        con = sqlite3.connect(self.db)
        row = con.execute(f"SELECT {table}.N_CBTE, PRO.NIT FROM {table} JOIN PRO ON "
                          f"PRO.IDTERCERO = {table}.IDTERCERO WHERE {key} = ?", (cns,)).fetchone()
        con.close()
        return {"N_CBTE": row[0], "NIT": row[1]}

    def run_voq73(self, *extra):
        return voq73("run", "--db", self.db, "--user", "cajero", "--company", "01",
                     *[a for s in self.SELECT for a in ("--select", s)],
                     "--tmpfile", str(self.dir / "PAGO"), "--no-print", *extra)

    def assert_bands(self, found, bands):
        """Each band (voucher, layout) has its controls where its layout puts them."""
        tops = set()
        for shown, layout in bands:
            cx, cy = layout["N_CBTE"]
            cbte = [w for w in found if w[0] == shown["N_CBTE"] and
                    abs(w[1] - cx * 0.072) < 0.01]
            self.assertEqual(len(cbte), 1, (shown, found))
            top = cbte[0][2] / 0.072 - cy  # the band's top, in thousandths
            tops.add(round(top))
            for name, (x, y) in layout.items():
                w = [w for w in found if w[0] == shown[name]]
                self.assertEqual(len(w), 1, (name, shown))
                self.assertAlmostEqual(w[0][1], x * 0.072, delta=0.01, msg=name)
                self.assertAlmostEqual(w[0][2], (top + y) * 0.072, delta=0.01, msg=name)
        return sorted(tops)

    def test_each_order_prints_on_its_banks_layout_and_so_does_its_mailed_page(self):
        layouts = self.dir / "formatos"
        layouts.mkdir()
        (layouts / "banco.toml").write_text(self.LAYOUT, encoding="utf-8")
        # A name without a path is found in the folder of RPT:DirFormatos.
        self.assertEqual(voq73("settings", "--db", self.db, "RPT:DirFormatos",
                               str(layouts)).returncode, 0)
        self.set_formato("banco.toml")
        con = sqlite3.connect(self.db)  # every supplier of the run has an address
        con.execute("UPDATE PRO SET EMAIL = 'pagos@proveedor.example.com' WHERE EMAIL = ''")
        con.commit()
        con.close()
        self.assertEqual(voq73("settings", "--db", self.db, "RPT:DirEnviaPago",
                               "pagos@empresa.com.co").returncode, 0)
        r = self.run_voq73("--dest", "Email", "--outbox", str(self.dir / "buzon"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        v = [self.voucher(s) for s in self.SELECT]

        # A page holds one layout's bands: the second order's layout ends the first page.
        pages = sorted(self.dir.glob("PAGO[0-9][0-9][0-9].wmf"))
        self.assertEqual(len(pages), 3)
        found = [page_words(p, self.dir / f"{p.stem}.pdf") for p in pages]
        self.assert_bands(found[0], [(v[0], self.BUILT_IN)])
        tops = self.assert_bands(found[1], [(v[1], self.BANK), (v[2], self.BANK)])
        self.assertEqual(tops[0], 0)
        self.assertGreaterEqual(tops[1], 6927)
        # The layout's controls and nothing else: no caption of the built-in page.
        self.assertFalse({"Beneficiario:", "Cuenta", "Nit:"} & {w[0] for w in found[1]},
                         found[1])
        self.assert_bands(found[2], [(v[3], self.BUILT_IN)])

        mailed = sorted(self.dir.glob("PAGOV[0-9][0-9][0-9].wmf"))
        self.assertEqual(len(mailed), 4)
        for n, (page, layout) in enumerate(zip(mailed, [self.BUILT_IN, self.BANK, self.BANK,
                                                        self.BUILT_IN])):
            with self.subTest(page=page.name):
                self.assertEqual(self.assert_bands(page_words(page, self.dir / "v.pdf"),
                                                   [(v[n], layout)]), [0])

    def test_a_layout_that_cannot_be_used_stops_the_run_before_any_order(self):
        con = sqlite3.connect(self.db)
        before = [con.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
                  for t in ("MCH", "MCP", "RRU")]
        con.close()
        bad = self.dir / "malo.toml"
        bad.write_text(self.LAYOUT + "[[control]]\nname = \"?NOEXISTE\"\nx = 0\ny = 0\n",
                       encoding="utf-8")
        tall = self.dir / "alto.toml"
        tall.write_text(self.LAYOUT.replace("height = 6927", "height = 15000"), encoding="utf-8")
        no_payee = self.dir / "sin-beneficiario.toml"
        no_payee.write_text(self.LAYOUT.replace("?LOC:RAZONSOCIAL", "?LOC:DSC_TERCERO"),
                            encoding="utf-8")
        cases = [  # (why, FORMATO, what the message and the record say)
            ("an unknown control", str(bad),
             f"el formato {bad}, línea {self.LAYOUT.count(chr(10)) + 2}: control desconocido"),
            ("a band taller than its page", str(tall),
             f"el formato {tall}, línea 5: la banda de detalle mide 15000 de alto"),
            ("a cheque without its payee", str(no_payee),
             f"el formato {no_payee}: al cheque le falta el beneficiario"),
            ("a missing file", str(self.dir / "no-esta.toml"),
             f"el formato {self.dir / 'no-esta.toml'}: no se puede abrir"),
            ("a name without its folder", "banco.toml",
             "el formato banco.toml no es una ruta absoluta y la variable RPT:DirFormatos"),
        ]
        for n, (why, formato, said) in enumerate(cases, 1):
            with self.subTest(why):
                self.set_formato(formato)
                r = self.run_voq73("--dest", "MetaFile", "--post")
                self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
                self.assertIn("GlobalResponse 2", r.stdout)
                self.assertIn("BANCO 0001 SUCURSAL 003 CUENTA 21055544433: " + said, r.stderr)
                con = sqlite3.connect(self.db)
                counts = [con.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
                          for t in ("MCH", "MCP", "RRU")]
                last = con.execute("SELECT MENSAJE FROM RRU ORDER BY ID DESC").fetchone()[0]
                con.close()
                self.assertEqual(counts, before[:2] + [before[2] + n])  # nothing posted
                self.assertIn(said, last)
                self.assertEqual(list(self.dir.glob("PAGO*.wmf")), [])


class BlankPaperForm(DemoDatabase):
    """On blank paper the form's captions and rules stand where the bank's layout puts fields."""

    # (control, dx, dy) of the bank's layout, and the form's captions that stand by it.
    MOVED = [("?LOC:RAZONSOCIAL", 0, 120, ["P\u00e1guese"]),
             ("?RPT:ANOPAG", -300, 40, ["A\u00f1o"]),
             ("?LOC:N_CBTE", -400, -60, ["EGRESO", "Comprobante"]),
             ("?CIG:USUARIO", 250, -50, ["Elabor\u00f3", "Contabiliz\u00f3", "sello"]),
             # The caption the form finds its band by: moving it moves nothing else.
             ("?STRING21", 90, 30, ["Gira:"])]
    STILL = ["Concepto", "suma", "Firma"]  # by controls the bank leaves where they were

    def print_blank(self, name):
        out = self.dir / (name + ".pdf")
        r = voq73("run", "--db", self.db, "--user", "cajero", "--company", "01",
                  "--select", "N:OP0000001", "--dest", "Disco", "--tmpfile", str(out),
                  "--print", "--form", "blank")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return {w[0]: w[1:] for w in reversed(words(out))}  # each word's first place

    def test_each_caption_moves_with_its_field_and_goes_with_it(self):
        r = voq73("layout", "--export", "-o", str(self.dir / "integrado.toml"))
        self.assertEqual(r.returncode, 0, r.stderr)
        text = (self.dir / "integrado.toml").read_text(encoding="utf-8")
        for control, dx, dy, _ in self.MOVED:
            m = re.search(r'name = "' + re.escape(control) + r'"\nx = (\d+)\ny = (\d+)\n', text)
            text = text.replace(m.group(0), f'name = "{control}"\nx = {int(m.group(1)) + dx}\n'
                                f'y = {int(m.group(2)) + dy}\n')
        # The right block's name column left out: its heading goes with it.
        text = re.sub(r'\n# \?LOC:DCS_CUE_11:.*?(?=\n# \?)', "", text, flags=re.S)
        bank = self.dir / "banco.toml"
        bank.write_text(text, encoding="utf-8")
        self.assertEqual(voq73("layout", "--check", str(bank)).returncode, 0)

        built_in = self.print_blank("integrado")
        con = sqlite3.connect(self.db)
        con.execute("UPDATE BCT SET FORMATO = ?", (str(bank),))
        con.commit()
        con.close()
        moved = self.print_blank("banco")
        for control, dx, dy, captions in self.MOVED:
            for caption in captions:
                with self.subTest(caption):
                    (x0, y0), (x1, y1) = built_in[caption], moved[caption]
                    self.assertAlmostEqual(x1 - x0, dx * 0.072, delta=0.01)
                    self.assertAlmostEqual(y1 - y0, dy * 0.072, delta=0.01)
        for caption in self.STILL:
            with self.subTest(caption):
                for a, b in zip(moved[caption], built_in[caption]):
                    self.assertAlmostEqual(a, b, delta=0.01)
        with sqlite3.connect(self.db) as con:
            (n_cbte,) = con.execute("SELECT N_CBTE FROM CIG WHERE CNSCIG = 'OP0000001'").fetchone()
        # The title repeats the band's voucher number, read where the bank prints it.
        printed = [w for w in words(self.dir / "banco.pdf") if w[0] == n_cbte.strip()]
        self.assertEqual(len(printed), 2, printed)
        self.assertEqual([w[0] for w in words(self.dir / "banco.pdf")].count("Descripci\u00f3n"), 1)
        self.assertEqual([w[0] for w in words(self.dir / "integrado.pdf")].count(
            "Descripci\u00f3n"), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
