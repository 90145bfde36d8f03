// The bytecode format and the emitter driven directly: var-int and prelude encodings,
// the line-number table, instruction forms, jump shrinking between passes, dropped
// unreachable code, and the module's constant table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "py/pvstate.h"
#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/qstr.h"
#include "py/scope.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- encodings ------------------------------------------------------------------------

TEST(VarInt, UnsignedEncodingsRoundTrip) {
    struct Case {
        uint32_t v;
        Bytes bytes;
    };
    // The format splits a value into 7-bit groups, highest first, and sets bit 7 on every byte
    // except the last. 300 is 2 * 128 + 44, so it becomes 0x82, 0x2C. 127 and 128 sit on either
    // side of the one-byte limit, and the largest 32-bit value takes five bytes with only four
    // bits in the first.
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case &c : cases) {
        uint8_t buf[PV_ENCODE_UINT_MAX_BYTES];
        size_t n = pv_encode_uint(buf, c.v);
        // The three decoders must agree on one encoding: the first advances the caller's pointer
        // to the end, the second returns that end without the value, and the third returns the
        // value without moving a pointer.
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.v;
        const uint8_t *p = buf;
        EXPECT_EQ(pv_decode_uint(&p), c.v);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(pv_decode_uint_skip(buf), buf + n);
        EXPECT_EQ(pv_decode_uint_value(buf), c.v);
    }
}

TEST(VarInt, SignedEncodingsAddASignGroupOnlyWhenNeeded) {
    struct Case {
        int32_t v;
        Bytes bytes;
    };
    // Bit 6 of the first byte is the sign, so one byte holds -64 to 63. 64 would read back as
    // negative in a single byte, hence the leading 0x80 group of zeros; -65 likewise gets a
    // leading group of ones. 8191 and 8192 repeat that boundary for two bytes: 8191 is 63 * 128 +
    // 127, while 8192 would set bit 6 of its top group and so needs a third byte.
    const Case cases[] = {
        {-1, {0x7F}},          {64, {0x80, 0x40}},  {-17, {0x6F}},       {48, {0x30}},
        {63, {0x3F}},          {-64, {0x40}},       {-65, {0xFF, 0x3F}}, {8191, {0xBF, 0x7F}},
        {8192, {0x80, 0xC0, 0x00}}, {-0x40000000, {0xFC, 0x80, 0x80, 0x80, 0x00}},
        {0x3FFFFFFF, {0x83, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case &c : cases) {
        uint8_t buf[PV_ENCODE_UINT_MAX_BYTES];
        size_t n = pv_encode_sint(buf, c.v);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.v;
        const uint8_t *p = buf;
        EXPECT_EQ(pv_decode_sint(&p), c.v);
        EXPECT_EQ(p, buf + n);
    }
}

TEST(Prelude, SignatureBytesAndRoundTrip) {
    // def f(a, b=1, *, c) with three state words: A=2, K=1, D=1.
    pv_bc_signature_t sig = {3, 0, 0, 2, 1, 1};
    // The first byte holds the state count less one from bit 3 up, and the low two bits of the
    // positional count: (3 - 1) << 3 is 0x10, plus 2, plus the continuation bit 0x80 gives 0x92.
    // In the second byte 0x08 is the one keyword-only argument and 0x01 the one default.
    uint8_t buf[PV_BC_SIGNATURE_MAX_BYTES];
    size_t n = pv_bc_encode_signature(buf, &sig);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x92, 0x09}));

    // An empty function: one byte, n_state 1.
    pv_bc_signature_t empty = {1, 0, 0, 0, 0, 0};
    n = pv_bc_encode_signature(buf, &empty);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x00}));

    // These cases push each field beyond what the first byte can carry, alone or together, so that
    // the bits spread over later bytes have to be joined again in the right order. Flags of 0x10
    // need at least six bytes, since byte i carries flag i - 1.
    const pv_bc_signature_t cases[] = {
        {1, 0, 0, 0, 0, 0},      {17, 1, 0, 3, 0, 0},    {300, 5, 0x1F, 40, 7, 9},
        {2, 2, 0x01, 0, 0, 0},   {65536, 255, 0x10, 255, 255, 255},
    };
    for (const pv_bc_signature_t &c : cases) {
        n = pv_bc_encode_signature(buf, &c);
        ASSERT_LE(n, (size_t)PV_BC_SIGNATURE_MAX_BYTES);
        const uint8_t *p = buf;
        pv_bc_signature_t d;
        pv_bc_decode_signature(&p, &d);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(d.n_state, c.n_state);
        EXPECT_EQ(d.n_exc_stack, c.n_exc_stack);
        EXPECT_EQ(d.scope_flags, c.scope_flags);
        EXPECT_EQ(d.n_pos_args, c.n_pos_args);
        EXPECT_EQ(d.n_kwonly_args, c.n_kwonly_args);
        EXPECT_EQ(d.n_def_pos_args, c.n_def_pos_args);
        // The scope flags sit in bit 6 of the bytes after the first.
        uint32_t flags = 0;
        // The flags are collected here straight from the raw bytes, without the decoder, so an
        // encoder and decoder that agreed on some other bit position would still fail.
        for (size_t i = 1; i < n; i++) {
            flags |= (uint32_t)((buf[i] >> 6) & 1) << (i - 1);
        }
        EXPECT_EQ(flags, c.scope_flags);
    }
}

