// The generic stream methods seen through a scripted stream: a native type whose read
// hands out its bytes in chunks of a chosen size and then reports a chosen end (0, or
// an errno), and whose write and ioctl record what they were asked. Attribute tuples
// are built here directly, as the modules that return them do.
#include <string.h>

#include <string>

#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/stream.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace {

using namespace runtime_test;

// A stream here is a small script: make sets its data, chunk size and end condition, and method
// calls a generic stream method on it and returns the outcome as text. The operations move at most
// chunk bytes per call, so the generic code has to loop, and they report failure by returning
// PV_STREAM_ERROR with the errno in *errcode. Two object types, text and binary, share the same
// three operations and differ in one flag of their protocol table. The effects are read back from
// reads, last_request and the string behind written, which belongs to the fixture and is shared by
// the streams of a test.
struct scripted_stream_t {
    pv_obj_base_t base;
    const char *data;
    size_t len;
    size_t pos;
    size_t chunk;      // bytes per read at most
    int end_errno;     // reported once the data is used up; 0 = end of stream
    size_t reads;      // read calls made
    int ioctl_errno;   // what ioctl fails with; 0 = success
    pv_uint_t last_request;
    std::string *written;
};

// With data "abc" and chunk 2, large requests return 2, then 1, and then the chosen end each time.
// The call is counted first, so a read that finds no data left also shows in reads.
pv_uint_t scripted_read(pv_obj_t self_in, void *buf, pv_uint_t size, int *errcode) {
    auto *self = (scripted_stream_t *)PV_OBJ_TO_PTR(self_in);
    self->reads++;
    if (self->pos == self->len) {
        if (self->end_errno != 0) {
            *errcode = self->end_errno;
            return PV_STREAM_ERROR;
        }
        return 0;
    }
    // The transfer is limited by the request, the chunk and what is left, so pos can never pass
    // len and the equality test above is enough to detect the end. A chunk of 0 would return 0
    // with data still left, which callers would take for the end of the stream.
    size_t n = std::min({(size_t)size, self->chunk, self->len - self->pos});
    memcpy(buf, self->data + self->pos, n);
    self->pos += n;
    return n;
}

pv_uint_t scripted_write(pv_obj_t self_in, const void *buf, pv_uint_t size, int *errcode) {
    auto *self = (scripted_stream_t *)PV_OBJ_TO_PTR(self_in);
    // The error is held back until something has been written, so the first transfer succeeds and
    // a later one fails. The test looks at the shared string, so text left over from an earlier
    // stream would make even the first write fail.
    if (self->end_errno != 0 && !self->written->empty()) {
        *errcode = self->end_errno;
        return PV_STREAM_ERROR;
    }
    size_t n = std::min((size_t)size, self->chunk);
    self->written->append((const char *)buf, n);
    return n;
}

pv_uint_t scripted_ioctl(pv_obj_t self_in, pv_uint_t request, uintptr_t arg, int *errcode) {
    auto *self = (scripted_stream_t *)PV_OBJ_TO_PTR(self_in);
    // Recorded before the failure check, so a test can see which request was made even when it
    // fails.
    self->last_request = request;
    if (self->ioctl_errno != 0) {
        *errcode = self->ioctl_errno;
        return PV_STREAM_ERROR;
    }
    if (request == PV_STREAM_SEEK) {
        auto *seek = (pv_stream_seek_t *)arg;
        // The result goes back through the same struct: offset -1 with whence 2 becomes 1999.
        seek->offset += 1000 * seek->whence;  // shows both fields arrived
    }
    return 0;
}

