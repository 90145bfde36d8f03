// Big-integer operations checked in bulk against the host's Python: the vectors of
// gen_int_vectors.py (random operands from a fixed seed, every operator, conversions
// to and from text and bytes) are evaluated through the int type's operations and
// compared line by line. Every division also checks a == (a // b) * b + a % b with
// the remainder smaller than the divisor and of its sign, and every int result must
// be canonical (a small int exactly when the value fits one).
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/int/int_test_util.h"

namespace {

using namespace int_test;
using IntVectorsTest = objmodel_test::ObjModelTest;

constexpr int VECTOR_SEED = 20240917;

// The generator's output, or "" when it could not be run.
std::string generate_vectors() {
    std::string script = __FILE__;
    script = script.substr(0, script.rfind('/')) + "/gen_int_vectors.py";
    std::string cmd = "/usr/bin/python3 " + script + " --seed " + std::to_string(VECTOR_SEED);
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) {
        return "";
    }
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        out.append(chunk, n);
    }
    return pclose(f) == 0 ? out : "";
}

struct binary_op_name {
    const char *name;
    pv_binary_op_t op;
};
constexpr binary_op_name BINARY_OPS[] = {
    {"add", PV_BINARY_OP_ADD},          {"sub", PV_BINARY_OP_SUBTRACT},
    {"mul", PV_BINARY_OP_MULTIPLY},     {"floordiv", PV_BINARY_OP_FLOOR_DIVIDE},
    {"mod", PV_BINARY_OP_MODULO},       {"divmod", PV_BINARY_OP_DIVMOD},
    {"and", PV_BINARY_OP_AND},          {"or", PV_BINARY_OP_OR},
    {"xor", PV_BINARY_OP_XOR},          {"lt", PV_BINARY_OP_LESS},
    {"le", PV_BINARY_OP_LESS_EQUAL},    {"eq", PV_BINARY_OP_EQUAL},
    {"ge", PV_BINARY_OP_MORE_EQUAL},    {"gt", PV_BINARY_OP_MORE},
    {"lshift", PV_BINARY_OP_LSHIFT},    {"rshift", PV_BINARY_OP_RSHIFT},
    {"pow", PV_BINARY_OP_POWER},
};

pv_binary_op_t binary_op_of(const std::string &name) {
    for (const binary_op_name &b : BINARY_OPS) {
        if (name == b.name) {
            return b.op;
        }
    }
    ADD_FAILURE() << "unknown operation " << name;
    return PV_BINARY_OP_ADD;
}

bool is_true(pv_obj_t o) {
    return o == pv_const_true;
}

// Text of a result in the generator's notation; "NOT-CANONICAL" flags an int that
// should have been a small int (or a malformed magnitude).
std::string result_text(pv_obj_t r) {
    if (r == pv_const_true || r == pv_const_false) {
        return is_true(r) ? "True" : "False";
    }
    if (pv_obj_is_type(r, &pv_type_tuple)) {
        const pv_obj_tuple_t *t = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(r);
        return result_text(t->items[0]) + "," + result_text(t->items[1]);
    }
    if (!canonical(r)) {
        return "NOT-CANONICAL";
    }
    return hex(r);
}

// a == q * b + r, |r| < |b| and r zero or of b's sign.
bool division_identity_holds(pv_obj_t a, pv_obj_t b, pv_obj_t q, pv_obj_t r) {
    pv_obj_t back = pv_obj_int_binary_op(PV_BINARY_OP_ADD, pv_obj_int_binary_op(PV_BINARY_OP_MULTIPLY, q, b), r);
    if (!is_true(pv_obj_int_binary_op(PV_BINARY_OP_EQUAL, back, a))) {
        return false;
    }
    int rs = pv_obj_int_sign(r);
    if (rs != 0 && rs != pv_obj_int_sign(b)) {
        return false;
    }
    pv_obj_t abs_r = pv_obj_int_unary_op(PV_UNARY_OP_ABS, r);
    pv_obj_t abs_b = pv_obj_int_unary_op(PV_UNARY_OP_ABS, b);
    return is_true(pv_obj_int_binary_op(PV_BINARY_OP_LESS, abs_r, abs_b));
}

std::string unhex_bytes(const std::string &h) {
    std::string out;
    if (h == "-") {
        return out;
    }
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    }
    return out;
}

