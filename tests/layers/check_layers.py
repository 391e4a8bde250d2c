#!/usr/bin/env python3
"""Fails on an include that climbs the declared order of the libraries (layers.txt at the root), on a library
folder inside another's, and on a folder of src/ or platform/ that layers.txt or the root README's layout table
leaves out.

Usage: check_layers.py ROOT [FILE...]  (with files, only their includes are checked: the test's own self-check
uses it)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def inside(path, folder):
    return path == folder or path.startswith(folder + "/")


def read_layers(root):
    layers = []
    with open(os.path.join(root, "layers.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                folder, target = line.split()
                layers.append((folder.rstrip("/"), target))
    return layers


def nested(layers):
    """Libraries whose folder lies inside another library's: the folder tree would no longer read as the order."""
    return [f"{a} lies inside {b}" for a, _ in layers for b, _ in layers if a != b and inside(a, b)]


def owner(path, layers):
    """The index of the library a project-relative path belongs to, or None."""
    for i, (folder, _) in enumerate(layers):
        if inside(path, folder):
            return i
    return None


def sources(root, layers):
    for folder, _ in layers:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith((".hpp", ".cpp", ".h")):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def violations(root, layers, files):
    found = []
    for rel in files:
        here = owner(rel, layers)
        if here is None:
            continue
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            there = owner(target, layers)
            if there is not None and there > here:
                found.append(f"{rel}: includes {target} of {layers[there][1]}, which sits above {layers[here][1]}")
    return found


def layout_rows(root):
    """The cells of the root README's layout table: the first column's folders, and all its text."""
    path = os.path.join(root, "README.md")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    rows = [line for line in (section.group(1) if section else "").splitlines() if line.startswith("| `")]
    return {row.split("|")[1].strip().strip("`").rstrip("/"): row for row in rows}


def top_folders(root):
    for top in ("src", "platform"):
        base = os.path.join(root, top)
        if os.path.isdir(base):
            for name in sorted(os.listdir(base)):
                if os.path.isdir(os.path.join(base, name)):
                    yield top, name


def unlisted(root, layers):
    """Folders of src/ and platform/ that are no library of layers.txt, so the tree says what the order says."""
    listed = {folder for folder, _ in layers}
    return [f"{top}/{name}/ is no library of layers.txt"
            for top, name in top_folders(root) if f"{top}/{name}" not in listed]


def missing_from_layout(root):
    """Each folder of src/ needs a row of its own; each of platform/ is named in platform/'s row."""
    rows = layout_rows(root)
    if rows is None:
        return []
    found = []
    for top, name in top_folders(root):
        folder = f"{top}/{name}"
        listed = folder in rows if top == "src" else f"`{name}`" in rows.get("platform", "")
        if not listed:
            found.append(f"README.md: the layout table leaves out {folder}/")
    return found


def main():
    root = sys.argv[1]
    layers = read_layers(root)
    files = sys.argv[2:] or sorted(set(sources(root, layers)))
    found = nested(layers) + violations(root, layers, files)
    if len(sys.argv) == 2:
        found += unlisted(root, layers) + missing_from_layout(root)
    for v in found:
        print(v)
    if found:
        print(f"{len(found)} finding(s) against the order of layers.txt or the README's layout table")
        return 1
    print(f"{len(files)} files follow the order of layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