// The two tables differ only in the fifth value, 1 for text and 0 for binary. It decides whether
// results are str or bytes and whether limits count characters or bytes.
const pv_stream_p_t text_stream_p = {PV_QSTR_protocol_stream, scripted_read, scripted_write, scripted_ioctl, 1, 0, 0, 0};
const pv_stream_p_t binary_stream_p = {PV_QSTR_protocol_stream, scripted_read, scripted_write, scripted_ioctl, 0, 0, 0, 0};
PV_DEFINE_CONST_OBJ_TYPE(scripted_text_type, PV_QSTR_iterator, PV_TYPE_FLAG_NONE, protocol, &text_stream_p);
PV_DEFINE_CONST_OBJ_TYPE(scripted_binary_type, PV_QSTR_iterator, PV_TYPE_FLAG_NONE, protocol, &binary_stream_p);

class StreamsTest : public RuntimeTest {
protected:
    // The data is not copied, so it must outlive the stream, as the literals used here do. Its
    // length comes from strlen, so a script cannot contain a zero byte.
    scripted_stream_t *make(bool text, const char *data, size_t chunk, int end_errno = 0) {
        auto *s = (scripted_stream_t *)pv_obj_malloc_helper(sizeof(scripted_stream_t),
                                                           text ? &scripted_text_type : &scripted_binary_type);
        s->data = data;
        s->len = strlen(data);
        s->chunk = chunk;
        s->end_errno = end_errno;
        s->written = &written_;
        return s;
    }
    static pv_obj_t obj(scripted_stream_t *s) {
        return PV_OBJ_FROM_PTR(s);
    }
    // Calls one of the generic methods with the stream as self.
    static std::string method(const void *fun, scripted_stream_t *s, std::initializer_list<pv_obj_t> more = {}) {
        return outcome([&] {
            // Slot 0 is the stream as self, which leaves room for at most three further arguments.
            pv_obj_t args[4] = {obj(s)};
            size_t n = 1;
            for (pv_obj_t a : more) {
                args[n++] = a;
            }
            return pv_call_function_n_kw(PV_OBJ_FROM_PTR(fun), n, 0, args);
        });
    }
    // Collects what the streams of this test write; clear it before a case that depends on its
    // content.
    std::string written_;
};

// None means "nothing yet, try again" and has to stay distinct from an empty result, which means
// the end of the stream.
TEST_F(StreamsTest, EagainBeforeAnyByteGivesNone) {
    for (const void *fun : {(const void *)&pv_stream_read_obj, (const void *)&pv_stream_unbuffered_readline_obj}) {
        EXPECT_EQ(method(fun, make(false, "", 4, PV_EAGAIN)), "None");
        EXPECT_EQ(method(fun, make(true, "", 4, PV_EAGAIN)), "None");
    }
    EXPECT_EQ(method(&pv_stream_read_obj, make(false, "", 4, PV_EAGAIN), {i(5)}), "None");
    // After some bytes it ends the transfer instead.
    EXPECT_EQ(method(&pv_stream_read_obj, make(false, "abcdef", 4, PV_EAGAIN)), "b'abcdef'");
    // Transfers of 2 and 1 bytes arrive before the error, so three of the five requested bytes are
    // returned.
    EXPECT_EQ(method(&pv_stream_read_obj, make(false, "abc", 2, PV_EAGAIN), {i(5)}), "b'abc'");
    EXPECT_EQ(method(&pv_stream_unbuffered_readline_obj, make(false, "ab", 1, PV_EAGAIN)), "b'ab'");
}

TEST_F(StreamsTest, OtherErrorsRaiseOSError) {
    // Unlike EAGAIN, any bytes already collected are not returned: "abc" has been read here when
    // error 5 arrives, and the call still raises.
    EXPECT_EQ(method(&pv_stream_read_obj, make(false, "abc", 2, 5)), "OSError: [Errno 5] Input/output error");
    EXPECT_EQ(method(&pv_stream_read_obj, make(false, "", 2, 5), {i(3)}), "OSError: [Errno 5] Input/output error");
    EXPECT_EQ(method(&pv_stream_unbuffered_readline_obj, make(false, "a", 2, 5)), "OSError: [Errno 5] Input/output error");
    scripted_stream_t *s = make(false, "", 2);
    // Makes flush and close fail in turn on the same stream, with last_request showing that each
    // sent its own request.
    s->ioctl_errno = 19;
    EXPECT_EQ(method(&pv_stream_flush_obj, s), "OSError: [Errno 19] No such device");
    EXPECT_EQ(s->last_request, (pv_uint_t)PV_STREAM_FLUSH);
    EXPECT_EQ(method(&pv_stream_close_obj, s), "OSError: [Errno 19] No such device");
    EXPECT_EQ(s->last_request, (pv_uint_t)PV_STREAM_CLOSE);
}

