// The message store: every message of the build expands back to its text, and the
// decoder handles the cases the build's own set may lack (nested words, non-ASCII
// text, interned-string escapes, the empty message) on hand-made tables.
#include "supervisor/shared/messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/misc.h"
#include "py/qstr.h"

namespace {

// ---- the build's messages ----------------------------------------------------------------

// Reads the generator's JSON list of strings (ASCII with \-escapes, one per line).
std::vector<std::string> read_roundtrip_texts(const char *path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::stringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    std::vector<std::string> texts;
    size_t i = s.find('[');
    EXPECT_NE(i, std::string::npos);
    for (i++; i < s.size();) {
        char c = s[i];
        if (c == ']') {
            return texts;
        }
        if (c != '"') {
            i++;
            continue;
        }
        std::string text;
        for (i++; s[i] != '"'; i++) {
            if (s[i] != '\\') {
                text += s[i];
                continue;
            }
            char e = s[++i];
            switch (e) {
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'u': {
                    unsigned cp = std::stoul(s.substr(i + 1, 4), nullptr, 16);
                    i += 4;
                    uint8_t utf8[4];
                    text.append(reinterpret_cast<char *>(utf8), utf8_encode(cp, utf8));
                    break;
                }
                default: text += e; break;  // \" \\ \/
            }
        }
        i++;
        texts.push_back(text);
    }
    ADD_FAILURE() << "unterminated list in " << path;
    return texts;
}

std::string expand(pv_rom_error_text_t message) {
    // Exactly the advertised size, so the sanitizer flags any write past it.
    std::vector<char> buffer(decompress_length(message));
    return decompress(message, buffer.data());
}

TEST(BuildMessages, EveryTextOfTheBuildRoundTrips) {
    std::vector<std::string> texts = read_roundtrip_texts(PV_MESSAGES_ROUNDTRIP_FILE);
    EXPECT_EQ(texts.size(), size_t(PV_MESSAGE_COUNT));
    for (const std::string &text : texts) {
        pv_rom_error_text_t message = pv_message_find(text.data(), text.size());
        ASSERT_NE(message, nullptr) << text;
        EXPECT_EQ(decompress_length(message), text.size() + 1);
        EXPECT_LE(decompress_length(message), decompress_length_max);
        EXPECT_EQ(expand(message), text);
    }
}

TEST(BuildMessages, LookupTableIsSortedAndUnique) {
    for (size_t i = 1; i < PV_MESSAGE_COUNT; i++) {
        const pv_message_entry_t &a = pv_message_table[i - 1], &b = pv_message_table[i];
        EXPECT_TRUE(a.hash < b.hash || (a.hash == b.hash && a.length < b.length)) << i;
    }
    // A text the generator never saw has no message (PV_ERROR_TEXT refuses to compile it).
    static_assert(pv_message_index("a text no source names", 22) < 0);
}

// ---- hand-made tables -----------------------------------------------------------------------

// Eight symbols: two 2-bit codes, two 3-bit codes, four 4-bit codes.
constexpr uint8_t test_lengths[PV_MESSAGE_LENGTHS_COUNT] = {0, 2, 2, 4};
constexpr pv_message_symbol_t test_values[] = {'a', 'b', ' ', 128, 129, 130, 0xE9 /* é */, PV_MESSAGE_SYMBOL_QSTR};
// Words: 128 = "ab", 129 = "é" "a", 130 = word 128, " ", "b" (a word inside a word).
constexpr uint8_t test_wlencount[PV_MESSAGE_WLENCOUNT_COUNT] = {2, 1};
constexpr uint8_t test_words[] = {'a', 'b', 0xE9, 'a', 128, ' ', 'b'};
constexpr pv_message_tables_t test_tables = {test_lengths, test_values, test_wlencount, test_words};

// One coded item: a symbol, or the qstr escape with its number.
struct item {
    unsigned symbol;
    unsigned qstr = 0;
};

// Encodes with the canonical code of the test tables: codes of one length are
// consecutive, and the first code of the next length is (last + 1) * 2.
std::vector<uint8_t> encode(uint8_t length, const std::vector<item> &items) {
    std::vector<uint8_t> bytes = {length};
    size_t bit = 0;
    auto put = [&](unsigned value, unsigned count) {
        for (unsigned k = count; k-- > 0; bit++) {
            if (bit % 8 == 0) bytes.push_back(0);
            bytes.back() |= ((value >> k) & 1) << (7 - bit % 8);
        }
    };
    for (const item &it : items) {
        unsigned code = 0, index = 0;
        bool found = false;
        for (unsigned bits = 2; bits <= PV_MESSAGE_LENGTHS_COUNT && !found; bits++, code <<= 1) {
            for (unsigned n = 0; n < test_lengths[bits - 1]; n++, code++, index++) {
                if (test_values[index] == it.symbol) {
                    put(code, bits);
                    found = true;
                    break;
                }
            }
        }
        EXPECT_TRUE(found) << it.symbol;
        if (it.symbol == PV_MESSAGE_SYMBOL_QSTR) {
            put(it.qstr, PV_MESSAGE_QSTR_BITS);
        }
    }
    return bytes;
}

std::string expand_with_test_tables(const std::vector<uint8_t> &bytes) {
    auto message = reinterpret_cast<pv_rom_error_text_t>(bytes.data());
    std::vector<char> buffer(decompress_length(message));
    return decompress_with_tables(&test_tables, message, buffer.data());
}

std::string qstr_text(size_t q) {
    const qstr_pool_t *pool = &pv_qstr_const_pool;
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    return std::string(pool->qstrs[q - pool->total_prev_len], pool->lengths[q - pool->total_prev_len]);
}

struct decode_case {
    const char *name;
    std::vector<item> items;
    std::string expected;
    int length = -1;  // the length byte; -1: the expected text's length
};

TEST(HandMadeTables, ExpandsEverySymbolKind) {
    const size_t last_qstr = pv_qstr_const_pool.total_prev_len + pv_qstr_const_pool.len - 1;
    ASSERT_LT(last_qstr, 1024u);
    const decode_case cases[] = {
        {"letters", {{'a'}, {'b'}, {'b'}, {'a'}, {' '}}, "abba "},
        {"word", {{'b'}, {128}, {'a'}}, "baba"},
        {"word containing a word code", {{130}, {' '}, {130}}, "ab b ab b"},
        {"non-ASCII letter counts its UTF-8 bytes", {{0xE9}, {'b'}}, "\xC3\xA9" "b"},
        {"non-ASCII inside a word", {{129}, {129}}, "\xC3\xA9" "a\xC3\xA9" "a"},
        {"qstr escape", {{'a'}, {PV_MESSAGE_SYMBOL_QSTR, 23}, {'b'}}, "a" + qstr_text(23) + "b"},
        {"qstr escape, all ten bits", {{PV_MESSAGE_SYMBOL_QSTR, unsigned(last_qstr)}, {' '}},
         qstr_text(last_qstr) + " "},
        {"the length byte ends the stream", {{'a'}, {'b'}, {'a'}, {'b'}}, "ab", 2},
        {"a word cut by the length byte", {{130}}, "ab ", 3},
    };
    for (const decode_case &c : cases) {
        uint8_t length = static_cast<uint8_t>(c.length < 0 ? c.expected.size() : size_t(c.length));
        std::vector<uint8_t> bytes = encode(length, c.items);
        auto message = reinterpret_cast<pv_rom_error_text_t>(bytes.data());
        EXPECT_EQ(decompress_length(message), length + 1) << c.name;
        EXPECT_EQ(expand_with_test_tables(bytes), c.expected) << c.name;
    }
}

TEST(HandMadeTables, EmptyMessageReadsNoBit) {
    // Just the length byte: reading any tail bit would run off this allocation.
    std::vector<uint8_t> bytes = {0};
    EXPECT_EQ(decompress_length(reinterpret_cast<pv_rom_error_text_t>(bytes.data())), 1);
    EXPECT_EQ(expand_with_test_tables(bytes), "");
}

TEST(HandMadeTables, CorruptStreamStopsWithinTheBuffer) {
    // All-ones bits beyond the last valid code, and a length the stream cannot reach.
    std::vector<uint8_t> bytes = {40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static constexpr uint8_t sparse_lengths[PV_MESSAGE_LENGTHS_COUNT] = {0, 1};  // only code 00
    const pv_message_tables_t sparse = {sparse_lengths, test_values, test_wlencount, test_words};
    std::vector<char> buffer(decompress_length(reinterpret_cast<pv_rom_error_text_t>(bytes.data())));
    EXPECT_STREQ(decompress_with_tables(&sparse, reinterpret_cast<pv_rom_error_text_t>(bytes.data()), buffer.data()),
                 "");
}

}  // namespace
