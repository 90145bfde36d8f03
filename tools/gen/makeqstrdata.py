#!/usr/bin/env python3
"""Generates the interned-string (qstr) tables of the firmware image.

Every scanned source is searched for names of the form PV_QSTR_<name>; each name
spells a byte string (see the escapes below). The result is numbered as:

    0            the null qstr
    1 .. 216     the static pool, in the fixed order of py/qstrdefs_static.h
    217 ..       every other text the sources use, sorted bytewise (the image pool,
                 which lookup bisects)

Outputs (each rewritten only when its content changes):
    qstrdefs.generated.h    enum of PV_QSTR_<name> = number
    qstrdata.generated.cpp  the two image pools: hashes, lengths and texts, and the
                            index of their qstrs by hash that lookup uses
    qstrlist.txt            "<number>\\t<JSON string of the text>" per qstr

Escapes: a name is read left to right; "_word_" for a word of ESCAPES, or "_xHH_"
with two lower-case hex digits, stands for one byte. An escape is recognised only at
the start of the name, after a letter or digit, or right after another escape, so
dunder names such as __lt__ stay literal. Every name must be the canonical spelling
of its text (the text spelled back gives the same name), which keeps the mapping
reversible.
"""

import argparse
import json
import os
import re
import sys

STATIC_DEFS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "py", "qstrdefs_static.h")

# The fixed pool size and the seed of the first run-time pool.
STATIC_COUNT = 217
IMAGE_POOL_ALLOC = 10
MAX_LEN = 255

ESCAPES = {
    "newline": b"\n",
    "space": b" ",
    "star": b"*",
    "slash": b"/",
    "lt": b"<",
    "gt": b">",
    "dash": b"-",
    "dot": b".",
    "colon": b":",
    "comma": b",",
    "percent": b"%",
}
ESCAPE_OF_BYTE = {v[0]: k for k, v in ESCAPES.items()}
IDENT_BYTES = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")

NAME_RE = re.compile(rb"(?<![A-Za-z0-9_])PV_QSTR_([A-Za-z0-9_]*)")
ESCAPE_RE = re.compile(r"_(x[0-9a-f]{2}|[a-z]+)_")
STATIC_RE = re.compile(r'^QSTR_STATIC\((".*")\)')


def decode_name(name):
    """The text a PV_QSTR_ name spells."""
    out = bytearray()
    i = 0
    after_escape = False
    while i < len(name):
        ch = name[i]
        if ch == "_" and (i == 0 or after_escape or name[i - 1] != "_"):
            m = ESCAPE_RE.match(name, i)
            if m:
                word = m.group(1)
                if word in ESCAPES:
                    out += ESCAPES[word]
                elif word[0] == "x" and len(word) == 3:
                    out.append(int(word[1:], 16))
                else:
                    m = None
            if m:
                i = m.end()
                after_escape = True
                continue
        out.append(ord(ch))
        after_escape = False
        i += 1
    return bytes(out)


def encode_text(text):
    """The canonical PV_QSTR_ name of a text."""
    parts = []
    for b in text:
        if b in IDENT_BYTES:
            parts.append(chr(b))
        elif b in ESCAPE_OF_BYTE:
            parts.append("_%s_" % ESCAPE_OF_BYTE[b])
        else:
            parts.append("_x%02x_" % b)
    return "".join(parts)


def c_string_literal(text):
    out = ['"']
    for b in text:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped to keep clear of trigraphs
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def compute_hash(text):
    h = 5381
    for b in text:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    h &= 0xFF
    return h if h else 1


def read_static_pool(path):
    texts = [None]  # qstr 0: null
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = STATIC_RE.match(line.strip())
            if m:
                # The literals are plain C strings with the escapes JSON shares.
                texts.append(json.loads(m.group(1)).encode("utf-8"))
    if len(texts) != STATIC_COUNT:
        sys.exit("makeqstrdata: %s holds %d entries, expected %d" % (path, len(texts) - 1, STATIC_COUNT - 1))
    return texts


def scan_sources(list_file):
    names = set()
    with open(list_file, encoding="utf-8") as f:
        paths = [p.strip() for p in f if p.strip()]
    for path in paths:
        try:
            with open(path, "rb") as src:
                data = src.read()
        except OSError as e:
            sys.exit("makeqstrdata: cannot read %s: %s" % (path, e))
        for m in NAME_RE.finditer(data):
            names.add((m.group(1).decode("ascii"), path))
    return names


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def check_canonical(name, text, where):
    if encode_text(text) != name:
        sys.exit("makeqstrdata: %s: PV_QSTR_%s is not the canonical spelling of %r; write PV_QSTR_%s"
                 % (where, name, text, encode_text(text)))
    if len(text) > MAX_LEN:
        sys.exit("makeqstrdata: %s: PV_QSTR_%s is longer than %d bytes" % (where, name, MAX_LEN))


def build(static_texts, used_names):
    for text in static_texts[1:]:
        if decode_name(encode_text(text)) != text:
            sys.exit("makeqstrdata: static entry %r does not spell back" % text)
    static_set = set(static_texts[1:])
    image = set()
    for name, where in sorted(used_names):
        text = decode_name(name)
        check_canonical(name, text, where)
        if text not in static_set:
            image.add(text)
    return sorted(image)


