// pv_obj_lookup_name (the slot-by-slot search of small attribute tables) against
// pv_map_lookup, over random adds and removals of interned names in hashed maps of
// every size around the scan limit, in ordered maps, and in maps that also hold a key
// that is no interned name.
#include <stdio.h>

#include <random>
#include <vector>

#include "tests/unit/runtime/runtime_fixture.h"
#include "py/map.h"
#include "py/objtype.h"

namespace {

using namespace runtime_test;

class NameLookupTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        for (int n = 0; n < 40; n++) {
            char text[8];
            snprintf(text, sizeof(text), "n%d", n);
            names_.push_back(qstr_from_str(text));
        }
    }

    // Every name, present or not, is answered with the slot pv_map_lookup gives.
    void expect_same_answers(pv_map_t *map, const char *what, int step) {
        for (qstr name : names_) {
            pv_map_elem_t *general = pv_map_lookup(map, PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP);
            ASSERT_EQ(pv_obj_lookup_name(map, name), general)
                << what << " step " << step << " name " << qstr_str(name) << " alloc " << map->alloc;
        }
    }

    // Random adds (most steps) and removals, checking after each.
    void churn(pv_map_t *map, const char *what, unsigned seed, int steps) {
        std::mt19937 rng(seed);
        for (int step = 0; step < steps; step++) {
            qstr name = names_[rng() % names_.size()];
            pv_map_lookup_kind_t kind = rng() % 4 == 0 ? PV_MAP_LOOKUP_REMOVE_IF_FOUND : PV_MAP_LOOKUP_ADD_IF_NOT_FOUND;
            pv_map_elem_t *elem = pv_map_lookup(map, PV_OBJ_NEW_QSTR(name), kind);
            if (kind == PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                elem->value = PV_OBJ_NEW_SMALL_INT(step);
            }
            expect_same_answers(map, what, step);
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    std::vector<qstr> names_;
};

TEST_F(NameLookupTest, HashedMapsOfEverySizeAgreeWithTheGeneralLookup) {
    for (unsigned seed = 1; seed <= 6; seed++) {
        pv_map_t map;
        pv_map_init(&map, 0);
        churn(&map, "hashed", seed, 120);
        ASSERT_FALSE(HasFatalFailure());
        // Emptied again: only tombstones and empty slots are left to scan past.
        for (qstr name : names_) {
            pv_map_lookup(&map, PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
        EXPECT_EQ(map.used, 0u);
        expect_same_answers(&map, "emptied", 0);
    }
}

TEST_F(NameLookupTest, OrderedMapsAgreeWithTheGeneralLookup) {
    for (unsigned seed = 1; seed <= 3; seed++) {
        pv_map_t map;
        pv_map_init(&map, 0);
        map.is_ordered = 1;
        churn(&map, "ordered", seed, 80);
        ASSERT_FALSE(HasFatalFailure());
    }
}

TEST_F(NameLookupTest, AMapWithAKeyThatIsNoNameAgreesWithTheGeneralLookup) {
    pv_map_t map;
    pv_map_init(&map, 0);
    for (int n = 0; n < 4; n++) {
        pv_map_lookup(&map, PV_OBJ_NEW_QSTR(names_[n]), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(n);
    }
    // An int key: the map no longer holds only names.
    pv_map_lookup(&map, i(7), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(7);
    ASSERT_FALSE(map.all_keys_are_qstrs);
    expect_same_answers(&map, "mixed", 0);
    churn(&map, "mixed", 9, 60);
}

TEST_F(NameLookupTest, AStrKeyInternedOnlyLaterIsFoundByItsName) {
    // A str object made before its text was interned (as type(name, bases, dict) can
    // receive it) equals the name interned afterwards: word identity alone would miss it.
    pv_obj_t text = pv_obj_new_str("late_name", 9);
    ASSERT_FALSE(pv_obj_is_qstr(text));
    for (bool ordered : {false, true}) {
        pv_map_t map;
        pv_map_init(&map, 0);
        map.is_ordered = ordered;
        pv_map_lookup(&map, PV_OBJ_NEW_QSTR(names_[0]), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(0);
        pv_map_lookup(&map, text, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(1);
        qstr late = qstr_from_str("late_name");
        pv_map_elem_t *elem = pv_obj_lookup_name(&map, late);
        ASSERT_NE(elem, nullptr) << (ordered ? "ordered" : "hashed");
        EXPECT_EQ(elem, pv_map_lookup(&map, PV_OBJ_NEW_QSTR(late), PV_MAP_LOOKUP));
        EXPECT_EQ(elem->value, i(1));
        expect_same_answers(&map, ordered ? "ordered with a str key" : "hashed with a str key", 0);
    }
}

}  // namespace
