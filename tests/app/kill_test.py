"""Posting runs with mail killed with SIGKILL at random moments.

Usage: kill_test.py PATH_TO_VOQ73 [RUNS] [sqlite|postgresql]

Every round copies one pristine demonstration database, starts a posting run
with the destination "Email" against a real SMTP server on a loopback port,
and kills it (SIGKILL) after a random delay somewhere within the length of a
whole run. Then, as a clerk would, it opens the database again and sends
what waits (`voq73 errors`, `voq73 mail --retry`), and checks:

  - no half-posted voucher: an order is posted (ESTADO "C") exactly when its
    voucher header, its balanced entries and its bank movement are there;
    no voucher number and no cheque number twice;
  - no error-log record lost or doubled: the records are, in order, the
    first records of an uninterrupted run of the same selection, and every
    order the run got past has its records;
  - every committed voucher's mail went to the server exactly once, or
    waits in a mail folder; no mail of an uncommitted order went out.

On PostgreSQL (the tests' private server, named by VOQ73_TEST_PG as ctest
sets it) every round's database is a copy of the pristine one made with
CREATE DATABASE ... TEMPLATE, and the error log's journal lives in a state
folder of the test's own.

Prints the counts of the whole series at the end.
"""
import os
import pathlib
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

VOQ73 = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
ENGINE = sys.argv[3] if len(sys.argv) > 3 else "sqlite"
ENV = dict(os.environ)
HERE = pathlib.Path(__file__).resolve().parent
SMTP_SERVER = HERE.parent / "kserv" / "smtp_server.py"
PYTHON = "/usr/bin/python3"  # the interpreter that has aiosmtpd (Debian's)
SUBJECT = "Pago de Facturas con Comprobante No. "


def voq73(*args, timeout=120):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout, env=ENV)


class SqliteDatabases:
    """Each round's database a copy of the pristine file."""

    def __init__(self, root):
        self.root = root

    def pristine(self):
        return str(self.root / "pristine.db")

    def copy(self, folder):
        shutil.copy(self.pristine(), folder / "cxp.db")
        return str(folder / "cxp.db")

    def rows(self, db, sql):
        con = sqlite3.connect(db)
        rows = [tuple(r) for r in con.execute(sql)]
        con.close()
        return rows

    def drop(self, db):
        pass