TEST_F(StreamsTest, BinaryReadCollectsPartialTransfers) {
    scripted_stream_t *s = make(false, "0123456789", 3);
    // Seven bytes take transfers of 3, 3 and 1. The next call starts at '7', which shows that the
    // last transfer asked only for the one byte still needed; that call comes back short because
    // the data ends.
    EXPECT_EQ(method(&pv_stream_read_obj, s, {i(7)}), "b'0123456'");
    EXPECT_EQ(method(&pv_stream_read_obj, s, {i(7)}), "b'789'");
    size_t reads = s->reads;
    EXPECT_EQ(method(&pv_stream_read_obj, s, {i(0)}), "b''");
    EXPECT_EQ(s->reads, reads);  // read(0) does not call the operation
}

TEST_F(StreamsTest, TextReadCountsWholeCharacters) {
    // "é" is two bytes: read(1) must fetch both even when they arrive one at a time.
    struct Case {
        size_t chunk;
    } cases[] = {{1}, {2}, {3}, {64}};
    // Chunk 1 splits every multi-byte character across reads, 2 and 3 split the longer ones, and
    // 64 never limits a transfer, so only the requested size does.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chunk);
        // The literal is split after \xa9 because a following 'a' would be read as another hex
        // digit of the escape.
        scripted_stream_t *s = make(true, "\xc3\xa9" "a\xe2\x82\xac\xf0\x9f\x98\x80z", c.chunk);
        EXPECT_EQ(method(&pv_stream_read_obj, s, {i(1)}), "'\xc3\xa9'");
        EXPECT_EQ(method(&pv_stream_read_obj, s, {i(1)}), "'a'");
        // Two characters are seven bytes here, 3 + 4, so the method must keep reading after its
        // first two bytes.
        EXPECT_EQ(method(&pv_stream_read_obj, s, {i(2)}), "'\xe2\x82\xac\xf0\x9f\x98\x80'");
        // The limit is an upper bound: the stream ends after one character, and that one is
        // returned.
        EXPECT_EQ(method(&pv_stream_read_obj, s, {i(4)}), "'z'");
        scripted_stream_t *line = make(true, "\xc3\xa9\xc3\xa9\n", c.chunk);
        // The limit ends the first call in the middle of the line. The second call picks up at the
        // next character and stops at the newline, short of its limit of five.
        EXPECT_EQ(method(&pv_stream_unbuffered_readline_obj, line, {i(1)}), "'\xc3\xa9'");
        EXPECT_EQ(method(&pv_stream_unbuffered_readline_obj, line, {i(5)}), "'\xc3\xa9\\n'");
    }
    // A binary stream's limit counts bytes.
    EXPECT_EQ(method(&pv_stream_unbuffered_readline_obj, make(false, "\xc3\xa9", 1), {i(1)}), "b'\\xc3'");
}

