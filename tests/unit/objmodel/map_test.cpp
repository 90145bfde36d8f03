// Maps and sets: the size table, growth, probing and tombstones (which fix the
// iteration order programs see), ordered and fixed maps, and a randomised check
// against a model.
#include <random>
#include <unordered_map>
#include <vector>

#include "tests/unit/objmodel/objmodel_fixture.h"

namespace objmodel_test {
namespace {

using MapTest = ObjModelTest;

pv_obj_t I(pv_int_t v) {
    return PV_OBJ_NEW_SMALL_INT(v);
}

// Keys slot by slot: null for empty, the sentinel for deleted.
std::vector<pv_obj_t> slots_of(const pv_map_t &m) {
    std::vector<pv_obj_t> keys;
    for (size_t i = 0; i < m.alloc; i++) {
        keys.push_back(m.table[i].key);
    }
    return keys;
}

pv_map_elem_t *add(pv_map_t *m, pv_obj_t key, pv_obj_t value) {
    pv_map_elem_t *e = pv_map_lookup(m, key, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e->value = value;
    return e;
}

TEST(MapSizes, TheFixedTable) {
    const std::pair<size_t, size_t> cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {7, 8}, {11, 12}, {13, 17}, {18, 23}, {128, 167},
        {3000, 3229}, {54907, 54907}, {54908, 82363}, {100000, 150001},
    };
    for (auto [request, size] : cases) {
        EXPECT_EQ(pv_map_table_size(request), size) << request;
    }
}

TEST_F(MapTest, GrowsOnlyWhenFull) {
    pv_map_t m;
    pv_map_init(&m, 0);
    const size_t expected_alloc[] = {2, 2, 4, 4, 6, 6, 8};
    for (size_t i = 0; i < PV_ARRAY_SIZE(expected_alloc); i++) {
        add(&m, PV_OBJ_NEW_QSTR(PV_QSTR_abs + i), I((pv_int_t)i));
        EXPECT_EQ(m.alloc, expected_alloc[i]) << "after key " << i + 1;
        EXPECT_EQ(m.used, i + 1);
    }
    for (size_t i = 0; i < PV_ARRAY_SIZE(expected_alloc); i++) {
        pv_map_elem_t *e = pv_map_lookup(&m, PV_OBJ_NEW_QSTR(PV_QSTR_abs + i), PV_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, I((pv_int_t)i));
    }
}

TEST_F(MapTest, SlotOrderFollowsTheProbingRules) {
    // Small ints hash to themselves: the start slot is the value mod 6.
    pv_map_t m;
    pv_map_init(&m, 6);
    for (pv_int_t k : {4, 10, 3, 16}) {
        add(&m, I(k), I(k * 100));
    }
    const pv_obj_t E = PV_MAP_SLOT_EMPTY, D = PV_MAP_SLOT_DELETED;
    EXPECT_EQ(slots_of(m), (std::vector<pv_obj_t>{I(16), E, E, I(3), I(4), I(10)}));

    // 4 is followed by a live slot: tombstone. So is 3 (followed by the tombstone).
    pv_map_elem_t *removed = pv_map_lookup(&m, I(4), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(removed->value, I(400));
    pv_map_lookup(&m, I(3), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(slots_of(m), (std::vector<pv_obj_t>{I(16), E, E, D, D, I(10)}));
    EXPECT_EQ(m.used, 2u);

    // 9 starts at slot 3 and probes on to the empty slot 1, then takes the first
    // tombstone it passed.
    pv_map_elem_t *e9 = add(&m, I(9), I(900));
    EXPECT_EQ(e9, &m.table[3]);
    EXPECT_EQ(slots_of(m), (std::vector<pv_obj_t>{I(16), E, E, I(9), D, I(10)}));

    // 10 is followed by live 16: tombstone. 16 is followed by an empty slot: empty.
    pv_map_lookup(&m, I(10), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    pv_map_lookup(&m, I(16), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(slots_of(m), (std::vector<pv_obj_t>{E, E, E, I(9), D, D}));
    EXPECT_EQ(pv_map_lookup(&m, I(16), PV_MAP_LOOKUP), nullptr);
    EXPECT_EQ(pv_map_lookup(&m, I(9), PV_MAP_LOOKUP)->value, I(900));
}

TEST_F(MapTest, RehashReinsertsInOldSlotOrder) {
    pv_map_t m;
    pv_map_init(&m, 0);
    add(&m, I(1), I(10));  // 2 slots: 1 -> slot 1
    add(&m, I(2), I(20));  // 2 -> slot 0
    EXPECT_EQ(slots_of(m), (std::vector<pv_obj_t>{I(2), I(1)}));
    add(&m, I(5), I(50));  // full: grow to 4, re-adding 2 then 1, then 5 -> slot 1 taken -> 2 taken -> 3
    const pv_obj_t E = PV_MAP_SLOT_EMPTY;
    EXPECT_EQ(slots_of(m), (std::vector<pv_obj_t>{E, I(1), I(2), I(5)}));
    EXPECT_EQ(pv_map_lookup(&m, I(1), PV_MAP_LOOKUP)->value, I(10));
}

TEST_F(MapTest, FullTableReusesATombstoneBeforeGrowing) {
    pv_map_t m;
    pv_map_init(&m, 2);
    add(&m, I(0), I(1));
    add(&m, I(1), I(2));
    pv_map_elem_t *slot0 = pv_map_lookup(&m, I(0), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(slot0->key, PV_MAP_SLOT_DELETED);  // slot 1 is live
    EXPECT_EQ(slot0->value, I(1));               // the value stays readable
    // Same key again: the tombstone is reused and nothing grows.
    EXPECT_EQ(add(&m, I(0), I(3)), slot0);
    EXPECT_EQ(m.alloc, 2u);
    // A new key in a table with no empty slot but a tombstone takes the tombstone too.
    pv_map_lookup(&m, I(1), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(add(&m, I(3), I(4)), &m.table[1]);
    EXPECT_EQ(m.alloc, 2u);
}

TEST_F(MapTest, AllQstrKeysAndStringObjects) {
    pv_map_t m;
    pv_map_init(&m, 0);
    add(&m, PV_OBJ_NEW_QSTR(PV_QSTR_abs), I(1));
    EXPECT_TRUE(m.all_keys_are_qstrs);
    // An unhashable key cannot be present: the lookup returns at once, without hashing.
    pv_obj_list_t list = {{&pv_type_list}, 0, 0, nullptr};
    pv_obj_t exc = raised_by([&] { EXPECT_EQ(pv_map_lookup(&m, PV_OBJ_FROM_PTR(&list), PV_MAP_LOOKUP), nullptr); });
    EXPECT_EQ(exc, PV_OBJ_NULL);
    // A str object with the text of a qstr key finds it by full comparison.
    pv_obj_t abs_str = pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)"abs", 3);
    ASSERT_NE(pv_map_lookup(&m, abs_str, PV_MAP_LOOKUP), nullptr);
    EXPECT_EQ(pv_map_lookup(&m, abs_str, PV_MAP_LOOKUP)->value, I(1));

    pv_obj_t heap_key = pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)"not interned", 12);
    add(&m, heap_key, I(2));
    EXPECT_FALSE(m.all_keys_are_qstrs);
    qstr q = qstr_from_str("not interned");
    ASSERT_NE(pv_map_lookup(&m, PV_OBJ_NEW_QSTR(q), PV_MAP_LOOKUP), nullptr);
    EXPECT_EQ(pv_map_lookup(&m, PV_OBJ_NEW_QSTR(q), PV_MAP_LOOKUP)->value, I(2));
    // Now integers may be present, and unhashable keys are hashed (and fail).
    exc = raised_by([&] { pv_map_lookup(&m, PV_OBJ_FROM_PTR(&list), PV_MAP_LOOKUP); });
    EXPECT_EQ(exc_text(exc), "TypeError: unsupported type for __hash__: 'list'");
}

TEST_F(MapTest, OrderedMapsKeepInsertionOrder) {
    pv_map_t m;
    pv_map_init(&m, 0);
    m.is_ordered = 1;
    for (pv_int_t k : {30, 10, 20, 50, 40}) {
        add(&m, I(k), I(k + 1));
    }
    EXPECT_EQ(m.alloc, 8u);  // grows 4 at a time
    pv_map_elem_t *removed = pv_map_lookup(&m, I(10), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(removed, &m.table[4]);  // the vacated slot past the last entry
    EXPECT_EQ(removed->key, PV_OBJ_NULL);
    EXPECT_EQ(removed->value, I(11));
    EXPECT_EQ(m.used, 4u);
    std::vector<pv_obj_t> keys(m.used);
    for (size_t i = 0; i < m.used; i++) {
        keys[i] = m.table[i].key;
    }
    EXPECT_EQ(keys, (std::vector<pv_obj_t>{I(30), I(20), I(50), I(40)}));
    EXPECT_EQ(pv_map_lookup(&m, I(40), PV_MAP_LOOKUP)->value, I(41));
    EXPECT_EQ(pv_map_lookup(&m, I(10), PV_MAP_LOOKUP), nullptr);
    // Kind 3 is a plain lookup for maps.
    EXPECT_EQ(pv_map_lookup(&m, I(99), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.used, 4u);
    pv_map_clear(&m);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_EQ(m.alloc, 0u);
}

const pv_rom_map_elem_t rom_table[] = {
    {PV_ROM_QSTR(PV_QSTR_start), PV_ROM_INT(1)},
    {PV_ROM_QSTR(PV_QSTR_stop), PV_ROM_PTR(&pv_const_ellipsis_obj)},
    {PV_ROM_QSTR(PV_QSTR_step), PV_ROM_NONE},
};
PV_DEFINE_CONST_MAP(rom_map, rom_table);

TEST_F(MapTest, FixedMapsInFlash) {
    pv_map_t *m = const_cast<pv_map_t *>(&rom_map);
    EXPECT_TRUE(m->is_fixed && m->is_ordered && m->all_keys_are_qstrs);
    EXPECT_EQ(m->used, 3u);
    EXPECT_EQ(pv_map_lookup(m, PV_OBJ_NEW_QSTR(PV_QSTR_stop), PV_MAP_LOOKUP)->value, pv_const_ellipsis);
    EXPECT_EQ(pv_map_lookup(m, PV_OBJ_NEW_QSTR(PV_QSTR_abs), PV_MAP_LOOKUP), nullptr);
    pv_map_t wrapped;
    pv_map_init_fixed_table(&wrapped, PV_ARRAY_SIZE(rom_table), rom_table);
    EXPECT_EQ(pv_map_lookup(&wrapped, PV_OBJ_NEW_QSTR(PV_QSTR_start), PV_MAP_LOOKUP)->value, I(1));
    pv_map_deinit(&wrapped);  // never frees the flash table
    EXPECT_EQ(wrapped.alloc, 0u);
    EXPECT_EQ(pv_const_empty_dict_obj.map.used, 0u);
}

TEST_F(MapTest, RandomisedAgainstAModel) {
    std::mt19937 rng(12345);
    pv_map_t m;
    pv_map_init(&m, 0);
    std::unordered_map<pv_int_t, pv_int_t> model;
    for (int step = 0; step < 4000; step++) {
        pv_int_t key = (pv_int_t)(rng() % 300) - 100;
        switch (rng() % 3) {
            case 0: {
                pv_int_t value = (pv_int_t)(rng() % 1000);
                add(&m, I(key), I(value));
                model[key] = value;
                break;
            }
            case 1: {
                pv_map_elem_t *e = pv_map_lookup(&m, I(key), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
                auto it = model.find(key);
                ASSERT_EQ(e != nullptr, it != model.end()) << "step " << step;
                if (e != nullptr) {
                    EXPECT_EQ(e->value, I(it->second));
                    model.erase(it);
                }
                break;
            }
            default: {
                pv_map_elem_t *e = pv_map_lookup(&m, I(key), PV_MAP_LOOKUP);
                auto it = model.find(key);
                ASSERT_EQ(e != nullptr, it != model.end()) << "step " << step;
                if (e != nullptr) {
                    EXPECT_EQ(e->value, I(it->second));
                }
                break;
            }
        }
        ASSERT_EQ(m.used, model.size());
    }
    size_t live = 0;
    for (size_t i = 0; i < m.alloc; i++) {
        if (pv_map_slot_is_filled(&m, i)) {
            live++;
            ASSERT_EQ(model.count(PV_OBJ_SMALL_INT_VALUE(m.table[i].key)), 1u);
        }
    }
    EXPECT_EQ(live, model.size());
    pv_map_deinit(&m);
}

// ---- Sets -------------------------------------------------------------------------------

TEST_F(MapTest, Sets) {
    pv_set_t s;
    pv_set_init(&s, 0);
    for (pv_int_t k : {1, 2, 3, 4, 5}) {
        EXPECT_EQ(pv_set_lookup(&s, I(k), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(k));
    }
    EXPECT_EQ(s.used, 5u);
    EXPECT_EQ(s.alloc, 6u);  // 2, 4, then 6: grown only when full
    EXPECT_EQ(pv_set_lookup(&s, I(9), PV_MAP_LOOKUP), PV_OBJ_NULL);

    // Kind 3 toggles membership.
    EXPECT_EQ(pv_set_lookup(&s, I(9), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(9));
    EXPECT_EQ(s.used, 6u);
    EXPECT_EQ(pv_set_lookup(&s, I(9), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(9));
    EXPECT_EQ(s.used, 5u);
    EXPECT_EQ(pv_set_lookup(&s, I(9), PV_MAP_LOOKUP), PV_OBJ_NULL);

    // Equal elements are one element, whatever their representation.
    pv_obj_t heap_abs = pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)"abs", 3);
    pv_set_lookup(&s, PV_OBJ_NEW_QSTR(PV_QSTR_abs), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(pv_set_lookup(&s, heap_abs, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND), PV_OBJ_NEW_QSTR(PV_QSTR_abs));
    EXPECT_EQ(s.used, 6u);

    // remove_first takes live elements from slot 0 on until none is left.
    size_t n = s.used;
    for (size_t i = 0; i < n; i++) {
        EXPECT_NE(pv_set_remove_first(&s), PV_OBJ_NULL);
    }
    EXPECT_EQ(pv_set_remove_first(&s), PV_OBJ_NULL);
    EXPECT_EQ(s.used, 0u);
    pv_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
}

}  // namespace
}  // namespace objmodel_test
