#!/usr/bin/python3
"""An IMAP server for the tests, on 127.0.0.1 with implicit TLS: LOGIN and
APPEND only, enough for a mail program's copy in its "Sent" folder. Each
appended message is kept as NNNN.eml in --out, and its folder (as the client
wrote it) in appends.jsonl. Prints "READY <port>" once it listens; ends when
its standard input does."""
import argparse
import asyncio
import json
import os
import re
import ssl
import sys

import loopback

LITERAL = re.compile(rb"\{(\d+)\}$")


def unquote(word):
    if word.startswith(b'"') and word.endswith(b'"'):
        return re.sub(rb'\\(.)', rb'\1', word[1:-1])
    return word


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", default="nguoigui@example.test")
    parser.add_argument("--password", default="mat-khau-thu")
    parser.add_argument("--refuse-append", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    appended = [0]

    async def session(reader, writer):
        def send(line):
            writer.write(line.encode() + b"\r\n")

        send("* OK [CAPABILITY IMAP4rev1] test server ready")
        logged_in = False
        while True:
            line = await reader.readline()
            if not line:
                break
            tag, _, rest = line.rstrip(b"\r\n").partition(b" ")
            command, _, arguments = rest.partition(b" ")
            command = command.upper().decode(errors="replace")
            t = tag.decode(errors="replace")
            if command == "CAPABILITY":
                send("* CAPABILITY IMAP4rev1")
                send(t + " OK done")
            elif command == "LOGIN":
                words = re.findall(rb'"(?:[^"\\]|\\.)*"|\S+', arguments)
                ok = len(words) == 2 and unquote(words[0]).decode() == args.user \
                    and unquote(words[1]).decode() == args.password
                logged_in = ok
                send(t + (" OK logged in" if ok else " NO [AUTHENTICATIONFAILED] invalid credentials"))
            elif command == "APPEND":
                size = LITERAL.search(arguments)
                if not logged_in or not size:
                    send(t + " BAD not now")
                    continue
                folder = unquote(re.match(rb'"(?:[^"\\]|\\.)*"|\S+', arguments).group(0)).decode()
                if args.refuse_append:
                    send(t + " NO [TRYCREATE] no such mailbox")
                    continue
                send("+ Ready for literal data")
                data = await reader.readexactly(int(size.group(1)))
                await reader.readline()
                appended[0] += 1
                name = "%04d.eml" % appended[0]
                with open(os.path.join(args.out, name), "wb") as f:
                    f.write(data)
                with open(os.path.join(args.out, "appends.jsonl"), "a") as f:
                    f.write(json.dumps({"file": name, "folder": folder,
                                        "flags": arguments.decode(errors="replace")}) + "\n")
                send(t + " OK APPEND completed")
            elif command == "LOGOUT":
                send("* BYE")
                send(t + " OK bye")
                break
            else:
                send(t + " OK")
            await writer.drain()
        writer.close()

    async def listen():
        return await asyncio.start_server(session, "127.0.0.1", 0, ssl=context)

    loopback.serve(listen)


if __name__ == "__main__":
    sys.exit(main())
