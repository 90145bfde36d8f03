#!/usr/bin/env python3
"""Builds the compressed message store from the texts the sources name.

Usage: makemessages.py --sources FILE --out-dir DIR [--qstrlist FILE]

Every source listed in FILE (one path per line) is scanned for PV_ERROR_TEXT( followed
by one or more adjacent plain string literals and ")". The distinct texts are coded as
symbols: frequent identifiers that have a fixed interned-string number below 1024
(from the --qstrlist file, lines "<number>\\t<JSON string>") become the escape symbol 1
plus 10 bits; up to 79 dictionary words of 2 to 11 symbols (symbols 128 to 206) replace
frequent substrings; everything else is a code point. The symbols get a canonical
Huffman code of 2 to 13 bits. Before writing anything, every message is decoded again
with an independent decoder that follows the firmware's algorithm, and the build fails
if one does not come back exactly.

Outputs (each rewritten only when its content changes):
    messages.generated.h     declarations and the compile-time text -> message table
    messages.generated.cpp   the shared tables and one constant per message
    messages.roundtrip.txt   JSON list of all texts, read by the unit tests
"""

import argparse
import collections
import heapq
import json
import os
import re
import sys

MAX_MESSAGE_BYTES = 255
LENGTHS_COUNT = 13  # code lengths 1..13 bits; 1-bit codes are not allowed
MIN_CODE_BITS = 2
MAX_CODE_BITS = LENGTHS_COUNT
SYMBOL_QSTR = 1
WORD_FIRST = 128
WORD_COUNT_MAX = 79  # symbols 128..206
WORD_LEN_MIN = 2
WORD_LEN_MAX = 11
WORD_DEPTH_MAX = 8  # matches PV_MESSAGE_WORD_DEPTH_MAX
QSTR_BITS = 10
QSTR_ESCAPE_MIN_LEN = 3  # shorter identifiers are cheaper as letters

# Characters of the working form of a text (a Python str): literal code points as
# themselves, word references and qstr escapes in private ranges beyond them.
WORD_REF_BASE = 0xF0000
QSTR_REF_BASE = 0x100000


class GenError(Exception):
    pass


# ---- scanning ------------------------------------------------------------------------

