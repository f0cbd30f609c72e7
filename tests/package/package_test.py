"""The Debian package as an office installs it: built with CPack from the
build tree, it holds the programs, the libraries, the header, voq73.pc, the
manual pages, the completions, the desk's menu entry and icon; lintian finds
no error in it; its programs run from where it puts them.

Usage: package_test.py CPACK BUILD_DIR
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

CPACK, BUILD = sys.argv[1:3]
del sys.argv[1:3]


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          **kw)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = pathlib.Path(cls.tmp.name)
        cls.built = run(CPACK, "-G", "DEB", "-B", str(out / "deb"), cwd=BUILD, timeout=600)
        debs = sorted((out / "deb").glob("*.deb"))
        cls.deb = str(debs[0]) if debs else None
        cls.root = out / "root"
        if cls.deb:
            subprocess.run(["dpkg-deb", "-x", cls.deb, str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.built.returncode, 0, self.built.stdout + self.built.stderr)
        self.assertIsNotNone(self.deb, self.built.stdout)

    def test_contents_name_everything_an_office_needs(self):
        listing = run("dpkg-deb", "--contents", self.deb, timeout=60).stdout
        paths = {line.split()[5].lstrip(".") for line in listing.splitlines()}
        expected = [
            "/usr/bin/voq73", "/usr/bin/voq73-desk",
            "/usr/lib/libvoq73.so.0", "/usr/lib/libvoq73-kdata.so.0", "/usr/lib/libvoq73-pg.so.0",
            "/usr/lib/libvoq73-mime.so.0", "/usr/lib/libvoq73-smtp.so.0",
            "/usr/lib/libvoq73-cups.so.0", "/usr/lib/libvoq73-painter.so.0",
            "/usr/include/voq73/voq73.h", "/usr/lib/pkgconfig/voq73.pc",
            "/usr/share/man/man1/voq73.1.gz", "/usr/share/man/man1/voq73-desk.1.gz",
            "/usr/share/bash-completion/completions/voq73",
            "/usr/share/bash-completion/completions/voq73-desk",
            "/usr/share/applications/voq73-desk.desktop",
            "/usr/share/icons/hicolor/scalable/apps/voq73-desk.svg",
            "/usr/share/doc/voq73/copyright", "/usr/share/doc/voq73/changelog.Debian.gz",
            "/usr/share/voq73/voq73-fonts.conf",
        ]
        for path in expected:
            self.assertIn(path, paths)
        # Nothing of the build tree or of the tests comes along.
        self.assertFalse([p for p in paths if "test" in p.rsplit("/", 1)[-1]], paths)

    def test_dependencies_come_from_the_libraries(self):
        depends = run("dpkg-deb", "-f", self.deb, "Depends", timeout=60).stdout
        for package in ["libc6", "libpq5", "libcups2", "libqt6widgets6", "libsqlite3-0",
                        "fonts-liberation"]:
            self.assertRegex(depends, r"(^|, )" + re.escape(package) + r"\b", depends)
        description = run("dpkg-deb", "-f", self.deb, "Description", timeout=60).stdout
        self.assertIn("cheques y comprobantes de egreso", description)
        self.assertIn("payment vouchers", description)

    def test_lintian_finds_no_error(self):
        r = run("lintian", "--tag-display-limit", "0", self.deb, timeout=600)
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)
        self.assertNotIn("error", r.stderr.lower())

    def test_the_installed_programs_run_and_their_pages_render(self):
        # From the unpacked tree: the programs find their libraries through
        # their run paths, and the pages read as man reads them.
        bin_dir = self.root / "usr/bin"
        version = run(str(bin_dir / "voq73"), "--version", timeout=60)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertIn("voq73 0.1.0", version.stdout)
        desk = run(str(bin_dir / "voq73-desk"), "--help", timeout=60, env={**os.environ,
                                                                         "QT_QPA_PLATFORM": ""})
        self.assertEqual(desk.returncode, 0, desk.stderr)
        self.assertIn("Uso: voq73-desk", desk.stdout)
        for page in ["voq73.1.gz", "voq73-desk.1.gz"]:
            r = run("man", "--warnings", "-l", str(self.root / "usr/share/man/man1" / page),
                    timeout=60, env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            self.assertIn("NOMBRE", re.sub(".\x08", "", r.stdout))
        entry = (self.root / "usr/share/applications/voq73-desk.desktop").read_text()
        self.assertIn("Name=Escritorio de pagos", entry)
        self.assertIn("Exec=voq73-desk --menu", entry)


if __name__ == "__main__":
    unittest.main(verbosity=2)
