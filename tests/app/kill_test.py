"""Posting runs with mail killed with SIGKILL at random moments.

Usage: kill_test.py PATH_TO_VOQ73 [RUNS]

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

Prints the counts of the whole series at the end.
"""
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
HERE = pathlib.Path(__file__).resolve().parent
SMTP_SERVER = HERE.parent / "kserv" / "smtp_server.py"
PYTHON = "/usr/bin/python3"  # the interpreter that has aiosmtpd (Debian's)
SUBJECT = "Pago de Facturas con Comprobante No. "


def voq73(*args, timeout=120):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout)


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
    con = sqlite3.connect(db)
    ordinary = [r[0] for r in con.execute(
        "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' ORDER BY CNSCIG")]
    globals_ = [r[0] for r in con.execute(
        "SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT")]
    con.close()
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
    con = sqlite3.connect(db)
    texts = [r[0] for r in con.execute("SELECT MENSAJE FROM RRU ORDER BY ID")]
    con.close()
    return texts


def posted_state(db, skip=()):
    """(orders posted, problems) where problems lists every half-posted
    voucher (of the orders not in skip) and every repeated number."""
    con = sqlite3.connect(db)
    problems = []
    posted = {}
    for table, key in (("CIG", "CNSCIG"), ("CIGT", "CNSCIGT")):
        where = "WHERE CNSCIGT = ''" if table == "CIG" else ""
        for cns, estado, n_cbte in con.execute(
                f"SELECT {key}, ESTADO, N_CBTE FROM {table} {where}"):
            mcp = con.execute("SELECT COUNT(*) FROM MCP WHERE MCPCNS = ?", (cns,)).fetchone()[0]
            debit, credit, lines = con.execute(
                "SELECT COALESCE(SUM(CASE WHEN TIPO = 'D' THEN VALOR END), 0),"
                " COALESCE(SUM(CASE WHEN TIPO = 'C' THEN VALOR END), 0), COUNT(*)"
                " FROM MCH WHERE MCPCNS = ?", (cns,)).fetchone()
            mbc = con.execute("SELECT COUNT(*) FROM MBC WHERE MBCCNS = ?", (cns,)).fetchone()[0]
            if cns in skip:
                continue
            if estado == "C":
                posted[cns] = n_cbte
                if mcp != 1 or lines == 0 or abs(debit - credit) > 0.005 or mbc != 1:
                    problems.append(f"{table} {cns} contabilizada a medias: MCP {mcp}, "
                                    f"MCH {lines} ({debit} D / {credit} C), MBC {mbc}")
            elif mcp or lines or mbc:
                problems.append(f"{table} {cns} pendiente con asientos: MCP {mcp}, MCH {lines}, "
                                f"MBC {mbc}")
    for what, sql in (
            ("comprobante", "SELECT COMPROBANTE, DOCUMENTO, COUNT(*) FROM MCP"
                            " GROUP BY COMPROBANTE, DOCUMENTO HAVING COUNT(*) > 1"),
            ("cheque", "SELECT BANCO, CTA_BCO || ' ' || N_CHEQUE, COUNT(*) FROM MBC"
                       " GROUP BY BANCO, CTA_BCO, N_CHEQUE HAVING COUNT(*) > 1")):
        for a, b, n in con.execute(sql):
            problems.append(f"{what} {a} {b} repetido {n} veces")
    con.close()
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
    root = pathlib.Path(tempfile.mkdtemp(prefix="voq73-kill-"))
    smtp = SmtpServer(root)
    failures = []
    totals = {"runs": 0, "killed": 0, "committed": 0, "sent_once": 0, "waiting": 0, "held": 0,
              "unsure": 0,
              "half_posted": 0, "records_lost": 0, "records_doubled": 0, "mail_lost": 0,
              "mail_twice": 0, "mail_uncommitted": 0}
    try:
        pristine = root / "pristine.db"
        r = voq73("init-db", "--db", str(pristine), "--demo", "--orders", "24")
        assert r.returncode == 0, r.stderr
        select = selection(pristine)
        # The demonstration's orders posted last week, without a bank movement.
        already = posted_state(pristine)[0]

        # The uninterrupted run: its records, in order, and how long it takes.
        ref = root / "ref"
        ref.mkdir()
        shutil.copy(pristine, ref / "cxp.db")
        started = time.monotonic()
        r = voq73(*run_args(ref / "cxp.db", ref, smtp.url, select))
        length = time.monotonic() - started
        assert r.returncode in (0, 4), r.stdout + r.stderr
        reference = rru_texts(ref / "cxp.db")
        assert reference, "la corrida de referencia no dejó registros de error"
        # The records each order leaves, from runs of that order alone.
        per_order = []
        for i, order in enumerate(select):
            alone = root / f"solo{i:03d}"
            alone.mkdir()
            shutil.copy(pristine, alone / "cxp.db")
            voq73(*run_args(alone / "cxp.db", alone, "smtp://127.0.0.1:9", [order]))
            per_order.append(len(rru_texts(alone / "cxp.db")))
            shutil.rmtree(alone)
        assert sum(per_order) == len(reference), (per_order, reference)

        for n in range(RUNS):
            totals["runs"] += 1
            work = root / f"r{n:03d}"
            work.mkdir()
            db = work / "cxp.db"
            shutil.copy(pristine, db)
            sent_before = len(smtp.subjects())
            process = subprocess.Popen([VOQ73, *run_args(db, work, smtp.url, select)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL)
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
            committed_numbers = {c.strip() for c in committed.values()}
            for s in received:
                if s.startswith(SUBJECT) and s[len(SUBJECT):] not in committed_numbers:
                    totals["mail_uncommitted"] += 1
                    failures.append(f"corrida {n}: salió el correo \"{s}\", no contabilizado")
    finally:
        smtp.stop()
        shutil.rmtree(root, ignore_errors=True)

    print(", ".join(f"{k} {v}" for k, v in totals.items()))
    for f in failures[:40]:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
