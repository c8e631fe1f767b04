#!/usr/bin/python3
"""The embedded-table work done with openpyxl, as the peer the renderer is
measured against: load with stored results, take the active sheet's two
blocks, filter the data rows, build the same HTML.

usage: openpyxl_peer.py XLSX HEADER_RANGE DATA_RANGE FILTER_COL_IDX FILTER_VALUE OUT_HTML
Prints the seconds the work took (interpreter start-up excluded) and writes
the HTML to OUT_HTML."""

import datetime
import sys
import time

import openpyxl


def hex_color(color):
    if color is None or getattr(color, "type", None) != "rgb":
        return None
    rgb = color.rgb
    if not isinstance(rgb, str):
        return None
    return "#" + (rgb[2:] if len(rgb) == 8 else rgb)


def value_text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return str(int(value)) if value.is_integer() else repr(value)
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    return str(value)


def render_block(ws, range_str, filter_value=None, filter_idx=None, is_data=False):
    try:
        cells = ws[range_str]
        if not isinstance(cells, tuple):
            cells = ((cells,),)
        elif cells and not isinstance(cells[0], tuple):
            cells = (cells,)
        merged = list(ws.merged_cells.ranges)
        covered = set()
        out = []
        for row in cells:
            if is_data and filter_value is not None and filter_idx is not None:
                text = value_text(row[filter_idx].value).strip()
                if text != str(filter_value).strip():
                    continue
            parts = []
            for cell in row:
                coord = cell.coordinate
                if coord in covered:
                    continue
                rowspan = colspan = 1
                hidden = False
                for mr in merged:
                    if coord in mr:
                        if cell.row == mr.min_row and cell.column == mr.min_col:
                            rowspan = mr.max_row - mr.min_row + 1
                            colspan = mr.max_col - mr.min_col + 1
                            for r in range(mr.min_row, mr.max_row + 1):
                                for c in range(mr.min_col, mr.max_col + 1):
                                    covered.add(openpyxl.utils.get_column_letter(c) + str(r))
                        else:
                            hidden = True
                        break
                if hidden:
                    continue
                style = []
                bg = hex_color(getattr(cell.fill, "fgColor", None))
                if bg and bg != "#000000":
                    style.append("background-color: " + bg + ";")
                fg = hex_color(cell.font.color) if cell.font else None
                if fg:
                    style.append("color: " + fg + ";")
                if cell.font and cell.font.b:
                    style.append("font-weight: bold;")
                if cell.font and cell.font.i:
                    style.append("font-style: italic;")
                if cell.font and cell.font.sz:
                    style.append("font-size: " + str(float(cell.font.sz) + 1) + "px;")
                if cell.alignment and cell.alignment.horizontal:
                    style.append("text-align: " + cell.alignment.horizontal + ";")
                style.append("border: 1px solid #cccccc;")
                style.append("padding: 5px 8px;")
                spans = ""
                if rowspan > 1:
                    spans += " rowspan='%d'" % rowspan
                if colspan > 1:
                    spans += " colspan='%d'" % colspan
                tag = "th" if (not is_data or (cell.font and cell.font.b)) else "td"
                parts.append("<%s%s style='%s'>%s</%s>" % (tag, spans, " ".join(style), value_text(cell.value), tag))
            if parts:
                out.append("<tr>" + "".join(parts) + "</tr>")
        return "".join(out)
    except Exception as e:  # noqa: BLE001 - the block's error row
        return "<tr><td colspan='10' style='color:red;'>Lỗi dựng hàng ô: " + str(e) + "</td></tr>"


def render_table(path, header_range, data_range, filter_idx, filter_value):
    wb = openpyxl.load_workbook(path, data_only=True)
    ws = wb.active
    html = "<table style='border-collapse: collapse; width: 100%; font-family: Segoe UI, Arial; font-size: 13px;'>"
    html += "<thead>" + render_block(ws, header_range) + "</thead>"
    body = render_block(ws, data_range, filter_value, filter_idx, True)
    if not body.strip():
        html += ("<tbody><tr><td colspan='10' style='text-align:center; padding:10px; color:gray; "
                 "border:1px solid #ddd;'><i>Không có dữ liệu phát sinh cho điều kiện: " + filter_value +
                 "</i></td></tr></tbody>")
    else:
        html += "<tbody>" + body + "</tbody>"
    html += "</table>"
    wb.close()
    return html


def main():
    path, header_range, data_range, filter_idx, filter_value, out_path = sys.argv[1:7]
    start = time.perf_counter()
    html = render_table(path, header_range, data_range, int(filter_idx), filter_value)
    elapsed = time.perf_counter() - start
    with open(out_path, "w", encoding="utf-8") as out:
        out.write(html)
    print("%.6f" % elapsed)


if __name__ == "__main__":
    main()
