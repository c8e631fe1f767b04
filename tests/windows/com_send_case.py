"""The send run under Wine through the COM mail recorder: one table of rows,
the files they name, and the check of what the recorder kept.

usage: com_send_case.py prepare DIR
       com_send_case.py check DIR OUTPUT LOG_FOLDER START END
       com_send_case.py paced-list DIR NAME COUNT
DIR holds the list, the template and the attachments; OUTPUT is what
brevantis-dev printed; START and END bound the run in seconds since the epoch.
"""
import csv
import datetime
import glob
import hashlib
import json
import os
import re
import sys

SUBJECT = " Thư tháng 12 "
COMMON = "Điều khoản chung.txt"
FOLDER = "Tệp đính kèm"
# Members made to fail: the 4th Attachments.Add (row 1's own file) and the
# 2nd Send (row 2, after its Save).
ADD_FAILURE = "Không thể đính kèm tệp: quyền truy cập bị từ chối."
SEND_FAILURE = "Máy chủ thư từ chối thư: hộp thư người nhận đã đầy."
FAILURES = f"Add#4=0x80070005:{ADD_FAILURE}\nSend#2=0x8004010F:{SEND_FAILURE}"

# To, CC, F1, F2, Data 1, Data 2; then the row's status, the item number the
# recorder gives it (None: never stored), its events, its attachments.
ROWS = [
    ("nguyen.an@example.com", "", "Hợp đồng An.txt", "", "Nguyễn Văn An", "Đà Nẵng",
     "Đã vào Outbox", 1, ["Save", "Send"], [COMMON, "Hợp đồng An.txt"]),
    ("tran.binh@example.com", "", "Báo giá Bình.txt", "", "Trần Thị Bình", "Huế",
     "Lỗi", None, None, None),
    ("le.chi@example.com", "", "", "", "Lê Hoàng Chí", "Hà Nội",
     "Lỗi", 3, ["Save", "Delete"], [COMMON]),  # the sender lets the saved draft go
    ("pham.dung@example.com", "ke.toan@example.com; giám.đốc@example.com", "Hợp đồng Dung.txt", "Phụ lục Dung.txt",
     "Phạm Thu Dung", "Huế", "Đã vào Outbox", 4, ["Save", "Send"], [COMMON, "Hợp đồng Dung.txt", "Phụ lục Dung.txt"]),
]

HEADER = ["To", "CC", "F1", "F2", "F3", "F4", "Data 1", "Data 2"]


def write_list(path, rows):
    with open(path, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out, lineterminator="\r\n")
        writer.writerow(HEADER)
        for row in rows:
            writer.writerow(row)