TEST_F(StreamsTest, WriteHonoursOffsetAndLength) {
    pv_obj_t six = pv_obj_new_bytes((const uint8_t *)"abcdef", 6);
    // One extra argument is a length, two are an offset and then a length. Both are cut to the
    // buffer: offset 5 with length 3 leaves one byte of six, and offset 9 leaves none, which gives
    // 0 and not an error.
    struct Case {
        std::initializer_list<pv_obj_t> args;
        const char *result;
        const char *written;
    } cases[] = {
        {{six}, "6", "abcdef"},
        {{six, i(2)}, "2", "ab"},
        {{six, i(2), i(3)}, "3", "cde"},
        {{six, i(5), i(3)}, "1", "f"},
        {{six, i(9), i(3)}, "0", ""},
    };
    for (const Case &c : cases) {
        written_.clear();
        // Two-byte transfers: the loop must carry on until everything is written.
        EXPECT_EQ(method(&pv_stream_write_obj, make(false, "", 2), c.args), c.result);
        EXPECT_EQ(written_, c.written);
    }
    // EAGAIN after a partial write reports what was written.
    written_.clear();
    // The first transfer takes 4 of the 6 bytes and the second fails with EAGAIN, so the count so
    // far is returned. This needs the string to be empty beforehand, or the scripted write would
    // fail at once.
    EXPECT_EQ(method(&pv_stream_write_obj, make(false, "", 4, PV_EAGAIN), {six}), "4");
}

TEST_F(StreamsTest, SeekPassesOffsetAndWhence) {
    scripted_stream_t *s = make(false, "", 1);
    // Without a whence the offset counts from the start, so a negative one is refused with errno
    // 22. With whence 2 the same -1 is passed on.
    EXPECT_EQ(method(&pv_stream_seek_obj, s, {i(-1)}), "OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(s->last_request, 0u);  // refused before the stream is asked
    EXPECT_EQ(method(&pv_stream_seek_obj, s, {i(-1), i(2)}), "1999");
    EXPECT_EQ(method(&pv_stream_seek_obj, s, {i(7)}), "7");
    // tell is a seek by 0 from the current position: 0 + 1000 * 1, so whence must have been 1.
    EXPECT_EQ(method(&pv_stream_tell_obj, s), "1000");
}

TEST_F(StreamsTest, MissingOperationsAreReported) {
    // An int has no stream protocol. Writing to it raises, while pv_get_stream just returns null
    // and leaves the caller to check.
    EXPECT_EQ(outcome([] { return pv_stream_write(i(1), "x", 1, 0); }),
              "OSError: stream operation not supported");
    EXPECT_EQ(pv_get_stream(i(1)), nullptr);
}

TEST_F(StreamsTest, AttributeTuplesNameTheirItems) {
    // Names and values are matched by position, so fields[1] names items[1].
    const qstr fields[] = {qstr_from_str("sysname"), qstr_from_str("release")};
    pv_obj_t items[] = {q("tessaly"), i(3)};
    pv_obj_t t = pv_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(print_obj(t), "(sysname='tessaly', release=3)");
    EXPECT_EQ(outcome([&] { return pv_load_attr(t, fields[1]); }), "3");
    EXPECT_EQ(outcome([&] { return pv_obj_subscr(t, i(0), PV_OBJ_SENTINEL); }), "'tessaly'");
    EXPECT_EQ(outcome([&] { return pv_obj_len(t); }), "2");
    EXPECT_EQ(outcome([&] { return call(builtin("list"), {t}); }), "['tessaly', 3]");
    // Equality looks at the items alone: a plain tuple with the same values is equal although it
    // has no field names.
    EXPECT_EQ(outcome([&] { return pv_binary_op(PV_BINARY_OP_EQUAL, t, tuple({q("tessaly"), i(3)})); }), "True");
    // Only the exception's name is looked for, so the wording of the message can change freely.
    EXPECT_NE(outcome([&] { return pv_load_attr(t, qstr_from_str("version")); }).find("AttributeError"), std::string::npos);
    // Scripts see the ordinary tuple class, even though the object prints and loads attributes
    // differently.
    EXPECT_EQ(outcome([&] { return PV_OBJ_FROM_PTR(pv_obj_get_type(t)); }), "<class 'tuple'>");
}

}  // namespace