std::string hex_bytes(const std::string &data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Evaluates one vector line (its fields without the expected result) and returns the
// result text. Runs under a handler: a raised exception gives its type's name.
std::string evaluate(const std::vector<std::string> &f) {
    std::string result;
    pv_obj_t exc = raised_by([&] {
        const std::string &kind = f[0];
        if (kind == "B") {
            pv_binary_op_t op = binary_op_of(f[1]);
            pv_obj_t a = int_from(f[2].c_str(), 16);
            pv_obj_t b = int_from(f[3].c_str(), 16);
            pv_obj_t r = pv_obj_int_binary_op(op, a, b);
            result = result_text(r);
            if (op == PV_BINARY_OP_DIVMOD) {
                const pv_obj_tuple_t *t = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(r);
                if (!division_identity_holds(a, b, t->items[0], t->items[1])) {
                    result = "IDENTITY-FAILS";
                }
            } else if (op == PV_BINARY_OP_FLOOR_DIVIDE || op == PV_BINARY_OP_MODULO) {
                pv_obj_t q = pv_obj_int_binary_op(PV_BINARY_OP_FLOOR_DIVIDE, a, b);
                pv_obj_t m = pv_obj_int_binary_op(PV_BINARY_OP_MODULO, a, b);
                if (!division_identity_holds(a, b, q, m)) {
                    result = "IDENTITY-FAILS";
                }
            }
        } else if (kind == "U") {
            pv_unary_op_t op = f[1] == "neg" ? PV_UNARY_OP_NEGATIVE
                               : f[1] == "invert" ? PV_UNARY_OP_INVERT
                                                  : PV_UNARY_OP_ABS;
            result = result_text(pv_obj_int_unary_op(op, int_from(f[2].c_str(), 16)));
        } else if (kind == "S") {
            result = int_text(int_from(f[2].c_str(), 16), std::stoi(f[1]));
        } else if (kind == "G") {
            result = int_text(int_from(f[3].c_str(), 16), std::stoi(f[1]), "", f[2][0]);
        } else if (kind == "P") {
            result = result_text(int_from(f[2].c_str(), (size_t)std::stoi(f[1])));
        } else if (kind == "Y") {
            pv_obj_t args[] = {int_from(f[1].c_str(), 16), PV_OBJ_NEW_SMALL_INT(std::stoi(f[2])),
                               qstr_word(f[3].c_str()), qstr_word("signed"), PV_OBJ_NEW_BOOL(f[4] == "1")};
            result = hex_bytes(bytes_value(call(int_method("to_bytes"), 3, 1, args)));
        } else if (kind == "F") {
            pv_obj_t args[] = {PV_OBJ_FROM_PTR(&pv_type_int), bytes_obj(unhex_bytes(f[2])), qstr_word(f[1].c_str())};
            result = result_text(call(int_method("from_bytes"), 3, 0, args));
        } else if (kind == "L") {
            pv_obj_t a = int_from(f[1].c_str(), 16);
            pv_obj_t len = call(int_method("bit_length"), 1, 0, &a);
            pv_obj_t h = pv_obj_int_unary_op(PV_UNARY_OP_HASH, a);
            result = std::to_string(pv_obj_int_get_checked(len)) + " " + std::to_string(PV_OBJ_SMALL_INT_VALUE(h));
        } else {
            ADD_FAILURE() << "unknown vector kind " << kind;
        }
    });
    if (exc != PV_OBJ_NULL) {
        return qstr_str(pv_obj_get_type_name(exc));
    }
    return result;
}

// Number of fields that form the expected result at the end of a line of this kind.
size_t result_fields(const std::string &kind) {
    return kind == "L" ? 2 : 1;
}

TEST_F(IntVectorsTest, MatchCPython) {
    std::string vectors = generate_vectors();
    ASSERT_FALSE(vectors.empty()) << "the vector generator did not run";
    std::istringstream lines(vectors);
    std::string line;
    size_t cases = 0, failures = 0;
    while (std::getline(lines, line) && failures < 20) {
        std::istringstream words(line);
        std::vector<std::string> f;
        for (std::string w; words >> w;) {
            f.push_back(w);
        }
        ASSERT_GE(f.size(), 3u) << line;
        size_t n_expect = result_fields(f[0]);
        std::string want;
        for (size_t i = f.size() - n_expect; i < f.size(); i++) {
            want += (want.empty() ? "" : " ") + f[i];
        }
        f.resize(f.size() - n_expect);
        std::string got = evaluate(f);
        if (got != want) {
            ADD_FAILURE() << line << "\n  got: " << got;
            failures++;
        }
        cases++;
    }
    EXPECT_GT(cases, 3000u);
}

}  // namespace
