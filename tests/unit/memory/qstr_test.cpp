// Interned strings: the fixed numbering, the image pools, interning at run time and
// the pools and chunks it grows, the length limit and bisection of the sorted pool.
#include <string.h>

#include <string>
#include <vector>

#include "py/malloc.h"
#include "tests/unit/memory/memory_fixture.h"

namespace memory_test {
namespace {

class QstrTest : public MemoryTest {};

struct FixedQstr {
    qstr number;
    qstr enumerated;
    const char *text;
};

// Compiled modules depend on these numbers: a sample from every stretch of the pool.
constexpr FixedQstr FIXED_QSTRS[] = {
    {1, PV_QSTR_, ""},
    {2, PV_QSTR___dir__, "__dir__"},
    {3, PV_QSTR__newline_, "\n"},
    {4, PV_QSTR__space_, " "},
    {5, PV_QSTR__star_, "*"},
    {6, PV_QSTR__slash_, "/"},
    {7, PV_QSTR__lt_module_gt_, "<module>"},
    {8, PV_QSTR__, "_"},
    {9, PV_QSTR___call__, "__call__"},
    {30, PV_QSTR_ArithmeticError, "ArithmeticError"},
    {56, PV_QSTR_ZeroDivisionError, "ZeroDivisionError"},
    {91, PV_QSTR_id, "id"},
    {92, PV_QSTR_index, "index"},
    {115, PV_QSTR_plovi, "plovi"},
    {116, PV_QSTR_next, "next"},
    {161, PV_QSTR_utf_dash_8, "utf-8"},
    {166, PV_QSTR__lt_dictcomp_gt_, "<dictcomp>"},
    {170, PV_QSTR__lt_setcomp_gt_, "<setcomp>"},
    {171, PV_QSTR___abs__, "__abs__"},
    {190, PV_QSTR___lt__, "__lt__"},
    {216, PV_QSTR___xor__, "__xor__"},
};

TEST_F(QstrTest, StaticPoolKeepsItsFixedNumbers) {
    EXPECT_EQ(PV_QSTRnull, 0);
    EXPECT_EQ(PV_QSTRnumber_of_static, 217);
    EXPECT_EQ(pv_qstr_const_pool_static.len, 217u);
    EXPECT_EQ(pv_qstr_const_pool.total_prev_len, 217u);
    for (const FixedQstr &q : FIXED_QSTRS) {
        SCOPED_TRACE(q.text);
        EXPECT_EQ(q.enumerated, q.number);
        EXPECT_STREQ(qstr_str(q.number), q.text);
        EXPECT_EQ(qstr_len(q.number), strlen(q.text));
        EXPECT_EQ(qstr_find_strn(q.text, strlen(q.text)), q.number);
    }
    EXPECT_EQ(pv_qstr_const_hashes_static[0], 0) << "only the null qstr has hash 0";
}

TEST_F(QstrTest, HashIsDjbXorFoldedToEightBitsNeverZero) {
    // h = 5381; h = h * 33 ^ c; low byte, 0 -> 1.
    EXPECT_EQ(qstr_compute_hash(nullptr, 0), 5381u & 0xFF);
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"a", 1), ((5381u * 33) ^ 'a') & 0xFF);
    uint32_t h = 5381;
    for (char c : std::string("__init__")) {
        h = (h * 33) ^ (uint8_t)c;
    }
    EXPECT_EQ(qstr_hash(PV_QSTR___init__), (h & 0xFF) ? (h & 0xFF) : 1);
    // Every hash of the image pools is in 1..255.
    for (qstr q = 1; q < PV_QSTRnumber_of; ++q) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(data, len)) << qstr_str(q);
        ASSERT_GE(qstr_hash(q), 1u);
    }
}