class PostgresqlDatabases:
    """Each round's database made from the pristine one as its template, on
    the tests' private server."""

    def __init__(self, root):
        state = os.environ.get("VOQ73_TEST_PG")
        assert state, "VOQ73_TEST_PG is not set: run the test through ctest"
        self.host = pathlib.Path(state).read_text().strip()
        self.prefix = "kill%d_" % os.getpid()
        self.made = []
        ENV["XDG_STATE_HOME"] = str(root / "estado")

    def location(self, name):
        return "postgresql:///%s?host=%s&user=voq73" % (name, self.host)

    def psql(self, name, sql):
        # Fields and rows apart by the ASCII unit and record separators: a
        # record may hold a line break.
        done = subprocess.run(["psql", "-X", "-At", "-F", "\x1f", "-R", "\x1e", "-h", self.host,
                               "-U", "voq73", "-d", name, "-c", sql], capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return done.stdout

    def create(self, name, template="template0"):
        self.psql("postgres", "CREATE DATABASE %s TEMPLATE %s ENCODING 'UTF8'" % (name, template))
        self.made.append(name)
        return self.location(name)

    def pristine(self):
        if self.prefix + "pristine" not in self.made:
            self.create(self.prefix + "pristine")
        return self.location(self.prefix + "pristine")

    def copy(self, folder):
        return self.create(self.prefix + folder.name, self.prefix + "pristine")

    def rows(self, db, sql):
        name = db[len("postgresql:///"):db.index("?")]
        out = self.psql(name, sql).rstrip("\n")
        return [tuple(row.split("\x1f")) for row in out.split("\x1e") if row]

    def drop(self, db):
        name = db[len("postgresql:///"):db.index("?")]
        self.psql("postgres", "DROP DATABASE IF EXISTS %s" % name)
        self.made.remove(name)

    def drop_all(self):
        for name in list(self.made):
            self.psql("postgres", "DROP DATABASE IF EXISTS %s" % name)
        self.made = []


DATABASES = None


class SmtpServer:
    def __init__(self, root):
        self.dir = root / "recibidos"
        port_file = root / "smtp.port"
        self.log = open(root / "smtp.log", "wb")
        self.process = subprocess.Popen(
            [PYTHON, str(SMTP_SERVER), "serve", "--dir", str(self.dir), "--port-file",
             str(port_file)], stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while not port_file.exists():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("el servidor SMTP no arrancó")
            time.sleep(0.02)
        self.url = "smtp://127.0.0.1:" + port_file.read_text().strip()

    def subjects(self):
        """Subject of every message received so far, one per message."""
        if not self.dir.exists():
            return []
        return [(d / "subject").read_text() for d in sorted(self.dir.glob("msg-*"))]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


def selection(db):
    ordinary = [r[0] for r in DATABASES.rows(
        db, "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' ORDER BY CNSCIG")]
    globals_ = [r[0] for r in DATABASES.rows(
        db, "SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT")]
    # Orders that do not exist are part of the selection too, as a clerk's
    # mistakes are: they leave records and nothing else.
    return [("N", c) for c in ordinary] + [("G", c) for c in globals_] + [("N", "OP9999999")]


def run_args(db, out, smtp_url, select):
    args = ["run", "--db", str(db), "--user", "cajero", "--app", "CXP", "--company", "01",
            "--post", "--dest", "Email", "--tmpfile", str(out / "PAGO"), "--smtp", smtp_url,
            "--no-print"]
    for clase, cns in select:
        args += ["--select", f"{clase}:{cns}"]
    return args


def rru_texts(db):
    return [r[0] for r in DATABASES.rows(db, "SELECT MENSAJE FROM RRU ORDER BY ID")]


def posted_state(db, skip=()):
    """(orders posted, problems) where problems lists every half-posted
    voucher (of the orders not in skip) and every repeated number."""
    problems = []
    posted = {}
    mcp = {r[0]: int(r[1]) for r in DATABASES.rows(
        db, "SELECT MCPCNS, COUNT(*) FROM MCP GROUP BY MCPCNS")}
    mch = {r[0]: (float(r[1]), float(r[2]), int(r[3])) for r in DATABASES.rows(
        db, "SELECT MCPCNS, COALESCE(SUM(CASE WHEN TIPO = 'D' THEN VALOR END), 0) + 0.0,"
            " COALESCE(SUM(CASE WHEN TIPO = 'C' THEN VALOR END), 0) + 0.0, COUNT(*)"
            " FROM MCH GROUP BY MCPCNS")}
    mbc = {r[0]: int(r[1]) for r in DATABASES.rows(
        db, "SELECT MBCCNS, COUNT(*) FROM MBC GROUP BY MBCCNS")}
    for table, key in (("CIG", "CNSCIG"), ("CIGT", "CNSCIGT")):
        where = "WHERE CNSCIGT = ''" if table == "CIG" else ""
        for cns, estado, n_cbte in DATABASES.rows(
                db, f"SELECT {key}, ESTADO, N_CBTE FROM {table} {where}"):
            vouchers = mcp.get(cns, 0)
            debit, credit, lines = mch.get(cns, (0, 0, 0))
            movements = mbc.get(cns, 0)
            if cns in skip:
                continue
            if estado == "C":
                posted[cns] = str(n_cbte)
                if vouchers != 1 or lines == 0 or abs(debit - credit) > 0.005 or movements != 1:
                    problems.append(f"{table} {cns} contabilizada a medias: MCP {vouchers}, "
                                    f"MCH {lines} ({debit} D / {credit} C), MBC {movements}")
            elif vouchers or lines or movements:
                problems.append(f"{table} {cns} pendiente con asientos: MCP {vouchers}, "
                                f"MCH {lines}, MBC {movements}")
    for what, sql in (
            ("comprobante", "SELECT COMPROBANTE, DOCUMENTO, COUNT(*) FROM MCP"
                            " GROUP BY COMPROBANTE, DOCUMENTO HAVING COUNT(*) > 1"),
            ("cheque", "SELECT BANCO, CTA_BCO || ' ' || N_CHEQUE, COUNT(*) FROM MBC"
                       " GROUP BY BANCO, CTA_BCO, N_CHEQUE HAVING COUNT(*) > 1")):
        for a, b, n in DATABASES.rows(db, sql):
            problems.append(f"{what} {a} {b} repetido {n} veces")
    return posted, problems


def kept_mail(out):
    """{state: [subject, ...]} of the mails kept under the run's output folder:
    "eml" waiting, "held" kept with the reason it cannot go (a supplier
    without an address), "enviando" handed to a server by a process that
    died, "pendiente" not settled yet, "enviados" sent."""
    kept = {"eml": [], "held": [], "enviando": [], "pendiente": [], "enviados": []}
    for path in out.rglob("*"):
        state = path.suffix.lstrip(".")
        if not path.is_file() or state not in ("eml", "enviando", "pendiente"):
            continue
        if path.parent.name == "enviados":
            state = "enviados"
        lines = path.read_bytes().decode("utf-8", "replace").splitlines()
        if state == "eml" and any(line.startswith("X-VOQ73-Motivo:") for line in lines):
            state = "held"
        for line in lines:
            if line.startswith("Subject: "):
                kept[state].append(line[len("Subject: "):])
                break
    return kept


def main():
    global DATABASES
    root = pathlib.Path(tempfile.mkdtemp(prefix="voq73-kill-"))
    DATABASES = PostgresqlDatabases(root) if ENGINE == "postgresql" else SqliteDatabases(root)
    smtp = SmtpServer(root)
    failures = []
    totals = {"runs": 0, "killed": 0, "committed": 0, "sent_once": 0, "waiting": 0, "held": 0,
              "unsure": 0,
              "half_posted": 0, "records_lost": 0, "records_doubled": 0, "mail_lost": 0,
              "mail_twice": 0, "mail_uncommitted": 0}
    try:
        pristine = DATABASES.pristine()
        r = voq73("init-db", "--db", pristine, "--demo", "--orders", "24")
        assert r.returncode == 0, r.stderr
        select = selection(pristine)
        # The demonstration's orders posted last week, without a bank movement.
        already = posted_state(pristine)[0]

        # The uninterrupted run: its records, in order, and how long it takes.
        ref = root / "ref"
        ref.mkdir()
        ref_db = DATABASES.copy(ref)
        started = time.monotonic()
        r = voq73(*run_args(ref_db, ref, smtp.url, select))
        length = time.monotonic() - started
        assert r.returncode in (0, 4), r.stdout + r.stderr
        reference = rru_texts(ref_db)
        assert reference, "la corrida de referencia no dejó registros de error"
        # The records each order leaves, from runs of that order alone.
        per_order = []
        for i, order in enumerate(select):
            alone = root / f"solo{i:03d}"
            alone.mkdir()
            alone_db = DATABASES.copy(alone)
            voq73(*run_args(alone_db, alone, "smtp://127.0.0.1:9", [order]))
            per_order.append(len(rru_texts(alone_db)))
            DATABASES.drop(alone_db)
            shutil.rmtree(alone)
        assert sum(per_order) == len(reference), (per_order, reference)

        for n in range(RUNS):
            totals["runs"] += 1
            work = root / f"r{n:03d}"
            work.mkdir()
            db = DATABASES.copy(work)
            sent_before = len(smtp.subjects())
            process = subprocess.Popen([VOQ73, *run_args(db, work, smtp.url, select)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL, env=ENV)
            time.sleep(random.uniform(0, length * 1.1))
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                totals["killed"] += 1
            process.wait()

            # A clerk comes back: the database opened again, waiting mail sent.
            voq73("grant", "--list", "--db", str(db))
            if (work / "fallidos").is_dir():
                voq73("mail", "--retry", str(work / "fallidos"), "--db", str(db), "--smtp",
                      smtp.url)

            posted, problems = posted_state(db, skip=already)
            totals["half_posted"] += len(problems)
            failures += [f"corrida {n}: {p}" for p in problems]

            records = rru_texts(db)
            if records != reference[:len(records)]:
                totals["records_doubled"] += 1
                failures.append(f"corrida {n}: registros fuera de orden o repetidos: {records}")
            committed = {cns: cbte for cns, cbte in posted.items() if cns not in already}
            totals["committed"] += len(committed)
            # Every order before the last committed one has run to its end, so
            # its records are due; the run may have got further.
            done = [i for i, (_, cns) in enumerate(select) if cns in committed]
            if done:
                full = sum(per_order[:done[-1] + 1])
                if len(records) < full:
                    totals["records_lost"] += full - len(records)
                    failures.append(f"corrida {n}: {full - len(records)} registros perdidos")

            received = smtp.subjects()[sent_before:]
            kept = kept_mail(work)
            if kept["pendiente"]:
                failures.append(f"corrida {n}: correos pendientes sin resolver: "
                                f"{kept['pendiente']}")
            for cns, cbte in committed.items():
                subject = SUBJECT + cbte.strip()
                at_server = received.count(subject)
                waiting = sum(kept[k].count(subject) for k in ("eml", "held", "enviando"))
                if at_server == 1 and waiting == kept["enviando"].count(subject):
                    totals["sent_once"] += 1
                elif at_server == 0 and waiting == 1:
                    # After the retry with the server up, what still waits is
                    # held for its reason or was left being handed over.
                    for k, total in (("held", "held"), ("enviando", "unsure"), ("eml", "waiting")):
                        totals[total] += kept[k].count(subject)
                elif at_server > 1 or (at_server == 1 and waiting):
                    totals["mail_twice"] += 1
                    failures.append(f"corrida {n}: el comprobante {cbte} salió {at_server} veces"
                                    f" y {waiting} esperan")
                else:
                    totals["mail_lost"] += 1
                    failures.append(f"corrida {n}: el correo del comprobante {cbte} se perdió"
                                    f" ({at_server} enviados, {waiting} esperan)")
            DATABASES.drop(db)
            committed_numbers = {c.strip() for c in committed.values()}
            for s in received:
                if s.startswith(SUBJECT) and s[len(SUBJECT):] not in committed_numbers:
                    totals["mail_uncommitted"] += 1
                    failures.append(f"corrida {n}: salió el correo \"{s}\", no contabilizado")
    finally:
        smtp.stop()
        if ENGINE == "postgresql":
            DATABASES.drop_all()
        shutil.rmtree(root, ignore_errors=True)

    print(ENGINE + ": " + ", ".join(f"{k} {v}" for k, v in totals.items()))
    for f in failures[:40]:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
