// The message decoder: expands a compressed message into the caller's buffer without
// touching the heap, so messages can be printed while the heap is exhausted or gone.
#include "supervisor/shared/messages.h"

#include "py/misc.h"
#include "py/qstr.h"

const pv_message_tables_t pv_message_build_tables = {
    pv_message_lengths,
    pv_message_values,
    pv_message_wlencount,
    pv_message_words,
};

namespace {

// The text of an interned string for the qstr escape. Messages only name qstrs of the
// image's pools, so they are looked up there directly: this works before the first VM
// starts and after the last one is gone.
const uint8_t *message_qstr_data(size_t q, size_t *length) {
    const qstr_pool_t *pool = &pv_qstr_const_pool;
    while (pool != nullptr && q < pool->total_prev_len) {
        pool = pool->prev;
    }
    if (pool == nullptr || q >= pool->total_prev_len + pool->len) {
        *length = 0;
        return nullptr;
    }
    *length = pool->lengths[q - pool->total_prev_len];
    return reinterpret_cast<const uint8_t *>(pool->qstrs[q - pool->total_prev_len]);
}

struct bit_reader {
    const uint8_t *data;
    size_t pos;

    unsigned next() {
        unsigned bit = (data[pos >> 3] >> (7 - (pos & 7))) & 1;
        pos++;
        return bit;
    }
    unsigned bits(unsigned count) {
        unsigned value = 0;
        while (count-- > 0) {
            value = value * 2 + next();
        }
        return value;
    }
};

// A fixed-capacity text builder over the caller's buffer: never writes past `capacity`.
struct text_builder {
    char *buffer;
    size_t length;
    size_t capacity;

    bool full() const { return length >= capacity; }
    void add(const uint8_t *bytes, size_t count) {
        for (size_t i = 0; i < count && length < capacity; i++) {
            buffer[length++] = static_cast<char>(bytes[i]);
        }
    }
};

// Symbol value that no table can name: ends a corrupt stream.
constexpr unsigned SYMBOL_INVALID = 0;

// Canonical decoding: `limit` is one past the last code of the current length and
// `base` the index of the first symbol of the next length.
unsigned decode_symbol(const pv_message_tables_t *tables, bit_reader *in) {
    unsigned code = 0, limit = 0, base = 0;
    for (unsigned i = 0;;) {
        code = code * 2 + in->next();
        if (code < limit) {
            return tables->values[base + code - limit];
        }
        if (++i >= PV_MESSAGE_LENGTHS_COUNT) {
            return SYMBOL_INVALID;
        }
        limit = limit * 2 + tables->lengths[i];
        base += tables->lengths[i];
    }
}

void expand_symbol(const pv_message_tables_t *tables, bit_reader *in, text_builder *out, unsigned symbol,
                   unsigned depth) {
    if (symbol == PV_MESSAGE_SYMBOL_QSTR) {
        size_t length;
        const uint8_t *text = message_qstr_data(in->bits(PV_MESSAGE_QSTR_BITS), &length);
        out->add(text, length);
    } else if (symbol >= PV_MESSAGE_SYMBOL_WORD_FIRST && symbol <= PV_MESSAGE_SYMBOL_WORD_LAST) {
        if (depth >= PV_MESSAGE_WORD_DEPTH_MAX) {
            return;
        }
        // Find word n: skip the words of each length that lie before it.
        size_t n = symbol - PV_MESSAGE_SYMBOL_WORD_FIRST;
        size_t pos = 0;
        size_t length = PV_MESSAGE_WORD_LEN_MIN;
        for (; length <= PV_MESSAGE_WORD_LEN_MAX; length++) {
            size_t count = tables->wlencount[length - PV_MESSAGE_WORD_LEN_MIN];
            if (n < count) {
                break;
            }
            n -= count;
            pos += count * length;
        }
        if (length > PV_MESSAGE_WORD_LEN_MAX) {
            return;  // no such word
        }
        const uint8_t *word = tables->words + pos + n * length;
        for (size_t i = 0; i < length && !out->full(); i++) {
            expand_symbol(tables, in, out, word[i], depth + 1);
        }
    } else if (symbol != SYMBOL_INVALID) {
        uint8_t utf8[4];
        out->add(utf8, utf8_encode(symbol, utf8));
    }
}

}  // namespace

const char *decompress_with_tables(const pv_message_tables_t *tables, pv_rom_error_text_t message, char *buffer) {
    bit_reader in = {message->tail, 0};
    text_builder out = {buffer, 0, message->data};
    while (!out.full()) {
        unsigned symbol = decode_symbol(tables, &in);
        if (symbol == SYMBOL_INVALID) {
            break;
        }
        expand_symbol(tables, &in, &out, symbol, 0);
    }
    buffer[out.length] = '\0';
    return buffer;
}

const char *decompress(pv_rom_error_text_t message, char *buffer) {
    return decompress_with_tables(&pv_message_build_tables, message, buffer);
}
