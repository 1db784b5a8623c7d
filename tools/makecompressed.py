#!/usr/bin/env python3
"""Generates the compressed message store from the KO_ERROR_TEXT texts the sources use.

Usage: makecompressed.py OUTDIR QSTRDATA LISTFILE...
Each LISTFILE names one source file per line; QSTRDATA is the interned-name pools (qstrdata.inc).
Writes, each only when its content changes:
  OUTDIR/compressed_messages.h  one constant record translation<N> per text, and the compile-time
                                lookup from a text to its record;
  OUTDIR/compressed_tables.inc  the decoder's four tables;
  OUTDIR/compressed_texts.inc   every text with its record, for the store's tests.

A record is the text's UTF-8 length in one byte, then its symbols as a canonical Huffman code
(2 to 13 bits, most significant bit first). A symbol is a character (code points 2 to 127 and
219 to 255), a dictionary word (symbols 128 to 218; a word's bytes are symbols, so words nest) or
the escape 1 followed by an 11-bit interned-name number.
"""
import hashlib
import heapq
import math
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from makeqstrdata import c_string, write_if_changed  # noqa: E402

MACROS = ("KO_ERROR_TEXT", "KO_COMPRESSED_ROM_TEXT")
MAX_TEXT_BYTES = 255
MAX_CODE_BITS = 13
ESCAPE = 1
ESCAPE_BITS = 11
WORD_FIRST, WORD_LAST = 128, 218
MAX_WORDS = WORD_LAST - WORD_FIRST + 1
WORD_MIN, WORD_MAX = 2, 11
MIN_NAME_BYTES = 3


class ScanError(Exception):
    pass


# ---- reading the sources ------------------------------------------------------------------

SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11, "\\": 92, "'": 39, '"': 34, "?": 63}


def read_literal(src, i):
    """Decodes the ordinary or raw string literal whose opening quote (or R) is at i.

    Returns (bytes, index after the literal)."""
    if src[i] == "R":
        open_paren = src.index("(", i + 2)
        delim = src[i + 2:open_paren]
        close = src.index(")" + delim + '"', open_paren)
        return src[open_paren + 1:close].encode("utf-8"), close + len(delim) + 2
    out = bytearray()
    j = i + 1
    while True:
        if j >= len(src) or src[j] == "\n":
            raise ScanError("unterminated string literal")
        c = src[j]
        if c == "\\" and src[j + 1] == "\n":
            j += 2
            continue
        if c == '"':
            return bytes(out), j + 1
        if c != "\\":
            out += c.encode("utf-8")
            j += 1
            continue
        e = src[j + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            j += 2
        elif e in "01234567":
            m = re.compile(r"[0-7]{1,3}").match(src, j + 1)
            out.append(int(m.group(), 8) & 0xFF)
            j = m.end()
        elif e == "x":
            m = re.compile(r"[0-9a-fA-F]+").match(src, j + 2)
            if not m:
                raise ScanError("\\x without digits")
            out.append(int(m.group(), 16) & 0xFF)
            j = m.end()
        elif e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(src[j + 2:j + 2 + n], 16)).encode("utf-8")
            j += 2 + n
        else:
            raise ScanError("unknown escape \\" + e)


def skip_space(src, i):
    while i < len(src):
        if src[i].isspace():
            i += 1
        elif src.startswith("\\\n", i):
            i += 2
        elif src.startswith("//", i):
            i = src.find("\n", i)
            i = len(src) if i < 0 else i
        elif src.startswith("/*", i):
            i = src.find("*/", i + 2)
            i = len(src) if i < 0 else i + 2
        else:
            break
    return i


def read_argument(src, i):
    """The text of a macro argument made only of adjacent string literals, or None."""
    i = skip_space(src, i)
    if i >= len(src) or src[i] != "(":
        return None
    parts = []
    i = skip_space(src, i + 1)
    while i < len(src) and (src[i] == '"' or src.startswith('R"', i)):
        text, i = read_literal(src, i)
        parts.append(text)
        i = skip_space(src, i)
    if not parts or i >= len(src) or src[i] != ")":
        return None
    return b"".join(parts)


TOKEN_RE = re.compile(r"""
    //[^\n]* | /\*.*?\*/
  | (?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"
  | (?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"
  | (?:u8|[uUL])?'(?:[^'\\\n]|\\.)*'
  | \.?[0-9](?:[eEpP][+-]|'?[\w.])*
  | (?P<name>[A-Za-z_]\w*)
""", re.X | re.S)


def scan_source(src):
    """Yields (offset, text) for every KO_ERROR_TEXT("...") of one C++ source."""
    for m in TOKEN_RE.finditer(src):
        if m.group("name") in MACROS:
            text = read_argument(src, m.end())
            if text is not None:
                yield m.start(), text


