"""Mail that waits is never forgotten: the next Email run sends it first, a
run that leaves mail waiting exits 4, a held mail goes to an address the clerk
gives, and the company's blind copy travels in the envelope only. A posted
voucher's advice is sent again, made from the database, without touching the
ledger or the register.

Usage: mail_waiting_test.py PATH_TO_VOQ73 PATH_TO_SMTP_SERVER_PY
"""
import email
import email.policy
import json
import pathlib
import shutil
import socket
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
COPY = "archivo@empresa.com.co"


def voq73(*args):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)


def closed_port():
    """A loopback port where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server(SmtpProcess):
    def __init__(self, root):
        super().__init__(SMTP_SERVER, root)

    def received(self):
        """(message, envelope recipients) of every message taken, in arrival order."""
        return self.taken()


class WaitingMail(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.tmp.name)
        self.db = root / "cxp.db"
        self.base = root / "out" / "PAGO"
        self.base.parent.mkdir()
        self.folder = self.base.parent / "fallidos"
        r = voq73("init-db", "--db", str(self.db), "--demo", "--orders", "4", "--seed", "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        for name, value in (("RPT:DirEnviaPago", SENDER), ("RPT:CopiaPagos", COPY)):
            r = voq73("settings", "--db", str(self.db), name, value)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.server = Server(root / "smtp")

    def tearDown(self):
        self.server.stop()
        self.tmp.cleanup()

    def pending(self):
        con = sqlite3.connect(self.db)
        try:
            return [c for (c,) in con.execute(
                "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' ORDER BY CNSCIG")]
        finally:
            con.close()

    def run_email(self, url, orders):
        selection = [a for c in orders for a in ("--select", "N:" + c)]
        r = voq73("run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                  "--company", "01", "--post", "--dest", "Email", "--tmpfile", str(self.base),
                  "--smtp", url, "--no-print", "--summary", "json", *selection)
        return r, json.loads(r.stdout) if r.stdout.startswith("{") else None

    def test_the_next_run_sends_what_the_last_left_waiting_once_and_the_copy_stays_blind(self):
        orders = self.pending()
        self.assertGreaterEqual(len(orders), 2)
        down = f"smtp://127.0.0.1:{closed_port()}"
        r, first = self.run_email(down, orders[:1])
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertEqual(first["mail_left"], 1)
        self.assertEqual(first["earlier_mail"], [])
        sent = first["mail"][0]["sent"]
        # A Spanish sentence, the library's English reason after it in parentheses.
        self.assertRegex(sent, r"^el servidor de correo .* no recibió el correo \(.+\)$")
        self.assertIn("del proveedor", r.stderr)

        r, second = self.run_email(self.server.url, orders[1:2])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(second["earlier_mail_sent"], 1)
        self.assertEqual([m["sent"] for m in second["earlier_mail"]], [True])
        self.assertEqual(second["earlier_mail"][0]["comprobante"], first["mail"][0]["comprobante"])
        self.assertEqual([m["sent"] for m in second["mail"]], [True])
        self.assertEqual(second["mail_left"], 0)
        self.assertEqual(list(self.folder.glob("*.eml")), [])

        # Nothing left: a third run sends no earlier mail again.
        r, third = self.run_email(self.server.url, orders[2:3])
        self.assertEqual(third["earlier_mail"], [])
        received = self.server.received()
        ids = [m["Message-ID"] for m, _ in received]
        self.assertEqual(len(ids), 3)
        self.assertEqual(len(set(ids)), 3, "a mail went twice")
        # The earlier mail arrived before the second run's own.
        self.assertEqual(received[0][0]["X-VOQ73-Comprobante"], first["mail"][0]["comprobante"])
        for m, rcpt in received:
            self.assertIn(COPY, rcpt)
            raw = m.as_string()
            self.assertNotIn(COPY, raw)
            self.assertNotIn("Copia-Oculta", raw)

    def test_a_held_mail_goes_to_the_address_given_and_a_bad_address_is_refused(self):
        orders = self.pending()
        con = sqlite3.connect(self.db)
        supplier = con.execute("SELECT IDTERCERO FROM CIG WHERE CNSCIG = ?",
                               (orders[0],)).fetchone()[0].strip()
        con.execute("UPDATE PRO SET EMAIL = '' WHERE IDTERCERO = ?", (supplier,))
        con.commit()
        con.close()
        r, summary = self.run_email(self.server.url, orders[:1])
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertEqual(summary["mail_left"], 1)
        # The next run sends its own and says the held one is still there.
        r = voq73("run", "--db", str(self.db), "--user", "cajero", "--app", "CXP",
                  "--company", "01", "--post", "--dest", "Email", "--tmpfile", str(self.base),
                  "--smtp", self.server.url, "--no-print", "--select", "N:" + orders[1])
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn(f"Quedan 1 correo(s) sin enviar en {self.folder}", r.stdout)

        listed = voq73("mail", "--list", str(self.folder))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        held = [line.split("\t") for line in listed.stdout.splitlines() if "\tretenido\t" in line]
        self.assertEqual(len(held), 1, listed.stdout)
        number, _, listed_supplier, voucher = held[0][:4]
        self.assertEqual(listed_supplier, supplier)
        self.assertEqual(voucher, summary["mail"][0]["comprobante"])
        self.assertIn("no tiene correo", held[0][5])

        for bad in ("otro", "a@b.com\nBcc: x@y.com", "dos@a.com extra"):
            with self.subTest(address=bad):
                r = voq73("mail", "--release", number, "--dir", str(self.folder), "--to", bad,
                          "--smtp", self.server.url)
                self.assertEqual(r.returncode, 2, r.stderr)
        r = voq73("mail", "--release", number, "--dir", str(self.folder),
                  "--smtp", self.server.url)
        self.assertEqual(r.returncode, 2)  # held: only with an address
        self.assertIn("--to", r.stderr)

        before = len(self.server.received())
        r = voq73("mail", "--release", number, "--dir", str(self.folder), "--to",
                  "tesoreria@proveedor.com.co", "--smtp", self.server.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("enviado a tesoreria@proveedor.com.co", r.stdout)
        message, rcpt = self.server.received()[before]
        self.assertEqual(message["To"], "tesoreria@proveedor.com.co")
        self.assertIsNone(message["X-VOQ73-Motivo"])
        self.assertIsNone(message["X-VOQ73-Liberado"])
        self.assertEqual(sorted(rcpt), sorted(["tesoreria@proveedor.com.co", COPY]))
        kept = list((self.folder / "enviados").glob(f"{number}-*.eml"))
        self.assertEqual(len(kept), 1)
        self.assertIn(b"X-VOQ73-Liberado:", kept[0].read_bytes())


# The tables a posting or a cheque writes: a resend must leave them as they are.
LEDGER_AND_REGISTER = ("CIG", "CIGT", "CIGD", "CIGH", "FCT", "MCP", "MCH", "SAC", "CBTN", "BCT",
                       "MBC", "MBCD", "CHQ")


def tables(db):
    con = sqlite3.connect(db)
    try:
        return {name: sorted(map(repr, con.execute(f"SELECT * FROM {name}")))
                for name in LEDGER_AND_REGISTER}
    finally:
        con.close()


def html_of(message):
    for part in message.walk():
        if part.get_content_type() == "text/html":
            return part.get_payload(decode=True).decode("utf-8")
    raise AssertionError("no HTML body")


def facturas(message):
    """The invoice table of the message's HTML body."""
    html = html_of(message)
    start = html.index('<table id="facturas">')
    return html[start:html.index("</table>", start)]


