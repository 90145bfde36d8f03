#!/usr/bin/env python3
"""Checks of the interned-string generator: the name escapes and their canonical
spelling, the numbering and sorting of the image pool, refused names, and outputs
that are only rewritten when they change."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GEN_DIR = os.path.join(HERE, "..", "..", "..", "tools", "gen")
sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, GEN_DIR)

import makeqstrdata as mq  # noqa: E402


class Escapes(unittest.TestCase):
    CASES = [
        ("", b""),
        ("_", b"_"),
        ("__init__", b"__init__"),
        ("__lt__", b"__lt__"),
        ("_lt_module_gt_", b"<module>"),
        ("_star_", b"*"),
        ("_newline_", b"\n"),
        ("utf_dash_8", b"utf-8"),
        ("_lt__slash__gt_", b"</>"),
        ("tab_x09_", b"tab\t"),
        ("a_dot_b", b"a.b"),
        ("_space__space_", b"  "),
    ]

    def test_names_decode_and_spell_back(self):
        for name, text in self.CASES:
            with self.subTest(name=name):
                self.assertEqual(mq.decode_name(name), text)
                self.assertEqual(mq.encode_text(text), name)

    def test_unknown_words_stay_literal(self):
        self.assertEqual(mq.decode_name("to_int_x"), b"to_int_x")
        self.assertEqual(mq.decode_name("a__dot_"), b"a__dot_")

    def test_static_pool_spells_back(self):
        texts = mq.read_static_pool(mq.STATIC_DEFS)
        self.assertEqual(len(texts), 217)
        self.assertEqual(texts[7], b"<module>")
        for text in texts[1:]:
            self.assertEqual(mq.decode_name(mq.encode_text(text)), text)


class Generation(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="makeqstrdata_test_")
        self.out = os.path.join(self.dir, "genhdr")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_gen(self, source_text):
        src = os.path.join(self.dir, "a.cpp")
        with open(src, "w") as f:
            f.write(source_text)
        listing = os.path.join(self.dir, "sources.txt")
        with open(listing, "w") as f:
            f.write(src + "\n")
        return subprocess.run([sys.executable, os.path.join(GEN_DIR, "makeqstrdata.py"), "--sources", listing,
                               "--out-dir", self.out], capture_output=True, text=True)

    def read(self, name):
        with open(os.path.join(self.out, name)) as f:
            return f.read()

    def test_image_pool_is_sorted_after_the_static_pool(self):
        r = self.run_gen("PV_QSTR_zeta PV_QSTR_alpha PV_QSTR_alphabet PV_QSTR___init__ PV_QSTR__dot_ x_PV_QSTR_no\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        header = self.read("qstrdefs.generated.h")
        self.assertIn("PV_QSTR__dot_ = 217,", header)
        self.assertIn("PV_QSTR_alpha = 218,", header)
        self.assertIn("PV_QSTR_alphabet = 219,", header)
        self.assertIn("PV_QSTR_zeta = 220,", header)
        self.assertIn("PV_QSTR___init__ = 17,", header)
        self.assertIn("PV_QSTRnumber_of = 221,", header)
        self.assertNotIn("PV_QSTR_no ", header)
        listing = self.read("qstrlist.txt").splitlines()
        self.assertEqual(listing[0], '1\t""')
        self.assertEqual(listing[2], '3\t"\\n"')
        self.assertEqual(listing[216], '217\t"."')
        data = self.read("qstrdata.generated.cpp")
        self.assertIn('"alphabet",', data)

    def test_non_canonical_and_long_names_are_refused(self):
        r = self.run_gen("PV_QSTR__x2a_\n")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("PV_QSTR__star_", r.stderr)
        r = self.run_gen("PV_QSTR_" + "n" * 256 + "\n")
        self.assertNotEqual(r.returncode, 0)

    def test_outputs_are_rewritten_only_on_change(self):
        self.assertEqual(self.run_gen("PV_QSTR_one\n").returncode, 0)
        path = os.path.join(self.out, "qstrdefs.generated.h")
        os.utime(path, (1, 1))
        self.assertEqual(self.run_gen("PV_QSTR_one\n").returncode, 0)
        self.assertEqual(os.stat(path).st_mtime, 1)
        self.assertEqual(self.run_gen("PV_QSTR_one PV_QSTR_two\n").returncode, 0)
        self.assertNotEqual(os.stat(path).st_mtime, 1)


if __name__ == "__main__":
    unittest.main()
