#!/usr/bin/env python3
"""Fails on an include that climbs the declared order of the libraries (layers.txt at the root).

Usage: check_layers.py ROOT [FILE...]  (with files, only those are checked: the test's own self-check uses it)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(root):
    layers = []
    with open(os.path.join(root, "layers.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                folder, target = line.split()
                layers.append((folder.rstrip("/"), target))
    return layers


def owner(path, layers):
    """The index of the library a project-relative path belongs to (longest folder wins), or None."""
    best = None
    for i, (folder, _) in enumerate(layers):
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(layers[best][0]):
                best = i
    return best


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


def main():
    root = sys.argv[1]
    layers = read_layers(root)
    files = sys.argv[2:] or sorted(set(sources(root, layers)))
    found = violations(root, layers, files)
    for v in found:
        print(v)
    if found:
        print(f"{len(found)} include(s) against the order of layers.txt")
        return 1
    print(f"{len(files)} files follow the order of layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