def collect_texts(paths):
    texts = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                src = f.read()
        except FileNotFoundError:
            continue
        if not any(name in src for name in MACROS):
            continue
        try:
            for at, text in scan_source(src):
                texts.setdefault(text, "%s:%d" % (path, src.count("\n", 0, at) + 1))
        except (ScanError, ValueError, IndexError) as e:
            sys.exit("%s: cannot read a string literal: %s" % (path, e))
    for text, where in texts.items():
        check_text(text, where)
    return texts


def check_text(text, where):
    def fail(why):
        sys.exit("%s: message %s %s" % (where, c_string(text), why))
    if len(text) > MAX_TEXT_BYTES:
        fail("is longer than %d bytes" % MAX_TEXT_BYTES)
    try:
        chars = text.decode("utf-8")
    except UnicodeDecodeError:
        fail("is not UTF-8 text")
    for ch in chars:
        cp = ord(ch)
        if cp < 2 or WORD_FIRST <= cp <= WORD_LAST or cp > 255:
            fail("holds U+%04X, which the store cannot hold (only U+0002 to U+007F and U+00DB to U+00FF)" % cp)


# ---- interned names -------------------------------------------------------------------------

POOL_RE = re.compile(r"^const qstr_pool_t \w+ = \{[^,]+, (\d+), ")


def read_names(path):
    """Maps each interned name's text to its number, from the generated constant pools."""
    names = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    number = None
    for line in lines:
        m = POOL_RE.match(line)
        if m:
            number = int(m.group(1))
        elif number is not None and line.startswith('    "'):
            text = read_literal(line, 4)[0]
            if 0 < number < (1 << ESCAPE_BITS) and len(text) >= MIN_NAME_BYTES:
                try:
                    names.setdefault(text.decode("utf-8"), number)
                except UnicodeDecodeError:
                    pass
            number += 1
        elif line.startswith("}}"):
            number = None
    return names


# ---- choosing the dictionary ---------------------------------------------------------------

def parse(text, words, names, cost):
    """Cheapest split of text into tokens: ('c', char), ('w', word) and ('q', name)."""
    n = len(text)
    best = [0.0] + [math.inf] * n
    back = [None] * (n + 1)
    word_lens = sorted({len(w) for w in words})
    name_lens = sorted({len(q) for q in names})
    for i in range(n):
        if best[i] == math.inf:
            continue
        options = [(("c", text[i]), 1)]
        options += [(("w", text[i:i + k]), k) for k in word_lens if i + k <= n and text[i:i + k] in words]
        options += [(("q", text[i:i + k]), k) for k in name_lens if i + k <= n and text[i:i + k] in names]
        for token, k in options:
            c = best[i] + cost(token)
            if c < best[i + k]:
                best[i + k], back[i + k] = c, (i, token)
    tokens, i = [], n
    while i:
        i, token = back[i]
        tokens.append(token)
    return tokens[::-1]


def choose_words(segments, char_bits, word_bits):
    """Greedy choice of up to MAX_WORDS words by estimated bits saved over plain text segments.

    A word's key in the heap is an upper bound of its gain (overlapping counts taken before any
    word was chosen; choosing a word only removes occurrences), so a word whose exact gain still
    tops the heap is the best."""
    def gain(count, length):
        return count * (length * char_bits - word_bits) - 8 * length

    counts = Counter()
    for seg in segments:
        for k in range(WORD_MIN, WORD_MAX + 1):
            for i in range(len(seg) - k + 1):
                counts[seg[i:i + k]] += 1
    heap = [(-gain(c, len(w)), w) for w, c in counts.items() if gain(c, len(w)) > 0]
    heapq.heapify(heap)
    words = []
    while heap and len(words) < MAX_WORDS:
        bound, w = heapq.heappop(heap)
        exact = gain(sum(seg.count(w) for seg in segments), len(w))
        if exact <= 0:
            continue
        if heap and -exact > heap[0][0]:
            heapq.heappush(heap, (-exact, w))
            continue
        words.append(w)
        segments = [part for seg in segments for part in seg.split(w) if len(part) >= WORD_MIN]
    return words


def huffman_lengths(freqs):
    """Optimal code lengths of at most MAX_CODE_BITS bits (package-merge), at least 2 bits."""
    symbols = sorted(freqs, key=lambda s: (freqs[s], s))
    if len(symbols) == 1:
        return {symbols[0]: 2}
    leaves = [(freqs[s], (s,)) for s in symbols]
    current = leaves
    for _ in range(MAX_CODE_BITS - 1):
        packages = [(current[i][0] + current[i + 1][0], current[i][1] + current[i + 1][1])
                    for i in range(0, len(current) - 1, 2)]
        current = sorted(leaves + packages, key=lambda item: item[0])
    lengths = Counter()
    for _, members in current[:2 * len(symbols) - 2]:
        lengths.update(members)
    return {s: max(2, lengths[s]) for s in symbols}