TEST(Prelude, SizesRoundTrip) {
    // The cell count has one bit in the first byte and the info size has six, so {63, 1} still
    // fits in one byte while {64, 0} and {5, 3} each need a second.
    const uint32_t cases[][2] = {{0, 0}, {63, 1}, {64, 0}, {5, 3}, {4095, 2}, {100000, 255}};
    for (const auto &c : cases) {
        uint8_t buf[PV_BC_SIZES_MAX_BYTES];
        size_t n = pv_bc_encode_sizes(buf, c[0], c[1]);
        const uint8_t *p = buf;
        uint32_t info, cell;
        pv_bc_decode_sizes(&p, &info, &cell);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(info, c[0]);
        EXPECT_EQ(cell, c[1]);
    }
    uint8_t buf[PV_BC_SIZES_MAX_BYTES];
    EXPECT_EQ(pv_bc_encode_sizes(buf, 5, 1), 1u);
    // 5 << 1 leaves bit 0 for the cell count of 1, which makes 0x0B.
    EXPECT_EQ(buf[0], 0x0B);
}

// Builds the whole run of table entries for one gap. Each call to the step encoder writes one
// entry and subtracts what it covered from both counters, so the loop ends once bytes and lines
// are both used up. A gap of zero bytes and zero lines yields an empty result.
Bytes encode_line_gap(uint32_t bytes, uint32_t lines) {
    Bytes out;
    while (bytes || lines) {
        uint8_t step[PV_BC_LINE_STEP_MAX_BYTES];
        size_t n = pv_bc_encode_line_step(step, &bytes, &lines);
        out.insert(out.end(), step, step + n);
    }
    return out;
}

TEST(LineTable, StepsFollowTheEncodingRules) {
    // 5000 lines apart: three two-byte steps of 2047, 2047 and 906 lines.
    EXPECT_EQ(encode_line_gap(3, 5000), (Bytes{0xF3, 0xFF, 0xF0, 0xFF, 0xB0, 0x8A}));
    // Few lines: one byte with up to 3 lines; long skips of 31 bytes first.
    EXPECT_EQ(encode_line_gap(5, 2), (Bytes{0x45}));
    // 70 bytes are 31 + 31 + 8. The line goes with the final entry, 0x20 | 8, because offsets
    // inside the gap still belong to the earlier line.
    EXPECT_EQ(encode_line_gap(70, 1), (Bytes{31, 31, 0x28}));
    // A one-byte entry has two line bits above five byte bits, so 5 lines split into 3 with the 2
    // bytes (0x62) and 2 with no bytes (0x40).
    EXPECT_EQ(encode_line_gap(2, 5), (Bytes{0x62, 0x40}));
    // More than 15 bytes and many lines: the one-byte step takes the bytes first.
    EXPECT_EQ(encode_line_gap(20, 10), (Bytes{0x74, 0x80, 0x07}));
}