def render_header(static_texts, image_texts):
    lines = [
        "// Generated by tools/gen/makeqstrdata.py: the number of every interned string.",
        "#pragma once",
        "",
        "enum {",
        "    PV_QSTRnull = 0,",
    ]
    for n, text in enumerate(static_texts[1:] + image_texts, 1):
        lines.append("    PV_QSTR_%s = %d," % (encode_text(text), n))
    lines.append("    PV_QSTRnumber_of_static = %d," % STATIC_COUNT)
    lines.append("    PV_QSTRnumber_of = %d," % (STATIC_COUNT + len(image_texts)))
    lines.append("};")
    return "\n".join(lines) + "\n"


def render_pool(name, prev, first, texts, is_sorted):
    hashes = [compute_hash(t) if t is not None else 0 for t in texts]
    lengths = [len(t) if t is not None else 0 for t in texts]
    lines = []
    lines.append("extern const qstr_hash_t %s[%d];" % (name["hashes"], max(len(texts), 1)))
    lines.append("const qstr_hash_t %s[%d] = {" % (name["hashes"], max(len(texts), 1)))
    lines += ["    %s," % ", ".join(str(h) for h in hashes[i:i + 16]) for i in range(0, len(hashes), 16)]
    lines.append("};")
    lines.append("extern const qstr_len_t %s[%d];" % (name["lengths"], max(len(texts), 1)))
    lines.append("const qstr_len_t %s[%d] = {" % (name["lengths"], max(len(texts), 1)))
    lines += ["    %s," % ", ".join(str(n) for n in lengths[i:i + 16]) for i in range(0, len(lengths), 16)]
    lines.append("};")
    lines.append("const qstr_pool_t %s = {" % name["pool"])
    lines.append("    %s, %d, %d, %d, %d, %s, %s," % (prev, first, 1 if is_sorted else 0, IMAGE_POOL_ALLOC,
                                                  len(texts), name["hashes"], name["lengths"]))
    lines.append("    {")
    for t in texts:
        lines.append("        %s," % c_string_literal(t if t is not None else b""))
    lines.append("    },")
    lines.append("};")
    return lines


def render_hash_index(static_texts, image_texts):
    """Every image qstr (but null) grouped by hash value: lookup then compares only the
    few entries that share the wanted hash instead of scanning or bisecting the pools.
    Bucket h is pv_qstr_const_hash_index[start[h] .. start[h + 1])."""
    buckets = [[] for _ in range(256)]
    for n, text in enumerate(static_texts[1:] + image_texts, 1):
        buckets[compute_hash(text)].append(n)
    starts = [0]
    for bucket in buckets:
        starts.append(starts[-1] + len(bucket))
    entries = [n for bucket in buckets for n in bucket]
    lines = ["const uint16_t pv_qstr_const_hash_index_start[257] = {"]
    lines += ["    %s," % ", ".join(str(s) for s in starts[i:i + 16]) for i in range(0, len(starts), 16)]
    lines.append("};")
    lines.append("const qstr_short_t pv_qstr_const_hash_index[%d] = {" % max(len(entries), 1))
    lines += ["    %s," % ", ".join(str(n) for n in entries[i:i + 16]) for i in range(0, len(entries), 16)]
    lines.append("};")
    return lines


def render_data(static_texts, image_texts):
    lines = [
        "// Generated by tools/gen/makeqstrdata.py: the interned strings of the firmware image.",
        '#include "py/qstr.h"',
        "",
    ]
    lines += render_pool({"hashes": "pv_qstr_const_hashes_static", "lengths": "pv_qstr_const_lengths_static",
                          "pool": "pv_qstr_const_pool_static"}, "nullptr", 0, static_texts, False)
    lines.append("")
    lines += render_pool({"hashes": "pv_qstr_const_hashes", "lengths": "pv_qstr_const_lengths",
                          "pool": "pv_qstr_const_pool"}, "&pv_qstr_const_pool_static", STATIC_COUNT,
                         image_texts, True)
    lines.append("")
    lines += render_hash_index(static_texts, image_texts)
    return "\n".join(lines) + "\n"


def render_list(static_texts, image_texts):
    lines = []
    for n, text in enumerate(static_texts[1:] + image_texts, 1):
        lines.append("%d\t%s" % (n, json.dumps(text.decode("utf-8", "surrogateescape"))))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sources", required=True, help="file listing the scanned sources, one per line")
    ap.add_argument("--out-dir", required=True, help="directory of the generated files")
    ap.add_argument("--static-defs", default=STATIC_DEFS, help=argparse.SUPPRESS)
    args = ap.parse_args()

    static_texts = read_static_pool(args.static_defs)
    image_texts = build(static_texts, scan_sources(args.sources))
    os.makedirs(args.out_dir, exist_ok=True)
    write_if_changed(os.path.join(args.out_dir, "qstrdefs.generated.h"), render_header(static_texts, image_texts))
    write_if_changed(os.path.join(args.out_dir, "qstrdata.generated.cpp"), render_data(static_texts, image_texts))
    write_if_changed(os.path.join(args.out_dir, "qstrlist.txt"), render_list(static_texts, image_texts))


if __name__ == "__main__":
    main()
