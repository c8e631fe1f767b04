"""Compares two splits of the same workbook, file by file: the same file
names, and in each file the same parts with the same bytes (sheets, shared
texts, styles), so the rows and their styles are the same.

usage: compare_splits.py WINDOWS_FOLDER LINUX_FOLDER
"""
import os
import sys
import zipfile


def split_files(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".xlsx"))


def main(windows, linux):
    problems = []
    names = split_files(windows)
    if names != split_files(linux):
        problems.append(f"files {names} under Windows, {split_files(linux)} under Linux")
    if not names:
        problems.append("no split file")
    for name in sorted(set(names) & set(split_files(linux))):
        with zipfile.ZipFile(os.path.join(windows, name)) as a, zipfile.ZipFile(os.path.join(linux, name)) as b:
            parts = sorted(a.namelist())
            if parts != sorted(b.namelist()):
                problems.append(f"{name}: parts {parts} against {sorted(b.namelist())}")
                continue
            for part in parts:
                if a.read(part) != b.read(part):
                    problems.append(f"{name}: {part} differs")
    for problem in problems:
        print("compare_splits: " + problem)
    print(f"compare_splits: {len(names)} files compared")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