TEST(LineTable, LookupFindsTheLineOfEveryOffset) {
    // Statements at (offset, line): (0,1) (3,2) (40,9) (41,5000).
    Bytes table;
    const uint32_t at[][2] = {{0, 1}, {3, 2}, {40, 9}, {41, 5000}};
    for (size_t i = 1; i < 4; i++) {
        Bytes step = encode_line_gap(at[i][0] - at[i - 1][0], at[i][1] - at[i - 1][1]);
        table.insert(table.end(), step.begin(), step.end());
    }
    const uint8_t *b = table.data(), *e = b + table.size();
    EXPECT_EQ(pv_bc_get_line(b, e, 0), 1u);
    // Each change of line is probed on both sides. Offset 39 matters most: the 37-byte gap is too
    // long for one entry, and its lines must not take effect before the last of its bytes has been
    // passed.
    EXPECT_EQ(pv_bc_get_line(b, e, 2), 1u);
    EXPECT_EQ(pv_bc_get_line(b, e, 3), 2u);
    EXPECT_EQ(pv_bc_get_line(b, e, 39), 2u);
    EXPECT_EQ(pv_bc_get_line(b, e, 40), 9u);
    EXPECT_EQ(pv_bc_get_line(b, e, 41), 5000u);
    // An offset past the last entry keeps the last line reached, so lookup must stop at the end of
    // the table.
    EXPECT_EQ(pv_bc_get_line(b, e, 1000), 5000u);
}

TEST(OpcodeTable, LengthsAndNamesComeFromTheOneTable) {
    EXPECT_STREQ(pv_bc_opcode_get_info(0x43).name, "POP_JUMP_IF_TRUE");
    EXPECT_STREQ(pv_bc_opcode_get_info(0xF9).name, "BINARY_OP_MULTI");
    // The binary operators run from 0xD7 to 0xF9, so 0xFA is the first byte after them and has no
    // name.
    EXPECT_EQ(pv_bc_opcode_get_info(0xFA).name, nullptr);
    EXPECT_EQ(pv_bc_opcode_get_info(0x41).operand, PV_BC_OPERAND_UNUSED);
    struct Case {
        Bytes code;
        size_t len;
    };
    // A jump operand takes two bytes when bit 7 of its first byte is set, otherwise one.
    // UNWIND_JUMP carries a further count byte and MAKE_CLOSURE a cell-count byte after its
    // var-int, and the length must include these or a walk over the code would lose its place.
    // Multi opcodes keep their operand in the opcode itself.
    const Case cases[] = {
        {{0x59}, 1},                    // POP_TOP
        {{0x22, 0x80, 0x40}, 3},        // LOAD_CONST_SMALL_INT 64
        {{0x42, 0x10}, 2},              // JUMP short
        {{0x42, 0x81, 0x80}, 3},        // JUMP long
        {{0x40, 0x10, 0x81}, 3},        // UNWIND_JUMP short + count
        {{0x40, 0x90, 0x01, 0x81}, 4},  // UNWIND_JUMP long + count
        {{0x20, 0x81, 0x00, 0x02}, 4},  // MAKE_CLOSURE child 128, 2 cells
        {{0xB3}, 1},                    // LOAD_FAST_MULTI 3
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pv_bc_opcode_len(c.code.data()), c.len) << (int)c.code[0];
    }
}

// ---- the emitter ----------------------------------------------------------------------

