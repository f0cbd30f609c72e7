"""The voq73 command end to end, as a clerk would run it.

Usage: cli_test.py PATH_TO_VOQ73
"""
import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)


def voq73(*args, cwd=None):
    return subprocess.run([VOQ73, *args], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


class DemoAndRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name) / "demo"
        cls.demo = voq73("demo", "--dir", str(cls.dir))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_demo_writes_every_file_it_lists(self):
        self.assertEqual(self.demo.returncode, 0, self.demo.stderr)
        out = self.demo.stdout
        self.assertIn("Órdenes seleccionadas", out)
        self.assertIn("ERROR", out)  # the demo company has orders that fail on purpose
        for name in ["demo.db", "vista-previa.pdf", "salida/PAGO001.wmf", "salida/PAGO.mjx",
                     "salida/PAGOV001.wmf"]:
            self.assertTrue((self.dir / name).is_file(), name)
        mails = list((self.dir / "correo").glob("*.eml"))
        self.assertGreater(len(mails), 0)
        printed = int(out.split("Comprobantes impresos y contabilizados:")[1].split()[0])
        self.assertGreaterEqual(printed, len(mails))
        # A posting run: every printed voucher left its entries in the ledger.
        db = sqlite3.connect(self.dir / "demo.db")
        posted = db.execute("SELECT COUNT(*) FROM CIG WHERE ESTADO = 'C'").fetchone()[0]
        self.assertGreater(posted, 0)
        debit, credit = db.execute(
            "SELECT SUM(CASE WHEN TIPO='D' THEN VALOR END), SUM(CASE WHEN TIPO='C' THEN VALOR END)"
            " FROM MCH").fetchone()
        self.assertAlmostEqual(debit, credit, places=2)

    def test_errors_lists_what_the_demo_logged(self):
        r = voq73("errors", "--db", str(self.dir / "demo.db"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("NO ENCONTRAD", r.stdout)

    def test_render_turns_a_page_into_a_pdf_with_its_texts(self):
        pdf = pathlib.Path(self.tmp.name) / "page.pdf"
        r = voq73("render", str(self.dir / "salida" / "PAGO001.wmf"), "-o", str(pdf))
        self.assertEqual(r.returncode, 0, r.stderr)
        text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True,
                              text=True).stdout
        self.assertIn("Beneficiario:", text)
        self.assertIn("PESOS M/CTE", text)


class RenderRefusals(unittest.TestCase):
    def test_a_page_file_asking_for_a_huge_image_is_refused(self):
        import struct
        # 46 bytes: a placeable header for 20,000 x 20,000 units at 150 to the
        # inch (133 inches a side), the metafile header and the end record.
        head = struct.pack("<IhhhhhHI", 0x9AC6CDD7, 0, 0, 0, 20000, 20000, 150, 0)
        checksum = 0
        for (word,) in struct.iter_unpack("<H", head):
            checksum ^= word
        page = head + struct.pack("<H", checksum) + struct.pack(
            "<HHHIHIH", 1, 9, 0x300, 12, 0, 3, 0) + struct.pack("<IH", 3, 0)
        self.assertEqual(len(page), 46)
        with tempfile.TemporaryDirectory() as tmp:
            wmf = pathlib.Path(tmp) / "grande.wmf"
            wmf.write_bytes(page)
            for out in ["grande.png", "grande.pdf"]:
                with self.subTest(out):
                    r = voq73("render", str(wmf), "-o", str(pathlib.Path(tmp) / out))
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("100 pulgadas", r.stderr)
                    self.assertFalse((pathlib.Path(tmp) / out).exists())


class RunSummary(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.db = pathlib.Path(self.tmp.name) / "cxp.db"
        r = voq73("init-db", "--db", str(self.db), "--demo", "--orders", "6")
        self.assertEqual(r.returncode, 0, r.stderr)
        con = sqlite3.connect(self.db)
        self.orders = [row[0] for row in con.execute(
            "SELECT CNSCIG FROM CIG WHERE IDTERCERO IN (SELECT IDTERCERO FROM PRO)"
            " AND CNSCIGT = '' ORDER BY CNSCIG LIMIT 2")]
        con.close()

    def tearDown(self):
        self.tmp.cleanup()

    def run_json(self, *extra):
        base = str(pathlib.Path(self.tmp.name) / "PAGO")
        r = voq73("run", "--db", str(self.db), "--app", "CXP", "--company", "01",
                  "--dest", "MetaFile", "--tmpfile", base, "--no-print", "--summary", "json",
                  *extra)
        return r, (json.loads(r.stdout) if r.stdout.strip().startswith("{") else None)

    def test_a_complete_run_reports_pages_progress_and_mail_entries(self):
        sel = [a for o in self.orders for a in ("--select", "N:" + o)]
        r, s = self.run_json("--user", "cajero", *sel, "--select", "N:NO-EXISTE")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(s["GlobalResponse"], 1)
        self.assertEqual(s["GlobalRequest"], 0)
        self.assertEqual(s["GLO:TREG"], 66)  # two of three orders found
        self.assertGreaterEqual(s["pages"], 1)
        self.assertEqual(s["progress"]["title"], "Generando   Reporte")
        self.assertEqual(s["progress"]["userstring"], "Generando Cheques 66")
        self.assertEqual([m["nro"] for m in s["mail"]], [1, 2])
        self.assertEqual(s["rru"], ["ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE"])
        self.assertTrue((pathlib.Path(self.tmp.name) / "PAGO001.wmf").is_file())

    def test_exit_statuses(self):
        r, s = self.run_json("--user", "nadie", "--select", "N:" + self.orders[0])
        self.assertEqual(r.returncode, 3)  # access refused: the run ended early
        self.assertEqual(s["GlobalResponse"], 2)
        self.assertIsNone(s["progress"])
        r, s = self.run_json("--user", "cajero")
        self.assertEqual(r.returncode, 3)  # nothing selected
        self.assertEqual(s["messages"][0]["text"], "No existen Comprobantes para Generar")
        r = voq73("run", "--db", str(self.db), "--select", "sin-dos-puntos")
        self.assertEqual(r.returncode, 2)
        # A name the database cannot hold as it is would become another one.
        r = voq73("grant", "--db", str(self.db), "--user", "日本")
        self.assertEqual(r.returncode, 2)
        r, s = self.run_json("--user", "中国", "--select", "N:" + self.orders[0])
        self.assertEqual(r.returncode, 2)
        self.assertIsNone(s)
        r = voq73("run", "--db", str(pathlib.Path(self.tmp.name) / "no-existe.db"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("no-existe.db", r.stderr)


class Configuration(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.db = self.dir / "cxp.db"
        r = voq73("init-db", "--db", str(self.db), "--demo", "--orders", "3")
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def config(self, body):
        path = self.dir / "voq73.toml"
        path.write_text(body, encoding="utf-8")
        return str(path)

    def test_the_file_fills_what_the_command_line_leaves_out(self):
        base = self.dir / "salida" / "PAGO"
        base.parent.mkdir()
        cfg = self.config(f"""
[database]
location = "sqlite:{self.db}"
[user]
name = "cajero"
application = "CXP"
company = "01"
[output]
destination = "Archivo"
tmpfile = "{base}"
""")
        # The command line's destination wins over the file's.
        r = voq73("run", "--config", cfg, "--select", "N:OP0000001", "--dest", "MetaFile",
                  "--no-print", "--summary", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["GlobalResponse"], 1)
        self.assertTrue((base.parent / "PAGO001.wmf").is_file())
        self.assertFalse((base.parent / "PAGO.kvt").exists())

    def test_portrait_on_the_command_line_wins_over_landscape_in_the_file(self):
        import struct
        base = self.dir / "PAGO"
        cfg = self.config("[output]\nlandscape = true\n")

        def page_box(*extra):
            r = voq73("run", "--config", cfg, "--db", str(self.db), "--user", "cajero",
                      "--app", "CXP", "--company", "01", "--select", "N:OP0000001",
                      "--dest", "MetaFile", "--tmpfile", str(base), "--no-print", *extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            data = (self.dir / "PAGO001.wmf").read_bytes()
            left, top, right, bottom = struct.unpack_from("<4h", data, 6)  # placeable header box
            return right - left, bottom - top

        self.assertEqual(page_box(), (14000, 8500))
        self.assertEqual(page_box("--portrait"), (8500, 14000))

    def test_a_wrong_key_type_or_value_stops_before_anything_runs(self):
        cases = {
            "unknown key": '[output]\ncopais = 2\n',
            "unknown section": '[salida]\ncopies = 2\n',
            "wrong type": '[output]\ncopies = "3"\n',
            "out of range": '[output]\ncopies = 4294967298\n',
        }
        for why, body in cases.items():
            with self.subTest(why):
                r = voq73("run", "--config", self.config(body), "--db", str(self.db),
                          "--user", "cajero", "--app", "CXP", "--select", "N:OP0000001")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("configuración", r.stderr)
                r = voq73("mail", "--retry", str(self.dir), "--config", self.config(body))
                self.assertEqual(r.returncode, 2, r.stderr)

    def test_a_failed_print_ends_a_complete_run_with_its_own_status(self):
        env = dict(os.environ, CUPS_SERVER="127.0.0.1:1", LC_ALL="C")
        r = subprocess.run([VOQ73, "run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                            "--company", "01", "--select", "N:OP0000001", "--dest", "Impresora",
                            "--printer", "NoExiste", "--print", "--summary", "json"],
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, env=env,
                           timeout=60)
        self.assertEqual(r.returncode, 4, r.stderr)
        s = json.loads(r.stdout)
        self.assertEqual(s["GlobalResponse"], 1)
        self.assertFalse(s["printed"])
        self.assertIn("CUPS", s["print_failure"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
