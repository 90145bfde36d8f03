// list.sort compares small ints, floats and exact strs in place. Each case here is
// sorted by the method and by a plain transcription of the documented scheme that
// asks the runtime's `<` for every comparison; the two lists must hold the very same
// words (equal floats such as 0.0 and -0.0, and equal strs that are distinct
// objects, must land in the same places).
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>

#include "tests/unit/runtime/runtime_fixture.h"
#include "py/objlist.h"

namespace {

using namespace runtime_test;

pv_obj_t key_of(pv_obj_t key_fn, pv_obj_t item) {
    return key_fn == PV_OBJ_NULL ? item : pv_call_function_1(key_fn, item);
}

// Quicksort over head..tail: last item as pivot, an item goes left when `<` gives
// exactly `want` (True, or False for reverse), smaller side first.
void reference_sort(pv_obj_t *head, pv_obj_t *tail, pv_obj_t key_fn, pv_obj_t want) {
    while (head < tail) {
        pv_obj_t *h = head - 1;
        pv_obj_t *t = tail;
        pv_obj_t pivot = key_of(key_fn, *tail);
        for (;;) {
            do {
                ++h;
            } while (h < t && pv_binary_op(PV_BINARY_OP_LESS, key_of(key_fn, *h), pivot) == want);
            do {
                --t;
            } while (h < t && pv_binary_op(PV_BINARY_OP_LESS, pivot, key_of(key_fn, *t)) == want);
            if (h >= t) {
                break;
            }
            pv_obj_t x = *h;
            *h = *t;
            *t = x;
        }
        pv_obj_t x = *h;
        *h = *tail;
        *tail = x;
        if (h - head < tail - h) {
            reference_sort(head, h - 1, key_fn, want);
            head = h + 1;
        } else {
            reference_sort(h + 1, tail, key_fn, want);
            tail = h - 1;
        }
    }
}

constexpr size_t MAX_ITEMS = 600;

class ListSortTest : public RuntimeTest {
protected:
    std::mt19937 rng{1220};

    size_t below(size_t n) {
        return (size_t)(rng() % n);
    }

    // Sorts items[0..n) both ways, forwards and reversed, and compares word by word.
    // The items live in this frame's arrays, where the collector sees them.
    void check_both_ways(const pv_obj_t *items, size_t n, pv_obj_t key_fn, const std::string &what) {
        for (bool reverse : {false, true}) {
            pv_obj_t expected[MAX_ITEMS];
            memcpy(expected, items, n * sizeof(pv_obj_t));
            if (n > 1) {
                reference_sort(expected, expected + n - 1, key_fn, reverse ? pv_const_false : pv_const_true);
            }
            pv_obj_t list = pv_obj_new_list(n, items);
            pv_obj_t sort = pv_load_attr(list, qstr_from_str("sort"));
            if (key_fn == PV_OBJ_NULL) {
                call(sort, {}, {{"reverse", PV_OBJ_NEW_BOOL(reverse)}});
            } else {
                call(sort, {}, {{"key", key_fn}, {"reverse", PV_OBJ_NEW_BOOL(reverse)}});
            }
            size_t len;
            pv_obj_t *sorted;
            pv_obj_list_get(list, &len, &sorted);
            ASSERT_EQ(len, n) << what;
            for (size_t k = 0; k < n; k++) {
                ASSERT_EQ(sorted[k], expected[k])
                    << what << (reverse ? " reversed" : "") << " n=" << n << " at " << k << ": "
                    << print_obj(list);
            }
        }
    }

    pv_obj_t random_float() {
        static const float pool[] = {0.0f, -0.0f, 1.5f, -1.5f, 2.0f, 1e-40f, -1e30f, 3.25f};
        switch (below(6)) {
            case 0:
                return pv_obj_new_float(__builtin_nanf(""));
            case 1:
                return pv_obj_new_float(below(2) ? __builtin_inff() : -__builtin_inff());
            case 2:
                return pv_obj_new_float((float)((int)below(2001) - 1000) / 8);
            default:
                return pv_obj_new_float(pool[below(sizeof(pool) / sizeof(pool[0]))]);
        }
    }

