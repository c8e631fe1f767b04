#!/usr/bin/env python3
"""Kills `brevantis-dev send` at random moments, then sends the same list
again answering Cancel to the question about rows sent before (nothing more
may go out), then once more with a Data cell of some rows edited meanwhile,
answering Yes. After the runs every row must have exactly one mail in the
Outbox, except rows the last run reported as unconfirmed, which have at most
one.

With --smtp SERVER_SCRIPT the runs go over a mail account instead: each
round has the tests' own mail server (support/smtp_server.py) on 127.0.0.1,
and the mails counted are the ones it accepted.

usage: kill_loop.py BREVANTIS_DEV [ROUNDS] [SEED] [--smtp SERVER_SCRIPT]
"""
import contextlib
import concurrent.futures
import email
import email.policy
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

ROWS = 30  # To repeats: rows 25..29 are copies of rows 0..4, cell for cell
UNCONFIRMED = re.compile(r"^Dòng (\d+): chưa rõ đã gửi hay chưa, hãy kiểm tra Outlook trước khi gửi lại\.$")


def recipients():
    return [f"r{i % 25}@example.com" for i in range(ROWS)]


def write_inputs(folder: Path, edited=False):
    lines = ["To,CC,F1,F2,F3,F4,Data 1"]
    # Edited: a typo fixed in every third row after the kill.
    lines += [f"{to},,,,,,v{i % 25}{'-sửa' if edited and i % 3 == 0 else ''}" for i, to in enumerate(recipients())]
    (folder / "list.csv").write_text("\r\n".join(lines) + "\r\n", encoding="utf-8")
    (folder / "template.html").write_text("<p>Chào [DATA1]</p>", encoding="utf-8")


SMTP_SERVER = None  # the mail server's script, with --smtp


@contextlib.contextmanager
def mail_route(folder: Path):
    """The send options of the way the mails go: the mail program's stand-in,
    or a mail server of this round's own, which lives as long as the block."""
    if not SMTP_SERVER:
        yield []
        return
    server = subprocess.Popen(["/usr/bin/python3", SMTP_SERVER, "--out", str(folder / "out"), "--certs", str(folder)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = int(server.stdout.readline().split()[1])
        (folder / "password").write_text("mat-khau-thu\n", encoding="utf-8")
        yield ["--transport", "smtp", "--smtp", f"127.0.0.1:{port}", "--smtp-security", "starttls", "--smtp-user",
               "nguoigui@example.test", "--smtp-password-file", str(folder / "password"), "--smtp-ca",
               str(folder / "ca.pem"), "--from", "nguoigui@example.test"]
    finally:
        server.kill()
        server.wait()


def command(tool, folder: Path, route, *extra):
    return [tool, "send", str(folder / "list.csv"), str(folder / "template.html"), "--subject", "S", "--delay", "0",
            "--pause-ms", "0", *route, *extra]


def environment(folder: Path):
    env = dict(os.environ)
    env["APPDATA"] = str(folder / "appdata")
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return env


def outbox_recipients(folder: Path):
    found = Counter()
    delivered = folder / "out" if SMTP_SERVER else folder / "appdata" / "Brevantis" / "Outbox"
    for path in sorted(delivered.glob("*.eml")):
        with open(path, "rb") as handle:
            message = email.message_from_binary_file(handle, policy=email.policy.default)
        found[message["To"].addresses[0].addr_spec] += 1
    return found


def one_round(tool, kill_after, index):
    with tempfile.TemporaryDirectory(prefix=f"kill_loop-{index}-") as name, mail_route(Path(name)) as route:
        folder = Path(name)
        write_inputs(folder)
        env = environment(folder)
        # Killed while it works on a random row, at a random moment of it:
        # the run prints a progress label as each row begins.
        killed = subprocess.Popen(command(tool, folder, route), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        row, delay = kill_after
        seen = 0
        for line in killed.stdout:
            if line.startswith("Đang gửi".encode()):
                seen += 1
                if seen >= row:
                    break
        time.sleep(delay)
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        sent_before = sum(outbox_recipients(folder).values())

        # Cancel on the question: nothing more goes out. Without a hand-over
        # logged before the kill there is no question, and the run sends all.
        cancelled = subprocess.run(command(tool, folder, route, "--resume", "cancel"), env=env, capture_output=True,
                                   text=True, timeout=120)
        if cancelled.returncode != 0:
            return f"round {index}: the cancelled run failed ({cancelled.returncode}): {cancelled.stderr}"
        if "Lần gửi lúc" in cancelled.stdout and sum(outbox_recipients(folder).values()) != sent_before:
            return f"round {index}: answering Cancel sent {sum(outbox_recipients(folder).values()) - sent_before} mail(s)"

        write_inputs(folder, edited=True)
        second = subprocess.run(command(tool, folder, route, "--resume", "yes"), env=env, capture_output=True, text=True,
                                timeout=120)
        if second.returncode != 0:
            return f"round {index}: the second run failed ({second.returncode}): {second.stderr}"
        # Printed as the run begins and again among the final box's details.
        unconfirmed = {int(m.group(1)) for m in map(UNCONFIRMED.match, second.stdout.splitlines()) if m}
        if len(unconfirmed) > 1:
            return f"round {index}: {len(unconfirmed)} rows unconfirmed after one kill"

        wanted = Counter(recipients())
        allowed_missing = Counter(recipients()[row - 1] for row in unconfirmed)
        found = outbox_recipients(folder)
        problems = []
        for to, rows in wanted.items():
            if not rows - allowed_missing[to] <= found[to] <= rows:
                problems.append(f"{to}: {found[to]} mail(s) for {rows} row(s), {allowed_missing[to]} unconfirmed")
        for to in found.keys() - wanted.keys():
            problems.append(f"{to}: not in the list")
        if problems:
            return f"round {index} (killed at row {row} + {delay * 1000:.0f} ms, {sent_before} sent): " + "; ".join(
                problems)
        return None, sent_before, len(unconfirmed)


def main():
    global SMTP_SERVER
    arguments = sys.argv[1:]
    if "--smtp" in arguments:
        at = arguments.index("--smtp")
        SMTP_SERVER = arguments[at + 1]
        del arguments[at:at + 2]
    tool = arguments[0]
    rounds = int(arguments[1]) if len(arguments) > 1 else 12
    rng = random.Random(int(arguments[2]) if len(arguments) > 2 else time.time_ns())

    # How long a row takes here: the kills fall anywhere in one.
    with tempfile.TemporaryDirectory(prefix="kill_loop-whole-") as name, mail_route(Path(name)) as route:
        folder = Path(name)
        write_inputs(folder)
        started = []
        run = subprocess.Popen(command(tool, folder, route), env=environment(folder), stdout=subprocess.PIPE)
        for line in run.stdout:
            if line.startswith("Đang gửi".encode()):
                started.append(time.monotonic())
        run.wait()
        per_row = (started[-2] - started[0]) / max(len(started) - 2, 1)

    failures = []
    sent_counts = []
    unconfirmed_total = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = [pool.submit(one_round, tool, (rng.randint(1, ROWS), rng.uniform(0, 1.5 * per_row)), i) for i in range(rounds)]
        for future in futures:
            outcome = future.result()
            if isinstance(outcome, str):
                failures.append(outcome)
            else:
                sent_counts.append(outcome[1])
                unconfirmed_total += outcome[2]
    print(f"{rounds} rounds, a row {per_row * 1000:.0f} ms; mails before the kill: {sorted(sent_counts)}; "
          f"rows left unconfirmed: {unconfirmed_total}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
