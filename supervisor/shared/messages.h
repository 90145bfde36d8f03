// The message store: every user-visible text is a compressed constant in read-only
// memory, expanded into a caller's buffer only when it is printed.
//
// Naming a message in code: PV_ERROR_TEXT("text"), with the text as one or more
// adjacent string literals written directly inside the parentheses. The build scans the
// sources for these, compresses every distinct text (tools/gen/makemessages.py) and
// maps each literal to its compressed constant at compile time; a text the generator has
// not seen (for example one passed in through another macro) is a compile error. The
// plain texts never reach the image.
//
// Encoding: a canonical Huffman code over symbols. Symbol 1 is followed by a 10-bit
// interned-string number whose text is inserted; symbols 128 to 206 name dictionary
// words (whose bytes are symbols again); every other symbol is a code point, written
// in UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One message: `data` is the expanded length in bytes (no NUL), `tail` the bit stream,
// read from the most significant bit of each byte.
struct compressed_string {
    uint8_t data;
    uint8_t tail[];
};
typedef const compressed_string *pv_rom_error_text_t;

// Entries of the code-length table: codes are 2 to 13 bits long.
#define PV_MESSAGE_LENGTHS_COUNT 13
// Dictionary words are 2 to 11 symbols long; one count per length.
#define PV_MESSAGE_WORD_LEN_MIN 2
#define PV_MESSAGE_WORD_LEN_MAX 11
#define PV_MESSAGE_WLENCOUNT_COUNT (PV_MESSAGE_WORD_LEN_MAX - PV_MESSAGE_WORD_LEN_MIN + 1)
#define PV_MESSAGE_SYMBOL_QSTR 1
#define PV_MESSAGE_SYMBOL_WORD_FIRST 128
#define PV_MESSAGE_SYMBOL_WORD_LAST 206
// Bits of the interned-string number after the escape symbol.
#define PV_MESSAGE_QSTR_BITS 10
// Words may contain words this many levels deep; deeper (corrupt) tables stop expanding.
#define PV_MESSAGE_WORD_DEPTH_MAX 8

// Declares the build's tables and messages and defines pv_message_table.
#include "genhdr/messages.generated.h"

// The shared decoding tables of one message set.
struct pv_message_tables_t {
    const uint8_t *lengths;              // PV_MESSAGE_LENGTHS_COUNT code-length counts
    const pv_message_symbol_t *values;   // symbol of each code in canonical order
    const uint8_t *wlencount;            // words of each length from 2 to 11
    const uint8_t *words;                // the words, shortest first, concatenated
};
extern const pv_message_tables_t pv_message_build_tables;

// L + 1: the buffer size the expansion needs, with its NUL.
static inline uint16_t decompress_length(pv_rom_error_text_t message) {
    return static_cast<uint16_t>(message->data + 1);
}

// A buffer of this many bytes holds any message of the build.
inline constexpr size_t decompress_length_max = PV_MESSAGE_TEXT_LENGTH_MAX + 1;

// Expands `message` into `buffer` (at least decompress_length bytes) and returns it,
// NUL-terminated. Uses no heap.
const char *decompress(pv_rom_error_text_t message, char *buffer);
// The same with another set of tables (the build's are pv_message_build_tables).
const char *decompress_with_tables(const pv_message_tables_t *tables, pv_rom_error_text_t message, char *buffer);

// ---- compile-time mapping from a literal to its message ------------------------------
// FNV-1a (64 bits) over the text's bytes; the generator refuses colliding texts.
constexpr uint64_t pv_message_hash(const char *text, size_t length) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ static_cast<uint8_t>(text[i])) * 0x100000001b3ull;
    }
    return hash;
}

// Index in pv_message_table of the message with this text, or -1. (The table is sorted
// by hash, then length. Indices rather than pointers keep the compile-time search free
// of address comparisons, which sanitizer builds cannot evaluate.)
constexpr int pv_message_index(const char *text, size_t length) {
    uint64_t hash = pv_message_hash(text, length);
    size_t count = PV_MESSAGE_COUNT;
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const pv_message_entry_t &e = pv_message_table[mid];
        if (e.hash < hash || (e.hash == hash && e.length < length)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < count && pv_message_table[lo].hash == hash && pv_message_table[lo].length == length) {
        return static_cast<int>(lo);
    }
    return -1;
}

// The message with this text, or null.
constexpr pv_rom_error_text_t pv_message_find(const char *text, size_t length) {
    int index = pv_message_index(text, length);
    return index < 0 ? nullptr : pv_message_table[index].message;
}

// Never defined: reaching it in the compile-time lookup makes the text a compile error.
void pv_message_text_was_not_generated(void);

template <size_t N>
consteval pv_rom_error_text_t pv_message_lookup(const char (&text)[N]) {
    int index = pv_message_index(text, N - 1);
    if (index < 0) {
        pv_message_text_was_not_generated();
    }
    return pv_message_table[index].message;
}

// The stored message of a text literal, resolved at compile time.
#define PV_ERROR_TEXT(text) (pv_message_lookup(text))