def compress(texts, names):
    chars = {t: t.decode("utf-8") for t in texts}
    char_freq = Counter(ch for s in chars.values() for ch in s)
    total = sum(char_freq.values()) or 1
    char_bits = {ch: -math.log2(c / total) for ch, c in char_freq.items()}
    mean_bits = sum(char_bits[ch] * c for ch, c in char_freq.items()) / total if char_freq else 8

    # Long names are escaped in any case; keep them out of the word counts.
    first = {t: parse(s, set(), names, lambda tok: char_bits[tok[1]] if tok[0] == "c" else 6 + ESCAPE_BITS)
             for t, s in chars.items()}
    segments = []
    for tokens in first.values():
        seg = ""
        for kind, value in tokens:
            if kind == "q" and len(value) > WORD_MAX:
                segments.append(seg)
                seg = ""
            else:
                seg += value
        segments.append(seg)
    words = set(choose_words([s for s in segments if len(s) >= WORD_MIN], mean_bits, mean_bits + 2))

    def key(token):
        return ("q", "") if token[0] == "q" else token

    def token_cost(token):
        return cost.get(key(token), MAX_CODE_BITS + 1) + (ESCAPE_BITS if token[0] == "q" else 0)

    cost = {}
    for ch, b in char_bits.items():
        cost[("c", ch)] = b
    for w in words:
        cost[("w", w)] = mean_bits + 2
    cost[("q", "")] = 6
    for _ in range(4):
        parsed = {t: parse(s, words, names, token_cost) for t, s in chars.items()}
        freqs = Counter(key(tok) for tokens in parsed.values() for tok in tokens)
        cost = huffman_lengths(freqs) if freqs else {}
    parsed = {t: parse(s, words, names, token_cost) for t, s in chars.items()}
    words = {tok[1] for tokens in parsed.values() for tok in tokens if tok[0] == "w"}

    # Each word is stored as the fewest symbols, using shorter words inside it.
    nested = {w: parse(w, words - {w}, {}, lambda tok: 1) for w in words}
    order = sorted(words, key=lambda w: (len(nested[w]), w))
    number = {w: WORD_FIRST + i for i, w in enumerate(order)}

    def symbol(token):
        kind, value = token
        return ESCAPE if kind == "q" else number[value] if kind == "w" else ord(value)

    messages = {t: [(symbol(tok), names[tok[1]] if tok[0] == "q" else None) for tok in tokens]
                for t, tokens in parsed.items()}
    freqs = Counter(s for syms in messages.values() for s, _ in syms)
    lengths = huffman_lengths(freqs) if freqs else {}
    values = sorted(lengths, key=lambda s: (lengths[s], s))
    codes, code, prev_len = {}, 0, 0
    for s in values:
        code <<= lengths[s] - prev_len
        prev_len = lengths[s]
        codes[s] = code
        code += 1

    dictionary = [[ord(c) if k == "c" else number[c] for k, c in nested[w]] for w in order]
    tables = {
        "lengths": [sum(1 for s in values if lengths[s] == i + 1) for i in range(MAX_CODE_BITS)],
        "values": values,
        "words": [b for word in dictionary for b in word],
        "wlencount": [sum(1 for word in dictionary if len(word) == k) for k in range(WORD_MIN, WORD_MAX + 1)],
    }
    records = {}
    for t, syms in messages.items():
        bits = []
        for s, q in syms:
            bits += [(codes[s] >> i) & 1 for i in range(lengths[s] - 1, -1, -1)]
            if q is not None:
                bits += [(q >> i) & 1 for i in range(ESCAPE_BITS - 1, -1, -1)]
        bits += [0] * (-len(bits) % 8)
        tail = [int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8)]
        records[t] = (len(t), tail, sum(1 for s, _ in syms if s == ESCAPE))
    return tables, records


# ---- checking and writing ------------------------------------------------------------------

