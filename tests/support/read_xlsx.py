#!/usr/bin/env python3
"""Reads an .xlsx file with openpyxl (a reader that is not the project's own) and
prints what the tests check, one fact a line:

  sheet NAME
  cell SHEET ROW COL TYPE VALUE   TYPE: s text, n number, d date; VALUE as JSON
  rows SHEET N                    the last row that holds a value
  freeze SHEET CELL               the top-left cell below and right of the frozen panes
  filter SHEET RANGE              the autofilter's range
  width SHEET LETTER WIDTH        a column's width, where one is set
  bold SHEET CELL                 a cell in bold type
"""
import datetime
import json
import sys

import openpyxl


def main(path):
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        name = sheet.title
        print("sheet", name)
        last = 0
        for row in sheet.iter_rows():
            for cell in row:
                value = cell.value
                if value is None:
                    continue
                last = max(last, cell.row)
                if isinstance(value, datetime.datetime):
                    kind, shown = "d", value.date().isoformat()
                elif isinstance(value, (int, float)):
                    kind, shown = "n", value
                else:
                    kind, shown = "s", str(value)
                print("cell", name, cell.row, cell.column, kind, json.dumps(shown, ensure_ascii=False))
                if cell.font is not None and cell.font.b:
                    print("bold", name, cell.coordinate)
        print("rows", name, last)
        if sheet.freeze_panes:
            print("freeze", name, sheet.freeze_panes)
        if sheet.auto_filter.ref:
            print("filter", name, sheet.auto_filter.ref)
        for letter, dimension in sorted(sheet.column_dimensions.items()):
            if dimension.width:
                print("width", name, letter, dimension.width)


if __name__ == "__main__":
    main(sys.argv[1])