class EmitTest : public ::testing::Test {
protected:
    // One static buffer serves all the tests. SetUp lays a new heap over it each time, so no
    // object or pointer from one test may be used in the next.
    alignas(16) static inline uint8_t heap[256 * 1024];
    pv_emit_common_t common;
    emit_t *emit = nullptr;
    scope_t *scope = nullptr;
    int emit_passes = 0;
    qstr q_file, q_x, q_f, q_a, q_b;

    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        // The emitter's records are held in this fixture, which the collector does not
        // scan; these tests are about encodings, so they run without collections.
        PV_STATE_MEM(gc_auto_collect_enabled) = 0;
        // The strings below can only be interned after this call, which in turn follows gc_init so
        // that the heap is ready. The ids are kept in the fixture for the tests to compare with.
        qstr_init();
        q_file = qstr_from_str("<stdin>");
        q_x = qstr_from_str("x");
        q_f = qstr_from_str("f");
        q_a = qstr_from_str("a");
        q_b = qstr_from_str("b");
        pv_emit_common_init(&common, q_file);
        emit = pv_emit_bc_new(&common);
        scope = scope_new(SCOPE_MODULE, 0, 0);
    }
    void TearDown() override { gc_deinit(); }

    // Runs the passes the compiler runs over one scope. Returns the last end result.
    pv_emit_end_t run(size_t n_labels, const std::function<void()> &body) {
        // The label count must cover every label the body assigns or jumps to, and it is set
        // before the first pass because labels keep their offsets from one pass to the next.
        pv_emit_bc_set_max_num_labels(emit, n_labels);
        for (pass_kind_t pass : {PV_PASS_SCOPE, PV_PASS_STACK_SIZE, PV_PASS_CODE_SIZE}) {
            pv_emit_bc_start_pass(emit, pass, scope);
            // The body runs once in every pass, so it has to emit the same instructions each time.
            // A body that changed its captured variables would make the offsets of one pass wrong
            // for the next.
            body();
            pv_emit_end_t r = pv_emit_bc_end_pass(emit);
            EXPECT_EQ(r, PV_EMIT_END_DONE);
        }
        emit_passes = 0;
        // Jump sizes depend on label offsets, which in turn depend on jump sizes. The emitter asks
        // for another pass while the code is still changing, and the loop ends with either DONE or
        // OVERFLOW. Only these passes are counted in emit_passes.
        for (;;) {
            pv_emit_bc_start_pass(emit, PV_PASS_EMIT, scope);
            body();
            emit_passes++;
            pv_emit_end_t r = pv_emit_bc_end_pass(emit);
            if (r != PV_EMIT_END_AGAIN) {
                return r;
            }
        }
    }
    pv_bc_prelude_t prelude() const {
        pv_bc_prelude_t p;
        // Reads the finished code of the current scope, so it may be called only after a run that
        // ended in DONE. The pointers in the result point into that code rather than to copies.
        pv_bc_prelude_decode(scope->raw_code->fun_data, &p);
        return p;
    }
    Bytes bytecode() const {
        pv_bc_prelude_t p = prelude();
        const pv_raw_code_t *rc = scope->raw_code;
        // The opcodes are the last part of the function data, so everything from their start to
        // the end of the buffer is bytecode.
        return Bytes(p.opcodes, rc->fun_data + rc->fun_data_len);
    }
    // A stack-neutral one-byte filler.
    void filler(size_t n) {
        for (size_t i = 0; i < n; i++) {
            pv_emit_bc_rot_two(emit);
        }
    }
};

TEST_F(EmitTest, SmallIntConstantsUseTheShortestForm) {
    struct Case {
        pv_int_t v;
        Bytes bytes;
    };
    // Values from -16 to 47 are packed into the opcode as 0x70 + 16 + value: 47 gives 0xAF and 0
    // gives 0x80. -17 and 48 are the first values outside that range and use 0x22 with a signed
    // var-int. For 1000000 the groups are 61, 4 and 64.
    const Case cases[] = {
        {48, {0x22, 0x30}}, {-17, {0x22, 0x6F}}, {47, {0xAF}}, {-16, {0x70}}, {0, {0x80}},
        {1000000, {0x22, 0xBD, 0x84, 0x40}},
    };
    for (const Case &c : cases) {
        // Each case needs its own scope, because a scope holds the code of one run. The common
        // state is kept, so x has the same table index, 2, in every case.
        scope = scope_new(SCOPE_MODULE, 0, 0);
        ASSERT_EQ(run(0, [&] {
                      pv_emit_bc_load_const_small_int(emit, c.v);
                      pv_emit_bc_store_global(emit, q_x, PV_EMIT_IDOP_GLOBAL_NAME);
                  }),
                  PV_EMIT_END_DONE);
        Bytes expect = c.bytes;
        expect.insert(expect.end(), {PV_BC_STORE_NAME, 0x02});  // after the file and <module>
        EXPECT_EQ(bytecode(), expect) << c.v;
    }
}

