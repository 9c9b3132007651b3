#!/usr/bin/python3
# A mail server on loopback for the mail sender's tests (aiosmtpd).
#   smtp_server.py HOST PORT USER PASSWORD OUTDIR [CERT KEY]
# With CERT and KEY the server offers STARTTLS and requires it before anything else.
# AUTH (LOGIN or PLAIN) is required and accepted for USER/PASSWORD only, without TLS. A recipient
# whose address begins with "nobody@" is refused with 550. Each accepted message is written to
# OUTDIR/mail-N: "tls: yes|no", "auth: MECHANISM", "from: ADDRESS", "to: ADDRESSES", an empty line, then the
# content exactly as received after DATA (dots already undoubled).
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

host, port, user, password, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
          and auth_data.password == password.encode())
    if ok:
        session.mirelune_mechanism = mechanism
    return AuthResult(success=ok, handled=False)


class Handler:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('nobody@'):
            return '550 5.1.1 <%s>: Recipient address rejected: no such user' % address
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        path = os.path.join(outdir, 'mail-%d' % Handler.count)
        head = 'tls: %s\nauth: %s\nfrom: %s\nto: %s\n\n' % (
            'yes' if session.ssl else 'no', getattr(session, 'mirelune_mechanism', ''),
            envelope.mail_from, ','.join(envelope.rcpt_tos))
        with open(path + '.part', 'wb') as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(path + '.part', path)
        return '250 Message accepted for delivery'


tls = {}
if len(sys.argv) > 7:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[6], sys.argv[7])
    tls = {'tls_context': context, 'require_starttls': True}
controller = Controller(Handler(), hostname=host, port=port, authenticator=authenticator,
                        auth_require_tls=False, auth_required=True, **tls)
controller.start()
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: done.set())
signal.signal(signal.SIGINT, lambda *_: done.set())
done.wait()
controller.stop()