    // Texts that order by bytes and then by length, each as an interned string or as
    // a separate heap copy of the same text.
    pv_obj_t random_str() {
        static const char *const pool[] = {"", "a", "ab", "abc", "b", "ba", "B", "\xc3\xa9", "a b", "zz", "abd"};
        const char *text = pool[below(sizeof(pool) / sizeof(pool[0]))];
        if (below(2)) {
            return q(text);
        }
        return pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)text, strlen(text));
    }
};

// Short lists are sorted in place, long ones (a few hundred items and up) by radix.
TEST_F(ListSortTest, SmallIntsAnyOrderOfInput) {
    pv_obj_t items[MAX_ITEMS];
    for (int trial = 0; trial < 80; trial++) {
        size_t n = trial < 20 ? (size_t)trial : trial < 40 ? 1 + below(64) : 1 + below(MAX_ITEMS);
        size_t range = 1 + below(trial % 2 ? 5 : 100000);
        int shape = trial % 5;  // random, ascending, descending, all equal, organ pipe
        for (size_t k = 0; k < n; k++) {
            pv_int_t v = (pv_int_t)below(range) - (pv_int_t)(range / 2);
            if (shape == 1) {
                v = (pv_int_t)k;
            } else if (shape == 2) {
                v = -(pv_int_t)k;
            } else if (shape == 3) {
                v = 7;
            } else if (shape == 4) {
                v = (pv_int_t)(k < n / 2 ? k : n - k);
            }
            items[k] = i(v);
        }
        if (n > 2) {
            items[0] = i(PV_SMALL_INT_MAX);
            items[n - 1] = i(PV_SMALL_INT_MIN);
        }
        check_both_ways(items, n, PV_OBJ_NULL, "small ints");
    }
}

TEST_F(ListSortTest, FloatsWithSignedZerosAndNan) {
    pv_obj_t items[MAX_ITEMS];
    for (int trial = 0; trial < 80; trial++) {
        size_t n = 2 + below(trial < 60 ? 12 : 200);
        for (size_t k = 0; k < n; k++) {
            items[k] = random_float();
        }
        check_both_ways(items, n, PV_OBJ_NULL, "floats");
    }
}

TEST_F(ListSortTest, InternedAndHeapStrs) {
    pv_obj_t items[MAX_ITEMS];
    for (int trial = 0; trial < 60; trial++) {
        size_t n = 2 + below(trial < 40 ? 12 : 150);
        for (size_t k = 0; k < n; k++) {
            items[k] = random_str();
        }
        check_both_ways(items, n, PV_OBJ_NULL, "strs");
    }
}

// Lists the in-place comparisons only partly cover go through the runtime, and so do
// keys: ints mixed with floats and bools, strs with a str subclass-free key, keys
// that are floats or strs computed by a function.
TEST_F(ListSortTest, MixedItemsAndKeyFunctions) {
    pv_obj_t items[MAX_ITEMS];
    pv_obj_t abs_fn = builtin("abs");
    pv_obj_t str_fn = builtin("str");
    pv_obj_t len_fn = builtin("len");
    for (int trial = 0; trial < 60; trial++) {
        size_t n = 2 + below(40);
        for (size_t k = 0; k < n; k++) {
            switch (below(4)) {
                case 0:
                    items[k] = random_float();
                    break;
                case 1:
                    items[k] = PV_OBJ_NEW_BOOL(below(2));
                    break;
                default:
                    items[k] = i((pv_int_t)below(9) - 4);
                    break;
            }
            if (trial % 3 == 2 && pv_obj_is_float(items[k]) && pv_obj_float_get(items[k]) != pv_obj_float_get(items[k])) {
                items[k] = i(0);  // str(nan) keys would all be equal: keep the case varied
            }
        }
        check_both_ways(items, n, PV_OBJ_NULL, "mixed numbers");
        check_both_ways(items, n, trial % 3 == 2 ? str_fn : abs_fn, "numbers by key");
        for (size_t k = 0; k < n; k++) {
            items[k] = random_str();
        }
        check_both_ways(items, n, len_fn, "strs by length");
        check_both_ways(items, n, str_fn, "strs by str");
    }
}

}  // namespace