TEST_F(EmitTest, FastLocalsZeroToFifteenHaveOneByteForms) {
    scope = scope_new(SCOPE_FUNCTION, 0, 0);
    // Slots 0 to 16 exist, so slot 16 is the first that cannot be packed into the opcode and takes
    // an operand byte instead.
    scope->num_locals = 17;
    ASSERT_EQ(run(0, [&] {
                  pv_emit_bc_load_local(emit, q_x, 15, PV_EMIT_IDOP_LOCAL_FAST);
                  pv_emit_bc_load_local(emit, q_x, 16, PV_EMIT_IDOP_LOCAL_FAST);
                  pv_emit_bc_store_local(emit, q_x, 0, PV_EMIT_IDOP_LOCAL_FAST);
                  pv_emit_bc_store_local(emit, q_x, 16, PV_EMIT_IDOP_LOCAL_FAST);
                  pv_emit_bc_load_local(emit, q_x, 2, PV_EMIT_IDOP_LOCAL_DEREF);
                  pv_emit_bc_pop_top(emit);
              }),
              PV_EMIT_END_DONE);
    // 0xBF is the load base 0xB0 plus 15 and 0xC0 is the store base plus 0. The cell load names
    // slot 2, yet has no packed form and still spends a byte on it.
    EXPECT_EQ(bytecode(), (Bytes{0xBF, 0x24, 0x10, 0xC0, 0x26, 0x10, 0x25, 0x02, 0x59}));
    // Two values at most were on the stack.
    EXPECT_EQ(prelude().sig.n_state, 17u + 2u);
}

TEST_F(EmitTest, EmptyFunctionHasOneStateWord) {
    scope = scope_new(SCOPE_FUNCTION, 0, 0);
    scope->simple_name = q_f;
    ASSERT_EQ(run(0, [] {}), PV_EMIT_END_DONE);
    pv_bc_prelude_t p = prelude();
    // There are no locals and no stack use here, but the prelude stores the state count less one,
    // so the smallest count it can express is 1.
    EXPECT_EQ(p.sig.n_state, 1u);
    EXPECT_EQ(p.n_info, 1u);  // just the name
    EXPECT_TRUE(bytecode().empty());
    EXPECT_EQ(scope->raw_code->kind, PV_CODE_BYTECODE);
}

TEST_F(EmitTest, PreludeNamesParametersAndHiddenFreeVariables) {
    scope = scope_new(SCOPE_FUNCTION, 0, 0);
    scope->simple_name = q_f;
    // Slot 0 is a free variable passed as a hidden argument; a and b are slots 1, 2.
    id_info_t *fv = scope_find_or_add_id(scope, q_x, ID_INFO_KIND_FREE);
    fv->local_num = 0;
    id_info_t *a = scope_find_or_add_id(scope, q_a, ID_INFO_KIND_LOCAL);
    a->flags = ID_FLAG_IS_PARAM;
    a->local_num = 1;
    id_info_t *b = scope_find_or_add_id(scope, q_b, ID_INFO_KIND_CELL);
    b->flags = ID_FLAG_IS_PARAM;
    b->local_num = 2;
    // The hidden argument counts as positional, so the total is 3 although the source names only
    // two parameters.
    scope->num_pos_args = 3;
    scope->num_locals = 3;
    ASSERT_EQ(run(0, [&] { pv_emit_bc_set_source_line(emit, 3); }), PV_EMIT_END_DONE);
    pv_bc_prelude_t p = prelude();
    EXPECT_EQ(p.sig.n_pos_args, 3u);
    EXPECT_EQ(p.n_cell, 1u);
    // Only b is a cell, so the cell list is the single entry for its slot, 2.
    EXPECT_EQ(p.closure_info[0], 2);
    qstr_short_t table[8];
    ASSERT_EQ(pv_emit_common_qstr_count(&common), 5u);
    pv_emit_common_fill_qstr_table(&common, table);
    // In order of first use: the file, the name, then the argument names.
    EXPECT_EQ(table[0], q_file);
    EXPECT_EQ(table[1], q_f);
    EXPECT_EQ(table[2], PV_QSTR__star_);
    EXPECT_EQ(table[3], q_a);
    EXPECT_EQ(table[4], q_b);
    const uint8_t *ap = p.arg_names;
    EXPECT_EQ(pv_decode_uint(&ap), 2u);
    EXPECT_EQ(pv_decode_uint(&ap), 3u);
    EXPECT_EQ(pv_decode_uint(&ap), 4u);
    // Nothing executes past line 1 before the mark, so offset 0 belongs to line 3.
    EXPECT_EQ(pv_bc_get_line(p.line_info, p.line_info_top, 0), 3u);
}

