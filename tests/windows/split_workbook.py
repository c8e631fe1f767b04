"""Writes the workbook the Windows runs split: Vietnamese values in the filter
column, a styled two-row header, a signature block below the data, a second
sheet that is kept and a third that is not.

usage: split_workbook.py OUT.xlsx
"""
import sys

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

book = Workbook()
sheet = book.active
sheet.title = "Doanh số"
thin = Side(style="thin")
boxed = Border(left=thin, right=thin, top=thin, bottom=thin)
sheet.merge_cells("A1:E1")
sheet["A1"] = "BẢNG DOANH SỐ THÁNG 12"
sheet["A1"].font = Font(bold=True, size=14, color="1F4E79")
sheet["A1"].alignment = Alignment(horizontal="center")
for column, title in enumerate(["STT", "Khách hàng", "Tỉnh", "Số tiền", "Ngày"], start=1):
    cell = sheet.cell(row=2, column=column, value=title)
    cell.font = Font(bold=True)
    cell.fill = PatternFill("solid", fgColor="FFF2CC")
    cell.border = boxed
rows = [
    ("Nguyễn Văn An", "Đà Nẵng", 1250000.5),
    ("Trần Thị Bình", "Huế", 980000),
    ("Lê Hoàng Chí", "Đà Nẵng", 45000),
    ("Phạm Thu Dung", "Hà Nội", 3100000),
    ("Võ Minh Em", "Huế", 72500.25),
    ("Đặng Gia Phúc", "Đà Nẵng", 0),
]
for index, (name, province, amount) in enumerate(rows, start=3):
    sheet.cell(row=index, column=1, value=index - 2).border = boxed
    sheet.cell(row=index, column=2, value=name).border = boxed
    sheet.cell(row=index, column=3, value=province).border = boxed
    money = sheet.cell(row=index, column=4, value=amount)
    money.number_format = "#,##0.00"
    money.border = boxed
    day = sheet.cell(row=index, column=5, value=f"0{index}/12/2026")
    day.border = boxed
    day.font = Font(italic=True)
# Beyond the data and header ranges: cut from every file.
sheet["G3"] = "ghi chú nội bộ"
sheet["A11"] = "Người lập biểu"
sheet["D11"] = "Kế toán trưởng"
sheet["A11"].font = sheet["D11"].font = Font(bold=True)
sheet["A14"] = "Nguyễn Thị Hạnh"
book.create_sheet("Hướng dẫn")["A1"] = "Số tiền tính bằng đồng."
book.create_sheet("Nháp")["A1"] = "không giữ"
book.save(sys.argv[1])