TOKEN_RE = re.compile(
    r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")
  | (?P<string>(?P<prefix>u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.'])*)
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>\S)
    """,
    re.VERBOSE | re.DOTALL,
)

SIMPLE_ESCAPES = {
    "n": 0x0A, "t": 0x09, "r": 0x0D, "a": 0x07, "b": 0x08, "f": 0x0C, "v": 0x0B,
    "\\": 0x5C, '"': 0x22, "'": 0x27, "?": 0x3F,
}


def literal_bytes(body, where):
    """The bytes of a plain string literal's body (between the quotes)."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e == "\n":
            i += 2  # a line splice
        elif e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            value = int(m.group(0), 8)
            if value > 0xFF:
                raise GenError(f"{where}: octal escape out of range")
            out.append(value)
            i += 1 + len(m.group(0))
        elif e == "x":
            m = re.match(r"[0-9A-Fa-f]+", body[i + 2:])
            if not m or int(m.group(0), 16) > 0xFF:
                raise GenError(f"{where}: bad hexadecimal escape")
            out.append(int(m.group(0), 16))
            i += 2 + len(m.group(0))
        elif e in "uU":
            digits = 4 if e == "u" else 8
            hexpart = body[i + 2:i + 2 + digits]
            if not re.fullmatch(r"[0-9A-Fa-f]{%d}" % digits, hexpart):
                raise GenError(f"{where}: bad universal character name")
            cp = int(hexpart, 16)
            if cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF:
                raise GenError(f"{where}: universal character name out of range")
            out += chr(cp).encode("utf-8")
            i += 2 + digits
        else:
            raise GenError(f"{where}: unknown escape \\{e}")
    return bytes(out)


def scan_source(path, text):
    """Yields (text bytes, line) for every PV_ERROR_TEXT use in one source."""
    if "PV_ERROR_TEXT" not in text:
        return
    tokens = [m for m in TOKEN_RE.finditer(text) if m.lastgroup != "comment" and m.group(0) != "\\"]
    for k, tok in enumerate(tokens):
        if tok.lastgroup != "ident" or tok.group(0) != "PV_ERROR_TEXT":
            continue
        line = text.count("\n", 0, tok.start()) + 1
        where = f"{path}:{line}"
        if k + 1 >= len(tokens) or tokens[k + 1].group(0) != "(":
            continue  # the macro's own name, e.g. in its definition
        j = k + 2
        parts = []
        while j < len(tokens) and tokens[j].lastgroup in ("string", "raw"):
            tok_j = tokens[j]
            if tok_j.lastgroup == "raw" or tok_j.group("prefix"):
                raise GenError(f"{where}: PV_ERROR_TEXT takes plain string literals only")
            parts.append(literal_bytes(tok_j.group(0)[1:-1], where))
            j += 1
        if not parts:
            continue  # a parameter, as in a macro definition: not a message
        if j >= len(tokens) or tokens[j].group(0) != ")":
            raise GenError(f"{where}: PV_ERROR_TEXT must hold string literals only")
        yield b"".join(parts), line


def collect_texts(source_paths):
    """Maps every distinct text (str) to the first place that uses it."""
    texts = {}
    for path in source_paths:
        try:
            with open(path, encoding="utf-8") as f:
                source = f.read()
        except UnicodeDecodeError as e:
            raise GenError(f"{path}: not UTF-8 ({e})")
        for data, line in scan_source(path, source):
            where = f"{path}:{line}"
            if len(data) > MAX_MESSAGE_BYTES:
                raise GenError(f"{where}: message is {len(data)} bytes long, at most {MAX_MESSAGE_BYTES} fit")
            try:
                s = data.decode("utf-8")
            except UnicodeDecodeError:
                raise GenError(f"{where}: message is not valid UTF-8")
            for ch in s:
                cp = ord(ch)
                if cp in (0, SYMBOL_QSTR):
                    raise GenError(f"{where}: message contains the control byte {cp}")
                if WORD_FIRST <= cp < WORD_FIRST + WORD_COUNT_MAX:
                    raise GenError(f"{where}: U+{cp:04X} cannot be stored: symbols 128 to 206 name dictionary words")
                if cp > 0xFFFF:
                    raise GenError(f"{where}: U+{cp:04X} is beyond the 16-bit symbols")
            texts.setdefault(s, where)
    return texts


def read_qstrlist(path):
    """Text -> number for every interned string whose number fits the escape."""
    numbers = {}
    if path is None:
        return numbers
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            try:
                number, js = line.split("\t", 1)
                number = int(number)
                text = json.loads(js)
            except ValueError:
                raise GenError(f"{path}:{lineno}: expected '<number>\\t<JSON string>'")
            if 0 < number < (1 << QSTR_BITS) and text not in numbers:
                numbers[text] = number
    return numbers


# ---- symbol coding -------------------------------------------------------------------

IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def apply_qstr_escapes(text, qstr_numbers):
    """Replaces whole identifiers that are fixed interned strings by escape characters."""
    def repl(m):
        q = qstr_numbers.get(m.group(0))
        if q is None or len(m.group(0)) < QSTR_ESCAPE_MIN_LEN:
            return m.group(0)
        return chr(QSTR_REF_BASE + q)
    return IDENT_RE.sub(repl, text)


def word_symbol_ok(ch):
    """Whether a working character may be a byte of a dictionary word."""
    cp = ord(ch)
    return cp < 0x100 or WORD_REF_BASE <= cp < QSTR_REF_BASE


# Rough bit costs used to rank dictionary candidates.
EST_SYMBOL_BITS = 5.0
EST_WORD_CODE_BITS = 7.0


def word_score(candidate, count):
    n = len(candidate)
    return count * (n * EST_SYMBOL_BITS - EST_WORD_CODE_BITS) - n * 8


def substrings(text):
    """Counter of the word candidates in one working text (overlapping occurrences)."""
    counts = collections.Counter()
    n = len(text)
    for i in range(n):
        if not word_symbol_ok(text[i]):
            continue
        for length in range(WORD_LEN_MIN, WORD_LEN_MAX + 1):
            if i + length > n or not word_symbol_ok(text[i + length - 1]):
                break
            counts[text[i:i + length]] += 1
    return counts


def build_dictionary(texts):
    """Greedily picks words; returns (new texts, words as working strings)."""
    texts = list(texts)
    per_text = [substrings(t) for t in texts]
    total = collections.Counter()
    for c in per_text:
        total.update(c)
    containing = collections.defaultdict(set)  # character -> texts that hold it
    for idx, t in enumerate(texts):
        for ch in set(t):
            containing[ch].add(idx)

    words = []
    depth = {}

    def word_depth(candidate):
        return 1 + max((depth[ord(ch) - WORD_REF_BASE] for ch in candidate if ord(ch) >= WORD_REF_BASE), default=0)

    heap = [(-word_score(s, c), s) for s, c in total.items() if word_score(s, c) > 0]
    heapq.heapify(heap)
    while heap and len(words) < WORD_COUNT_MAX:
        neg, cand = heapq.heappop(heap)
        score = word_score(cand, total.get(cand, 0))
        if score <= 0:
            continue
        if score < -neg:
            heapq.heappush(heap, (-score, cand))
            continue
        if word_depth(cand) > WORD_DEPTH_MAX:
            continue
        wid = len(words)
        ref = chr(WORD_REF_BASE + wid)
        words.append(cand)
        depth[wid] = word_depth(cand)
        holders = set.intersection(*(containing[ch] for ch in set(cand)))
        changed = collections.Counter()
        for idx in holders:
            if cand not in texts[idx]:
                continue
            new = texts[idx].replace(cand, ref)
            old_counts = per_text[idx]
            new_counts = substrings(new)
            total.subtract(old_counts)
            total.update(new_counts)
            for s in new_counts:
                if ref in s:
                    changed[s] = 1
            texts[idx] = new
            per_text[idx] = new_counts
            for ch in set(new):
                containing[ch].add(idx)
        for s in changed:
            sc = word_score(s, total[s])
            if sc > 0:
                heapq.heappush(heap, (-sc, s))
    return texts, words


def prune_words(texts, words):
    """Inlines words used only once where that fits, and drops unused ones."""
    def uses():
        counts = collections.Counter()
        for t in texts + [w for w in words if w is not None]:
            for ch in t:
                if WORD_REF_BASE <= ord(ch) < QSTR_REF_BASE:
                    counts[ord(ch) - WORD_REF_BASE] += 1
        return counts

    changed = True
    while changed:
        changed = False
        counts = uses()
        for wid, w in enumerate(words):
            if w is None or counts[wid] > 1:
                continue
            ref = chr(WORD_REF_BASE + wid)
            if counts[wid] == 1:
                owners = [k for k, o in enumerate(words) if o is not None and ref in o]
                if owners and len(words[owners[0]]) - 1 + len(w) > WORD_LEN_MAX:
                    continue
                texts = [t.replace(ref, w) for t in texts]
                words = [o.replace(ref, w) if o is not None else None for o in words]
            words[wid] = None
            changed = True
            break
    return texts, words


def number_words(texts, words):
    """Orders the words as the table stores them (by length) and renames references."""
    live = [(len(w), wid) for wid, w in enumerate(words) if w is not None]
    live.sort()
    new_id = {wid: n for n, (_, wid) in enumerate(live)}

    def rename(s):
        out = []
        for ch in s:
            cp = ord(ch)
            if WORD_REF_BASE <= cp < QSTR_REF_BASE:
                out.append(chr(WORD_REF_BASE + new_id[cp - WORD_REF_BASE]))
            else:
                out.append(ch)
        return "".join(out)

    return [rename(t) for t in texts], [rename(words[wid]) for _, wid in live]


def symbols_of(working):
    """(symbol, qstr number or None) for every working character."""
    out = []
    for ch in working:
        cp = ord(ch)
        if cp >= QSTR_REF_BASE:
            out.append((SYMBOL_QSTR, cp - QSTR_REF_BASE))
        elif cp >= WORD_REF_BASE:
            out.append((WORD_FIRST + cp - WORD_REF_BASE, None))
        else:
            out.append((cp, None))
    return out


def huffman_lengths(freqs):
    """Code length per symbol, between MIN_CODE_BITS and MAX_CODE_BITS bits."""
    if not freqs:
        return {}
    weights = dict(freqs)
    while True:
        if len(weights) == 1:
            lengths = {s: 0 for s in weights}
        else:
            heap = [(w, i, (s,)) for i, (s, w) in enumerate(sorted(weights.items()))]
            heapq.heapify(heap)
            lengths = {s: 0 for s in weights}
            order = len(heap)
            while len(heap) > 1:
                w1, _, a = heapq.heappop(heap)
                w2, _, b = heapq.heappop(heap)
                for s in a + b:
                    lengths[s] += 1
                heapq.heappush(heap, (w1 + w2, order, a + b))
                order += 1
        if max(lengths.values()) <= MAX_CODE_BITS:
            break
        # Flatten the distribution until the deepest code fits.
        weights = {s: (w + 1) // 2 for s, w in weights.items()}
    # No 1-bit codes: lengthening codes keeps the code prefix-free.
    return {s: max(n, MIN_CODE_BITS) for s, n in lengths.items()}


def canonical_code(lengths):
    """(lengths table, values in canonical order, symbol -> (code, bits))."""
    ordered = sorted(lengths, key=lambda s: (lengths[s], s))
    table = [0] * LENGTHS_COUNT
    for s in ordered:
        table[lengths[s] - 1] += 1
    codes = {}
    code = 0
    bits = 1
    for s in ordered:
        while bits < lengths[s]:
            code <<= 1
            bits += 1
        codes[s] = (code, bits)
        code += 1
    return table, ordered, codes


def encode(symbols, codes):
    out = bytearray()
    acc = 0
    nbits = 0

    def put(value, count):
        nonlocal acc, nbits
        for k in range(count - 1, -1, -1):
            acc = (acc << 1) | ((value >> k) & 1)
            nbits += 1
            if nbits == 8:
                out.append(acc)
                acc = 0
                nbits = 0

    for symbol, q in symbols:
        put(*codes[symbol])
        if q is not None:
            put(q, QSTR_BITS)
    if nbits:
        out.append(acc << (8 - nbits))
    return bytes(out)


# ---- the independent check -----------------------------------------------------------

def reference_decode(length, tail, lengths, values, wlencount, words, qstr_text):
    """Expands one message exactly as the firmware's algorithm describes it."""
    pos = 0

    def bit():
        nonlocal pos
        byte = tail[pos // 8] if pos // 8 < len(tail) else 0
        b = (byte >> (7 - pos % 8)) & 1
        pos += 1
        return b

    def symbol():
        code = limit = base = i = 0
        while True:
            code = code * 2 + bit()
            if code < limit:
                return values[base + code - limit]
            i += 1
            if i >= LENGTHS_COUNT:
                raise GenError("decoder ran past the longest code")
            limit = limit * 2 + lengths[i]
            base += lengths[i]

    out = bytearray()

    def emit(sym):
        if sym == SYMBOL_QSTR:
            q = 0
            for _ in range(QSTR_BITS):
                q = q * 2 + bit()
            out.extend(qstr_text[q].encode("utf-8"))
        elif WORD_FIRST <= sym < WORD_FIRST + WORD_COUNT_MAX:
            n = sym - WORD_FIRST
            p = 0
            wl = WORD_LEN_MIN
            while n >= wlencount[wl - WORD_LEN_MIN]:
                n -= wlencount[wl - WORD_LEN_MIN]
                p += wlencount[wl - WORD_LEN_MIN] * wl
                wl += 1
            for b in words[p + n * wl:p + (n + 1) * wl]:
                emit(b)
        else:
            out.extend(chr(sym).encode("utf-8"))

    while len(out) < length:
        emit(symbol())
    return bytes(out)


# ---- output --------------------------------------------------------------------------

def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def c_comment(text):
    return json.dumps(text, ensure_ascii=True).replace("*/", "*\\/")


def byte_list(data, per_line=16, indent="    "):
    if not data:
        return indent + "0"
    lines = []
    for i in range(0, len(data), per_line):
        lines.append(indent + ", ".join(f"0x{b:02x}" for b in data[i:i + per_line]) + ",")
    return "\n".join(lines)


def build(texts_by_origin, qstr_numbers):
    """Everything the outputs need, verified."""
    texts = sorted(texts_by_origin)  # stable numbering of the message constants
    working = [apply_qstr_escapes(t, qstr_numbers) for t in texts]
    working, words = build_dictionary(working)
    working, words = prune_words(working, words)
    working, words = number_words(working, words)
    if len(words) > WORD_COUNT_MAX:
        raise GenError("too many dictionary words")

    freqs = collections.Counter()
    coded = []
    for w in working:
        syms = symbols_of(w)
        coded.append(syms)
        freqs.update(s for s, _ in syms)
    lengths = huffman_lengths(freqs)
    lengths_table, values, codes = canonical_code(lengths)

    wlencount = [0] * (WORD_LEN_MAX - WORD_LEN_MIN + 1)
    word_bytes = bytearray()
    for w in words:
        wlencount[len(w) - WORD_LEN_MIN] += 1
        word_bytes.extend(s for s, _ in symbols_of(w))

    qstr_text = {q: t for t, q in qstr_numbers.items()}
    messages = []
    for text, syms in zip(texts, coded):
        data = text.encode("utf-8")
        tail = encode(syms, codes)
        back = reference_decode(len(data), tail, lengths_table, values, wlencount, word_bytes, qstr_text)
        if back != data:
            raise GenError(f"{texts_by_origin[text]}: message does not decode back to its text")
        messages.append((text, data, tail))

    seen = {}
    for text, data, _ in messages:
        key = (fnv1a64(data), len(data))
        if key in seen:
            raise GenError(f"{texts_by_origin[text]}: hash collides with {texts_by_origin[seen[key]]}")
        seen[key] = text

    return {
        "messages": messages,
        "lengths": lengths_table,
        "values": values,
        "wlencount": wlencount,
        "words": bytes(word_bytes),
    }


def render_header(model):
    messages = model["messages"]
    wide = any(v > 0xFF for v in model["values"])
    lines = [
        "// Generated by tools/gen/makemessages.py from the texts the sources name. Do not edit.",
        "// Included by supervisor/shared/messages.h only.",
        "#pragma once",
        "",
        f"typedef {'uint16_t' if wide else 'uint8_t'} pv_message_symbol_t;",
        f"#define PV_MESSAGE_COUNT {len(messages)}",
        "// Bytes of the longest text (without its NUL).",
        f"#define PV_MESSAGE_TEXT_LENGTH_MAX {max((len(d) for _, d, _ in messages), default=0)}",
        "",
        f"extern const uint8_t pv_message_lengths[{LENGTHS_COUNT}];",
        "extern const pv_message_symbol_t pv_message_values[];",
        f"extern const uint8_t pv_message_wlencount[{len(model['wlencount'])}];",
        "extern const uint8_t pv_message_words[];",
        "",
    ]
    for i in range(len(messages)):
        lines.append(f"extern const compressed_string pv_message_{i};")
    entries = sorted((fnv1a64(data), len(data), i) for i, (_, data, _) in enumerate(messages))
    lines += [
        "",
        "struct pv_message_entry_t {",
        "    uint64_t hash;",
        "    uint16_t length;",
        "    pv_rom_error_text_t message;",
        "};",
        "// Sorted by hash, then length. Only read at compile time by PV_ERROR_TEXT.",
        "inline constexpr pv_message_entry_t pv_message_table[] = {",
    ]
    for h, n, i in entries:
        lines.append(f"    {{0x{h:016x}ull, {n}, &pv_message_{i}}},")
    if not entries:
        lines.append("    {0, 0, nullptr},  // placeholder: no messages")
    lines.append("};")
    return "\n".join(lines) + "\n"


def render_source(model):
    values = model["values"]
    out = [
        "// Generated by tools/gen/makemessages.py from the texts the sources name. Do not edit.",
        '#include "supervisor/shared/messages.h"',
        "",
        f"const uint8_t pv_message_lengths[{LENGTHS_COUNT}] = {{{', '.join(str(n) for n in model['lengths'])}}};",
        f"const pv_message_symbol_t pv_message_values[{max(1, len(values))}] = {{",
    ]
    for i in range(0, max(1, len(values)), 16):
        out.append("    " + ", ".join(str(v) for v in values[i:i + 16]) + ("," if values else "0"))
    out += [
        "};",
        f"const uint8_t pv_message_wlencount[{len(model['wlencount'])}] = "
        f"{{{', '.join(str(n) for n in model['wlencount'])}}};",
        f"const uint8_t pv_message_words[{max(1, len(model['words']))}] = {{",
        byte_list(model["words"]),
        "};",
        "",
    ]
    for i, (text, data, tail) in enumerate(model["messages"]):
        out.append(f"// {c_comment(text)}")
        body = ", ".join(f"0x{b:02x}" for b in tail)
        out.append(f"const compressed_string pv_message_{i} = {{{len(data)}, {{{body}}}}};")
    return "\n".join(out) + "\n"


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sources", required=True, help="file listing the sources to scan, one per line")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--qstrlist", help="interned strings with fixed numbers: <number>\\t<JSON string> lines")
    args = ap.parse_args(argv)
    try:
        with open(args.sources, encoding="utf-8") as f:
            paths = [line.strip() for line in f if line.strip()]
        model = build(collect_texts(paths), read_qstrlist(args.qstrlist))
    except (GenError, OSError) as e:
        print(f"makemessages: error: {e}", file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    write_if_changed(os.path.join(args.out_dir, "messages.generated.h"), render_header(model))
    write_if_changed(os.path.join(args.out_dir, "messages.generated.cpp"), render_source(model))
    roundtrip = json.dumps([text for text, _, _ in model["messages"]], ensure_ascii=True, indent=0)
    write_if_changed(os.path.join(args.out_dir, "messages.roundtrip.txt"), roundtrip + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