TEST_F(EmitTest, BackwardJumpShortFormReachesSixtyTwoBytesBack) {
    // Offsets count from the end of the jump. With 62 bytes of filler the short form spans 62 + 2
    // = 64 bytes, the lowest value of a signed 7-bit offset; with 63 it would be 65, so the long
    // form is used and the offset becomes -66.
    for (size_t gap : {62u, 63u}) {
        scope = scope_new(SCOPE_MODULE, 0, 0);
        ASSERT_EQ(run(2, [&] {
                      pv_emit_bc_label_assign(emit, 0);
                      filler(gap);
                      pv_emit_bc_jump(emit, 0);
                  }),
                  PV_EMIT_END_DONE);
        Bytes bc = bytecode();
        // Makes sure that the opcode and at least one operand byte exist before they are read
        // below.
        ASSERT_GE(bc.size(), gap + 2);
        const uint8_t *jp = bc.data() + gap;
        EXPECT_EQ(jp[0], PV_BC_JUMP);
        EXPECT_EQ(pv_bc_opcode_len(jp), gap == 62 ? 2u : 3u) << gap;
        const uint8_t *p = jp + 1;
        int32_t off = pv_decode_jump(&p, true);
        EXPECT_EQ((p - bc.data()) + off, 0) << gap;
    }
}

// The one-byte form of a forward POP_JUMP_IF_FALSE reaches 65 bytes past its opcode,
// that of JUMP_IF_FALSE_OR_POP 129.
TEST_F(EmitTest, ForwardJumpShortFormReach) {
    struct Case {
        bool signed_jump;  // POP_JUMP_IF_FALSE, else JUMP_IF_FALSE_OR_POP
        size_t gap;        // bytes between the jump and its label
        size_t len;
    };
    // A signed short offset goes up to 63 and an unsigned one up to 127. The unsigned form gains
    // its extra reach because JUMP_IF_FALSE_OR_POP only goes forward.
    const Case cases[] = {{true, 63, 2}, {true, 64, 3}, {false, 127, 2}, {false, 128, 3}};
    for (const Case &c : cases) {
        scope = scope_new(SCOPE_MODULE, 0, 0);
        ASSERT_EQ(run(1, [&] {
                      pv_emit_bc_load_null(emit);
                      if (c.signed_jump) {
                          pv_emit_bc_pop_jump_if(emit, false, 0);
                          filler(c.gap);
                      } else {
                          pv_emit_bc_jump_if_or_pop(emit, false, 0);
                          // This jump keeps the value when taken and pops it otherwise, so the
                          // fall-through path pushes a replacement to reach the label at the same
                          // stack depth. That push is one byte of the gap, hence gap - 1 filler
                          // bytes, and the pop after the label clears both paths.
                          pv_emit_bc_load_null(emit);
                          filler(c.gap - 1);
                      }
                      pv_emit_bc_label_assign(emit, 0);
                      if (!c.signed_jump) {
                          pv_emit_bc_pop_top(emit);
                      }
                  }),
                  PV_EMIT_END_DONE);
        Bytes bc = bytecode();
        EXPECT_EQ(pv_bc_opcode_len(bc.data() + 1), c.len) << c.gap;
        const uint8_t *p = bc.data() + 2;
        int32_t off = pv_decode_jump(&p, c.signed_jump);
        // The target is one byte for the load, the jump itself, then the gap. For the first case
        // that is 1 + 2 + 63 = 66.
        EXPECT_EQ((size_t)((p - bc.data()) + off), 1 + c.len + c.gap) << c.gap;
    }
}

// A chain where each jump fits the one-byte form only once the next one has shrunk:
// every emit pass shrinks one more, labels only move down, and in the final code every
// jump lands on its label.
TEST_F(EmitTest, JumpsShrinkOverRepeatedPassesAndLandOnTheirLabels) {
    const size_t n = 12;
    auto body = [&] {
        for (size_t i = 0; i < n; i++) {
            pv_emit_bc_load_null(emit);
            pv_emit_bc_pop_jump_if(emit, true, i);
            filler(29);
            if (i >= 1) {
                // Jump i-1 spans 29 + 2 + 1 + (jump i) + 29 bytes: 63 only if jump i is short.
                pv_emit_bc_label_assign(emit, i - 1);
                pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_TRUE);  // marks the label
                pv_emit_bc_pop_top(emit);
            }
        }
        pv_emit_bc_label_assign(emit, n - 1);
        pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_TRUE);
        pv_emit_bc_pop_top(emit);
    };
    ASSERT_EQ(run(n, body), PV_EMIT_END_DONE);
    // The last jump spans just 31 bytes and the first at most 62, so both fit at once. Jumps 1 to
    // 10 each wait for the next to shrink, starting from the end, which is why at least n - 2
    // passes are expected.
    EXPECT_GE(emit_passes, (int)n - 2);
    Bytes bc = bytecode();
    std::vector<size_t> jumps, marks;
    // Stepping by instruction length keeps an operand byte from being mistaken for a jump or a
    // mark. Labels are assigned in the order of their jumps, so marks[i] belongs to jumps[i].
    for (size_t off = 0; off < bc.size(); off += pv_bc_opcode_len(&bc[off])) {
        if (bc[off] == PV_BC_POP_JUMP_IF_TRUE) {
            jumps.push_back(off);
        } else if (bc[off] == PV_BC_LOAD_CONST_TRUE) {
            marks.push_back(off);
        }
    }
    ASSERT_EQ(jumps.size(), n);
    ASSERT_EQ(marks.size(), n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = &bc[jumps[i] + 1];
        int32_t off = pv_decode_jump(&p, true);
        EXPECT_EQ((size_t)((p - bc.data()) + off), marks[i]) << i;
        EXPECT_EQ(pv_bc_opcode_len(&bc[jumps[i]]), 2u) << i;
    }
}

