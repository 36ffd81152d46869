#!/usr/bin/env python3
"""Fails when a source file includes a header of a module it may not.

A module is a library target; its headers are those in its folder (a deeper folder with a library of
its own is that library's). A file may include headers of the targets it is built into and of every
library those reach through their link libraries, as the build declares them (module_map.tsv, written
by cmake/nookery.cmake). LAYER_RULES below forbid a few edges even when the build allows them.
Includes with angle brackets are outside the project and not looked at.

    include_layers.py MODULE_MAP [--root DIR]
"""

import argparse
import os
import re
import sys

# Folders scanned for sources; the rest of the tree (web app, build trees) has no C++ of its own.
SOURCE_FOLDERS = ("internal", "cmd", "docs", "tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp")

# Edges that stay forbidden whatever the link lines say: (including folder, included folder, folders
# exempt from the rule, why). A file inside a narrower included folder may include its neighbours.
LAYER_RULES = [
    ("internal/core/", "internal/", ["internal/core/"], "core is the bottom layer and includes no other module"),
    ("internal/models/", "internal/", ["internal/core/"], "models are plain records over core"),
    ("internal/interfaces/", "internal/services/", [], "role interfaces never see the services behind them"),
    ("internal/interfaces/", "internal/repositories/", [], "role interfaces never see the repositories behind them"),
    ("internal/interfaces/", "internal/http/", [], "role interfaces carry no transport types"),
    ("internal/interfaces/", "internal/server/", [], "role interfaces carry no transport types"),
    ("internal/api/", "internal/repositories/", [], "handlers reach the database through the role interfaces"),
    ("internal/api/", "internal/services/db/", [], "handlers reach the database through the role interfaces"),
    ("internal/json/", "internal/http/", [], "the JSON layer sits below the transport"),
    ("internal/", "internal/app/", [], "the app module wires everything and only cmd/ includes it"),
    ("internal/", "cmd/", [], "the libraries never include the programs"),
    ("internal/", "tests/", [], "production code never includes test fixtures"),
    ("internal/", "bench/", [], "production code never includes benchmarks"),
]

# Known violations that are being removed: (including file, included header), each under the change
# that removes it. An entry whose include is gone is reported as a note, so the list only shrinks.
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def load_map(path):
    root, targets = None, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "root":
                root = fields[1]
            elif fields[0] == "target":
                name, kind, folder, sources, links = fields[1:6]
                targets[name] = {
                    "kind": kind,
                    "folder": folder,
                    "sources": [s for s in sources.split(";") if s],
                    "links": [l for l in links.split(";") if l],
                }
    return root, targets


class Modules:
    def __init__(self, root, targets):
        self.root = os.path.realpath(root)
        self.targets = targets
        self.libraries = {}  # folder (relative, ending in /) -> library names
        self.by_source = {}  # relative source path -> target names
        self.by_folder = {}  # folder -> every target built there
        for name, t in targets.items():
            folder = self.rel(t["folder"]) + "/"
            self.by_folder.setdefault(folder, set()).add(name)
            if t["kind"].endswith("_LIBRARY"):
                self.libraries.setdefault(folder, set()).add(name)
            for s in t["sources"]:
                path = s if os.path.isabs(s) else os.path.join(t["folder"], s)
                rel = self.rel(path)
                if rel is not None:
                    self.by_source.setdefault(rel, set()).add(name)
        self._reach = {}

    def rel(self, path):
        path = os.path.realpath(path)
        if path == self.root:
            return ""
        if not path.startswith(self.root + os.sep):
            return None
        return os.path.relpath(path, self.root).replace(os.sep, "/")

    @staticmethod
    def _deepest(table, rel):
        best = None
        for folder in table:
            if rel.startswith(folder) and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def owner(self, rel):
        """The library whose headers include `rel`, or None for a folder without one."""
        folder = self._deepest(self.libraries, rel)
        return self.libraries[folder] if folder else None

    def users(self, rel):
        """The targets whose rules apply to `rel`, and whether every one must allow an include."""
        if rel in self.by_source:
            return self.by_source[rel], True
        owner = self.owner(rel)
        if owner:
            return owner, False
        folder = self._deepest(self.by_folder, rel)
        return (self.by_folder[folder], False) if folder else (set(), False)

    def reach(self, name):
        if name not in self._reach:
            seen, todo = set(), [name]
            while todo:
                t = todo.pop()
                if t in seen or t not in self.targets:
                    continue
                seen.add(t)
                todo.extend(self.targets[t]["links"])
            self._reach[name] = seen
        return self._reach[name]


def source_files(root):
    for top in SOURCE_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "corpus"))
            for f in sorted(files):
                if f.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(folder, f)


def check(modules):
    problems, used = [], set()
    for path in source_files(modules.root):
        rel = modules.rel(path)
        users, strict = modules.users(rel)
        if not users:
            continue  # built by no target in this configuration (fuzz without clang, for one)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = None
            for base in (modules.root, os.path.dirname(path)):
                candidate = os.path.join(base, included)
                if os.path.isfile(candidate):
                    target = modules.rel(candidate)
                    break
            if target is None:
                continue  # generated or outside the tree
            why = []
            for start, forbidden, exempt, reason in LAYER_RULES:
                inside = rel.startswith(forbidden) and not start.startswith(forbidden)
                if (rel.startswith(start) and target.startswith(forbidden) and not inside
                        and not any(target.startswith(e) for e in exempt)):
                    why.append(reason)
            owner = modules.owner(target)
            if owner:
                reachable = [bool(owner & modules.reach(u)) for u in users]
                if not (all(reachable) if strict else any(reachable)):
                    why.append(f"{' / '.join(sorted(users))} does not link {' / '.join(sorted(owner))}")
            if not why:
                continue
            if (rel, target) in ALLOWED:
                used.add((rel, target))
                continue
            problems.extend(f"{rel}: includes {target}: {w}" for w in why)
    stale = sorted(set(ALLOWED) - used)
    return problems, stale


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module_map")
    parser.add_argument("--root", help="source tree (default: the one named in the map)")
    args = parser.parse_args()
    root, targets = load_map(args.module_map)
    modules = Modules(args.root or root, targets)
    problems, stale = check(modules)
    for a, b in stale:
        print(f"note: allowed include {a} -> {b} is gone; remove it from ALLOWED")
    for p in problems:
        print(p)
    if problems:
        sys.stdout.flush()
        print(f"{len(problems)} include(s) across layers the build does not allow", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