TEST_F(QstrTest, ImagePoolIsSortedAndBisectionFindsEveryEntry) {
    const qstr_pool_t &pool = pv_qstr_const_pool;
    ASSERT_TRUE(pool.is_sorted);
    for (size_t i = 1; i < pool.len; ++i) {
        ASSERT_LT(strcmp(pool.qstrs[i - 1], pool.qstrs[i]), 0) << pool.qstrs[i];
    }
    // Neighbours that are prefixes of each other are the hard case for a prefix
    // bisection; every entry is looked up, so all such pairs are covered.
    for (size_t i = 0; i < pool.len; ++i) {
        const char *text = pool.qstrs[i];
        ASSERT_EQ(qstr_find_strn(text, strlen(text)), pool.total_prev_len + i) << text;
    }
    // A prefix of an entry that is not itself interned is not found.
    EXPECT_EQ(qstr_find_strn("__suppress", 10), PV_QSTRnull);
}

// Lookup in the image goes through the generated index by hash: each image qstr sits
// in its hash's bucket exactly once, and texts sharing a hash with image entries
// (same length or not) are told apart by their bytes.
TEST_F(QstrTest, HashIndexHoldsEveryImageQstrInItsBucket) {
    ASSERT_EQ(pv_qstr_const_hash_index_start[0], 0u);
    ASSERT_EQ(pv_qstr_const_hash_index_start[256], (unsigned)(PV_QSTRnumber_of - 1));
    std::vector<int> seen(PV_QSTRnumber_of, 0);
    for (size_t h = 0; h < 256; ++h) {
        ASSERT_LE(pv_qstr_const_hash_index_start[h], pv_qstr_const_hash_index_start[h + 1]);
        for (size_t i = pv_qstr_const_hash_index_start[h]; i < pv_qstr_const_hash_index_start[h + 1]; ++i) {
            qstr q = pv_qstr_const_hash_index[i];
            ASSERT_GT(q, 0u);
            ASSERT_LT(q, (qstr)PV_QSTRnumber_of);
            EXPECT_EQ(qstr_hash(q), h) << qstr_str(q);
            seen[q]++;
        }
    }
    for (qstr q = 1; q < PV_QSTRnumber_of; ++q) {
        ASSERT_EQ(seen[q], 1) << qstr_str(q);
        ASSERT_EQ(qstr_find_strn(qstr_str(q), qstr_len(q)), q) << qstr_str(q);
    }
    // Run-time texts with the hash of an image entry: one of its length, one longer.
    const char *image_text = qstr_str(PV_QSTR_append);
    size_t len = strlen(image_text);
    std::string same_len, longer;
    for (int i = 0; same_len.empty() || longer.empty(); ++i) {
        std::string t = "q" + std::to_string(i);
        t.resize(len, 'x');
        std::string u = t + "yz";
        if (same_len.empty() && t != image_text &&
            qstr_compute_hash((const uint8_t *)t.data(), t.size()) == qstr_hash(PV_QSTR_append)) {
            same_len = t;
        }
        if (longer.empty() && qstr_compute_hash((const uint8_t *)u.data(), u.size()) == qstr_hash(PV_QSTR_append)) {
            longer = u;
        }
    }
    EXPECT_EQ(qstr_find_strn(same_len.data(), same_len.size()), PV_QSTRnull);
    qstr a = qstr_from_strn(same_len.data(), same_len.size());
    qstr b = qstr_from_strn(longer.data(), longer.size());
    EXPECT_GE(a, (qstr)PV_QSTRnumber_of);
    EXPECT_EQ(qstr_find_strn(same_len.data(), same_len.size()), a);
    EXPECT_EQ(qstr_find_strn(longer.data(), longer.size()), b);
    EXPECT_EQ(qstr_find_strn(image_text, len), (qstr)PV_QSTR_append);
}