def prepare(folder):
    os.makedirs(os.path.join(folder, FOLDER), exist_ok=True)
    write_list(os.path.join(folder, "Danh sách khách hàng.csv"),
               [(to, cc, f1, f2, "", "", d1, d2) for to, cc, f1, f2, d1, d2, *_ in ROWS])
    with open(os.path.join(folder, "mẫu thư.html"), "w", encoding="utf-8") as out:
        out.write("<p>Kính gửi [DATA1] ở [DATA2],</p><p>Xin gửi anh chị hợp đồng.</p>")
    with open(os.path.join(folder, COMMON), "wb") as out:
        out.write("Điều khoản chung áp dụng cho mọi hợp đồng.\r\n".encode("utf-8"))
    for row in ROWS:
        for name in row[2:4]:
            if name:
                with open(os.path.join(folder, FOLDER, name), "wb") as out:
                    out.write(("Nội dung của " + name + "\r\n").encode("utf-8") + bytes(range(256)))


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def check(folder, output_path, log_folder, start, end):
    problems = []
    expect = lambda ok, what: ok or problems.append(what)
    with open(output_path, encoding="utf-8") as file:
        output = file.read().replace("\r", "")
    lines = output.split("\n")
    for index, row in enumerate(ROWS):
        expect(f"row {index}: {row[6]}" in lines, f"row {index} is not '{row[6]}'")
    expect(f"Lỗi dòng 1: {ADD_FAILURE}" in lines, "row 1's failure line is missing")
    expect(f"Lỗi dòng 2: {SEND_FAILURE}" in lines, "row 2's failure line is missing")
    final = output[output.find("Đã xử lý xong"):]
    expect(final.startswith("Đã xử lý xong 2 email."), "the final box does not count 2 mails")
    expect(ADD_FAILURE in final and SEND_FAILURE in final, "the final box does not give the server's texts")

    logs = glob.glob(os.path.join(log_folder, "*.csv"))
    log_text = "".join(open(path, encoding="utf-8-sig").read() for path in logs)
    expect(ADD_FAILURE in log_text and SEND_FAILURE in log_text, "the send log does not give the server's texts")

    outbox = os.path.join(folder, "Outbox")
    items = {}
    for path in glob.glob(os.path.join(outbox, "item-*.json")):
        with open(path, encoding="utf-8") as file:
            record = json.load(file)
        items[record["number"]] = record
    expected_numbers = sorted(row[7] for row in ROWS if row[7])
    expect(sorted(items) == expected_numbers, f"stored items {sorted(items)}, expected {expected_numbers}")
    earliest = datetime.datetime.fromtimestamp(start) + datetime.timedelta(minutes=5, seconds=-1)
    latest = datetime.datetime.fromtimestamp(end) + datetime.timedelta(minutes=5, seconds=1)
    for to, cc, f1, f2, d1, d2, status, number, events, attachments in ROWS:
        item = items.get(number) if number else None
        if not item:
            continue
        where = f"item {number} ({to})"
        expect(item["to"] == to, f"{where}: To is {item['to']!r}")
        expect(item["cc"] == (cc or None), f"{where}: CC is {item['cc']!r}")  # an empty CC is never set
        expect(item["subject"] == SUBJECT, f"{where}: Subject is {item['subject']!r}")
        expect(f"Kính gửi {d1} ở {d2}," in (item["html_body"] or ""), f"{where}: the body is not merged")
        expect(item["events"] == events, f"{where}: events {item['events']}, expected {events}")
        expect(item["sent"] == ("Send" in events), f"{where}: sent is {item['sent']}")
        expect(item["deleted"] == ("Delete" in events), f"{where}: deleted is {item['deleted']}")
        when = item["deferred_delivery_time"] or ""
        if not re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", when):
            problems.append(f"{where}: DeferredDeliveryTime {when!r}")
        else:
            moment = datetime.datetime.strptime(when, "%Y-%m-%d %H:%M:%S")
            expect(earliest.replace(microsecond=0) <= moment <= latest,
                   f"{where}: DeferredDeliveryTime {when} is not five minutes after the run")
        names = [attachment["name"] for attachment in item["attachments"]]
        expect(names == attachments, f"{where}: attachments {names}, expected {attachments}")
        for attachment in item["attachments"]:
            local = os.path.join(folder, attachment["name"] if attachment["name"] == COMMON else
                                 os.path.join(FOLDER, attachment["name"]))
            if os.path.exists(local):
                expect(attachment["sha256"] == sha256(local) and attachment["size"] == os.path.getsize(local),
                       f"{where}: {attachment['name']} does not carry the file's bytes")
    for problem in problems:
        print("com_send_case: " + problem)
    return 1 if problems else 0


def paced_list(folder, name, count):
    rows = [(f"khach.{name}.{i}@example.com", "", "", "", "", "", f"Khách {i}", "Huế") for i in range(count)]
    write_list(os.path.join(folder, name + ".csv"), rows)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "prepare":
        prepare(sys.argv[2])
    elif command == "check":
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), float(sys.argv[6])))
    elif command == "paced-list":
        paced_list(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif command == "failures":
        print(FAILURES)
