"""voq73 import: a small company loaded from the CSV files of examples/empresa
and its cheques printed by a posting run; bad files load nothing and name the
line and column of each bad row.

Usage: import_test.py PATH_TO_VOQ73 PATH_TO_EXAMPLES_EMPRESA
"""
import csv
import io
import json
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)
EMPRESA = pathlib.Path(sys.argv.pop(1))

# In an order in which every reference is loaded before the rows naming it.
TABLES = ["EPR", "BCO", "BCU", "FPF", "CUE", "CBT", "CBTN", "BCT", "PRO", "FCT", "CIG", "CIGD"]


def voq73(*args):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


class ImportedCompany(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.db = str(self.dir / "empresa.db")
        r = voq73("init-db", "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def load(self, tables):
        for table in tables:
            r = voq73("import", "--db", self.db, table, str(EMPRESA / f"{table}.csv"))
            self.assertEqual(r.returncode, 0, f"{table}: {r.stderr}")

    def count(self, table):
        with sqlite3.connect(self.db) as con:
            return con.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]

    def bad_file(self, body):
        path = self.dir / "malo.csv"
        path.write_bytes(body.encode("utf-8"))
        return str(path)

    def refused_cases(self, cases):
        """Each (why, table, file, expected) is refused, saying `expected`, and
        loads nothing."""
        for why, table, body, expected in cases:
            with self.subTest(why):
                before = self.count(table)
                r = voq73("import", "--db", self.db, table, self.bad_file(body))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertIn("no se cargó ninguna fila", r.stderr)
                self.assertEqual(self.count(table), before, "a row was loaded")

    def test_the_example_company_loads_and_its_cheques_are_printed_and_posted(self):
        self.load(TABLES)
        con = sqlite3.connect(self.db)
        name = con.execute("SELECT RAZONSOCIAL FROM PRO WHERE IDTERCERO = '860001001'").fetchone()
        self.assertEqual(name[0], 'PAPELERÍA "LA ESTRELLA" S.A.S.')  # quotes and accents kept
        # The company's own record, which the mail and the blank-paper form name.
        self.assertEqual(con.execute("SELECT DESCRIPCION, DIRECCION FROM EPR WHERE CODIGO = '01'")
                         .fetchone(), ("DISTRIBUIDORA EL NOGAL S.A.S.",
                                       "Carrera 15 # 93-47, Bogotá D.C."))
        con.close()
        for process in ("VOQ73", "CONT_CIG"):  # the run, and its posting
            r = voq73("grant", "--db", self.db, "--user", "ana", "--process", process)
            self.assertEqual(r.returncode, 0, r.stderr)
        base = str(self.dir / "PAGO")
        r = voq73("run", "--db", self.db, "--user", "ana", "--app", "CXP", "--company", "01",
                  "--select", "N:OP-0001", "--select", "N:OP-0002", "--post",
                  "--dest", "MetaFile", "--tmpfile", base, "--no-print", "--summary", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        s = json.loads(r.stdout)
        self.assertEqual(s["rru"], [])
        self.assertEqual(s["pages"], 1)
        self.assertEqual([m["comprobante"] for m in s["mail"]], ["CE-501", "CE-502"])

        pdf = self.dir / "pagina.pdf"
        r = voq73("render", base + "001.wmf", "-o", str(pdf))
        self.assertEqual(r.returncode, 0, r.stderr)
        text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True,
                              text=True).stdout
        for shown in ['PAPELERÍA "LA ESTRELLA" S.A.S.', "FERRETERÍA ANDINA, LTDA.",
                      "Cheque Nro: 7001", "Cheque Nro: 7002"]:
            self.assertIn(shown, text)

        self.register_reads_in_pesos_and_in_a_spanish_spreadsheet()

        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("SELECT GROUP_CONCAT(ESTADO, '') FROM CIG").fetchone()[0],
                         "CC")
        ledger = con.execute("SELECT MCPCNS, CUENTA, TIPO, VALOR, N_CHEQUE FROM MCH"
                             " ORDER BY ID").fetchall()
        self.assertEqual(ledger, [("OP-0001", "22050501", "D", 2300000.0, "7001"),
                                  ("OP-0001", "11100501", "C", 2300000.0, "7001"),
                                  ("OP-0002", "22050502", "D", 1380000.0, "7002"),
                                  ("OP-0002", "11100501", "C", 1380000.0, "7002")])
        con.close()

    def register_reads_in_pesos_and_in_a_spanish_spreadsheet(self):
        listing = voq73("cheques", "--db", self.db, "--user", "ana")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        for shown in ["$ 2.300.000", "$ 1.380.000", "2 cheques", "$ 3.680.000"]:
            self.assertIn(shown, listing.stdout)
        self.assertNotIn("2300000.00", listing.stdout)

        plain = subprocess.run([VOQ73, "cheques", "--db", self.db, "--user", "ana", "--csv"],
                               capture_output=True, timeout=60).stdout
        excel = subprocess.run([VOQ73, "cheques", "--db", self.db, "--user", "ana", "--excel"],
                               capture_output=True, timeout=60).stdout
        self.assertFalse(plain.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\r\n", plain)
        self.assertTrue(excel.startswith(b"\xef\xbb\xbf"), excel[:20])
        self.assertEqual(excel.count(b"\r\n"), excel.count(b"\n"))
        rows = {
            "plain": list(csv.DictReader(io.StringIO(plain.decode("utf-8"), newline=""))),
            "excel": list(csv.DictReader(io.StringIO(excel.decode("utf-8-sig"), newline=""),
                                         delimiter=";")),
        }
        for kind, amounts in (("plain", ["2300000.00", "1380000.00"]),
                              ("excel", ["2300000,00", "1380000,00"])):
            with self.subTest(kind):
                self.assertEqual([r["cheque"] for r in rows[kind]], ["7001", "7002"])
                self.assertEqual([r["valor"] for r in rows[kind]], amounts)
                self.assertEqual(rows[kind][0]["beneficiario"], 'PAPELERÍA "LA ESTRELLA" S.A.S.')

    def test_files_as_spreadsheets_write_them_are_read_with_what_they_are(self):
        self.load(["EPR", "BCO", "BCU", "FPF", "CUE", "CBT", "CBTN", "BCT", "PRO"])
        latin1 = ("CNSFCT;N_FACTURA;IDTERCERO;VR_TOTAL;CUENTA;COMPANIA\n"
                  "F0009;\"FV;9 AÑO\";860001001;800000,50;22050501;01\n")
        bom = ("\ufeffCNSFCT,N_FACTURA,IDTERCERO,VR_TOTAL,CUENTA,COMPANIA\n"
               "F0010,FV-10,860001001,1200.25,22050501,01\n")
        cases = [
            # why, bytes, options, exit status, what it says it used
            ("semicolons in Latin-1, a decimal comma, a quoted semicolon",
             latin1.encode("latin-1"), [], 0, "separador ';', codificación Windows-1252"),
            ("commas in UTF-8 with its byte order mark", bom.encode("utf-8"), [], 0,
             "separador ',', codificación UTF-8 con BOM"),
        ]
        for why, body, options, status, said in cases:
            with self.subTest(why):
                path = self.dir / "fct.csv"
                path.write_bytes(body)
                r = voq73("import", "--db", self.db, "FCT", str(path), *options)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(f"fct.csv: {said}", r.stdout)
        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("SELECT CNSFCT, N_FACTURA, VR_TOTAL FROM FCT"
                                     " ORDER BY CNSFCT").fetchall(),
                         [("F0009", "FV;9 AÑO", 800000.5), ("F0010", "FV-10", 1200.25)])
        con.close()

        # What the options say wins over what the bytes suggest.
        path = self.dir / "bcu.csv"
        path.write_bytes("BANCO;SUCURSAL;DESCRIPCION\n0007;009;CALI ÑUÑOA\n".encode("latin-1"))
        overrides = [
            ("--encoding utf-8 on bytes that are not UTF-8", ["--encoding", "utf-8"], 2,
             "no está en UTF-8", ""),
            ("--separator , on a file of semicolons", ["--separator", ","], 2,
             "columna BANCO;SUCURSAL;DESCRIPCION", ""),
            ("--encoding latin-1 and --separator ;", ["--encoding", "latin-1", "--separator", ";"],
             0, "", "separador ';', codificación Windows-1252"),
        ]
        for why, options, status, error, said in overrides:
            with self.subTest(why):
                r = voq73("import", "--db", self.db, "BCU", str(path), *options)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(error, r.stderr)
                self.assertIn(said, r.stdout)
        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("SELECT DESCRIPCION FROM BCU WHERE SUCURSAL = '009'")
                         .fetchall(), [("CALI ÑUÑOA",)])
        con.close()

    def test_a_bad_row_loads_nothing_and_is_named_by_line_and_column(self):
        self.load(["BCO", "BCU", "FPF", "CUE", "CBT", "CBTN", "BCT", "PRO", "FCT", "CIG"])
        cases = [
            # why, table, file, expected "línea N, columna C: ..." pieces
            ("a bank that does not exist, after a name spanning two lines", "PRO",
             'IDTERCERO,RAZONSOCIAL,BANCO\n1,"DOS\nLINEAS",0007\n2,OTRO,0099\n',
             "línea 4, columna BANCO: no existe en BCO"),
            ("a text too long is refused, not cut", "FCT",
             "CNSFCT,N_FACTURA,IDTERCERO\nF9,FV-12345678901234,860001001\n",
             "línea 2, columna N_FACTURA: el texto tiene 17 caracteres y la columna admite 16"),
            ("a date that is not one", "CIG",
             "CNSCIG,IDTERCERO,FECHA\nOP-9,860001001,2026-02-30\n",
             "línea 2, columna FECHA: no es una fecha"),
            ("a character Windows-1252 cannot hold", "BCO",
             "CODIGO,DESCRIPCION\n0099,BANCO 日本\n", "línea 2, columna DESCRIPCION:"),
            ("an amount with a thousands mark", "FCT",
             'CNSFCT,IDTERCERO,VR_TOTAL\nF9,860001001,"1,500"\n',
             "línea 2, columna VR_TOTAL: no es un número"),
            ("a key given twice", "BCO", "CODIGO\n0099\n0099\n", "línea 3: repite la clave"),
            ("a column the table does not have", "BCO", "CODIGO,COLOR\n0099,AZUL\n",
             "línea 1, columna COLOR: la tabla BCO no tiene esa columna"),
            ("a quote that never closes", "BCO", 'CODIGO,DESCRIPCION\n0099,"BANCO\n',
             "línea 2: un campo entre comillas no se cierra"),
            ("detail that does not add up to its order", "CIGD",
             "CNSCIG,CNSFCT,FORMAPAGO,BANCO,SUCURSAL,CTA_BCO,VALOR\n"
             "OP-0001,F0001,CH,0007,001,03112345678,1500000\n"
             "OP-0001,F0002,CH,0007,001,03112345678,700000\n",
             "línea 3, columna VALOR: el detalle de la orden OP-0001 suma $ 2.200.000 y la "
             "orden vale $ 2.300.000"),
        ]
        self.refused_cases(cases)

    def test_what_the_data_cannot_mean_is_refused_by_line_and_column(self):
        self.load(["BCO", "BCU", "FPF", "CUE", "CBT", "CBTN", "BCT", "PRO", "FCT", "CIG"])
        detail = "CNSCIG,CNSFCT,FORMAPAGO,BANCO,SUCURSAL,CTA_BCO,VALOR\n"
        cases = [
            # why, table, file, expected "línea N, columna C: ..." piece
            ("a state no program knows", "CIG",
             "CNSCIG,IDTERCERO,VALOR,ESTADO\nOP-9,860001001,10,P\nOP-8,860001001,10,Z\n",
             "línea 3, columna ESTADO: el estado Z no existe"),
            ("a state in small letters, which the posting would not take as pending", "CIG",
             "CNSCIG,IDTERCERO,ESTADO\nOP-9,860001001,p\n", "línea 2, columna ESTADO:"),
            ("a voucher header in an order's state", "MCP",
             "MCPCNS,COMPANIA,ESTADO\nM1,01,P\n", "línea 2, columna ESTADO:"),
            ("a negative order", "CIG", "CNSCIG,IDTERCERO,VALOR\nOP-9,860001001,-10\n",
             "línea 2, columna VALOR: el valor -$ 10 es negativo"),
            ("a negative amount paid", "FCT",
             "CNSFCT,IDTERCERO,VR_TOTAL,ACUM_PAG\nF9,860001001,100,-1\n",
             "línea 2, columna ACUM_PAG: el valor -$ 1 es negativo"),
            ("paid over the total, by a cent", "FCT",
             "CNSFCT,IDTERCERO,VR_TOTAL,ACUM_PAG\nF9,860001001,100,100.01\n",
             "línea 2, columna ACUM_PAG: lo pagado de la factura ($ 100,01) supera su total"),
            ("an order paying a cent more than the invoice owes", "CIGD",
             detail + "OP-0002,F0003,CH,0007,001,03112345678,1380000.01\n",
             "línea 2, columna VALOR: la orden paga $ 1.380.000,01 de la factura F0003, que "
             "debe $ 1.380.000"),
            ("twenty digits, which would be stored as 1e20", "FCT",
             "CNSFCT,IDTERCERO,VR_TOTAL\nF9,860001001,99999999999999999999\n",
             "línea 2, columna VR_TOTAL: el número necesita 20 cifras y la columna guarda "
             "exactas 15"),
            ("sixteen digits after the point", "FCT",
             "CNSFCT,IDTERCERO,VR_TOTAL\nF9,860001001,1.000000000000001\n",
             "línea 2, columna VR_TOTAL: el número necesita 16 cifras"),
            ("the largest double there is", "FCT",
             "CNSFCT,IDTERCERO,VR_TOTAL\nF9,860001001,1e308\n",
             "línea 2, columna VR_TOTAL: el número necesita 309 cifras"),
            ("infinity", "FCT", "CNSFCT,IDTERCERO,VR_TOTAL\nF9,860001001,inf\n",
             "línea 2, columna VR_TOTAL: no es un número finito"),
            ("not a number", "FCT", "CNSFCT,IDTERCERO,VR_TOTAL\nF9,860001001,nan\n",
             "línea 2, columna VR_TOTAL: no es un número finito"),
        ]
        self.refused_cases(cases)

        # What the data can mean still loads: the widest exact amount on an
        # invoice paid in full, and a cancelled order.
        good = [
            ("FCT", "CNSFCT,IDTERCERO,VR_TOTAL,ACUM_PAG\n"
                    "F9,860001001,9999999999999.99,9999999999999.99\n"),
            ("CIG", "CNSCIG,IDTERCERO,VALOR,ESTADO\nOP-9,860001001,0,A\n"),
        ]
        for table, body in good:
            with self.subTest(table):
                r = voq73("import", "--db", self.db, table, self.bad_file(body))
                self.assertEqual(r.returncode, 0, r.stderr)
        with sqlite3.connect(self.db) as con:
            self.assertEqual(con.execute("SELECT VR_TOTAL FROM FCT WHERE CNSFCT = 'F9'")
                             .fetchone()[0], 9999999999999.99)

    def test_a_file_is_refused_before_it_fills_the_memory(self):
        long_line = self.dir / "larga.csv"
        long_line.write_bytes(b"CODIGO,DESCRIPCION\n0099," + b"A" * (1 << 20) + b"\n")
        big = self.dir / "grande.csv"
        big.write_bytes(b"CODIGO\n" + b"0099\n" * 400)
        cases = [
            # why, file, options, what stderr says
            ("a device that never ends", "/dev/zero", [],
             "/dev/zero, línea 1: la línea pasa de 1 MiB"),
            ("a line over 1 MiB", str(long_line), [], "larga.csv, línea 2: la línea pasa de 1 MiB"),
            ("a file over --max-size", str(big), ["--max-size", "1K"],
             "grande.csv pasa de 1 KiB, el máximo que se lee (--max-size)"),
        ]
        for why, path, options, said in cases:
            with self.subTest(why):
                r = voq73("import", "--db", self.db, "BCO", path, *options)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertIn("no se cargó ninguna fila", r.stderr)
                self.assertEqual(self.count("BCO"), 0)
        r = voq73("import", "--db", self.db, "BCO", str(big), "--max-size", "2K")
        self.assertEqual(r.returncode, 2, r.stderr)  # within the size: its rows repeat a key
        self.assertIn("línea 3: repite la clave", r.stderr)

    def test_a_text_a_spreadsheet_would_run_comes_out_as_text(self):
        self.load(["BCO", "PRO"])
        formulas = ['=HYPERLINK("http://x.example","pulse")', "+SUM(1+1)", "-2+3", "@A1",
                    "\tTAB", "\r=1+1"]
        with open(self.dir / "pro.csv", "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["IDTERCERO", "RAZONSOCIAL", "NIT"])
            for n, name in enumerate(formulas):
                w.writerow([f"X{n}", name, "-5"])
        r = voq73("import", "--db", self.db, "PRO", str(self.dir / "pro.csv"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.dir / "cig.csv", "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["CNSCIG", "IDTERCERO", "FECHA", "VALOR", "COMPANIA"])
            for n, _ in enumerate(formulas):
                w.writerow([f"OP-X{n}", f"X{n}", "2026-12-04", "100.5", "01"])
        r = voq73("import", "--db", self.db, "CIG", str(self.dir / "cig.csv"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for kind, option, encoding, delimiter, amount in (
                ("plain", "--csv", "utf-8", ",", "100.50"),
                ("excel", "--excel", "utf-8-sig", ";", "100,50")):
            with self.subTest(kind):
                out = subprocess.run([VOQ73, "orders", "--db", self.db, option],
                                     capture_output=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stderr)
                rows = list(csv.DictReader(io.StringIO(out.stdout.decode(encoding), newline=""),
                                           delimiter=delimiter))
                self.assertEqual(sorted(r["proveedor"] for r in rows),
                                 sorted("'" + name for name in formulas))
                self.assertEqual({r["nit"] for r in rows}, {"'-5"})
                self.assertEqual({r["valor"] for r in rows}, {amount})

    def test_every_bad_row_is_reported_and_a_dry_run_loads_nothing(self):
        self.load(["BCO"])
        body = "BANCO,SUCURSAL\n0007,001\n0099,001\n0007,\n0051,002\n"
        r = voq73("import", "--db", self.db, "BCU", self.bad_file(body))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("línea 3, columna BANCO: no existe en BCO", r.stderr)
        self.assertIn("línea 4, columna SUCURSAL: falta el valor", r.stderr)
        self.assertNotIn("línea 2", r.stderr)
        self.assertEqual(self.count("BCU"), 0)

        r = voq73("import", "--db", self.db, "BCU", str(EMPRESA / "BCU.csv"), "--dry-run")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 filas revisadas", r.stdout)
        self.assertEqual(self.count("BCU"), 0)

    def test_a_table_that_is_not_loaded_is_a_wrong_option(self):
        r = voq73("import", "--db", self.db, "RRU", str(EMPRESA / "BCO.csv"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("se cargan EPR, BCO, BCU", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
