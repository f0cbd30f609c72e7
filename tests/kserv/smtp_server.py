"""A real SMTP server for the mail tests, on aiosmtpd.

Serve:  smtp_server.py serve --dir DIR --port-file FILE [--refuse ADDR]...
                             [--user USER --password-file FILE] [--delay SECONDS]
  Listens on 127.0.0.1, on a port the system picks, and writes that port to
  FILE once it accepts connections. Every message received becomes a folder
  DIR/msg-NNN holding what the tests look at (see save()). A refused address
  gets a 550 at RCPT. With --user, AUTH is required (over plain text, as a
  loopback test needs) and only that user with that password gets in.
  With --delay, each message is taken only after that many seconds (a slow
  server, so that a sender can be stopped in the middle). --mode says what
  the server does with a message: accept it (the default); swallow it (keep
  it as received, then close the connection without answering the final
  dot); refuse it with a 554 after the final dot (nothing kept); or close
  the connection at RCPT, before DATA. Stops on SIGTERM.

Parse:  smtp_server.py parse EML OUTDIR
  Writes the same pieces for a stored .eml file.
"""

import argparse
import asyncio
import email
import email.policy
import os
import signal
import sys
from pathlib import Path

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write(path, data):
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


def parse_into(raw, out):
    """Pieces of a message, decoded by Python's email package:
    subject (decoded), subject_raw (the header as sent), from, to, body (the
    plain text), html (the HTML alternative), structure (every part's content
    type, one a line, in the order of the MIME tree),
    attachments/NAME (decoded bytes), attachments/NAME.type (content type)."""
    out.mkdir(parents=True, exist_ok=True)
    write(out / "raw.eml", raw)
    raw_headers = email.message_from_bytes(raw, policy=email.policy.compat32)
    write(out / "subject_raw", str(raw_headers.get("Subject", "")))
    message = email.message_from_bytes(raw, policy=email.policy.default)
    write(out / "subject", str(message.get("Subject", "")))
    write(out / "from", str(message.get("From", "")))
    write(out / "to", str(message.get("To", "")))
    write(out / "date", str(message.get("Date", "")))
    write(out / "message_id", str(message.get("Message-ID", "")))
    body = message.get_body(preferencelist=("plain",))
    write(out / "body", body.get_content() if body is not None else "")
    html = message.get_body(preferencelist=("html",))
    write(out / "html", html.get_content() if html is not None else "")
    write(out / "structure", "".join(part.get_content_type() + "\n" for part in message.walk()))
    attachments = out / "attachments"
    attachments.mkdir(exist_ok=True)
    for part in message.iter_attachments():
        name = part.get_filename() or "sin-nombre"
        write(attachments / name, part.get_payload(decode=True) or b"")
        write(attachments / (name + ".type"), part.get_content_type())


class Handler:
    def __init__(self, folder, refused, delay=0.0, mode="accept"):
        self.folder = folder
        self.delay = delay
        self.mode = mode
        self.refused = {a.lower() for a in refused}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "close-rcpt":
            server.transport.close()
            await asyncio.Event().wait()  # cancelled when the connection is lost
        if address.lower() in self.refused:
            return "550 5.1.1 buzon inexistente"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.delay:
            await asyncio.sleep(self.delay)
        if self.mode == "refuse-data":
            return "554 5.6.0 mensaje rechazado"
        self.count += 1
        final = self.folder / ("msg-%03d" % self.count)
        partial = self.folder / (".partial-%03d" % self.count)
        parse_into(envelope.original_content or envelope.content, partial)
        write(partial / "mail_from", envelope.mail_from)
        write(partial / "rcpt_to", "\n".join(envelope.rcpt_tos) + "\n")
        login = getattr(session.auth_data, "login", None)
        write(partial / "auth_login", login or b"")
        partial.rename(final)  # the test sees complete folders only
        if self.mode == "swallow":
            server.transport.close()
            await asyncio.Event().wait()  # cancelled when the connection is lost
        return "250 Message accepted"


def serve(args):
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    handler = Handler(folder, args.refuse, args.delay, args.mode)
    password = None
    if args.user:
        password = Path(args.password_file).read_bytes().splitlines()[0]
        user = args.user.encode("utf-8")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user
              and auth_data.password == password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    def factory():
        if args.user:
            return SMTP(handler, authenticator=authenticator, auth_required=True,
                        auth_require_tls=False)
        return SMTP(handler)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]
    temporary = Path(args.port_file + ".tmp")
    temporary.write_text(str(port))
    os.replace(temporary, args.port_file)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())
    loop.close()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--dir", required=True)
    s.add_argument("--port-file", required=True)
    s.add_argument("--refuse", action="append", default=[])
    s.add_argument("--user")
    s.add_argument("--password-file")
    s.add_argument("--delay", type=float, default=0.0)
    s.add_argument("--mode", default="accept",
                   choices=["accept", "swallow", "refuse-data", "close-rcpt"])
    p = sub.add_parser("parse")
    p.add_argument("eml")
    p.add_argument("outdir")
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
    else:
        parse_into(Path(args.eml).read_bytes(), Path(args.outdir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
