"""The outside libraries that only some operations need (libpq, GMime,
libcurl, libcups, Qt) are loaded by those operations, from the modules that
stand on them, and by nothing else.

- The programs do not link them: a run to page files or to a print file on
  SQLite loads none, and a run whose mail stays in an outbox loads GMime only.
- Each module loads from the build tree when its operation first needs it:
  the operation reaches the outside library, whose own failure (no server
  here) comes back as today.
- Each module missing from the folder of the library that loads it fails
  that operation only, with the Spanish message naming the file. The loading
  library is copied alone into a folder of the test's own and put first on
  LD_LIBRARY_PATH, so that it is the one the command loads.

The libraries a process loads are those the dynamic loader names under
LD_DEBUG=libs.

Usage: modules_test.py VOQ73 C_PROGRAM NAME=LIBRARY...
  C_PROGRAM  a program in C linked with libvoq73
  NAME       kdata, kserv, report (the loading libraries' files) and pg, mime,
             smtp, cups, painter (the modules' file names)
"""
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

VOQ73, C_PROGRAM = sys.argv[1:3]
FILES = dict(arg.split("=", 1) for arg in sys.argv[3:])
del sys.argv[1:]

OUTSIDE = ("libpq.so", "libgmime-3.0.so", "libcurl.so", "libcups.so", "libQt6Gui.so")


def loaded(stderr):
    """The outside libraries of OUTSIDE that the process initialised."""
    return sorted({name for line in stderr.splitlines() if "calling init:" in line
                   for name in OUTSIDE if name in line})


class Command:
    def __init__(self, cwd, env):
        self.cwd = cwd
        self.env = env

    def __call__(self, *args, library_path=None, **extra):
        env = dict(self.env, LD_DEBUG="libs", **extra)
        if library_path:
            env["LD_LIBRARY_PATH"] = str(library_path)
        return subprocess.run([VOQ73, *args], cwd=self.cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, env=env, timeout=120)


class OutsideLibrariesLoadOnlyWhereUsed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_LIBRARY_PATH", "VOQ73_OUTBOX", "VOQ73_SMTP_URL")}
        # No scheduler of the machine's: libcups asks a socket that is not there.
        env["CUPS_SERVER"] = str(cls.dir / "sin-cupsd.sock")
        env["QT_QPA_PLATFORM"] = "offscreen"
        cls.voq73 = Command(cls.dir, env)
        made = cls.voq73("init-db", "--db", "demo.db", "--demo", "--orders", "4")
        assert made.returncode == 0, made.stderr
        # A supplier with a mail address: its voucher is mailed.
        cls.order = "N:OP0000002"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_to(self, *dest, **extra):
        return self.voq73("run", "--db", "demo.db", "--user", "cajero", "--company", "01",
                          "--select", self.order, *dest, **extra)

    def without(self, name, *modules_kept):
        """A folder holding a copy of library `name` and of `modules_kept`
        (module names), and of no other module."""
        folder = pathlib.Path(tempfile.mkdtemp(dir=self.dir, prefix=f"sin-{name}-"))
        shutil.copy(FILES[name], folder)
        for module in modules_kept:
            shutil.copy(pathlib.Path(FILES[name]).parent / FILES[module], folder)
        return folder

    def test_the_programs_link_none_of_them(self):
        for program in (VOQ73, C_PROGRAM):
            with self.subTest(program):
                ldd = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
                self.assertIn("libvoq73", ldd)
                self.assertEqual([name for name in OUTSIDE if name in ldd], [])

    def test_runs_on_sqlite_load_only_what_their_output_uses(self):
        cases = [
            ("page files", ["--dest", "MetaFile", "--tmpfile", "PAGINAS", "--no-print"], {},
             "PAGINAS001.wmf", []),
            ("print file", ["--dest", "Disco", "--tmpfile", "impreso.pdf", "--print"], {},
             "impreso.pdf", []),
            ("mail kept in an outbox", ["--dest", "Email", "--tmpfile", "CORREO", "--no-print"],
             {"VOQ73_OUTBOX": str(self.dir / "salida-correo")}, "salida-correo",
             ["libgmime-3.0.so"]),
        ]
        for why, dest, extra, written, expected in cases:
            with self.subTest(why):
                r = self.run_to(*dest, **extra)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-2000:])
                self.assertTrue((self.dir / written).exists())
                self.assertEqual(loaded(r.stderr), expected)

    def test_each_module_loads_from_the_build_tree_and_its_absence_fails_its_operation(self):
        # A page to draw, and a mail waiting in a folder, for the painter and the sender.
        r = self.run_to("--dest", "Email", "--tmpfile", "MODULO", "--no-print",
                        VOQ73_OUTBOX=str(self.dir / "por-enviar"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-2000:])
        # A loopback port that nothing listens on, held for the length of the test.
        closed = socket.socket()
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        smtp = f"smtp://127.0.0.1:{closed.getsockname()[1]}"
        no_server = str(self.dir / "sin-servidor")
        cases = [
            # module, loading library, modules it keeps, command, outside library,
            # what the outside library's own failure says, what the missing module's says
            ("pg", "kdata", [], ["errors", "--db", f"postgresql:///nadie?host={no_server}"],
             "libpq.so", "No se pudo conectar con la base de datos",
             "No se pudo cargar la biblioteca de PostgreSQL"),
            ("mime", "kserv", [], ["mail", "--retry", "por-enviar", "--smtp", smtp],
             "libgmime-3.0.so", "no recibió el correo",
             "No se pudo cargar la biblioteca de mensajes de correo"),
            ("smtp", "kserv", ["mime"], ["mail", "--retry", "por-enviar", "--smtp", smtp],
             "libcurl.so", "no recibió el correo",
             "No se pudo cargar la biblioteca de envío de correo"),
            ("cups", "report", [], ["test-page", "--db", "demo.db", "--printer", "cola"],
             "libcups.so", "No se pudo conectar con el servidor de impresión CUPS",
             "No se pudo cargar la biblioteca de impresión"),
            ("painter", "report", [], ["render", "MODULO001.wmf", "-o", "pagina.png"],
             "libQt6Gui.so", None, "No se pudo cargar la biblioteca de imágenes"),
        ]
        for module, library, kept, command, outside, reached, missing in cases:
            with self.subTest(module):
                built = self.voq73(*command)
                self.assertIn(outside, loaded(built.stderr))
                if reached:
                    self.assertNotEqual(built.returncode, 0)
                    self.assertIn(reached, built.stderr)
                else:
                    self.assertEqual(built.returncode, 0, built.stderr[-2000:])
                self.assertNotIn("No se pudo cargar", built.stderr)

                folder = self.without(library, *kept)
                r = self.voq73(*command, library_path=folder)
                self.assertNotEqual(r.returncode, 0)
                self.assertNotIn(outside, loaded(r.stderr))
                self.assertIn(f"{missing} {folder / FILES[module]}", r.stderr)
        # The mail that could not go still waits for a sender.
        self.assertTrue(list((self.dir / "por-enviar").glob("*.eml")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
