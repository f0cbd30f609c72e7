"""Posting runs stopped by a signal, or killed, leave every cheque either on
its pages or known not to be.

Usage: interrupt_test.py PATH_TO_VOQ73 [KILL_RUNS]

Every run posts, on its own copy of one demonstration database (2,000 sound
ordinary orders, the global orders and the orders with a deliberate error,
shuffled, and one order that does not exist), to page files ("MetaFile", no
printer): its cheques are EXPORTADO once its pages and job list are written
and synced. An uninterrupted run of the whole selection, and of its first N
orders where a run stopped after N, is what the others are held against:
the numbering and the pages are the same from run to run, so a run cut short
posts and writes exactly what that run does.

  - SIGINT, and SIGTERM, while the run posts: exit 130, one error-log record
    and a message saying after how many orders it stopped; the orders posted,
    their cheque numbers, the error log, the page files and the job list are
    those of the uninterrupted run of those first orders, byte for byte;
    every cheque is EXPORTADO and the run's private folder is gone.
  - A second SIGINT ends the run at once; the next command (voq73 errors)
    settles what it left.
  - SIGKILL at random moments, KILL_RUNS times, in turn in the loop and at
    points of the output step (KILL_MOMENTS); then voq73 cheques, as a clerk
    would. No cheque is left
    GIRADO, none is IMPRESO (there is no printer), every cheque that was
    GIRADO is SIN IMPRIMIR "corrida interrumpida", an EXPORTADO cheque or a
    job list means the whole output is there as the uninterrupted run writes
    it, and the orders posted, a prefix of the selection, have each exactly
    one outstanding cheque, on the number the uninterrupted run gives it, with
    a history that ends in its state.

The kills' random moments come from a seed it prints (VOQ73_INTERRUPT_SEED=S repeats
a series). Prints where the kills fell and how long each part took.
"""
import collections
import contextlib
import os
import pathlib
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

VOQ73 = sys.argv.pop(1)
KILL_RUNS = int(sys.argv.pop(1)) if len(sys.argv) > 1 else 30
SEED = int(os.environ.get("VOQ73_INTERRUPT_SEED", time.time_ns() % 1_000_000))

INTERRUPTED = "corrida interrumpida"
STOP_RECORD = re.compile(r"CORRIDA INTERRUMPIDA DESPUES DE (\d+) ORDENES")
PAGE = re.compile(r"PAGO\d{3,}\.wmf")
JOB_LIST = "PAGO.mjx"

# Where the killed runs are killed, in turn (see KilledRuns).
KILL_MOMENTS = ["loop", "page", "exported", "loop", "job list", "loop end"]

Cheque = collections.namedtuple("Cheque", "number order valor estado motivo corrida")


def log(text):
    print(text, file=sys.stderr, flush=True)


def voq73(*args):
    return subprocess.run([VOQ73, *args], capture_output=True, encoding="utf-8",
                          errors="replace", stdin=subprocess.DEVNULL, timeout=120)


def connect(db):
    con = sqlite3.connect(db, timeout=30)
    con.text_factory = lambda b: b.decode("utf-8", "replace")
    return contextlib.closing(con)


def selection(db):
    """Every pending order as --select takes it, and one that does not exist,
    shuffled so that global orders and orders in error come early too."""
    with connect(db) as con:
        ordinary = [f"N:{c}" for (c,) in con.execute(
            "SELECT CNSCIG FROM CIG WHERE ESTADO = 'P' AND CNSCIGT = '' ORDER BY CNSCIG")]
        globals_ = [f"G:{c}" for (c,) in con.execute(
            "SELECT CNSCIGT FROM CIGT WHERE ESTADO = 'P' ORDER BY CNSCIGT")]
    select = ordinary + globals_ + ["N:OP9999999"]
    random.Random(73).shuffle(select)
    return select


def posted_orders(db):
    """The orders posted, as --select names them."""
    with connect(db) as con:
        return {o for (o,) in con.execute(
            "SELECT 'N:' || CNSCIG FROM CIG WHERE ESTADO = 'C' AND CNSCIGT = ''"
            " UNION SELECT 'G:' || CNSCIGT FROM CIGT WHERE ESTADO = 'C'")}