TEST_F(EmitTest, JumpBeyondFifteenBitsIsAnOverflow) {
    // A signed jump reaches 0x3FFF bytes forward.
    EXPECT_EQ(run(1, [&] {
                  pv_emit_bc_load_null(emit);
                  pv_emit_bc_pop_jump_if(emit, false, 0);
                  // 0x4000 is one byte more than the long form can hold, and no amount of
                  // shrinking shortens the filler, so the run has to end with OVERFLOW. The second
                  // half shows that 0x3FFF still works.
                  filler(0x4000);
                  pv_emit_bc_label_assign(emit, 0);
              }),
              PV_EMIT_END_OVERFLOW);
    scope = scope_new(SCOPE_MODULE, 0, 0);
    EXPECT_EQ(run(1, [&] {
                  pv_emit_bc_load_null(emit);
                  pv_emit_bc_pop_jump_if(emit, false, 0);
                  filler(0x3FFF);
                  pv_emit_bc_label_assign(emit, 0);
              }),
              PV_EMIT_END_DONE);
}

TEST_F(EmitTest, CodeAfterReturnRaiseOrJumpIsDroppedUpToTheNextLabel) {
    ASSERT_EQ(run(1, [&] {
                  pv_emit_bc_load_const_tok(emit, PV_TOKEN_KW_NONE);
                  pv_emit_bc_return_value(emit);
                  pv_emit_bc_load_null(emit);  // dropped
                  pv_emit_bc_raise_varargs(emit, 1);
                  // Assigning a label makes code live again, even though the only jump to it is
                  // itself in dropped code. The raise before the label goes with the load it would
                  // have consumed.
                  pv_emit_bc_label_assign(emit, 0);
                  pv_emit_bc_raise_varargs(emit, 0);
                  pv_emit_bc_jump(emit, 0);  // dropped
              }),
              PV_EMIT_END_DONE);
    EXPECT_EQ(bytecode(), (Bytes{PV_BC_LOAD_CONST_NONE, PV_BC_RETURN_VALUE, PV_BC_RAISE_LAST}));
}

TEST_F(EmitTest, BreakOutOfForLoop) {
    // No handler to leave: four pops and a jump; through a handler: UNWIND_JUMP.
    ASSERT_EQ(run(2, [&] {
                  pv_emit_bc_label_assign(emit, 0);
                  pv_emit_bc_unwind_jump(emit, 1 | PV_EMIT_BREAK_FROM_FOR, 0);
                  pv_emit_bc_label_assign(emit, 1);
                  // The second argument is the number of handlers to leave.
                  pv_emit_bc_unwind_jump(emit, 0 | PV_EMIT_BREAK_FROM_FOR, 2);
              }),
              PV_EMIT_END_DONE);
    // A signed short offset is stored with 0x40 added, so the first jump's 0x40 means zero: label
    // 1 follows it directly, at offset 6. UNWIND_JUMP occupies bytes 6 to 8 and its offset counts
    // from after the count byte, so label 0 is 9 back. 0x82 is two handlers with bit 7 marking the
    // break from a for loop.
    EXPECT_EQ(bytecode(), (Bytes{0x59, 0x59, 0x59, 0x59, PV_BC_JUMP, 0x40, PV_BC_UNWIND_JUMP, 0x40 - 9, 0x82}));
}

