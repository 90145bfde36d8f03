#!/usr/bin/env python3
"""Checks of the message-store generator: scanning the sources, the limits of the
encoding, the self-check that every message decodes back, and stable outputs."""

import contextlib
import io
import os
import random
import shutil
import re
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "gen"))

import makemessages as mm  # noqa: E402

SCRATCH = tempfile.mkdtemp(prefix="makemessages_test_")


def tearDownModule():
    shutil.rmtree(SCRATCH, ignore_errors=True)


class Sources:
    """Temporary source files and the list file naming them."""

    def __init__(self, files):
        self.dir = tempfile.mkdtemp(dir=SCRATCH)
        self.paths = []
        for name, text in files.items():
            path = os.path.join(self.dir, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            self.paths.append(path)
        self.list = os.path.join(self.dir, "sources.txt")
        with open(self.list, "w") as f:
            f.write("\n".join(self.paths) + "\n")
        self.out = os.path.join(self.dir, "genhdr")

    def texts(self):
        return mm.collect_texts(self.paths)

    def run(self, *extra):
        return mm.main(["--sources", self.list, "--out-dir", self.out, *extra])

    def output(self, name):
        with open(os.path.join(self.out, name), encoding="utf-8") as f:
            return f.read()


def decode_all(model, qstr_numbers=None):
    qstr_text = {q: t for t, q in (qstr_numbers or {}).items()}
    return [
        mm.reference_decode(len(data), tail, model["lengths"], model["values"], model["wlencount"],
                            model["words"], qstr_text).decode("utf-8")
        for _, data, tail in model["messages"]
    ]


class ScanTest(unittest.TestCase):
    def test_literals_escapes_and_concatenation(self):
        src = Sources({"a.cpp": r'''
            f(PV_ERROR_TEXT("plain"));
            g(PV_ERROR_TEXT( "multi " /* gap */ "part"
                             "s\n\r\t\\\"" ));
            h(PV_ERROR_TEXT("\x41\102\u00e9\U000000FC!"));
            int n = 1'000'000;  // a digit separator is not a character literal
            k(PV_ERROR_TEXT("after 'quotes'"));
            #define MSG PV_ERROR_TEXT("in a " \
                                      "macro")
        '''})
        self.assertEqual(set(src.texts()), {
            "plain", 'multi parts\n\r\t\\"', "AB\u00e9\u00fc!", "after 'quotes'", "in a macro"})

    def test_comments_strings_and_the_macro_definition_are_not_messages(self):
        src = Sources({"b.h": r'''
            // PV_ERROR_TEXT("in a line comment")
            /* PV_ERROR_TEXT("in a block comment") */
            const char *s = "PV_ERROR_TEXT(\"inside a string\")";
            #define PV_ERROR_TEXT(text) (pv_message_lookup(text))
            x(PV_ERROR_TEXT("real"));
        '''})
        self.assertEqual(list(src.texts()), ["real"])

    def test_errors_name_the_place(self):
        cases = {
            "prefixed literal": ('PV_ERROR_TEXT(u8"x")', "plain string literals"),
            "something after the literal": ('PV_ERROR_TEXT("x" SUFFIX)', "string literals only"),
            "too long": ('PV_ERROR_TEXT("' + "x" * 256 + '")', "256 bytes long"),
            "word symbol code point": ('PV_ERROR_TEXT("100\u00b0")', "U+00B0"),
            "escape byte": ('PV_ERROR_TEXT("a\\x01")', "control byte 1"),
            "bad UTF-8": ('PV_ERROR_TEXT("\\xff")', "not valid UTF-8"),
        }
        for name, (code, expected) in cases.items():
            with self.subTest(name):
                src = Sources({"bad.cpp": "\n\n" + code + ";\n"})
                with self.assertRaises(mm.GenError) as err:
                    src.texts()
                self.assertIn("bad.cpp:3", str(err.exception))
                self.assertIn(expected, str(err.exception))

    def test_longest_allowed_message(self):
        src = Sources({"ok.cpp": 'PV_ERROR_TEXT("' + "\u00e9" * 127 + 'x");'})
        model = mm.build(src.texts(), {})
        self.assertEqual(len(model["messages"][0][1]), 255)
        self.assertEqual(decode_all(model), ["\u00e9" * 127 + "x"])


class EncodingTest(unittest.TestCase):
    def corpus(self, count=600, seed=1):
        rng = random.Random(seed)
        vocab = ["argument", "must", "be", "int", "str", "object", "has", "no", "attribute", "'%q'",
                 "%d", "expected", "got", "invalid", "value", "for", "the", "size", "of", "buffer",
                 "\u00fcber", "caf\u00e9", "\u2192", "length"]
        texts = set()
        while len(texts) < count:
            words = [rng.choice(vocab) for _ in range(rng.randint(1, 12))]
            texts.add(" ".join(words)[:255])
        return {t: "corpus" for t in texts}

    def test_tables_respect_the_fixed_format(self):
        model = mm.build(self.corpus(), {})
        lengths = model["lengths"]
        self.assertEqual(len(lengths), 13)
        self.assertEqual(lengths[0], 0)  # no 1-bit codes
        self.assertEqual(sum(lengths), len(model["values"]))
        kraft = sum(n / 2 ** (i + 1) for i, n in enumerate(lengths))
        self.assertLessEqual(kraft, 1.0)
        self.assertLessEqual(sum(model["wlencount"]), 79)
        self.assertEqual(len(model["words"]), sum(n * (i + 2) for i, n in enumerate(model["wlencount"])))
        for v in model["values"]:
            self.assertFalse(v == 0 or 128 + sum(model["wlencount"]) <= v <= 206, v)
        self.assertGreater(sum(model["wlencount"]), 0)

    def test_words_nest_and_everything_decodes(self):
        corpus = self.corpus()
        model = mm.build(corpus, {})
        self.assertEqual(sorted(decode_all(model)), sorted(corpus))
        word_codes = [b for b in model["words"] if 128 <= b <= 206]
        self.assertTrue(word_codes, "expected a word inside a word in a corpus this repetitive")
        raw = sum(len(t.encode()) for t in corpus)
        packed = sum(1 + len(tail) for _, _, tail in model["messages"]) + len(model["words"])
        self.assertLess(packed, raw * 0.7)

    def test_qstr_escapes_are_used_and_decode(self):
        corpus = self.corpus()
        qstrs = {"attribute": 700, "argument": 1023, "object": 5, "expected": 1024, "length": 0}
        model = mm.build(corpus, mm_read_qstrs(qstrs))
        self.assertIn(1, model["values"])
        self.assertEqual(sorted(decode_all(model, mm_read_qstrs(qstrs))), sorted(corpus))

    def test_code_lengths_are_limited_to_13_bits(self):
        # Fibonacci weights would need codes of 39 bits.
        freqs = {}
        a, b = 1, 1
        for sym in range(40, 80):
            freqs[sym] = a
            a, b = b, a + b
        lengths = mm.huffman_lengths(freqs)
        self.assertEqual(max(lengths.values()), 13)
        self.assertGreaterEqual(min(lengths.values()), 2)
        self.assertLessEqual(sum(2 ** -n for n in lengths.values()), 1.0)

    def test_one_or_two_symbols_get_two_bit_codes(self):
        for texts in ({"aaaa": "x"}, {"abab": "x"}, {"": "x"}):
            with self.subTest(texts):
                model = mm.build(texts, {})
                self.assertEqual(decode_all(model), list(texts))
                self.assertEqual(model["lengths"][0], 0)

    def test_wide_code_points_switch_to_16_bit_symbols(self):
        src = Sources({"w.cpp": 'PV_ERROR_TEXT("\u2192 arrow"); PV_ERROR_TEXT("plain");'})
        self.assertEqual(src.run(), 0)
        self.assertIn("typedef uint16_t pv_message_symbol_t;", src.output("messages.generated.h"))

    def test_a_wrong_encoding_fails_the_build(self):
        real_encode = mm.encode

        def broken(symbols, codes):
            data = bytearray(real_encode(symbols, codes))
            if data:
                data[0] ^= 0x80
            return bytes(data)

        with mock.patch.object(mm, "encode", broken):
            with self.assertRaisesRegex(mm.GenError, "does not decode back"):
                mm.build({"some message": "a.cpp:1"}, {})

    def test_hash_collision_fails_the_build(self):
        with mock.patch.object(mm, "fnv1a64", lambda data: 42):
            with self.assertRaisesRegex(mm.GenError, "hash collides"):
                mm.build({"abc": "a.cpp:1", "xyz": "b.cpp:2"}, {})
            mm.build({"abc": "a.cpp:1", "wxyz": "b.cpp:2"}, {})  # lengths differ: fine


def mm_read_qstrs(numbers):
    """Runs a qstrlist file through the generator's reader."""
    path = os.path.join(tempfile.mkdtemp(dir=SCRATCH), "qstrlist.txt")
    with open(path, "w") as f:
        for text, q in numbers.items():
            f.write(f'{q}\t"{text}"\n')
    return mm.read_qstrlist(path)


class OutputTest(unittest.TestCase):
    def test_zero_messages(self):
        src = Sources({"none.cpp": "int main() { return 0; }\n"})
        self.assertEqual(src.run(), 0)
        header = src.output("messages.generated.h")
        self.assertIn("#define PV_MESSAGE_COUNT 0", header)
        self.assertIn("pv_message_table[] = {", header)
        self.assertIn("pv_message_values[1]", src.output("messages.generated.cpp"))
        self.assertEqual(src.output("messages.roundtrip.txt").strip(), "[]")

    def test_outputs_are_rewritten_only_on_change(self):
        src = Sources({"a.cpp": 'PV_ERROR_TEXT("one");'})
        self.assertEqual(src.run(), 0)
        names = ["messages.generated.h", "messages.generated.cpp", "messages.roundtrip.txt"]
        stamps = {n: os.stat(os.path.join(src.out, n)).st_mtime_ns for n in names}
        os.utime(os.path.join(src.out, names[0]), ns=(1, 1))
        self.assertEqual(src.run(), 0)
        self.assertEqual(os.stat(os.path.join(src.out, names[0])).st_mtime_ns, 1)
        with open(src.paths[0], "w") as f:
            f.write('PV_ERROR_TEXT("two");')
        self.assertEqual(src.run(), 0)
        self.assertNotEqual(os.stat(os.path.join(src.out, names[1])).st_mtime_ns, 1)
        self.assertIn('"two"', src.output("messages.roundtrip.txt"))

    def test_plain_texts_stay_out_of_the_image(self):
        src = Sources({"a.cpp": 'PV_ERROR_TEXT("a rather distinctive sentence");'})
        self.assertEqual(src.run(), 0)
        code = src.output("messages.generated.cpp")
        without_comments = re.sub(r"//[^\n]*", "", code)
        self.assertNotIn("distinctive", without_comments)
        self.assertNotIn('"', without_comments.replace('"supervisor/shared/messages.h"', ""))

    def test_generator_error_is_reported_and_nothing_written(self):
        src = Sources({"long.cpp": 'PV_ERROR_TEXT("' + "y" * 300 + '");'})
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(src.run(), 1)
        self.assertIn("long.cpp:1: message is 300 bytes long", err.getvalue())
        self.assertFalse(os.path.exists(os.path.join(src.out, "messages.generated.h")))


if __name__ == "__main__":
    unittest.main()
