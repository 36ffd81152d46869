#!/usr/bin/env python3
"""The include-layer check on a small tree: which includes it lets through and which it reports."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import include_layers  # noqa: E402

# A tree of libraries (core <- low <- mid <- app, and an unrelated side), services/db linked by the
# interfaces so that only the layer rule can refuse it, and two test programs sharing one source.
TARGETS = [
    ("nookery_core", "STATIC_LIBRARY", "internal/core", ["core.cpp"], []),
    ("nookery_low", "STATIC_LIBRARY", "internal/low", ["low.cpp"], ["nookery_core", "fmt::fmt"]),
    ("nookery_mid", "STATIC_LIBRARY", "internal/mid", ["mid.cpp"], ["nookery_low"]),
    ("nookery_side", "STATIC_LIBRARY", "internal/side", ["side.cpp"], ["nookery_core"]),
    ("nookery_db", "STATIC_LIBRARY", "internal/services/db", ["db.cpp"], ["nookery_core"]),
    ("nookery_interfaces", "INTERFACE_LIBRARY", "internal/interfaces", [], ["nookery_db"]),
    ("nookery_app", "STATIC_LIBRARY", "internal/app", ["app.cpp"], ["nookery_mid"]),
    ("mid_test", "EXECUTABLE", "tests/mid", ["mid_test.cpp", "shared.cpp"], ["nookery_mid"]),
    ("side_test", "EXECUTABLE", "tests/mid", ["side_test.cpp", "shared.cpp"], ["nookery_side"]),
]

HEADERS = ["internal/core/core.hpp", "internal/low/low.hpp", "internal/mid/mid.hpp",
           "internal/side/side.hpp", "internal/services/db/db.hpp", "internal/app/app.hpp",
           "tests/mid/fixture.hpp"]


class IncludeLayers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        for h in HEADERS:
            self.write(h, "")
        for _, _, folder, sources, _ in TARGETS:
            for s in sources:
                self.write(f"{folder}/{s}", "")
        self.saved = include_layers.ALLOWED
        include_layers.ALLOWED = set()

    def tearDown(self):
        include_layers.ALLOWED = self.saved
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        lines = [f"root\t{self.root}"]
        for name, kind, folder, sources, links in TARGETS:
            lines.append("\t".join(["target", name, kind, os.path.join(self.root, folder),
                                    ";".join(sources), ";".join(links)]))
        path = os.path.join(self.root, "module_map.tsv")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        root, targets = include_layers.load_map(path)
        return include_layers.check(include_layers.Modules(root, targets))

    def test_includes_the_build_allows_pass_and_others_are_reported(self):
        cases = [
            # (file, included, reported because of)
            ("internal/mid/mid.cpp", "internal/mid/mid.hpp", None),
            ("internal/mid/mid.cpp", "internal/low/low.hpp", None),
            ("internal/mid/mid.hpp", "internal/core/core.hpp", None),  # through low's link line
            ("internal/mid/mid.cpp", "internal/side/side.hpp", "nookery_mid does not link nookery_side"),
            ("internal/low/low.hpp", "internal/mid/mid.hpp", "nookery_low does not link nookery_mid"),
            ("internal/interfaces/roles.hpp", "internal/services/db/db.hpp",
             "role interfaces never see the services behind them"),
            ("internal/core/core.cpp", "internal/low/low.hpp", "core is the bottom layer"),
            ("internal/app/app.cpp", "internal/app/app.hpp", None),
            ("internal/side/side.cpp", "internal/app/app.hpp", "only cmd/ includes it"),
            ("tests/mid/mid_test.cpp", "tests/mid/fixture.hpp", None),  # a test folder's own helper
            ("tests/mid/mid_test.cpp", "internal/core/core.hpp", None),
            # A source of two programs must be allowed in both.
            ("tests/mid/shared.cpp", "internal/mid/mid.hpp", "side_test does not link nookery_mid"),
            ("tests/mid/shared.cpp", "internal/core/core.hpp", None),
            # A file in a library's folder that no target lists follows the library; one outside every
            # target's folder (fuzz targets without clang) is not looked at.
            ("internal/low/detail/parse.hpp", "internal/side/side.hpp", "nookery_low does not link nookery_side"),
            ("fuzz/target.cpp", "internal/side/side.hpp", None),
        ]
        for rel, included, reason in cases:
            with self.subTest(file=rel, include=included):
                self.write(rel, f'#include <vector>\n#include "{included}"\n')
                try:
                    problems, _ = self.run_check()
                finally:
                    self.write(rel, "")
                if reason is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(problems)
                    for p in problems:
                        self.assertTrue(p.startswith(f"{rel}: includes {included}: "), p)
                    self.assertTrue(any(reason in p for p in problems), problems)

    def test_allowed_entries_pass_and_stale_ones_are_named(self):
        self.write("internal/mid/mid.cpp", '#include "internal/side/side.hpp"\n')
        include_layers.ALLOWED = {("internal/mid/mid.cpp", "internal/side/side.hpp"),
                                  ("internal/low/low.cpp", "internal/side/side.hpp")}
        problems, stale = self.run_check()
        self.assertEqual(problems, [])
        self.assertEqual(stale, [("internal/low/low.cpp", "internal/side/side.hpp")])


if __name__ == "__main__":
    unittest.main()
