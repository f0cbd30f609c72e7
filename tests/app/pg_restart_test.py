"""A PostgreSQL server restarted (pg_ctl restart -m immediate) during a posting run.

Usage: pg_restart_test.py PATH_TO_VOQ73 PG_TEST_SERVER_SCRIPT

The restart would cut every other test's connections, so the run gets a
server of its own (the same script the suite's server comes from, with a
state file of its own), stopped at the end. The server is restarted once
the run has posted some orders, and the test checks:

  - the run ends with exit 4 and says "SE PERDIO LA CONEXION CON LA BASE DE
    DATOS", and no record or message says a bank, order or supplier that
    exists was not found;
  - nothing is half-posted: an order is posted (ESTADO "C") exactly when its
    voucher header, its bank movement and its register row are there, and
    no order left pending has any of them;
  - the error log reaches the table once the server is back (the journal
    beside it, in a state folder of the test's own, is moved by the next
    session that writes).
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

VOQ73 = sys.argv[1]
PG_SERVER = sys.argv[2]
PG_BIN = pathlib.Path("/usr/lib/postgresql/15/bin")
NOT_FOUND = "NO ENCONTRAD"
LOST = "SE PERDIO LA CONEXION CON LA BASE DE DATOS"


ENV = dict(os.environ)


def voq73(*args, timeout=120):
    return subprocess.run([VOQ73, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout, env=ENV)


class Server:
    def __init__(self, root):
        self.state = root / "pg.state"
        subprocess.run([PG_SERVER, "start", str(self.state)], check=True)
        self.dir = pathlib.Path(self.state.read_text().strip())
        self.as_server = ["runuser", "-u", "nobody", "--"] if os.getuid() == 0 else []

    def sql(self, db, query):
        done = subprocess.run(
            ["psql", "-X", "-At", "-h", str(self.dir), "-U", "voq73", "-d", db, "-c", query],
            capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        return done.stdout.splitlines()

    def location(self, db):
        return "postgresql:///%s?host=%s&user=voq73" % (db, self.dir)

    def restart_immediately(self):
        subprocess.run(self.as_server + [str(PG_BIN / "pg_ctl"), "-D", str(self.dir / "data"),
                                         "-m", "immediate", "-w", "-t", "60", "restart"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([PG_SERVER, "stop", str(self.state)], check=False)


def half_posted(server, db, pending):
    """Orders of `pending` (pending before the run) whose state and writings disagree."""
    return [cns for cns in server.sql(db, """
        SELECT CIG.CNSCIG FROM CIG WHERE CIG.CNSCIGT = '' AND (
          (CIG.ESTADO = 'C') <> EXISTS (SELECT 1 FROM MCP WHERE MCP.MCPCNS = CIG.CNSCIG) OR
          (CIG.ESTADO = 'C') <> EXISTS (SELECT 1 FROM MBC WHERE MBC.MBCCNS = CIG.CNSCIG) OR
          (CIG.ESTADO = 'C') <> EXISTS (SELECT 1 FROM CHQ WHERE CHQ.CNSCIG = CIG.CNSCIG) OR
          (CIG.ESTADO <> 'C' AND EXISTS (SELECT 1 FROM MCH WHERE MCH.MCPCNS = CIG.CNSCIG)))
        ORDER BY 1""") if cns in pending]


def one_restart(server, root, orders):
    db = "corte%d" % orders
    server.sql("postgres", "CREATE DATABASE %s TEMPLATE template0 ENCODING 'UTF8'" % db)
    made = voq73("init-db", "--db", server.location(db), "--demo", "--orders", str(orders),
                 "--seed", "7")
    assert made.returncode == 0, made.stdout + made.stderr
    posted_before = int(server.sql(db, "SELECT count(*) FROM CIG WHERE ESTADO = 'C'")[0])
    pending = set(server.sql(db, "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = ''"))
    out = root / ("run%d" % orders)
    out.mkdir()
    run = subprocess.Popen(
        [VOQ73, "run", "--db", server.location(db), "--user", "cajero", "--company", "01",
         "--pending", "--post", "--dest", "MetaFile", "--tmpfile", str(out / "PAGO"),
         "--no-print"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        stdin=subprocess.DEVNULL, text=True, env=ENV)
    deadline = time.monotonic() + 60
    while run.poll() is None and time.monotonic() < deadline:
        if int(server.sql(db, "SELECT count(*) FROM CIG WHERE ESTADO = 'C'")[0]) > posted_before + 3:
            break
        time.sleep(0.02)
    if run.poll() is not None:
        run.communicate()
        return None  # over before the restart: try a longer run
    server.restart_immediately()
    said, _ = run.communicate(timeout=120)
    return db, run.returncode, said, pending


def main():
    with tempfile.TemporaryDirectory(prefix="voq73-pg-restart-") as tmp:
        root = pathlib.Path(tmp)
        os.chmod(root, 0o755)
        ENV["XDG_STATE_HOME"] = str(root / "estado")
        server = Server(root)
        try:
            for orders in (400, 1600, 6400):
                cut = one_restart(server, root, orders)
                if cut:
                    break
            assert cut, "every run was over before the server could be restarted"
            db, status, said, pending = cut
            assert status == 4, "exit %d:\n%s" % (status, said)
            assert LOST in said, said
            assert NOT_FOUND not in said, said
            assert half_posted(server, db, pending) == [], half_posted(server, db, pending)
            drained = voq73("grant", "--list", "--db", server.location(db))
            log = server.sql(db, "SELECT MENSAJE FROM RRU ORDER BY ID")
            assert any(LOST in m for m in log), (drained.stdout, drained.stderr, log)
            assert not [m for m in log if NOT_FOUND in m], log
            posted = [c for c in server.sql(db, "SELECT CNSCIG FROM CIG WHERE ESTADO = 'C'")
                      if c in pending]
            assert posted, "the restart came before the run posted"
            print("restart during a run of %s: exit 4, %d of %d pending orders posted, %d "
                  "records, none half-posted" % (db, len(posted), len(pending), len(log)))
        finally:
            server.stop()


main()
