#!/usr/bin/python3
"""The split done with openpyxl, as the peer the split is measured against:
for each value, load the workbook, keep the data rows whose filter cell shows
the value (letter case ignored), move the signature block two rows below the
last kept row, renumber column A, save as PREFIX_VALUE.xlsx.

usage: openpyxl_split_peer.py XLSX OUT_DIR PREFIX FILTER_COL HEADER_ROWS DATA_LAST SIGN_FIRST SIGN_LAST VALUE...
(rows are 1-based; the data rows run from HEADER_ROWS + 1 to DATA_LAST)
Prints the seconds the whole work took (interpreter start-up excluded)."""

import copy
import os
import sys
import time

import openpyxl


def split_one(path, out_dir, prefix, col, header_rows, data_last, sign_first, sign_last, value):
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    width = ws.max_column

    # The signature block, taken aside and cleared.
    sign_merges = [copy.copy(m) for m in ws.merged_cells.ranges
                   if m.min_row >= sign_first and m.max_row <= sign_last]
    for m in sign_merges:
        ws.unmerge_cells(m.coord)
    sign = []
    for r in range(sign_first, sign_last + 1):
        row = []
        for c in range(1, width + 1):
            cell = ws.cell(r, c)
            row.append((cell.value, copy.copy(cell._style)))
            cell.value = None
        sign.append(row)

    # Merged ranges of the data rows go with their rows: undone, then made again where the rows land.
    data_merges = [copy.copy(m) for m in ws.merged_cells.ranges
                   if m.min_row > header_rows and m.max_row <= data_last]
    for m in data_merges:
        ws.unmerge_cells(m.coord)
    moved_to = {}

    # The value's rows moved up in one pass, the rest deleted at once.
    wanted = value.lower()
    target = header_rows + 1
    for r in range(header_rows + 1, data_last + 1):
        shown = ws.cell(r, col).value
        if shown is None or str(shown).lower() != wanted:
            continue
        moved_to[r] = target
        if r != target:
            for c in range(1, width + 1):
                source = ws.cell(r, c)
                dest = ws.cell(target, c)
                dest.value = source.value
                dest._style = copy.copy(source._style)
        target += 1
    last = target - 1
    ws.delete_rows(target, data_last - last)
    for m in data_merges:
        if m.min_row in moved_to and m.min_row == m.max_row:
            row = moved_to[m.min_row]
            ws.merge_cells(start_row=row, start_column=m.min_col, end_row=row, end_column=m.max_col)

    # Renumbering and the signature two rows below.
    for i, r in enumerate(range(header_rows + 1, last + 1), start=1):
        ws.cell(r, 1).value = i
    paste_at = last + 2
    for k, row in enumerate(sign):
        for c, (v, style) in enumerate(row, start=1):
            cell = ws.cell(paste_at + k, c)
            cell.value = v
            cell._style = style
    for m in sign_merges:
        ws.merge_cells(start_row=m.min_row - sign_first + paste_at, start_column=m.min_col,
                       end_row=m.max_row - sign_first + paste_at, end_column=m.max_col)
    name = (prefix + "_" + value + ".xlsx").strip("_")
    wb.save(os.path.join(out_dir, name))


def main():
    path, out_dir, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    col, header_rows, data_last, sign_first, sign_last = (int(a) for a in sys.argv[4:9])
    values = sys.argv[9:]
    os.makedirs(out_dir, exist_ok=True)
    start = time.perf_counter()
    for value in values:
        split_one(path, out_dir, prefix, col, header_rows, data_last, sign_first, sign_last, value)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