def posted_by_the_run(db):
    """The orders posted, less those the demonstration posted last week."""
    return posted_orders(db) - PRISTINE_POSTED


def register(db):
    """Every cheque of the register, by bank, account and number."""
    with connect(db) as con:
        rows = con.execute("SELECT BANCO, CTA_BCO, N_CHEQUE, CLASE, CNSCIG, VALOR, ESTADO,"
                           " MOTIVO_IMP, CORRIDA FROM CHQ").fetchall()
    return {f"{b} {a} {n}": Cheque(f"{b} {a} {n}", f"{clase}:{cns}", v, e, m, c)
            for b, a, n, clase, cns, v, e, m, c in rows}


def histories(db):
    with connect(db) as con:
        rows = con.execute("SELECT BANCO, CTA_BCO, N_CHEQUE, EVENTO FROM CHQH ORDER BY ID")
        events = collections.defaultdict(list)
        for b, a, n, evento in rows:
            events[f"{b} {a} {n}"].append(evento)
    return events


def rru(db):
    with connect(db) as con:
        return [m for (m,) in con.execute("SELECT MENSAJE FROM RRU ORDER BY ID")]


def output(out):
    """Every file of the output folder by name, with its bytes; the job
    list's lines name the folder as OUT."""
    files = {p.name: p.read_bytes() for p in out.iterdir()}
    if JOB_LIST in files:
        files[JOB_LIST] = files[JOB_LIST].replace(str(out).encode() + b"/", b"OUT/")
    return files


def pages_and_job_list(files):
    return {name: data for name, data in files.items() if name == JOB_LIST or PAGE.fullmatch(name)}


def differences(got, want):
    """The files missing, extra or different, in a few words."""
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    changed = sorted(n for n in set(got) & set(want) if got[n] != want[n])
    said = []
    for what, names in (("faltan", missing), ("sobran", extra), ("difieren", changed)):
        if names:
            more = " ..." if len(names) > 5 else ""
            said.append(f"{what} {len(names)} ({', '.join(names[:5])}{more})")
    return "; ".join(said)


class Work:
    """One run's folder: its copy of the database, its output folder, the
    temporary folder it makes its private page folder in, its console."""

    def __init__(self, name):
        self.dir = ROOT / name
        self.dir.mkdir()
        self.db = self.dir / "cxp.db"
        shutil.copy(PRISTINE, self.db)
        self.out = self.dir / "salida"
        self.out.mkdir()
        self.tmp = self.dir / "tmp"
        self.tmp.mkdir()

    def start(self, select):
        args = ["run", "--db", str(self.db), "--user", "cajero", "--app", "CXP", "--company",
                "01", "--post", "--dest", "MetaFile", "--tmpfile", str(self.out / "PAGO"),
                "--no-print"]
        for s in select:
            args += ["--select", s]
        with open(self.dir / "stdout", "wb") as stdout, open(self.dir / "stderr", "wb") as stderr:
            return subprocess.Popen([VOQ73, *args], stdout=stdout, stderr=stderr,
                                    stdin=subprocess.DEVNULL,
                                    env=dict(os.environ, TMPDIR=str(self.tmp)))

    def stderr(self):
        return (self.dir / "stderr").read_text(encoding="utf-8", errors="replace")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


Reference = collections.namedtuple("Reference", "posted cheques files rru length first_page")


def run_to_end(name, select):
    """An uninterrupted run of the selection: what it leaves, how long it
    took, and when its first page file appeared in the output folder."""
    work = Work(name)
    started = time.monotonic()
    process = work.start(select)
    first_page = None
    while process.poll() is None:
        if first_page is None and any(PAGE.fullmatch(p.name) for p in work.out.iterdir()):
            first_page = time.monotonic() - started
        time.sleep(0.005)
    length = time.monotonic() - started
    # Complete, with the demonstration's failing orders refused.
    assert process.returncode == 5, work.stderr()
    by_order = {c.order: c for c in register(work.db).values()}
    ref = Reference(posted_by_the_run(work.db), by_order, output(work.out), rru(work.db), length,
                    first_page if first_page is not None else length)
    work.remove()
    return ref


