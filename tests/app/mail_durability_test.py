"""Mail that no stopped run loses or sends twice, and the sender setting.

Usage: mail_durability_test.py PATH_TO_VOQ73 PATH_TO_SMTP_SERVER_PY
"""
import email
import email.policy
import os
import pathlib
import random
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

from smtp_process import SmtpProcess

SMTP_SERVER = sys.argv.pop(2)
VOQ73 = sys.argv.pop(1)
SENDER = "pagos@empresa.com.co"


def voq73(*args):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)


class Server(SmtpProcess):
    def __init__(self, root, delay):
        super().__init__(SMTP_SERVER, root, "--delay", str(delay))

    def received(self):
        """(class, order, Message-ID) of every message taken, in arrival order."""
        return [(m["X-VOQ73-Clase"], m["X-VOQ73-Orden"], m["Message-ID"]) for m, _ in self.taken()]


def order_of(path):
    m = email.message_from_bytes(path.read_bytes(), policy=email.policy.compat32)
    return (m["X-VOQ73-Clase"], m["X-VOQ73-Orden"])


class KilledRuns(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.tmp.name)
        self.db = root / "cxp.db"
        self.base = root / "out" / "PAGO"
        self.base.parent.mkdir()
        self.folder = self.base.parent / "fallidos"
        r = voq73("init-db", "--db", str(self.db), "--demo", "--orders", "10", "--seed", "14")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = voq73("settings", "--db", str(self.db), "RPT:DirEnviaPago", SENDER)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.server = Server(root / "smtp", delay=0.05)

    def tearDown(self):
        self.server.stop()
        self.tmp.cleanup()

    def posted(self):
        con = sqlite3.connect(self.db)
        try:
            # The ordinary orders of a global order are posted with it, under its mail.
            return ({("N", c) for (c,) in con.execute(
                "SELECT CNSCIG FROM CIG WHERE ESTADO = 'C' AND CNSCIGT = ''")}
                    | {("G", c) for (c,) in
                       con.execute("SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'C'")})
        finally:
            con.close()

    def pending(self):
        con = sqlite3.connect(self.db)
        try:
            ordinary = [r[0] for r in con.execute(
                "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' ORDER BY CNSCIG")]
            global_ = [r[0] for r in con.execute(
                "SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT")]
        finally:
            con.close()
        return [a for c in ordinary for a in ("--select", "N:" + c)] + \
               [a for c in global_ for a in ("--select", "G:" + c)]

    def test_every_committed_voucher_mail_goes_once_or_waits_whenever_the_run_is_killed(self):
        before = self.posted()
        moments = random.Random(14)
        for _ in range(8):
            selection = self.pending()
            if not selection:
                break
            run = subprocess.Popen(
                [VOQ73, "run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                 "--company", "01", "--post", "--dest", "Email", "--tmpfile", str(self.base),
                 "--smtp", self.server.url, "--no-print", *selection],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(moments.uniform(0.0, 1.5))
            run.kill()  # SIGKILL, wherever it is
            run.wait()
        r = voq73("mail", "--retry", str(self.folder), "--db", f"sqlite:{self.db}",
                  "--smtp", self.server.url)
        self.assertIn(r.returncode, (0, 3), r.stderr)

        committed = self.posted() - before
        self.assertGreater(len(committed), 0)
        received = self.server.received()
        ids = [m[2] for m in received]
        self.assertEqual(len(ids), len(set(ids)), "a mail went twice")
        arrived = [(c, o) for c, o, _ in received]
        waiting = [order_of(p) for p in self.folder.glob("*.eml")]
        unknown = [order_of(p) for p in self.folder.glob("*.enviando")]
        self.assertEqual(list(self.folder.glob("*.pendiente")), [])
        for order in committed:
            with self.subTest(order=order):
                self.assertLessEqual(arrived.count(order), 1)
                self.assertEqual(arrived.count(order) + waiting.count(order)
                                 + unknown.count(order) >= 1, True, "mail lost")
                if arrived.count(order):
                    self.assertEqual(waiting.count(order), 0)
        for order in set(arrived + waiting + unknown):
            self.assertIn(order, committed, "mail of an order that was not committed")
        # What is left being sent is told, with what to do.
        for _ in unknown:
            self.assertIn("no se sabe si llegó", r.stderr)


class SenderSetting(unittest.TestCase):
    def test_a_sender_that_is_not_one_address_is_refused_when_it_is_set(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = str(pathlib.Path(tmp) / "cxp.db")
            self.assertEqual(voq73("init-db", "--db", db).returncode, 0)
            for bad in ["pagos@empresa.com.co\nBcc: otro@x.com", "pagos@empresa.com.co\r",
                        "a@x.com; b@y.com", "Pagos <pagos@empresa.com.co>", "pagos"]:
                with self.subTest(value=bad):
                    r = voq73("settings", "--db", db, "RPT:DirEnviaPago", bad)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn("RPT:DirEnviaPago debe ser una sola dirección", r.stderr)
            r = voq73("settings", "--db", db, "RPT:DirEnviaPago")
            self.assertIn("(por omisión)", r.stdout)  # nothing was stored
            r = voq73("settings", "--db", db, "RPT:DirEnviaPago", SENDER)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(SENDER, r.stdout)


if __name__ == "__main__":
    unittest.main()
