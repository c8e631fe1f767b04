#!/usr/bin/env python3
"""Reads message files with Python's email package and prints what a mail
program would see in each, as one JSON array (attachment bytes in hex)."""
import email
import email.policy
import email.utils
import json
import sys


def addresses(header):
    if header is None:
        return []
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def read(path):
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    body = message.get_body(("html",))
    deferred = message["Deferred-Delivery"]
    return {
        "subject": message["Subject"],
        "from": addresses(message["From"]),
        "to": addresses(message["To"]),
        "cc": addresses(message["Cc"]),
        "date": email.utils.parsedate_to_datetime(message["Date"]).timestamp(),
        "deferred": None if deferred is None else email.utils.parsedate_to_datetime(deferred).timestamp(),
        "deferred_text": deferred,
        "message_id": message["Message-ID"],
        "html": body.get_content() if body is not None else None,
        "html_charset": body.get_content_charset() if body is not None else None,
        "attachments": [
            {"name": part.get_filename(), "hex": part.get_payload(decode=True).hex()}
            for part in message.iter_attachments()
        ],
        "defects": [type(d).__name__ for part in message.walk() for d in part.defects],
    }


print(json.dumps([read(path) for path in sys.argv[1:]], ensure_ascii=False))
