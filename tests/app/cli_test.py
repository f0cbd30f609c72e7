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

VOQ73 = os.path.abspath(sys.argv.pop(1))

# No configuration of the machine's or of the person running the tests is
# read: the places voq73 looks in are empty folders, unless a test says.
NO_CONFIG = tempfile.TemporaryDirectory()
BASE_ENV = {k: v for k, v in os.environ.items() if k != "VOQ73_CONFIG"}
BASE_ENV.update(XDG_CONFIG_HOME=NO_CONFIG.name, VOQ73_SYSTEM_CONFIG_DIR=NO_CONFIG.name)


def voq73(*args, cwd=None, env=None):
    return subprocess.run([VOQ73, *args], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60, env={**BASE_ENV, **(env or {})})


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

    def test_render_to_png_says_nothing_when_all_went_well(self):
        png = pathlib.Path(self.tmp.name) / "page.png"
        env = {k: v for k, v in BASE_ENV.items() if k != "XDG_RUNTIME_DIR"}
        r = subprocess.run([VOQ73, "render", str(self.dir / "salida" / "PAGO001.wmf"), "-o",
                            str(png)], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")  # no word from Qt about its runtime folder
        self.assertEqual(png.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")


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
        # No --app: the run checks CXP, the application grant grants.
        r = voq73("run", "--db", str(self.db), "--company", "01",
                  "--dest", "MetaFile", "--tmpfile", base, "--no-print", "--summary", "json",
                  *extra)
        return r, (json.loads(r.stdout) if r.stdout.strip().startswith("{") else None)

    def test_a_complete_run_reports_pages_progress_and_mail_entries(self):
        sel = [a for o in self.orders for a in ("--select", "N:" + o)]
        r, s = self.run_json("--user", "cajero", *sel, "--select", "N:NO-EXISTE")
        self.assertEqual(r.returncode, 5, r.stderr)  # complete, one order refused
        self.assertEqual((s["orders_selected"], s["orders_refused"], s["exit_status"]), (3, 1, 5))
        self.assertIn("corrida completa con órdenes rechazadas: 1 de 3", r.stderr)
        self.assertEqual(s["GlobalResponse"], 1)
        self.assertEqual(s["GlobalRequest"], 0)
        self.assertEqual(s["GLO:TREG"], 66)  # two of three orders found
        self.assertGreaterEqual(s["pages"], 1)
        self.assertEqual(s["progress"]["title"], "Generando   Reporte")
        self.assertEqual(s["progress"]["userstring"], "Generando Cheques 66")
        self.assertEqual([m["nro"] for m in s["mail"]], [1, 2])
        self.assertEqual(s["rru"], ["ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE"])
        self.assertTrue((pathlib.Path(self.tmp.name) / "PAGO001.wmf").is_file())
        # The console counts the orders of the selection, not the window's steps.
        self.assertIn("] 2/3 órdenes 66 %", r.stderr)
        self.assertNotIn("Procesado", r.stderr)
        self.assertIn("Impresión: no, según --no-print.", r.stderr)

    def test_an_order_selected_twice_in_a_row_counts_once_until_the_next_is_found(self):
        first, second = self.orders
        r, s = self.run_json("--user", "cajero", "--select", "N:" + first, "--select",
                             "N:" + first, "--select", "N:" + second)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("] 1/3 órdenes 33 %", r.stderr)
        self.assertNotIn("2/3 órdenes", r.stderr)
        self.assertIn("] 3/3 órdenes 100 %", r.stderr)

    def test_a_supplier_without_an_address_is_named_counted_and_fails_the_run(self):
        con = sqlite3.connect(self.db)
        (supplier, name) = con.execute(
            "SELECT IDTERCERO, RAZONSOCIAL FROM PRO WHERE IDTERCERO = "
            "(SELECT IDTERCERO FROM CIG WHERE CNSCIG = ?)", (self.orders[0],)).fetchone()
        con.execute("UPDATE PRO SET EMAIL = '' WHERE IDTERCERO = ?", (supplier,))
        con.commit()
        con.close()
        self.assertEqual(voq73("settings", "--db", str(self.db), "RPT:DirEnviaPago",
                               "pagos@empresa.com.co").returncode, 0)
        base = str(pathlib.Path(self.tmp.name) / "PAGO")
        outbox = str(pathlib.Path(self.tmp.name) / "revision")
        sel = [a for o in self.orders for a in ("--select", "N:" + o)]
        args = ["run", "--db", str(self.db), "--user", "cajero", "--company", "01", *sel,
                "--dest", "Email", "--tmpfile", base, "--outbox", outbox, "--no-print"]
        for form in ("json", "text"):
            with self.subTest(form):
                r = voq73(*args, *(["--summary", "json"] if form == "json" else []))
                self.assertEqual(r.returncode, 4, r.stderr)  # mail fell short
                if form == "text":
                    self.assertIn(f"Correo 001 a (sin correo) ({name}): no enviado: el "
                                  f"proveedor {supplier} no tiene correo", r.stdout)
                    self.assertIn("Correos no enviados: 1", r.stdout)
                    continue
                s = json.loads(r.stdout)
                self.assertEqual(s["mail_failed"], 1)
                first, second = s["mail"]
                self.assertEqual((first["tercero"], first["proveedor"]), (supplier, name))
                self.assertIn("no tiene correo", first["sent"])
                self.assertEqual(second["sent"], "guardado para revisión")  # kept for review, as asked
                self.assertEqual([(m["caption"], m["text"]) for m in s["messages"]],
                                 [("Email del Proveedor No Encontrado",
                                   "Defina el Email del Proveedor")])

    def test_a_run_with_no_order_found_reports_the_windows_opening_texts(self):
        r, s = self.run_json("--user", "cajero", "--select", "N:NO-EXISTE",
                             "--select", "G:TAMPOCO")
        self.assertEqual(r.returncode, 5, r.stderr)
        self.assertEqual(s["orders_refused"], 2)
        self.assertEqual(s["GLO:TREG"], 0)
        self.assertEqual(s["progress"], {"title": "Generando   Reporte", "userstring": "",
                                         "pcttext": "0% Proceso", "thermometer": 0})
        self.assertEqual(len(s["rru"]), 2)

    def test_a_refused_run_says_who_was_refused_and_how_to_grant_it(self):
        cases = [("a user without the grant", ["--user", "nadie"], "nadie", "CXP",
                  "--user nadie"),
                 ("a wrong application", ["--user", "cajero", "--app", "NOM"], "cajero", "NOM",
                  "--user cajero --app NOM")]
        for why, who, user, app, grant in cases:
            with self.subTest(why):
                r, s = self.run_json(*who, "--select", "N:" + self.orders[0])
                self.assertEqual(r.returncode, 3)  # the run ended early
                self.assertEqual(s["GlobalResponse"], 2)
                self.assertIsNone(s["progress"])
                [m] = s["messages"]
                self.assertEqual((m["caption"], m["icon"]), ("Acceso Negado", "stop"))
                for piece in (f'"{user}"', "VOQ73", app, f"voq73 grant --db {self.db}",
                              grant):
                    self.assertIn(piece, m["text"])
                self.assertEqual(s["rru"], [f"ACCESO NEGADO AL USUARIO {user} PARA EL PROCESO "
                                            f"VOQ73 DE LA APLICACION {app}"])

    def test_posting_needs_its_own_right_and_grant_lists_who_has_which(self):
        self.assertEqual(voq73("grant", "--db", str(self.db), "--user", "ana").returncode, 0)
        sel = ["--select", "N:" + self.orders[0]]
        r, s = self.run_json("--user", "ana", *sel, "--post")
        self.assertEqual(r.returncode, 3, r.stderr)  # refused before its first order
        self.assertEqual(s["GlobalResponse"], 2)
        self.assertIsNone(s["progress"])
        [m] = s["messages"]
        self.assertEqual(m["caption"], "Acceso Negado")
        self.assertIn(f"voq73 grant --db {self.db} --user ana --process CONT_CIG", m["text"])
        self.assertEqual(s["rru"], ["ACCESO NEGADO AL USUARIO ana PARA EL PROCESO CONT_CIG DE "
                                    "LA APLICACION CXP"])
        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("SELECT count(*) FROM CHQ").fetchone()[0], 0)
        con.close()
        # Printing without posting is ana's right; the listing names each.
        r, s = self.run_json("--user", "ana", *sel)
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = voq73("grant", "--db", str(self.db), "--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        rows = [line.split()[:3] for line in listed.stdout.splitlines()[1:]]
        self.assertEqual(rows, [["ana", "CXP", "VOQ73"], ["cajero", "CXP", "CONT_CIG"],
                                ["cajero", "CXP", "VOQ73"]])
        self.assertIn("contabilizar", listed.stdout)

    def test_exit_statuses(self):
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
        r = voq73("run", "--db", str(pathlib.Path(self.tmp.name) / "no-existe.db"), "--user", "cajero")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no-existe.db", r.stderr)

    def test_a_full_output_disk_ends_a_complete_run_with_its_own_status(self):
        if os.geteuid() != 0:
            self.skipTest("a tmpfs can only be mounted as root")
        disk = pathlib.Path(self.tmp.name) / "disco"
        disk.mkdir()
        m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", str(disk)],
                           capture_output=True, text=True)
        if m.returncode != 0:
            self.skipTest("mount -t tmpfs: " + m.stderr.strip())
        try:
            (disk / "relleno").write_bytes(b"x" * 16384)
            base = str(disk / "PAGO")
            args = ["run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                    "--company", "01", "--select", "N:" + self.orders[0], "--dest", "MetaFile",
                    "--tmpfile", base, "--no-print"]
            r = voq73(*args, "--summary", "json")
            self.assertEqual(r.returncode, 4, r.stderr)
            s = json.loads(r.stdout)
            self.assertEqual(s["GlobalResponse"], 1)
            self.assertEqual(len(s["output_failures"]), 1, s["output_failures"])
            self.assertIn(base + "001.wmf", s["output_failures"][0])
            self.assertTrue(any(t.startswith("ERROR AL ESCRIBIR EL ARCHIVO " + base + "001.wmf")
                                for t in s["rru"]), s["rru"])
            r = voq73(*args)
            self.assertEqual(r.returncode, 4, r.stderr)
            self.assertIn("Salida incompleta: No se pudo escribir el archivo " + base + "001.wmf",
                          r.stdout)
        finally:
            subprocess.run(["umount", str(disk)], check=False)


class ErrorLogThatCannotBeWritten(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.db = pathlib.Path(self.tmp.name) / "cxp.db"
        r = voq73("init-db", "--db", str(self.db), "--demo", "--orders", "3")
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def test_records_wait_in_the_journal_and_the_run_says_so(self):
        # The table is there, but refuses every record, as a full disk would.
        con = sqlite3.connect(self.db)
        con.execute("CREATE TRIGGER RRU_LLENO BEFORE INSERT ON RRU"
                    " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
        con.commit()
        con.close()
        r = voq73("run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                  "--company", "01", "--select", "N:NO-EXISTE", "--dest", "MetaFile",
                  "--tmpfile", str(pathlib.Path(self.tmp.name) / "PAGO"), "--no-print",
                  "--summary", "json")
        self.assertEqual(r.returncode, 4, r.stderr)  # complete, but its log is not in RRU
        s = json.loads(r.stdout)
        self.assertEqual(s["GlobalResponse"], 1)
        self.assertEqual(s["rru"], ["ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE"])
        self.assertEqual(s["rru_waiting"], 1)
        self.assertIn("1 registros del log de errores esperan", r.stderr)

        # errors only reads: it lists what waits, and leaves it in the journal.
        waiting = "En espera en " + str(self.db) + ".rru-pendiente (1 registros"
        con = sqlite3.connect(self.db)
        con.execute("DROP TRIGGER RRU_LLENO")
        con.commit()
        con.close()
        for _ in range(2):
            r = voq73("errors", "--db", str(self.db))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(waiting, r.stdout)
            self.assertIn("ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE", r.stdout)
        # The next command that writes moves it into RRU.
        self.assertEqual(voq73("grant", "--db", str(self.db), "--list").returncode, 0)
        r = voq73("errors", "--db", str(self.db))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE", r.stdout)
        self.assertNotIn("En espera", r.stdout)
        # The record went through the journal with the order it was written for.
        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("SELECT ORDEN, CLASE FROM RRU").fetchall(),
                         [("NO-EXISTE", "N")])
        con.close()

    def test_an_empty_file_is_refused_until_init_db_makes_it_a_database(self):
        empty = pathlib.Path(self.tmp.name) / "vacia.db"
        empty.touch()
        for command in (["run", "--user", "cajero", "--select", "N:OP0000001"], ["errors"]):
            r = voq73(command[0], "--db", str(empty), *command[1:])
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn("vacia.db", r.stderr)
            self.assertIn("no es una base de datos de voq73", r.stderr)
        self.assertEqual(voq73("init-db", "--db", str(empty)).returncode, 0)
        r = voq73("errors", "--db", str(empty))
        self.assertEqual(r.returncode, 0, r.stderr)


class CommandLineInSpanish(unittest.TestCase):
    def test_mistakes_are_answered_in_spanish_with_status_two(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = str(pathlib.Path(tmp) / "cxp.db")
            self.assertEqual(voq73("init-db", "--db", db).returncode, 0)
            self.check_mistakes(db)

    def check_mistakes(self, db):
        cases = [
            ("no subcommand", [], "Falta el subcomando"),
            ("a subcommand mistyped", ["rn", "--db", db],
             "subcomando desconocido: rn; ¿quiso decir run?"),
            ("a subcommand mistyped with its letters swapped", ["errros"],
             "subcomando desconocido: errros; ¿quiso decir errors?"),
            ("a word that names no subcommand", ["imprimir"],
             "subcomando desconocido: imprimir (voq73 --help los lista)"),
            ("an option mistyped", ["run", "--selct", "N:OP-0001"],
             "opción desconocida --selct de voq73 run; ¿quiso decir --select?"),
            ("an option mistyped with its value after =", ["cheques", "--stauts=ANULADO"],
             "opción desconocida --stauts de voq73 cheques; ¿quiso decir --status?"),
            ("an option in capitals", ["errors", "--DB", db],
             "opción desconocida --DB de voq73 errors; ¿quiso decir --db?"),
            ("an option near none", ["run", "--colores"], "opción desconocida --colores de voq73 run"),
            ("an option before the subcommand", ["--verbose", "run"],
             "opción desconocida --verbose de voq73"),
            ("a value no option takes", ["errors", "--db", db, "sobrante"],
             '"sobrante" sobra en voq73 errors: ninguna opción ni argumento lo toma'),
            ("a value after both arguments", ["settings", "--db", db, "CIG:NRO_EGRESO", "2", "3"],
             '"3" sobra en voq73 settings'),
            ("a number out of range", ["run", "--copies", "0"], "0 no está entre 1 y 32767"),
            ("a font that is no font", ["run", "--font", "Arial,abc"], "--font: espera"),
            ("a selection without consecutive", ["run", "--select", "N:"], "--select: espera"),
            ("a selection of three parts", ["run", "--select", "N:A:B"], "--select: espera"),
            ("two answers at once", ["run", "--print", "--no-print"], "no van juntas"),
            ("grant without a user", ["grant", "--db", db],
             "falta --user, el usuario al que se da el permiso"),
            ("the register without a user", ["cheques", "--db", db],
             "falta --user (o name en [user] de la configuración)"),
            ("a void without a user", ["void", "--db", db, "--bank", "B", "--account", "1",
                                       "--cheque", "1", "--reason", "x"],
             "falta --user (o name en [user] de la configuración)"),
            ("the error log without a database", ["errors"],
             "falta --db (o location en [database] de la configuración)"),
            ("the settings without a database", ["settings"],
             "falta --db (o location en [database] de la configuración)"),
        ]
        for why, args, said in cases:
            with self.subTest(why):
                r = voq73(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertEqual(r.stdout, "")
                if "quiso decir" not in said:
                    self.assertNotIn("quiso decir", r.stderr)
                for english in ("required", "expected", "not in range", "Run with"):
                    self.assertNotIn(english, r.stderr)

    def test_help_and_version(self):
        r = voq73("run", "--help")
        self.assertEqual(r.returncode, 0)
        for heading in ("Uso:", "Opciones:", "Muestra esta ayuda", "--dest", "--printer"):
            self.assertIn(heading, r.stdout)
        for english in ("Usage", "Options:", "Print this help", r"\bTEXT\b"):
            self.assertNotRegex(r.stdout, english)
        r = voq73("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^voq73 \d+\.\d+\.\d+")

    def test_every_subcommand_lists_its_exit_codes(self):
        top = voq73("--help").stdout
        listed = top.split("Subcomandos:")[1]
        names = [line.split()[0] for line in listed.splitlines() if line.startswith("  ")]
        self.assertIn("config", names)
        some = {"run": [(0, "corrida completa"), (3, "acceso negado"), (4, "incompletos"),
                        (130, "interrumpida")],
                "settings": [(3, "no está registrada")],
                "mail": [(3, "queda correo")],
                "schema": [(0, "referencia mostrada"), (2, "opciones")]}
        for name in names:
            with self.subTest(name):
                r = voq73(name, "--help")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("\nCódigos de salida:\n", r.stdout)
                codes = [line.split(None, 1) for line in
                         r.stdout.split("Códigos de salida:\n")[1].splitlines() if line.strip()]
                numbers = [int(code) for code, _ in codes]
                self.assertEqual(numbers, sorted(set(numbers)))
                self.assertIn(0, numbers)
                self.assertIn(2, numbers)  # the command line's own
                for code, meaning in some.get(name, []):
                    self.assertTrue(any(c == str(code) and meaning in m for c, m in codes),
                                    (code, meaning, codes))


class ForeignDatabase(unittest.TestCase):
    """Every command that opens a database says, in Spanish, when it is not ours."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def commands(self, db):
        return {
            "run": ["run", "--db", db, "--user", "cajero", "--select", "N:OP1", "--no-print"],
            "errors": ["errors", "--db", db],
            "grant": ["grant", "--db", db, "--user", "cajero"],
            "settings": ["settings", "--db", db],
            "settings NAME VALUE": ["settings", "--db", db, "CIG:NRO_EGRESO", "2"],
        }

    @staticmethod
    def sql(db, *statements):
        con = sqlite3.connect(db)
        for statement in statements:
            con.execute(statement)
        con.commit()
        con.close()

    def assert_every_command_refuses(self, db, said):
        for name, args in self.commands(str(db)).items():
            with self.subTest(name):
                r = voq73(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertIn(f"voq73 init-db --db {db}", r.stderr)
                self.assertNotIn("no such table", r.stderr)
                self.assertNotIn("O_VERIFI", r.stderr)

    def test_a_database_of_another_program_is_named_as_such(self):
        db = self.dir / "otra.db"
        self.sql(db, "CREATE TABLE clientes (id INTEGER)")
        self.assert_every_command_refuses(db, "no es una base de datos de voq73")
        # Nothing of ours was written into it.
        con = sqlite3.connect(db)
        self.assertEqual([t for (t,) in con.execute("SELECT name FROM sqlite_master")],
                         ["clientes"])

    def test_an_older_database_is_refused_until_init_db_brings_it_up_to_date(self):
        db = self.dir / "cxp.db"
        self.assertEqual(voq73("init-db", "--db", str(db)).returncode, 0)
        self.sql(db, "PRAGMA user_version = 0",  # as databases were made before the mark
                 "INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('ana', 'CXP', 'VOQ73')")
        self.assert_every_command_refuses(db, "versión anterior")
        r = voq73("init-db", "--db", str(db))
        self.assertEqual(r.returncode, 0, r.stderr)
        r = voq73("grant", "--db", str(db), "--user", "ana")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ya podía", r.stdout)  # its rows were kept

    def test_a_table_without_the_company_columns_is_older_and_init_db_adds_them(self):
        db = self.dir / "cxp.db"
        self.assertEqual(voq73("init-db", "--db", str(db)).returncode, 0)
        (version,) = sqlite3.connect(db).execute("PRAGMA user_version").fetchone()
        # The company table as it was before it held the NIT, address and telephone,
        # under the current mark: the missing columns alone make it older.
        self.sql(db, "DROP TABLE EPR",
                 "CREATE TABLE EPR (CODIGO TEXT DEFAULT '', DESCRIPCION TEXT DEFAULT '')",
                 "INSERT INTO EPR (CODIGO, DESCRIPCION) VALUES ('01', 'LA EMPRESA')")
        self.assert_every_command_refuses(db, "versión anterior")
        r = voq73("init-db", "--db", str(db))
        self.assertEqual(r.returncode, 0, r.stderr)
        con = sqlite3.connect(db)
        self.assertEqual(con.execute("SELECT CODIGO, DESCRIPCION, NIT, DIRECCION, TELEFONO "
                                     "FROM EPR").fetchall(), [("01", "LA EMPRESA", "", "", "")])
        self.assertEqual(con.execute("PRAGMA user_version").fetchone(), (version,))
        con.close()
        r = voq73("errors", "--db", str(db))
        self.assertEqual(r.returncode, 0, r.stderr)


class Settings(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.db = str(pathlib.Path(self.tmp.name) / "cxp.db")
        self.assertEqual(voq73("init-db", "--db", self.db).returncode, 0)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_new_database_lists_every_setting_the_system_reads(self):
        r = voq73("settings", "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        header, *rows = r.stdout.splitlines()
        self.assertEqual(header.split(), ["VARIABLE", "COMPAÑÍA", "USUARIO", "VALOR", "TIPO",
                                          "DESCRIPCIÓN"])
        listed = {row.split()[0]: row for row in rows}
        expected = {"CIG:NRO_EGRESO": ("1", "Numerica", "Forma de generar nro egreso"),
                    "MCH:Cbte_Bco": ("0", "Numerica", "Contabilizar Egresos"),
                    "Mch:Detalle": ("0", "Numerica", "Detalle de Contabilización"),
                    "CIG:Rpt_Liquidacion": ("0", "Numerica", "Imprimir en Egreso Liquidación"),
                    "RPT:AutoEmail": ("1", "Numerica", "Generar Email de Pagos"),
                    "RPT:DirEnviaPago": ("(vacía)", "Alfanumerica", "Direccion que Remite"),
                    "RPT:CopiaPagos": ("(vacía)", "Alfanumerica", "Copia Oculta"),
                    "RPT:DirFormatos": ("(vacía)", "Alfanumerica", "Carpeta de los Formatos"),
                    "RPT:AdjuntarPagina": ("0", "Numerica", "Adjuntar la Pagina"),
                    "RPT:PapelAviso": ("Carta", "Alfanumerica", "Papel del Aviso"),
                    "RPT:DirArchivoBanco": ("(vacía)", "Alfanumerica", "Carpeta del Archivo"),
                    "RPT:FormatoArchivoBanco": ("csv", "Alfanumerica", "Formato del Archivo")}
        self.assertEqual(sorted(listed), sorted(expected))
        for name, (default, kind, description) in expected.items():
            with self.subTest(name):
                self.assertIn(f" {default} (por omisión) ", listed[name])
                self.assertIn(f" {kind} ", listed[name])
                self.assertIn(description, listed[name])

    def test_a_value_or_name_the_system_does_not_take_is_refused(self):
        cases = [("a number outside the meanings", "CIG:NRO_EGRESO", "3", "toma 0, 1, 2"),
                 ("a switch is 0 or 1", "Mch:Detalle", "2", "toma 0, 1"),
                 ("a numeric setting takes numbers", "RPT:AutoEmail", "si", "no es un número"),
                 ("an unknown name", "CIG:NRO_EGRESOS", "1", "--new"),
                 ("the advice's paper is one of its two", "RPT:PapelAviso", "Oficio",
                  "toma \"Carta\" o \"A4\"")]
        for why, name, value, said in cases:
            with self.subTest(why):
                r = voq73("settings", "--db", self.db, name, value)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(said, r.stderr)
        # Nothing was stored: every setting still reads its default.
        self.assertEqual(voq73("settings", "--db", self.db).stdout.count("(por omisión)"), 12)
        r = voq73("settings", "--db", self.db, "CIG:NRO_EGRESO", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = voq73("settings", "--db", self.db, "CIG:NRO_EGRESOS", "1", "--new")
        self.assertEqual(r.returncode, 0, r.stderr)
        listing = voq73("settings", "--db", self.db).stdout
        self.assertRegex(listing, r"CIG:NRO_EGRESO +\(todas\) +\(todos\) +2 +Numerica")
        self.assertIn("CIG:NRO_EGRESOS", listing)


class InitDb(unittest.TestCase):
    def test_the_demo_counts_say_what_they_count(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = pathlib.Path(tmp) / "cxp.db"
            r = voq73("init-db", "--db", str(db), "--demo", "--orders", "5")
            self.assertEqual(r.returncode, 0, r.stderr)
            con = sqlite3.connect(db)
            ordinary, = con.execute("SELECT COUNT(*) FROM CIG WHERE ESTADO = 'P'"
                                    " AND CNSCIGT = ''").fetchone()
            globals_, = con.execute("SELECT COUNT(*) FROM CIGT WHERE ESTADO = 'P'").fetchone()
            posted, = con.execute("SELECT COUNT(*) FROM CIG WHERE ESTADO = 'C'").fetchone()
            con.close()
            self.assertIn(f"{ordinary + globals_} órdenes pendientes de imprimir, {ordinary}"
                          f" ordinarias y {globals_} global", r.stdout)
            self.assertIn(f"--orders 5 cuenta las órdenes ordinarias correctas (ya"
                          f" contabilizadas, y no pendientes: {posted})", r.stdout)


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
                self.assertRegex(r.stderr, rf"^voq73 run: {self.dir / 'voq73.toml'}, línea [12]: ")
                r = voq73("mail", "--retry", str(self.dir), "--config", self.config(body))
                self.assertEqual(r.returncode, 2, r.stderr)

    def test_every_command_finds_the_same_file_in_each_place_in_order(self):
        cwd, xdg, system = (self.dir / name for name in ("trabajo", "xdg", "sistema"))
        places = {"./voq73.toml": cwd / "voq73.toml", "XDG_CONFIG_HOME": xdg / "voq73" / "voq73.toml",
                  "/etc/voq73": system / "voq73.toml"}
        for path in places.values():
            path.parent.mkdir(parents=True)
        env = {"XDG_CONFIG_HOME": str(xdg), "VOQ73_SYSTEM_CONFIG_DIR": str(system)}
        # Each place names a database of its own that does not exist, so the
        # one a command opened says which file it read.
        for place, path in places.items():
            path.write_text(f'[database]\nlocation = "{self.dir / path.parent.name}.db"\n'
                            '[user]\nname = "cajero"\n', encoding="utf-8")
        commands = [["errors"], ["settings"], ["grant", "--list"], ["align"],
                    ["cheques"], ["void", "--bank", "B", "--account", "1", "--cheque", "1",
                                  "--reason", "x"],
                    ["run", "--select", "N:OP0000001", "--no-print"]]
        for place, path in places.items():
            for command in commands:
                with self.subTest(place=place, command=command[0]):
                    r = voq73(*command, cwd=cwd, env=env)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(f"{path.parent.name}.db", r.stderr)
            shown = voq73("config", cwd=cwd, env=env)
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertIn(f"Archivo de configuración: {'voq73.toml' if place == './voq73.toml' else path}",
                          shown.stdout)
            path.unlink()  # the next place in the order is read now
        # With the real database in the last place, a command does its work.
        places["/etc/voq73"].write_text(f'[database]\nlocation = "{self.db}"\n', encoding="utf-8")
        r = voq73("errors", cwd=cwd, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = voq73("settings", "CIG:NRO_EGRESO", cwd=cwd, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("CIG:NRO_EGRESO", r.stdout)

    def test_config_shows_where_each_value_comes_from_and_hides_passwords(self):
        cfg = self.config(f"""# la caja
[database]
location = "postgresql://pagos:clave-db@servidor/cxp"
[user]
name = "cajero"
[mail]
smtp_url = "smtp://pagos:clave-smtp@correo.empresa.com.co:587"
""")
        r = voq73("config", "--config", cfg, env={"VOQ73_OUTBOX": "/srv/revision"})
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = {" ".join(line.split()[:2]): line for line in r.stdout.splitlines()
                 if line.startswith("  [")}
        self.assertIn(f"Archivo de configuración: {cfg}", r.stdout)
        self.assertRegex(r.stdout, rf"{cfg} +\(--config\) en uso")
        self.assertRegex(lines["[database] location"],
                         rf'= "postgresql://pagos:\*\*\*@servidor/cxp" +{cfg}, línea 3$')
        self.assertRegex(lines["[user] name"], rf'= "cajero" +{cfg}, línea 5$')
        self.assertRegex(lines["[user] application"], r'= "CXP" +por omisión$')
        self.assertRegex(lines["[mail] smtp_url"],
                         rf'= "smtp://pagos:\*\*\*@correo.empresa.com.co:587" +{cfg}, línea 7$')
        self.assertRegex(lines["[mail] outbox"],
                         r'= "/srv/revision" +variable de entorno VOQ73_OUTBOX$')
        self.assertIn("(sin valor)", lines["[user] company"])
        for secret in ("clave-db", "clave-smtp"):
            self.assertNotIn(secret, r.stdout + r.stderr)
        # A file with a mistake still shows where it was found, then the mistake.
        r = voq73("config", "--config", self.config("[user]\ncompany = 01\n"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(f"Archivo de configuración: {cfg}", r.stdout)
        self.assertEqual(r.stderr, f'voq73 config: {cfg}, línea 2: los códigos van entre '
                                   'comillas: company = "01"\n')

    def test_a_printer_that_cannot_be_reached_is_refused_before_the_first_order(self):
        env = dict(BASE_ENV, CUPS_SERVER="127.0.0.1:1", LC_ALL="C")
        r = subprocess.run([VOQ73, "run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                            "--company", "01", "--select", "N:OP0000001", "--dest", "Impresora",
                            "--printer", "NoExiste", "--print", "--post", "--summary", "json"],
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, env=env,
                           timeout=60)
        self.assertEqual(r.returncode, 3, r.stderr)
        s = json.loads(r.stdout)
        self.assertEqual(s["GlobalResponse"], 2)
        self.assertEqual(s["pages"], 0)
        self.assertFalse(s["printed"])
        self.assertTrue(any("CUPS" in m["text"] for m in s["messages"]), s["messages"])
        self.assertTrue(any(t.startswith("SALIDA RECHAZADA") for t in s["rru"]), s["rru"])
        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("SELECT count(*) FROM CHQ").fetchone()[0], 0)
        self.assertEqual(con.execute("SELECT count(*) FROM CIG WHERE CNSCIG = 'OP0000001' "
                                     "AND ESTADO = 'C'").fetchone()[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