TEST_F(EmitTest, OperatorsCallsAndBuilders) {
    ASSERT_EQ(run(0, [&] {
                  pv_emit_bc_load_null(emit);
                  pv_emit_bc_load_null(emit);
                  // There is no single opcode for this operator: it is emitted as the IN operator,
                  // 0xD7 + 6, followed by the unary NOT, 0xD3.
                  pv_emit_bc_binary_op(emit, PV_BINARY_OP_NOT_IN);
                  pv_emit_bc_unary_op(emit, PV_UNARY_OP_NEGATIVE);
                  pv_emit_bc_load_null(emit);
                  pv_emit_bc_binary_op(emit, PV_BINARY_OP_POWER);
                  pv_emit_bc_load_null(emit);
                  pv_emit_bc_load_null(emit);
                  pv_emit_bc_load_const_small_int(emit, 1);
                  // The bitmap is the last value pushed, and its bit 0 marks the first argument as
                  // starred. The result of the power operation serves as the function being
                  // called.
                  pv_emit_bc_call_function(emit, 2, 0, true);  // f(*a, b) with bitmap 1
                  pv_emit_bc_load_null(emit);
                  pv_emit_bc_build(emit, 2, PV_EMIT_BUILD_TUPLE);
                  pv_emit_bc_unpack_ex(emit, 1, 1);
                  pv_emit_bc_store_comp(emit, SCOPE_DICT_COMP, 5);
                  pv_emit_bc_pop_top(emit);
              }),
              PV_EMIT_END_DONE);
    // UNPACK_EX packs both counts in one var-int, with the right count from bit 8 up: 1 + 256 =
    // 257 encodes as 0x82, 0x01. STORE_COMP keeps the collection kind in its low two bits, 1 for a
    // dict, and the depth is 5 + 1 because a dict entry has a key as well as a value on the stack.
    EXPECT_EQ(bytecode(), (Bytes{0x53, 0x53, 0xD7 + 6, 0xD3, 0xD1, 0x53, 0xD7 + 34, 0x53, 0x53, 0x81, 0x35, 0x02,
                                 0x53, 0x2A, 0x02, 0x31, 0x82, 0x01, 0x2F, (6 << 2) | 1, 0x59}));
}

TEST_F(EmitTest, ConstantsAreStoredOnceByStrictEquality) {
    pv_obj_t one_two[] = {PV_OBJ_NEW_SMALL_INT(1), PV_OBJ_NEW_SMALL_INT(2)};
    pv_obj_t t1 = pv_obj_new_tuple(2, one_two);
    pv_obj_t t2 = pv_obj_new_tuple(2, one_two);
    pv_obj_t zero = pv_obj_new_float(0.0f), neg_zero = pv_obj_new_float(-0.0f);
    pv_obj_t s1 = pv_obj_new_str("a long string constant", 22);
    pv_obj_t s2 = pv_obj_new_str("a long string constant", 22);
    // The table is used directly here, without run, so the test sets the pass itself.
    common.pass = PV_PASS_EMIT;
    EXPECT_EQ(pv_emit_common_use_const_obj(&common, t1), 0u);
    EXPECT_EQ(pv_emit_common_use_const_obj(&common, zero), 1u);
    // t2 is a separate object with equal contents, so it must get the index of t1 back. Negative
    // zero compares equal to zero as a number but behaves differently, so it needs its own entry.
    EXPECT_EQ(pv_emit_common_use_const_obj(&common, t2), 0u);
    EXPECT_EQ(pv_emit_common_use_const_obj(&common, neg_zero), 2u);
    EXPECT_EQ(pv_emit_common_use_const_obj(&common, s1), 3u);
    EXPECT_EQ(pv_emit_common_use_const_obj(&common, s2), 3u);
    pv_obj_t zeros[] = {zero};
    pv_obj_t neg_zeros[] = {neg_zero};
    // The strict comparison has to go into tuples as well; otherwise (0.0,) and (-0.0,) would
    // share one constant and one of them would lose its sign.
    EXPECT_FALSE(pv_emit_const_obj_strictly_equal(pv_obj_new_tuple(1, zeros), pv_obj_new_tuple(1, neg_zeros)));
    // Six lookups leave four entries: the tuple, the two zeros and the string.
    EXPECT_EQ(common.const_obj_list.len, 4u);
}

}  // namespace