TEST_F(QstrTest, ShortNameBesideLongerNeighboursIsFound) {
    // Run-time texts sharing prefixes, interned out of order, still resolve exactly.
    const char *names[] = {"indexer", "ind", "indexe", "in_", "indexerz"};
    qstr numbers[5];
    for (size_t i = 0; i < 5; ++i) {
        numbers[i] = qstr_from_str(names[i]);
    }
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(qstr_from_str(names[i]), numbers[i]) << names[i];
        EXPECT_STREQ(qstr_str(numbers[i]), names[i]);
    }
    EXPECT_EQ(qstr_find_strn("i", 1), PV_QSTRnull);
    EXPECT_EQ(qstr_find_strn("indexerz", 7), numbers[0]) << "the length bounds the match";
}

TEST_F(QstrTest, InterningAnExistingNameAllocatesNothing) {
    gc_info_t before = info();
    EXPECT_EQ(qstr_from_str("__init__"), PV_QSTR___init__);
    EXPECT_EQ(qstr_from_strn("", 0), PV_QSTR_);
    EXPECT_EQ(qstr_from_str("errno"), PV_QSTR_errno);
    EXPECT_EQ(info().used, before.used);
    EXPECT_EQ(PV_STATE_VM(last_pool), &pv_qstr_const_pool);
}

TEST_F(QstrTest, RunTimeQstrsAreNumberedAfterTheImageAndKeepTheirText) {
    qstr a = qstr_from_str("first_run_time_name");
    qstr b = qstr_from_strn("second_name_xyz", 11);
    EXPECT_EQ(a, (qstr)PV_QSTRnumber_of);
    EXPECT_EQ(b, a + 1);
    EXPECT_STREQ(qstr_str(b), "second_name");
    EXPECT_EQ(qstr_len(b), 11u);
    EXPECT_EQ(qstr_from_str("second_name"), b);
    // Both texts share one chunk, each followed by its NUL.
    EXPECT_EQ(qstr_str(b), qstr_str(a) + strlen("first_run_time_name") + 1);
    EXPECT_TRUE(gc_ptr_on_heap(qstr_str(a)));
}

TEST_F(QstrTest, PoolsGrowFromTwentyToFortyEntries) {
    char name[16];
    qstr first = 0;
    for (int i = 0; i < 20; ++i) {
        snprintf(name, sizeof(name), "rt_name_%d", i);
        qstr q = qstr_from_str(name);
        if (i == 0) {
            first = q;
        }
    }
    const qstr_pool_t *pool = PV_STATE_VM(last_pool);
    EXPECT_EQ(pool->alloc, 20u);
    EXPECT_EQ(pool->len, 20u);
    EXPECT_FALSE(pool->is_sorted);
    EXPECT_EQ(pool->prev, &pv_qstr_const_pool);

    qstr q21 = qstr_from_str("rt_name_20");
    pool = PV_STATE_VM(last_pool);
    EXPECT_EQ(pool->alloc, 40u) << "the 21st run-time qstr opens a pool of 40";
    EXPECT_EQ(pool->len, 1u);
    EXPECT_EQ(pool->total_prev_len, first + 20);
    EXPECT_EQ(q21, first + 20);
    // Everything stays reachable through the chain across a collection.
    gc_collect();
    for (int i = 0; i <= 20; ++i) {
        snprintf(name, sizeof(name), "rt_name_%d", i);
        EXPECT_EQ(qstr_find_strn(name, strlen(name)), first + (qstr)i);
        EXPECT_STREQ(qstr_str(first + (qstr)i), name);
    }
}

TEST_F(QstrTest, TextsLongerThan255BytesAreRefused) {
    char text[257];
    memset(text, 'n', sizeof(text));
    qstr q = 0;
    void *exc = raised_by([&] { q = qstr_from_strn(text, 255); });
    EXPECT_EQ(exc, nullptr);
    EXPECT_EQ(qstr_len(q), 255u);

    size_t total = qstr_total();
    size_t chunk_used = PV_STATE_VM(qstr_last_used);
    exc = raised_by([&] { qstr_from_strn(text, 256); });
    ASSERT_TRUE(is_exception(exc, &pv_type_RuntimeError));
    EXPECT_EQ(message_of(exc), "name too long");
    EXPECT_EQ(qstr_total(), total) << "nothing is stored for a refused text";
    EXPECT_EQ(PV_STATE_VM(qstr_last_used), chunk_used);
    EXPECT_EQ(qstr_find_strn(text, 256), PV_QSTRnull);
}

