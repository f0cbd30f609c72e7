"""A C program built against the installed library, as its users build one.

The build is installed into a temporary prefix; examples/pagar.c is compiled
with the flags pkg-config gives for voq73 and runs a demonstration database.
Neither it nor the installed voq73 command is given LD_LIBRARY_PATH: both find
their libraries through their run paths.

Usage: c_example_test.py CMAKE BUILD_DIR EXAMPLE.c CC
"""
import json
import os
import pathlib
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

CMAKE, BUILD, EXAMPLE, CC = sys.argv[1:5]
del sys.argv[1:5]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=120, **kw)


class InstalledLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = pathlib.Path(cls.tmp.name) / "prefijo"
        r = run([CMAKE, "--install", BUILD, "--prefix", str(cls.prefix)])
        assert r.returncode == 0, r.stderr
        # A user's environment: no library path of ours.
        cls.env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        pc = next(cls.prefix.rglob("voq73.pc"))
        cls.env["PKG_CONFIG_PATH"] = str(pc.parent)
        cls.voq73 = cls.prefix / "bin" / "voq73"
        cls.pagar = cls.prefix / "bin" / "pagar"
        flags = run(["pkg-config", "--cflags", "--libs", "voq73"], env=cls.env)
        assert flags.returncode == 0, flags.stderr
        # A sanitized build's libraries need the same runtime in the program.
        extra = shlex.split(os.environ.get("VOQ73_EXAMPLE_CFLAGS", ""))
        cls.cc = run([CC, "-std=c99", "-Wall", "-Werror", *extra, EXAMPLE, "-o", str(cls.pagar),
                      *shlex.split(flags.stdout)], env=cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_example_compiles_as_c_against_the_installed_header(self):
        self.assertEqual(self.cc.returncode, 0, self.cc.stderr)

    def test_installed_programs_find_the_installed_libraries_by_their_run_path(self):
        self.assertEqual(self.cc.returncode, 0, self.cc.stderr)
        for program in (self.voq73, self.pagar):
            with self.subTest(program.name):
                dyn = run(["readelf", "-d", str(program)]).stdout
                self.assertRegex(dyn, r"R(UN)?PATH")
                # Every library of ours resolves inside the prefix.
                ldd = run(["ldd", str(program)], env=self.env).stdout
                ours = [line for line in ldd.splitlines() if "libvoq73" in line]
                self.assertTrue(ours, ldd)
                for line in ours:
                    self.assertIn(str(self.prefix), line)
                    self.assertNotIn("not found", line)

    def test_the_example_runs_a_selection_and_reads_the_outcome(self):
        self.assertEqual(self.cc.returncode, 0, self.cc.stderr)
        work = pathlib.Path(self.tmp.name)
        db = work / "cxp.db"
        r = run([str(self.voq73), "init-db", "--db", str(db), "--demo", "--orders", "3"],
                env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        base = work / "PAGO"
        r = run([str(self.pagar), "sqlite:" + str(db), str(base), "cajero", "01", "N:OP0000001",
                 "N:NO-EXISTE"], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        head, _, summary = r.stdout.partition("{")
        self.assertEqual(head.splitlines(), [
            "GlobalResponse: 1",
            "Errores registrados: 1",
            "  ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE",
        ])
        s = json.loads("{" + summary)
        self.assertEqual(s["GlobalResponse"], 1)
        self.assertEqual(s["GLO:TREG"], 50)
        self.assertEqual(s["rru"], ["ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE"])
        self.assertEqual(s["progress"]["userstring"], "Generando Cheques 50")
        self.assertFalse(s["printed"])
        self.assertTrue((work / "PAGO001.wmf").is_file())
        self.assertTrue((work / "PAGO.mjx").is_file())

    def test_a_refused_run_and_a_wrong_database_are_told_to_the_caller(self):
        self.assertEqual(self.cc.returncode, 0, self.cc.stderr)
        work = pathlib.Path(self.tmp.name)
        r = run([str(self.pagar), "sqlite:" + str(work / "no-existe.db"), str(work / "X"),
                 "cajero", "01", "N:OP0000001"], env=self.env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no se abrió la sesión", r.stderr)
        self.assertIn("no-existe.db", r.stderr)
        db = work / "vacia.db"
        run([str(self.voq73), "init-db", "--db", str(db)], env=self.env)
        r = run([str(self.pagar), str(db), str(work / "X"), "nadie", "01", "N:OP0000001"],
                env=self.env)
        self.assertEqual(r.returncode, 3, r.stderr)  # access refused: GlobalResponse 2
        self.assertIn("GlobalResponse: 2", r.stdout)

    def demo_folder(self, name, orders):
        """A folder of the test's own, with a demonstration database made by
        the installed command."""
        work = pathlib.Path(self.tmp.name) / name
        work.mkdir()
        db = work / "cxp.db"
        r = run([str(self.voq73), "init-db", "--db", str(db), "--demo", "--orders", str(orders)],
                env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return work, db

    def test_the_installed_command_loads_the_installed_modules(self):
        work, db = self.demo_folder("modulos", 2)
        env = dict(self.env, CUPS_SERVER=str(work / "sin-cupsd.sock"),
                   VOQ73_OUTBOX=str(work / "correo"), QT_QPA_PLATFORM="offscreen")
        env.pop("VOQ73_SMTP_URL", None)
        r = run([str(self.voq73), "run", "--db", str(db), "--user", "cajero", "--company", "01",
                 "--select", "N:OP0000002", "--dest", "Email", "--tmpfile", str(work / "PAGO"),
                 "--no-print"], env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(list((work / "correo").glob("*.eml")))  # made by the mail module
        # Each module reached its outside library, which says what it found:
        # no server here (a loopback port that nothing listens on, held).
        closed = socket.socket()
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        cases = [
            ("PostgreSQL", ["errors", "--db", f"postgresql:///nadie?host={work}"],
             "No se pudo conectar con la base de datos"),
            ("SMTP", ["mail", "--retry", str(work / "correo"), "--smtp",
              f"smtp://127.0.0.1:{closed.getsockname()[1]}"],
             "no recibió el correo"),
            ("CUPS", ["test-page", "--db", str(db), "--printer", "cola"],
             "No se pudo conectar con el servidor de impresión CUPS"),
        ]
        for why, command, said in cases:
            with self.subTest(why):
                r = run([str(self.voq73), *command], env=env)
                self.assertIn(said, r.stderr)
                self.assertNotIn("No se pudo cargar", r.stderr)
        r = run([str(self.voq73), "render", str(work / "PAGO001.wmf"), "-o", str(work / "p.png")],
                env=env)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_the_installed_command_draws_with_the_installed_fonts(self):
        self.assertEqual(self.cc.returncode, 0, self.cc.stderr)
        work, db = self.demo_folder("fuentes", 1)
        r = run([str(self.pagar), "sqlite:" + str(db), str(work / "PAGO"), "cajero", "01",
                 "N:OP0000001"], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        pdf = work / "pagina.pdf"
        env = dict(self.env)
        env.pop("VOQ73_FONTS_CONF", None)
        command = [str(self.voq73), "render", str(work / "PAGO001.wmf"), "-o", str(pdf)]
        strace = shutil.which("strace")
        if strace:  # the files the command opens, to see whose fonts it drew with
            command = [strace, "-f", "-e", "trace=openat", "-o", str(work / "abiertos")] + command
            # LeakSanitizer cannot run under ptrace; a sanitized build leaves it out here.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        r = run(command, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        if strace:
            opened = {os.path.realpath(p) for p in re.findall(r'openat\([^"]*"([^"]+)"',
                                                               (work / "abiertos").read_text())}
            conf = next(self.prefix.rglob("voq73-fonts.conf"))
            self.assertIn(str(conf), opened)
            self.assertIn(str(conf.parent / "fonts" / "Voq73ChequeSerif-Bold.ttf"), opened)
        fonts = run(["pdffonts", str(pdf)]).stdout
        self.assertIn("Voq73ChequeSerif-Bold", fonts)
        self.assertIn("Voq73ChequeSerif-Regular", fonts)


if __name__ == "__main__":
    unittest.main(verbosity=2)
