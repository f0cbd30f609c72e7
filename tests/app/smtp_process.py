"""aiosmtpd on a loopback port, started as a process of the test's own by
tests/kserv/smtp_server.py, for the tests that run the command against a
real mail server."""
import email
import email.policy
import subprocess
import time


class SmtpProcess:
    """The server, writing what it takes under root/in; `extra` are the
    script's own options (a delay, a mode)."""

    def __init__(self, script, root, *extra):
        self.inbox = root / "in"
        port_file = root / "port"
        self.process = subprocess.Popen(
            ["/usr/bin/python3", script, "serve", "--dir", str(self.inbox),
             "--port-file", str(port_file), *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 15
        while not port_file.exists() and time.time() < deadline:
            time.sleep(0.02)
        self.url = "smtp://127.0.0.1:" + port_file.read_text()

    def stop(self):
        self.process.terminate()
        self.process.wait()

    def taken(self):
        """(message, envelope recipients) of every message taken, in arrival order."""
        out = []
        for folder in sorted(self.inbox.glob("msg-*")):
            m = email.message_from_bytes((folder / "raw.eml").read_bytes(),
                                         policy=email.policy.compat32)
            out.append((m, (folder / "rcpt_to").read_text().split()))
        return out
