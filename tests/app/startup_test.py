"""Qt is loaded only where a page is painted: a run to page files or to a PDF
print file, and rendering to PDF, start without any Qt library; rendering to
PNG loads it and still draws the page.

The libraries a process loads are those the dynamic loader names under
LD_DEBUG=libs.

Usage: startup_test.py PATH_TO_VOQ73
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

VOQ73 = sys.argv.pop(1)


def voq73(*args, cwd):
    env = dict(os.environ, LD_DEBUG="libs")
    return subprocess.run([VOQ73, *args], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, env=env, timeout=120)


def qt_loaded(result):
    return [line for line in result.stderr.splitlines()
            if "calling init:" in line and "libQt6" in line]


class QtOnlyWherePagesArePainted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        made = voq73("init-db", "--db", "demo.db", "--demo", "--orders", "4", cwd=cls.dir)
        assert made.returncode == 0, made.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_to(self, *dest):
        return voq73("run", "--db", "demo.db", "--user", "cajero", "--company", "01",
                     "--select", "N:OP0000002", *dest, cwd=self.dir)

    def test_runs_to_page_files_and_to_a_print_file_start_without_qt(self):
        cases = [
            ("page files", ["--dest", "MetaFile", "--tmpfile", "PAGO", "--no-print"], "PAGO001.wmf"),
            ("print file", ["--dest", "Disco", "--tmpfile", "impreso.pdf", "--print"],
             "impreso.pdf"),
        ]
        for why, dest, written in cases:
            with self.subTest(why):
                r = self.run_to(*dest)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertTrue((self.dir / written).is_file())
                self.assertEqual(qt_loaded(r), [])

    def test_render_loads_qt_for_png_only(self):
        r = self.run_to("--dest", "MetaFile", "--tmpfile", "R", "--no-print")
        self.assertEqual(r.returncode, 0, r.stdout)
        pdf = voq73("render", "R001.wmf", "-o", "r.pdf", cwd=self.dir)
        self.assertEqual(pdf.returncode, 0, pdf.stderr)
        self.assertEqual(qt_loaded(pdf), [])
        png = voq73("render", "R001.wmf", "-o", "r.png", cwd=self.dir)
        self.assertEqual(png.returncode, 0, png.stderr)
        self.assertNotEqual(qt_loaded(png), [])
        self.assertEqual((self.dir / "r.png").read_bytes()[:8], b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