def cheque_count(db, estado=None):
    """How many cheques the register holds, or holds in that state."""
    try:
        with connect(db) as con:
            if estado is None:
                return con.execute("SELECT COUNT(*) FROM CHQ").fetchone()[0]
            return con.execute("SELECT COUNT(*) FROM CHQ WHERE ESTADO = ?",
                               (estado,)).fetchone()[0]
    except sqlite3.OperationalError:
        return 0


def page_count(out):
    return sum(1 for entry in os.scandir(out) if PAGE.fullmatch(entry.name))


def wait_until(process, ready, every):
    """True once ready() holds while the process runs; False if it ended first."""
    deadline = time.monotonic() + 120
    while process.poll() is None and time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(every)
    return False


def catches(pid, signum):
    """Whether the process has a handler for the signal (SigCgt in /proc)."""
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    caught = int(re.search(r"^SigCgt:\s*([0-9a-f]+)$", status, re.M)[1], 16)
    return bool(caught >> (signum - 1) & 1)


def register_problems(db, cheques, posted, pid):
    """What is wrong with the register `cheques` of db after a run of the
    selection by process pid that posted `posted`."""
    problems = []
    events = histories(db)
    outstanding = collections.Counter(c.order for c in cheques.values()
                                      if c.estado not in ("ANULADO", "DAÑADO"))
    for order in sorted(posted):
        if outstanding[order] != 1:
            problems.append(f"la orden contabilizada {order} tiene {outstanding[order]} cheques"
                            " vigentes")
    for c in cheques.values():
        if c.order not in posted:
            problems.append(f"el cheque {c.number} paga {c.order}, que no está contabilizada")
            continue
        want = FULL.cheques.get(c.order)
        if want is None or (c.number, c.valor) != (want.number, want.valor):
            problems.append(f"{c.order}: cheque {c.number} por {c.valor}; la corrida completa le"
                            f" da {want.number if want else 'ninguno'} por"
                            f" {want.valor if want else 0}")
        if c.corrida.split()[1:2] != [str(pid)]:
            problems.append(f"el cheque {c.number} es de la corrida \"{c.corrida}\", no del"
                            f" proceso {pid}")
        history = events.get(c.number, [])
        if history[:1] != ["GIRADO"] or history[-1:] != [c.estado]:
            problems.append(f"el cheque {c.number} está {c.estado} con la historia {history}")
    # The orders are posted one after the other: none is left behind one posted after it.
    done = [i for i, s in enumerate(SELECT) if s in posted]
    if done:
        behind = [s for s in SELECT[:done[-1]] if s in FULL.posted and s not in posted]
        if behind:
            problems.append(f"órdenes saltadas: {behind[:5]}")
    return problems