TEST_F(QstrTest, ChunksGrowInPlaceOrAreTrimmedAndReplaced) {
    qstr a = qstr_from_str("chunk_a");
    char *chunk1 = PV_STATE_VM(qstr_last_chunk);
    ASSERT_NE(chunk1, nullptr);
    EXPECT_EQ(PV_STATE_VM(qstr_last_alloc), (size_t)QSTR_CHUNK_MIN_BYTES);
    EXPECT_EQ(PV_STATE_VM(qstr_last_used), 8u);

    // The first pool lies right after chunk1, so it cannot grow: it is trimmed to the
    // bytes it uses and a new chunk takes the text.
    char text[120];
    memset(text, 'x', sizeof(text));
    qstr b = qstr_from_strn(text, sizeof(text));
    char *chunk2 = PV_STATE_VM(qstr_last_chunk);
    EXPECT_NE(chunk2, chunk1);
    EXPECT_EQ(gc_nbytes(chunk1), 16u);
    EXPECT_EQ(PV_STATE_VM(qstr_last_used), sizeof(text) + 1);

    // Free blocks follow chunk2: it grows in place by exactly the new text.
    qstr c = qstr_from_strn(text, 20);
    EXPECT_EQ(PV_STATE_VM(qstr_last_chunk), chunk2);
    EXPECT_EQ(PV_STATE_VM(qstr_last_alloc), QSTR_CHUNK_MIN_BYTES + 21);

    // Once something sits behind it, the next text that does not fit moves on.
    void *blocker = m_malloc(128);
    ASSERT_EQ((char *)blocker, chunk2 + 160);
    qstr d = qstr_from_strn(text, 100);
    EXPECT_NE(PV_STATE_VM(qstr_last_chunk), chunk2);
    EXPECT_EQ(gc_nbytes(chunk2), 144u);

    EXPECT_STREQ(qstr_str(a), "chunk_a");
    EXPECT_EQ(qstr_len(b), sizeof(text));
    EXPECT_EQ(qstr_len(c), 20u);
    EXPECT_EQ(qstr_len(d), 100u);
    EXPECT_EQ(qstr_find_strn(text, 20), c);
}

TEST_F(QstrTest, ResetForgetsRunTimeQstrs) {
    qstr_from_str("forgotten_after_reset");
    qstr_reset();
    EXPECT_EQ(PV_STATE_VM(last_pool), &pv_qstr_const_pool);
    EXPECT_EQ(PV_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn("forgotten_after_reset", 21), PV_QSTRnull);
    EXPECT_EQ(qstr_from_str("forgotten_after_reset"), (qstr)PV_QSTRnumber_of);
}

TEST_F(QstrTest, PoolFailureForgetsTheChunkAndRaises) {
    // Twenty short names fill the first run-time pool but leave room in the chunk.
    char name[8];
    for (int i = 0; i < 20; ++i) {
        snprintf(name, sizeof(name), "f%d", i);
        qstr_from_str(name);
    }
    ASSERT_LT(PV_STATE_VM(qstr_last_used) + 3, PV_STATE_VM(qstr_last_alloc));
    size_t total = qstr_total();
    gc_lock();
    void *exc = raised_by([&] { qstr_from_str("z1"); });
    gc_unlock();
    ASSERT_TRUE(is_exception(exc, &pv_type_MemoryError));
    EXPECT_EQ(PV_STATE_VM(qstr_last_chunk), nullptr) << "no chunk is left that no pool references";
    EXPECT_EQ(qstr_total(), total);
    // Interning works again once memory is available.
    EXPECT_EQ(qstr_from_str("z1"), total);
}

}  // namespace
}  // namespace memory_test
