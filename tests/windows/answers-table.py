#!/usr/bin/env python3
"""The note's table of hostile cases: the answers both builds' card tests wrote
(BRINDLEWICK_CARD_ANSWERS=FILE), side by side in Markdown.
   answers-table.py LINUX.tsv WINDOWS.tsv > table.md"""
import collections
import sys


def load(path):
    answers = collections.OrderedDict()
    for line in open(path, encoding="utf-8", errors="replace"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) == 5:
            test, what, name, call, answer = parts
        else:
            (test, what, call, answer), name = parts, ""
        key = (test, what if test != "case" else name, call)
        answers[key] = (name, answer)
    return answers


NOTES = {
    "win32": ("Names Win32 reads as others",
              "Linux keeps each as a name of its own bytes (a new name is made, none there is "
              "found); Windows refuses each: EINVAL, Win32 would read it otherwise; EACCES, the "
              "handle opened is not where its names say (an 8.3 alias); ENOENT, split on `\\` "
              "before it is checked, the path stays in the card and finds nothing. The last three "
              "rows are look-alikes that Windows keeps."),
    "bytes": ("The browser's names with every byte",
              "EILSEQ: bytes that are no UTF-8, which a Windows name cannot hold."),
    "case": ("Case",
             "Names differ only by case on Windows' file systems: the open is case-insensitive "
             "(OBJ_CASE_INSENSITIVE) and the final-path check compares ignoring case "
             "(CompareStringOrdinal), so Windows finds `game.nds` as Windows itself would; ext4 "
             "does not."),
    "confinement": ("Confinement on hostile cards made on the Linux side",
                    "The card holds `out` -> ../outside, `roms/out.nds` -> "
                    "../../outside/secret.nds, `title` -> ../outside/title, `in` -> roms, "
                    "`dangling.nds` -> ../outside/made.nds; the last rows come after `/roms` "
                    "became a link out during a write (the write went on into its open file, "
                    "inside the card). Wine gives no handle on a Unix link, only on what it leads "
                    "to, so a link cannot be removed as itself there: Windows refuses (EACCES) "
                    "where Linux removes the link. On real Windows FILE_OPEN_REPARSE_POINT opens "
                    "the link itself, which is then removed as a link."),
}


def main():
    linux, windows = load(sys.argv[1]), load(sys.argv[2])
    out = ["Each cell: Linux / Windows (Wine 8). `ok`: done; an errno: refused. In every row "
           "nothing outside the card changed.", ""]
    for test, (title, note) in NOTES.items():
        rows = collections.OrderedDict()
        calls = []
        for (t, what, call), (name, answer) in linux.items():
            if t != test:
                continue
            other = windows.get((t, what, call), ("", "?"))
            rows.setdefault(what, {})[call] = (name, answer, other[0], other[1])
            if call not in calls:
                calls.append(call)
        out += [f"## {title}", "", note, ""]
        out.append("| case | name | " + " | ".join(calls) + " |")
        out.append("|---|---|" + "---|" * len(calls))
        for what, cells in rows.items():
            name, _, windowsName, _ = next(iter(cells.values()))
            shown = f"`{name}`" if name else ""
            if windowsName and windowsName != name:
                shown += f" (Windows: `{windowsName}`)"
            label = "" if test == "case" else what
            out.append(f"| {label} | {shown} | " + " | ".join(
                f"{cells[c][1]} / {cells[c][3]}" if c in cells else "" for c in calls) + " |")
        out.append("")
    print("\n".join(out))


main()
