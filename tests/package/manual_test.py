"""The manual pages and the bash completion the build writes from the
programs' own options: they name what --help names, render without warnings,
and the completion offers subcommands, options and listed values.

Usage: manual_test.py VOQ73 VOQ73_DESK BUILD_DIR
"""
import gzip
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

VOQ73, DESK, BUILD = sys.argv[1:4]
del sys.argv[1:4]
MAN = pathlib.Path(BUILD).resolve() / "man"
COMPLETIONS = pathlib.Path(BUILD).resolve() / "completions"


MAN_ENV = {**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"}


def unbold(text):
    """man's output without its overstruck bold and underline."""
    return re.sub(".\x08", "", text)


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=60, **kw)


def options_in_help(help_text):
    """The option names --help lists: the words starting with - at the start of its lines."""
    names = set()
    for line in help_text.splitlines():
        m = re.match(r"\s+((?:-[-\w]+,?\s*)+)", line)
        if m:
            names.update(re.findall(r"--?[A-Za-z][-\w]*", m.group(1)))
    return names


def plain(roff):
    """The page's text with roff's escapes for minus and fonts taken out."""
    return re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-").replace("\\e", "\\")


def names(text, option):
    """Whether the page text names the option where options stand."""
    return re.search(r"(?m)(^|[ ,])" + re.escape(option) + r"\b", text) is not None


def section(page, heading):
    """The lines of the subsection `.SS "heading"`, up to the next heading."""
    m = re.search(r'^\.SS "' + re.escape(heading) + r'"\n(.*?)(?=^\.S[SH] |\Z)', page,
                  re.S | re.M)
    return m.group(1) if m else None


class ManualPages(unittest.TestCase):
    def setUp(self):
        self.voq73_page = (MAN / "voq73.1").read_text(encoding="utf-8")
        self.desk_page = (MAN / "voq73-desk.1").read_text(encoding="utf-8")

    def test_the_page_is_what_the_program_writes_now(self):
        # The build's file, its gzipped copy and the program agree: the page
        # is made from the options the program parses today.
        self.assertEqual(run(VOQ73, "--man").stdout, self.voq73_page)
        self.assertEqual(run(DESK, "--man").stdout, self.desk_page)
        self.assertEqual(gzip.decompress((MAN / "voq73.1.gz").read_bytes()).decode(),
                         self.voq73_page)

    def test_every_subcommand_has_its_section_with_each_option_of_its_help(self):
        top = run(VOQ73, "--help").stdout
        self.assertIn("Subcomandos:", top)
        subcommands = re.findall(r"^\s+([a-z][-a-z0-9]*)\s{2,}\S", top.split("Subcomandos:")[1],
                                 re.M)
        self.assertIn("run", subcommands)
        self.assertIn("demo", subcommands)
        page = plain(self.voq73_page)
        self.assertEqual(re.findall(r'^\.SS "voq73 ([-a-z0-9]+)"$', page, re.M), subcommands)
        for name in subcommands:
            with self.subTest(subcommand=name):
                text = section(page, "voq73 " + name)
                self.assertIsNotNone(text, "no section for voq73 " + name)
                helped = run(VOQ73, name, "--help")
                self.assertEqual(helped.returncode, 0, helped.stderr)
                listed = options_in_help(helped.stdout)
                self.assertIn("--help", listed)
                for option in sorted(listed):
                    self.assertTrue(names(text, option), option)

    def test_run_lists_every_option_and_its_exit_statuses(self):
        text = section(plain(self.voq73_page), "voq73 run")
        listed = options_in_help(run(VOQ73, "run", "--help").stdout)
        for option in ["--select", "--db", "--user", "--dest", "--post", "--summary"]:
            self.assertIn(option, listed)
        for option in sorted(listed):
            self.assertTrue(names(text, option), option)
        # Its own exit statuses, beside the program's in ESTADO DE SALIDA.
        self.assertIn("130", text)
        self.assertIn(".SH ESTADO DE SALIDA", self.voq73_page)

    def test_the_desk_page_names_each_desk_option_and_its_help_is_spanish(self):
        helped = run(DESK, "--help")
        self.assertEqual(helped.returncode, 0, helped.stderr)
        self.assertIn("Uso: voq73-desk", helped.stdout)
        self.assertIn("Muestra esta ayuda y termina", helped.stdout)
        self.assertNotIn("Usage", helped.stdout)
        self.assertNotIn("Print this help", helped.stdout)
        listed = options_in_help(helped.stdout)
        self.assertTrue({"--db", "--user", "--company", "--config", "--help"} <= listed, listed)
        page = plain(self.desk_page)
        for option in sorted(listed):
            self.assertTrue(names(page, option), option)
        wrong = run(DESK, "--dbb", "x.db")
        self.assertEqual(wrong.returncode, 2)
        self.assertTrue(wrong.stderr.startswith("voq73-desk: "), wrong.stderr)
        self.assertNotIn("not expected", wrong.stderr)

    def test_pages_render_without_warnings(self):
        for page in ["voq73.1", "voq73-desk.1", "voq73.1.gz", "voq73-desk.1.gz"]:
            with self.subTest(page=page):
                r = run("man", "--warnings", "-l", str(MAN / page),
                        env=MAN_ENV)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                text = unbold(r.stdout)
                self.assertIn("NOMBRE", text)
                self.assertIn("ESTADO DE SALIDA", text)
        text = unbold(run("man", "-l", str(MAN / "voq73.1"), env=MAN_ENV).stdout)
        self.assertIn("voq73 run", text)
        self.assertIn("Compañía", text)  # UTF-8 survives the rendering
        self.assertIn("--select", text)


class Completion(unittest.TestCase):
    def complete(self, program, *words):
        """COMPREPLY for the command line `words`, the last word being completed."""
        script = COMPLETIONS / program
        fn = "_" + program.replace("-", "_")
        line = " ".join("'" + w + "'" for w in (program, *words))
        bash = (f"source '{script}'\nCOMP_WORDS=({line})\nCOMP_CWORD={len(words)}\n{fn}\n"
                'printf "%s\\n" "${COMPREPLY[@]}"\n')
        with tempfile.TemporaryDirectory() as cwd:
            pathlib.Path(cwd, "pagos.db").touch()
            r = run("bash", "--norc", "-c", bash, cwd=cwd)
        self.assertEqual(r.returncode, 0, r.stderr)
        return set(r.stdout.split())

    def test_subcommands_options_and_values(self):
        cases = [
            ("a subcommand from its start", ("ru",), {"run"}),
            ("every subcommand on an empty word", ("",), {"run", "demo", "desk", "--help"}),
            ("an option of the subcommand", ("run", "--sel"), {"--select"}),
            ("an option of another subcommand is not offered", ("demo", "--sel"), set()),
            ("the values an option lists", ("run", "--form", ""), {"blank", "preprinted"}),
            ("a file after an option that takes a value", ("run", "--db", "pag"), {"pagos.db"}),
        ]
        for why, words, expected in cases:
            with self.subTest(why):
                got = self.complete("voq73", *words)
                if expected:
                    self.assertTrue(expected <= got, got)
                else:
                    self.assertEqual(got, set())

    def test_the_desk_options(self):
        self.assertEqual(self.complete("voq73-desk", "--comp"), {"--company"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