def after_an_abrupt_end(work, pid, *command):
    """(problems, where) of a run that ended without finishing, once the next
    command that writes has opened its database; where says how far it got."""
    problems = []
    before = register(work.db)
    files = pages_and_job_list(output(work.out))
    opened = voq73(*command)
    if opened.returncode != 0:
        problems.append(f"{command[0]} terminó con {opened.returncode}: {opened.stderr}")
    after = register(work.db)

    left = sum(c.estado == "GIRADO" for c in before.values())
    said = f"voq73: {left} cheques de una corrida interrumpida quedan SIN IMPRIMIR"
    if (said in opened.stderr) != (left > 0) or (left == 0 and INTERRUPTED in opened.stderr):
        problems.append(f"{left} cheques GIRADO y {command[0]} dice: {opened.stderr.strip()}")
    for c in after.values():
        was = before.get(c.number)
        if was is None:
            problems.append(f"el cheque {c.number} apareció al abrir la base de datos")
        elif was.estado == "GIRADO":
            if (c.estado, c.motivo) != ("SIN IMPRIMIR", INTERRUPTED):
                problems.append(f"el cheque {c.number} estaba GIRADO y quedó {c.estado}"
                                f" \"{c.motivo}\"")
        elif (c.estado, c.motivo) != (was.estado, was.motivo):
            problems.append(f"el cheque {c.number} pasó de {was.estado} a {c.estado}")
        if c.estado not in ("EXPORTADO", "SIN IMPRIMIR") or (
                c.estado == "SIN IMPRIMIR" and c.motivo != INTERRUPTED):
            problems.append(f"el cheque {c.number} quedó {c.estado} \"{c.motivo}\"")

    # A cheque EXPORTADO, or a job list, says the output step finished: the
    # pages of every order the run got through are there, whole.
    exported = sum(c.estado == "EXPORTADO" for c in after.values())
    if exported or JOB_LIST in files:
        stops = [int(m[1]) for m in map(STOP_RECORD.fullmatch, rru(work.db)) if m]
        if len(stops) > 1:
            problems.append(f"{len(stops)} registros de corrida interrumpida")
        n = stops[0] if stops else len(SELECT)
        want = FULL.files if n == len(SELECT) else run_to_end(f"{work.dir.name}-ref",
                                                               SELECT[:n]).files
        wrong = differences(files, pages_and_job_list(want))
        if wrong:
            problems.append(f"{exported} cheques EXPORTADO, lista de trabajo"
                            f" {'escrita' if JOB_LIST in files else 'ausente'}, y la salida no es"
                            f" la de la corrida completa de {n} órdenes: {wrong}")

    problems += register_problems(work.db, after, posted_by_the_run(work.db), pid)
    if not before:
        where = "before a cheque"
    elif exported:
        where = "after the output step"
    elif files:
        where = "in the output step"
    else:
        where = "in the loop"
    return problems, where


def setUpModule():
    global ROOT, PRISTINE, PRISTINE_POSTED, SELECT, FULL
    ROOT = pathlib.Path(tempfile.mkdtemp(prefix="voq73-interrupt-"))
    unittest.addModuleCleanup(shutil.rmtree, ROOT, ignore_errors=True)
    PRISTINE = ROOT / "pristine.db"
    made = voq73("init-db", "--db", str(PRISTINE), "--demo", "--orders", "2000")
    assert made.returncode == 0, made.stderr
    PRISTINE_POSTED = posted_orders(PRISTINE)
    SELECT = selection(PRISTINE)
    started = time.monotonic()
    FULL = run_to_end("completa", SELECT)
    assert FULL.posted and JOB_LIST in FULL.files
    log(f"reference run: {len(SELECT)} orders, {len(FULL.posted)} posted,"
        f" {sum(bool(PAGE.fullmatch(n)) for n in FULL.files)} pages in {FULL.length:.2f} s"
        f" (first page file at {FULL.first_page:.2f} s); setup {time.monotonic() - started:.1f} s")


