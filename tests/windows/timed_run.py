"""Runs a command with a time limit, its output (both streams, carriage
returns dropped) written line by line to OUT, each line led by the seconds
since the start at which it came. Exits with the command's status, or 124
when the command outlived the limit and was ended. With --grace, the limit
shrinks to GRACE seconds once a line holding AFTER has come: a program
that has said its last word and does not end is not waited for long.

usage: timed_run.py SECONDS OUT [--grace GRACE AFTER] COMMAND...
"""
import subprocess
import sys
import threading
import time

limit, out_path, command = float(sys.argv[1]), sys.argv[2], sys.argv[3:]
grace, after = None, None
if command[:1] == ["--grace"]:
    grace, after, command = float(command[1]), command[2], command[3:]
start = time.monotonic()
deadline = start + limit
process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def copy():
    global deadline
    with open(out_path, "w", encoding="utf-8") as out:
        for raw in process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            out.write(f"{time.monotonic() - start:.3f} {line}\n")
            out.flush()
            if after is not None and after in line:
                deadline = min(deadline, time.monotonic() + grace)


reader = threading.Thread(target=copy)
reader.start()
status = None
while status is None and time.monotonic() < deadline:
    try:
        status = process.wait(timeout=0.2)
    except subprocess.TimeoutExpired:
        pass
if status is None:
    process.kill()
    process.wait()
    status = 124
reader.join(5)
sys.exit(status)