def decode(tables, record, names_by_number):
    """The firmware's decoder, step for step: the output must give back every text."""
    length, tail, _ = record
    out = bytearray()
    pos, bit = 0, 0x80

    def next_bit():
        nonlocal pos, bit
        b = (tail[pos] & bit) != 0
        bit >>= 1
        if not bit:
            bit, pos = 0x80, pos + 1
        return int(b)

    def put(u):
        if WORD_FIRST <= u <= WORD_LAST:
            n, start, k = u - WORD_FIRST, 0, WORD_MIN
            for count in tables["wlencount"]:
                if n < count:
                    break
                start, n, k = start + k * count, n - count, k + 1
            for b in tables["words"][start + n * k:start + n * k + k]:
                put(b)
        else:
            out.extend(chr(u).encode("utf-8"))

    while len(out) < length:
        bits = max_code = searched = bit_length = 0
        while True:
            bits = (bits << 1) | next_bit()
            bit_length += 1
            if max_code and bits < max_code:
                break
            max_code = max_code * 2 + tables["lengths"][bit_length]
            searched += tables["lengths"][bit_length]
        v = tables["values"][searched + bits - max_code]
        if v == ESCAPE:
            q = 0
            for _ in range(ESCAPE_BITS):
                q = (q << 1) | next_bit()
            out.extend(names_by_number[q])
        else:
            put(v)
    return bytes(out)


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def byte_list(items):
    return "{" + ", ".join("0x%02x" % b for b in items) + "}"


OUTPUTS = ("compressed_messages.h", "compressed_tables.inc", "compressed_texts.inc")
HEAD = "// Generated from the sources' KO_ERROR_TEXT texts by tools/makecompressed.py; do not edit."


def inputs_digest(texts, names):
    h = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    for t in sorted(texts):
        h.update(b"%d:%s" % (len(t), t))
    for name in sorted(names):
        h.update(b"%d:%s=%d" % (len(name), name.encode(), names[name]))
    return "// inputs " + h.hexdigest()


def up_to_date(outdir, digest):
    """Choosing the code takes a while; skip it when neither the texts nor the names changed."""
    try:
        with open(os.path.join(outdir, OUTPUTS[0]), encoding="utf-8") as f:
            f.readline()
            if f.readline().rstrip("\n") != digest:
                return False
    except FileNotFoundError:
        return False
    return all(os.path.exists(os.path.join(outdir, name)) for name in OUTPUTS[1:])


def write_outputs(outdir, digest, texts, tables, records):
    order = sorted(texts)
    index = {t: n for n, t in enumerate(order)}
    head = [HEAD]

    out = head + [digest, "#pragma once", ""]
    for t in order:
        length, tail, _ = records[t]
        out.append("inline constexpr compressed_string translation%d = {%d, %s};" % (index[t], length, byte_list(tail)))
    out += ["", "consteval ko_rom_error_text_t ko_compressed_rom_text(const char *text, size_t len) {",
            "    switch (ko_message_hash(text, len)) {"]
    by_hash = {}
    for t in order:
        by_hash.setdefault(fnv1a(t), []).append(t)
    for h in sorted(by_hash):
        out.append("    case 0x%08xu:" % h)
        for t in by_hash[h]:
            out.append("        if (ko_message_is(text, len, %s, %d)) {" % (c_string(t), len(t)))
            out.append("            return &translation%d;" % index[t])
            out.append("        }")
        out.append("        break;")
    out += ["    }", "    KO_ERROR_TEXT_names_a_text_the_message_store_lacks();", "    return nullptr;", "}"]
    write_if_changed(os.path.join(outdir, OUTPUTS[0]), "\n".join(out) + "\n")

    def table(ctype, name, items):
        return "static const %s %s[%d] = %s;" % (ctype, name, max(1, len(items)), byte_list(items or [0]))
    out = head + [table("uint8_t", "lengths", tables["lengths"]),
                  table("mchar_t", "values", tables["values"]),
                  table("mchar_t", "words", tables["words"]),
                  table("uint8_t", "wlencount", tables["wlencount"])]
    write_if_changed(os.path.join(outdir, OUTPUTS[1]), "\n".join(out) + "\n")

    out = head + ["// KO_MESSAGE(text, record, interned-name escapes used)"]
    out += ["KO_MESSAGE(%s, translation%d, %d)" % (c_string(t), index[t], records[t][2]) for t in order]
    write_if_changed(os.path.join(outdir, OUTPUTS[2]), "\n".join(out) + "\n")


def main():
    outdir, qstrdata, listfiles = sys.argv[1], sys.argv[2], sys.argv[3:]
    paths = []
    for listfile in listfiles:
        with open(listfile, encoding="utf-8") as f:
            paths += [line.strip() for line in f if line.strip()]
    texts = collect_texts(sorted(set(paths)))
    names = read_names(qstrdata)
    digest = inputs_digest(texts, names)
    if up_to_date(outdir, digest):
        return
    tables, records = compress(texts, names)
    names_by_number = {n: t.encode("utf-8") for t, n in names.items()}
    for t in texts:
        if decode(tables, records[t], names_by_number) != t:
            sys.exit("%s: message %s does not decode to its text" % (texts[t], c_string(t)))
    write_outputs(outdir, digest, texts, tables, records)


if __name__ == "__main__":
    main()
