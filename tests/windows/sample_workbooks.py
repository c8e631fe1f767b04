"""Writes the sample recipient list and debt table that the Windows runs show
in their screenshots and read under a Vietnamese locale: amounts under
"#,##0", rates under "0.0 %" (as a Vietnamese workbook writes them; the blank is the format's own), dates under "dd/mm/yyyy". The first customer,
KH001, owes 12500000 at 0.125.

usage: sample_workbooks.py LIST.xlsx TABLE.xlsx
"""
import datetime
import sys

from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill

CUSTOMERS = [
    ("KH001", "Nguyễn Văn An", 12500000, 0.125),
    ("KH002", "Trần Thị Bình", 8750000, 0.1),
    ("KH003", "Lê Hoàng Chí", 450000, 0.085),
    ("KH004", "Phạm Thu Dung", 31000000, 0.12),
    ("KH005", "Hoàng Đức Ưng", 2300000, 0.095),
    ("KH006", "Vũ Thị Hằng", 15600000, 0.11),
]


def header(sheet, titles):
    for column, title in enumerate(titles, start=1):
        cell = sheet.cell(row=1, column=column, value=title)
        cell.font = Font(bold=True)
        cell.fill = PatternFill("solid", fgColor="DDEBF7")


def write_list(path):
    book = Workbook()
    sheet = book.active
    sheet.title = "Danh sách"
    header(sheet, ["Email", "CC", "F1", "F2", "F3", "F4", "Mã KH", "Khách hàng", "Số tiền", "Lãi suất"])
    for row, (code, name, amount, rate) in enumerate(CUSTOMERS, start=2):
        sheet.cell(row=row, column=1, value=f"{code.lower()}@example.com")
        sheet.cell(row=row, column=2, value="ketoan@example.com")
        sheet.cell(row=row, column=7, value=code)
        sheet.cell(row=row, column=8, value=name)
        sheet.cell(row=row, column=9, value=amount).number_format = "#,##0"
        sheet.cell(row=row, column=10, value=rate).number_format = "0.0 %"
    book.save(path)


def write_table(path):
    book = Workbook()
    sheet = book.active
    sheet.title = "Công nợ"
    header(sheet, ["Mã KH", "Số hóa đơn", "Ngày", "Số tiền", "Tỷ lệ"])
    row = 2
    for index, (code, _, amount, rate) in enumerate(CUSTOMERS[:4]):
        for part in (1, 2):
            sheet.cell(row=row, column=1, value=code)
            sheet.cell(row=row, column=2, value=f"HĐ-{2024}{index * 2 + part:03d}")
            day = sheet.cell(row=row, column=3, value=datetime.datetime(2024, 10 + part, 5 + index))
            day.number_format = "dd/mm/yyyy"
            sheet.cell(row=row, column=4, value=amount if part == 1 else amount // 4).number_format = "#,##0"
            sheet.cell(row=row, column=5, value=rate).number_format = "0.0 %"
            row += 1
    for column, width in zip("ABCDE", (10, 16, 12, 14, 10)):
        sheet.column_dimensions[column].width = width
    book.save(path)


write_list(sys.argv[1])
write_table(sys.argv[2])
