"""A mail whose server took it whole and never answered is never sent twice.

Usage: mail_unanswered_test.py PATH_TO_VOQ73 PATH_TO_SMTP_SERVER_PY
"""
import email
import email.policy
import pathlib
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
    """aiosmtpd on a loopback port, in one of the script's modes."""

    def __init__(self, root, mode):
        super().__init__(SMTP_SERVER, root, "--mode", mode)

    def received(self):
        """The raw messages taken, in arrival order."""
        return [m for m, _ in self.taken()]


def ids(messages):
    return [m["Message-ID"] for m in messages]


def stored(path):
    return email.message_from_bytes(path.read_bytes(), policy=email.policy.compat32)


def listed(folder):
    """--list's rows, as dicts by its header."""
    r = voq73("mail", "--list", str(folder))
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:-1]]


class Fixture(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.db = self.root / "cxp.db"
        self.base = self.root / "out" / "PAGO"
        self.base.parent.mkdir()
        self.folder = self.base.parent / "fallidos"
        self.servers = []
        r = voq73("init-db", "--db", str(self.db), "--demo", "--orders", "4", "--seed", "14")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = voq73("settings", "--db", str(self.db), "RPT:DirEnviaPago", SENDER)
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        for server in self.servers:
            server.stop()
        self.tmp.cleanup()

    def server(self, mode):
        server = Server(self.root / ("smtp-%d" % len(self.servers)), mode)
        self.servers.append(server)
        return server

    def run_to(self, server):
        r = voq73("run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                  "--company", "01", "--post", "--dest", "Email", "--tmpfile", str(self.base),
                  "--smtp", server.url, "--no-print", "--pending")
        self.assertNotEqual(r.returncode, 0, "a run whose mail did not go exited 0")
        return r

    def files(self, pattern):
        return sorted(self.folder.glob(pattern))


class UnansweredMail(Fixture):
    def test_a_mail_taken_whole_without_an_answer_waits_for_the_clerk(self):
        swallow = self.server("swallow")
        self.run_to(swallow)
        unsure = self.files("*.enviando")
        self.assertGreater(len(unsure), 1)
        self.assertEqual(self.files("*.eml"), [])
        first = ids(swallow.received())
        self.assertEqual(len(first), len(unsure))
        self.assertEqual(sorted(first), sorted(stored(p)["Message-ID"] for p in unsure))

        # No retry sends them again, to that server or to one that answers.
        accept = self.server("accept")
        for server in (swallow, accept):
            r = voq73("mail", "--retry", str(self.folder), "--smtp", server.url)
            self.assertEqual(r.returncode, 3, r.stderr)
            self.assertIn("no respondió", r.stderr)
            self.assertIn("voq73 mail --release", r.stderr)
        self.assertEqual(ids(swallow.received()), first)
        self.assertEqual(accept.received(), [])

        rows = listed(self.folder)
        self.assertEqual(len(rows), len(unsure))
        for row, path in zip(rows, unsure):
            mail = stored(path)
            self.assertEqual(row["estado"], "dudoso")
            self.assertEqual(row["comprobante"], mail["X-VOQ73-Comprobante"])
            self.assertEqual(row["proveedor"], mail["X-VOQ73-Tercero"])
            self.assertEqual(row["Message-ID"], mail["Message-ID"])
            self.assertIn("recibió el correo completo pero no respondió", row["motivo"])

        # The clerk releases the first: it goes once, as it was, and is filed
        # as released by the clerk; the second is put aside unsent.
        released, put_aside = rows[0], rows[1]
        r = voq73("mail", "--release", released["correo"], "--dir", str(self.folder),
                  "--smtp", accept.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = accept.received()
        self.assertEqual(ids(got), [released["Message-ID"]])
        self.assertIsNone(got[0]["X-VOQ73-Liberado"], "the clerk's record was sent")
        sent = list((self.folder / "enviados").glob(released["correo"] + "-*.eml"))
        self.assertEqual(len(sent), 1)
        self.assertIn(" por ", stored(sent[0])["X-VOQ73-Liberado"])
        self.assertEqual(stored(sent[0])["Message-ID"], released["Message-ID"])

        r = voq73("mail", "--discard", put_aside["correo"], "--dir", str(self.folder))
        self.assertEqual(r.returncode, 0, r.stderr)
        aside = list((self.folder / "descartados").glob(put_aside["correo"] + "-*.eml"))
        self.assertEqual(len(aside), 1)
        self.assertIsNotNone(stored(aside[0])["X-VOQ73-Descartado"])

        # Neither can be decided twice, and nothing else went.
        for decision in ("--release", "--discard"):
            for row in (released, put_aside):
                r = voq73("mail", decision, row["correo"], "--dir", str(self.folder),
                          "--smtp", accept.url)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn("no hay ningún correo", r.stderr)
        self.assertEqual(len(accept.received()), 1)
        self.assertEqual([r["correo"] for r in listed(self.folder)],
                         [r["correo"] for r in rows[2:]])

    def certain_failure(self, mode, reason):
        failing = self.server(mode)
        self.run_to(failing)
        waiting = [stored(p)["Message-ID"] for p in self.files("*.eml")]
        self.assertGreater(len(waiting), 1)
        self.assertEqual(self.files("*.enviando"), [])
        self.assertEqual(failing.received(), [])
        rows = listed(self.folder)
        self.assertEqual({r["estado"] for r in rows}, {"en espera"})
        for row in rows:
            self.assertIn(reason, row["motivo"])
        # Not for the clerk to decide: the retry sends each once.
        r = voq73("mail", "--release", rows[0]["correo"], "--dir", str(self.folder))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("en espera", r.stderr)
        accept = self.server("accept")
        r = voq73("mail", "--retry", str(self.folder), "--smtp", accept.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = ids(accept.received())
        self.assertEqual(sorted(got), sorted(waiting))
        self.assertEqual(listed(self.folder), [])

    def test_a_retry_the_server_never_answers_leaves_the_mail_unsure(self):
        self.run_to(self.server("close-rcpt"))
        waiting = len(self.files("*.eml"))
        self.assertGreater(waiting, 0)
        swallow = self.server("swallow")
        r = voq73("mail", "--retry", str(self.folder), "--smtp", swallow.url)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(len(swallow.received()), waiting)
        self.assertEqual(self.files("*.eml"), [])
        self.assertEqual({r["estado"] for r in listed(self.folder)}, {"dudoso"})
        accept = self.server("accept")
        r = voq73("mail", "--retry", str(self.folder), "--smtp", accept.url)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(accept.received(), [])

    def test_a_refusal_after_the_message_is_a_certain_failure(self):
        self.certain_failure("refuse-data", "respuesta 554")

    def test_a_close_before_the_message_is_a_certain_failure(self):
        self.certain_failure("close-rcpt", "no recibió el correo")

if __name__ == "__main__":
    unittest.main()