def attachments(message):
    return {part.get_filename(): part.get_payload(decode=True)
            for part in message.walk() if part.get_filename()}


class ResentAdvice(unittest.TestCase):
    """One order posted and mailed by an Email run, then its advice resent."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.tmp.name)
        cls.db = root / "cxp.db"
        base = root / "out" / "PAGO"
        base.parent.mkdir()
        cls.folder = base.parent / "fallidos"
        r = voq73("init-db", "--db", str(cls.db), "--demo", "--orders", "3", "--seed", "5")
        assert r.returncode == 0, r.stderr
        for name, value in (("RPT:DirEnviaPago", SENDER), ("RPT:CopiaPagos", COPY)):
            r = voq73("settings", "--db", str(cls.db), name, value)
            assert r.returncode == 0, r.stderr
        cls.server = Server(root / "smtp")
        con = sqlite3.connect(cls.db)
        order, cls.supplier = con.execute(
            "SELECT CNSCIG, IDTERCERO FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' "
            "ORDER BY CNSCIG").fetchone()
        con.close()
        r = voq73("run", "--db", str(cls.db), "--user", "cajero", "--app", "CXP",
                  "--company", "01", "--post", "--dest", "Email", "--tmpfile", str(base),
                  "--smtp", cls.server.url, "--no-print", "--select", "N:" + order)
        assert r.returncode == 0, r.stdout + r.stderr
        con = sqlite3.connect(cls.db)
        cls.type, cls.number, cls.cheque = (v.strip() for v in con.execute(
            "SELECT COMPROBANTE, DOCUMENTO, N_CHEQUE FROM CHQ WHERE CNSCIG = ?",
            (order,)).fetchone())
        cls.email = con.execute("SELECT EMAIL FROM PRO WHERE IDTERCERO = ?",
                                (cls.supplier,)).fetchone()[0].strip()
        cls.invoices = [n.strip() for (n,) in con.execute(
            "SELECT FCT.N_FACTURA FROM CIGD JOIN FCT ON FCT.CNSFCT = CIGD.CNSFCT "
            "WHERE CIGD.CNSCIG = ?", (order,))]
        con.close()
        cls.voucher = f"{cls.type}-{cls.number}"
        cls.run_mail = cls.server.received()[0][0]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def resend(self, *more, db=None, voucher=None):
        return voq73("mail", "--resend", voucher or self.voucher, "--db", str(db or self.db),
                     "--dir", str(self.folder), "--smtp", self.server.url, *more)

    def test_the_advice_goes_again_to_the_supplier_and_to_another_address_and_is_recorded(self):
        before = tables(self.db)
        other = "tesoreria@proveedor.com.co"
        for to, expected in ((None, self.email), (other, other)):
            with self.subTest(to=to):
                count = len(self.server.received())
                r = self.resend(*(["--to", to] if to else []))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"reenviado a {expected}", r.stdout)
                received = self.server.received()
                self.assertEqual(len(received), count + 1)
                message, rcpt = received[-1]
                self.assertEqual(message["To"], expected)
                self.assertEqual(sorted(rcpt), sorted([expected, COPY]))
                self.assertEqual(message["X-VOQ73-Comprobante"], self.number)
                self.assertNotIn("Reenviado", message.as_string())
                self.assertNotIn(COPY, message.as_string())
                ids = [m["Message-ID"] for m, _ in received]
                self.assertEqual(len(set(ids)), len(ids), "a Message-ID came twice")
                files = attachments(message)
                pdf = files.get(f"Comprobante-{self.type}-{self.number}.pdf")
                self.assertIsNotNone(pdf, list(files))
                self.assertTrue(pdf.startswith(b"%PDF"))
                # The same invoice table the run mailed, every invoice of the order in it.
                table = facturas(message)
                self.assertEqual(table, facturas(self.run_mail))
                for invoice in self.invoices:
                    self.assertIn(invoice, table)
                self.assertIn(f'Cheque No.</th><td>{self.cheque}</td>', html_of(message))
        kept = sorted((self.folder / "enviados").glob("*.eml"))
        records = [k.read_bytes().split(b"\r\n", 1)[0] for k in kept]
        resent = [line for line in records if line.startswith(b"X-VOQ73-Reenviado: ")]
        self.assertEqual(len(resent), 2, records)
        self.assertTrue(resent[0].endswith(b"; a " + self.email.encode()), resent[0])
        self.assertTrue(resent[1].endswith(b"; a " + other.encode()), resent[1])
        self.assertEqual(list(self.folder.glob(".reenvio-*")), [])
        self.assertEqual(tables(self.db), before)

    def test_a_voucher_that_cannot_be_resent_or_a_bad_address_is_refused_and_nothing_goes(self):
        voided = "UPDATE CHQ SET ESTADO = 'ANULADO'"
        not_posted = "UPDATE CIG SET ESTADO = 'P'"
        no_mail = "UPDATE PRO SET EMAIL = ''"
        cases = [
            ("unknown voucher", "CE-999999", None, [], "no hay un comprobante"),
            ("no number", "CE-", None, [], "TIPO-NÚMERO"),
            ("cheque voided", None, voided, [], "ANULADO"),
            ("order not posted", None, not_posted, [], "no está contabilizada"),
            ("supplier without address", None, no_mail, [], "--to"),
            ("bad address", None, None, ["--to", "otro"], "no es válida"),
            ("header smuggled", None, None, ["--to", "a@b.com\nBcc: x@y.com"], "no es válida"),
        ]
        for why, voucher, sql, more, message in cases:
            with self.subTest(why):
                db = pathlib.Path(self.tmp.name) / "caso.db"
                shutil.copy(self.db, db)
                if sql:
                    con = sqlite3.connect(db)
                    con.execute(sql)
                    con.commit()
                    con.close()
                count = len(self.server.received())
                r = self.resend(*more, db=db, voucher=voucher)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(len(self.server.received()), count)


if __name__ == "__main__":
    unittest.main()