class StopSignals(unittest.TestCase):
    def stops_after_the_order_it_is_on(self, signum):
        started = time.monotonic()
        work = Work(f"senal-{signum}")
        process = work.start(SELECT)
        self.assertTrue(wait_until(process, lambda: cheque_count(work.db) >= 200, 0.01),
                        "la corrida terminó antes de girar 200 cheques")
        process.send_signal(signum)
        self.assertEqual(process.wait(timeout=120), 130, work.stderr())

        records = rru(work.db)
        stops = [m for m in map(STOP_RECORD.fullmatch, records) if m]
        self.assertEqual(len(stops), 1, records)
        n = int(stops[0][1])
        self.assertTrue(1 <= n <= len(SELECT), n)
        self.assertIn(f"Corrida interrumpida después de {n} de {len(SELECT)} órdenes",
                      work.stderr())

        ref = run_to_end(f"senal-{signum}-ref", SELECT[:n])
        posted = posted_by_the_run(work.db)
        self.assertEqual(sorted(posted - ref.posted), [], "contabilizadas de más")
        self.assertEqual(sorted(ref.posted - posted), [], "no contabilizadas")
        cheques = register(work.db)
        self.assertEqual(register_problems(work.db, cheques, posted, process.pid), [])
        self.assertEqual(sorted({c.estado for c in cheques.values()}), ["EXPORTADO"])
        self.assertEqual([m for m in records if not STOP_RECORD.fullmatch(m)], ref.rru)
        self.assertEqual(differences(output(work.out), ref.files), "")
        self.assertEqual(list(work.tmp.iterdir()), [], "quedó la carpeta privada de la corrida")
        log(f"{signal.Signals(signum).name}: stopped after {n} orders, {len(cheques)} cheques"
            f" EXPORTADO; {time.monotonic() - started:.1f} s with its reference")
        work.remove()

    def test_sigint_stops_after_the_current_order_and_exports_what_was_posted(self):
        self.stops_after_the_order_it_is_on(signal.SIGINT)

    def test_sigterm_stops_after_the_current_order_and_exports_what_was_posted(self):
        self.stops_after_the_order_it_is_on(signal.SIGTERM)

    def test_a_second_sigint_ends_the_run_and_the_next_command_settles_its_cheques(self):
        work = Work("dos-senales")
        process = work.start(SELECT)
        self.assertTrue(wait_until(process, lambda: cheque_count(work.db) >= 300, 0.01),
                        "la corrida terminó antes de girar 300 cheques")
        process.send_signal(signal.SIGINT)
        # The second once the first has been taken, when the default action is back.
        while catches(process.pid, signal.SIGINT) and process.poll() is None:
            time.sleep(0.0005)
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=120), -signal.SIGINT, work.stderr())
        problems, where = after_an_abrupt_end(work, process.pid, "grant", "--list", "--db",
                                              str(work.db))
        self.assertEqual(problems, [])
        log(f"second SIGINT: ended {where}")
        work.remove()


class KilledRuns(unittest.TestCase):
    def test_killed_runs_leave_no_cheque_counted_on_paper_without_its_pages(self):
        rng = random.Random(SEED)
        started = time.monotonic()
        where = collections.Counter()
        failures = []
        cheques = len(FULL.cheques)
        pages = sum(bool(PAGE.fullmatch(name)) for name in FULL.files)
        for n in range(KILL_RUNS):
            work = Work(f"r{n:03d}")
            # The moment is one of the run's progress, whatever the machine's
            # load: in the loop, once the register holds a random number of
            # cheques; in the output step, once a random number of pages is
            # out, once a cheque is EXPORTADO, once the job list is there, or
            # once the loop is over.
            kind = KILL_MOMENTS[n % len(KILL_MOMENTS)]
            every = 0.001
            if kind == "loop":
                target = rng.randint(0, cheques)
                aim = f"al cheque {target}"
                ready, every = (lambda: cheque_count(work.db) >= target), 0.01
            elif kind == "page":
                target = rng.randint(1, pages)
                aim = f"en la página {target}"
                ready = lambda: page_count(work.out) >= target
            elif kind == "exported":
                aim = "con un cheque EXPORTADO"
                ready, every = (lambda: cheque_count(work.db, "EXPORTADO") > 0), 0.002
            elif kind == "job list":
                aim = "con la lista de trabajo"
                ready = lambda: (work.out / JOB_LIST).exists()
            else:
                aim = "al final del ciclo"
                ready = lambda: cheque_count(work.db) >= cheques
            process = work.start(SELECT)
            wait_until(process, ready, every)
            process.kill()
            if process.wait() == 0:
                where["finished"] += 1
                work.remove()
                continue
            problems, at = after_an_abrupt_end(work, process.pid, "grant", "--list", "--db",
                                               str(work.db))
            where[at] += 1
            failures += [f"corrida {n} (muerta {aim}, {at}): {p}" for p in problems]
            work.remove()
        log(f"{KILL_RUNS} killed runs, seed {SEED}: "
            + ", ".join(f"{k} {v}" for k, v in sorted(where.items()))
            + f"; {time.monotonic() - started:.1f} s")
        self.assertEqual(failures[:40], [])


if __name__ == "__main__":
    unittest.main()
