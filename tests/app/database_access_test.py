"""What voq73 does with the database it is given: the commands that only read
work on a database its user may not write and leave nothing beside it;
init-db keeps out of another program's database unless told; a missing folder
is named as such.

Usage: database_access_test.py PATH_TO_VOQ73
"""
import json
import os
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)

# Root reads and writes whatever the permissions say: the reading commands run
# as an unprivileged user then, as an auditor would.
AS_READER = []
if os.geteuid() == 0:
    for wrapper in (["runuser", "-u", "nobody", "--"],
                    ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]):
        if shutil.which(wrapper[0]) and subprocess.run(
                [*wrapper, "true"], capture_output=True).returncode == 0:
            AS_READER = wrapper
            break


def voq73(*args, reader=False):
    command = [*(AS_READER if reader else []), VOQ73, *args]
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=120)


def folder_state(folder):
    """Every file of the folder with its size and modification time."""
    return {p.name: (p.stat().st_size, p.stat().st_mtime_ns) for p in folder.iterdir()}


def reading_commands(db):
    return {
        "errors": ["errors", "--db", db],
        "cheques": ["cheques", "--db", db, "--user", "cajero"],
        "cheques --gaps": ["cheques", "--db", db, "--user", "cajero", "--gaps"],
        "cheques --excel": ["cheques", "--db", db, "--user", "cajero", "--excel"],
        "settings": ["settings", "--db", db],
        "settings NAME": ["settings", "--db", db, "RPT:AutoEmail"],
        "schema": ["schema"],
    }


@unittest.skipIf(os.geteuid() == 0 and not AS_READER,
                 "running as root and neither runuser nor setpriv can drop to nobody, so the "
                 "permissions of a read-only database cannot be tried")
class ReadOnlyDatabase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.chmod(self.tmp.name, 0o755)  # the reader must reach the database's folder
        self.folder = pathlib.Path(self.tmp.name) / "cxp"
        self.folder.mkdir()
        self.db = str(self.folder / "cxp.db")
        out = pathlib.Path(self.tmp.name) / "salida"
        out.mkdir()
        self.assertEqual(voq73("init-db", "--db", self.db, "--demo", "--orders", "4").returncode,
                         0)
        # Cheques in the register, an error in RRU, and one waiting in the journal.
        r = voq73("run", "--db", self.db, "--user", "cajero", "--company", "01", "--post",
                  "--select", "N:OP0000001", "--select", "N:NO-EXISTE", "--dest", "MetaFile",
                  "--tmpfile", str(out / "PAGO"), "--no-print", "--summary", "json")
        self.assertEqual(json.loads(r.stdout)["GlobalResponse"], 1, r.stderr)
        con = sqlite3.connect(self.db)
        con.execute("CREATE TRIGGER RRU_LLENO BEFORE INSERT ON RRU"
                    " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
        con.commit()
        con.close()
        voq73("run", "--db", self.db, "--user", "cajero", "--company", "01",
              "--select", "N:TAMPOCO", "--dest", "MetaFile", "--tmpfile", str(out / "OTRO"),
              "--no-print")
        con = sqlite3.connect(self.db)
        con.execute("DROP TRIGGER RRU_LLENO")
        con.commit()
        con.close()

    def tearDown(self):
        for path in (self.folder, *self.folder.iterdir()):
            os.chmod(path, 0o755)
        self.tmp.cleanup()

    def read_everything(self, expected):
        """Runs every reading command as the reader on the write-protected
        folder: each answers as it did with the right to write, and nothing
        in the folder changes."""
        for path in (*self.folder.iterdir(), self.folder):
            os.chmod(path, 0o555 if path.is_dir() else 0o444)
        before = folder_state(self.folder)
        for name, args in reading_commands(self.db).items():
            with self.subTest(name):
                r = voq73(*args, reader=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, expected[name])
                self.assertEqual(folder_state(self.folder), before)

    def test_every_reading_command_works_on_a_database_it_may_not_write(self):
        expected = {}
        for name, args in reading_commands(self.db).items():
            r = voq73(*args)
            self.assertEqual(r.returncode, 0, f"{name}: {r.stderr}")
            expected[name] = r.stdout
        # What they show: the register in pesos, RRU, and what waits in the
        # journal, listed and left there.
        self.assertIn("$ ", expected["cheques"])
        self.assertIn("ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO NO-EXISTE", expected["errors"])
        self.assertIn("En espera en " + self.db + ".rru-pendiente (1 registros",
                      expected["errors"])
        self.assertIn("TAMPOCO", expected["errors"].split("En espera")[1])
        self.read_everything(expected)

        # A writing command is refused by the system, and says so.
        r = voq73("settings", "--db", self.db, "RPT:AutoEmail", "0", reader=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertTrue(r.stderr.strip(), "a refused write says why")

    def test_a_database_left_without_its_log_files_is_read_all_the_same(self):
        # Another program closed it last and took its -wal and -shm away.
        sqlite3.connect(self.db).close()
        for side in ("-wal", "-shm"):
            pathlib.Path(self.db + side).unlink(missing_ok=True)
        expected = {name: voq73(*args).stdout
                    for name, args in reading_commands(self.db).items()}
        for side in ("-wal", "-shm"):
            self.assertFalse(pathlib.Path(self.db + side).exists(), "a reader made " + side)
        self.read_everything(expected)


class InitDbAndFolders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def tables(self, db):
        with sqlite3.connect(db) as con:
            return {row[0] for row in con.execute("SELECT name FROM sqlite_master"
                                                  " WHERE type = 'table'")}

    def test_another_programs_database_is_kept_out_of_unless_forced(self):
        db = str(self.dir / "ventas.db")
        con = sqlite3.connect(db)
        for table in ("CLIENTES", "FACTURAS_VENTA", "INVENTARIO"):
            con.execute(f"CREATE TABLE {table} (ID INTEGER)")
        con.commit()
        con.close()

        r = voq73("init-db", "--db", db)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("tiene tablas de otro programa (CLIENTES, FACTURAS_VENTA, INVENTARIO)",
                      r.stderr)
        self.assertIn("--force", r.stderr)
        self.assertEqual(self.tables(db), {"CLIENTES", "FACTURAS_VENTA", "INVENTARIO"})

        r = voq73("init-db", "--db", db, "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue({"CLIENTES", "CIG", "RRU", "EPR"} <= self.tables(db))
        self.assertEqual(voq73("errors", "--db", db).returncode, 0)

        # Its own database, made or brought up to date again, needs no --force.
        own = str(self.dir / "cxp.db")
        for _ in range(2):
            r = voq73("init-db", "--db", own)
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_missing_folder_is_named_by_every_command_that_opens_a_database(self):
        db = str(self.dir / "srv" / "cxp" / "cxp.db")
        commands = [
            ["init-db", "--db", db],
            ["init-db", "--db", db, "--demo"],
            ["errors", "--db", db],
            ["cheques", "--db", db, "--user", "cajero"],
            ["settings", "--db", db],
            ["grant", "--db", db, "--user", "ana"],
            ["import", "--db", db, "BCO", __file__],
            ["run", "--db", db, "--user", "cajero", "--select", "N:OP0000001", "--dest",
             "MetaFile", "--tmpfile", str(self.dir / "PAGO"), "--no-print"],
        ]
        for args in commands:
            with self.subTest(" ".join(args[:2])):
                r = voq73(*args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(f'No existe la carpeta "{self.dir / "srv" / "cxp"}"', r.stderr)
                self.assertNotIn("unable to open", r.stderr)
        self.assertFalse((self.dir / "srv").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
