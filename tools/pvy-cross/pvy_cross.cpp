// pvy-cross: compiles a Python source file on the host with the firmware's own
// compiler and writes it as a .pvy compiled module for the board.
//
//   pvy-cross FILE.py [-o FILE.pvy]
//
// Without -o the output is FILE.pvy next to the source. The source name recorded for
// tracebacks is FILE.py as given. Exit status 0 on success, 1 on a compile or write
// error (reported on stderr), 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/host_run.h"
#include "tools/pvy-cross/pvy_writer.h"

namespace {

constexpr const char usage_text[] = "usage: pvy-cross FILE.py [-o FILE.pvy]\n";

// A host has memory to spare: the heap and Python stack only bound runaway input.
constexpr size_t HEAP_BYTES = 8 * 1024 * 1024;
constexpr size_t PYSTACK_BYTES = 64 * 1024;
alignas(16) uint8_t heap[HEAP_BYTES];
alignas(16) uint8_t pystack[PYSTACK_BYTES];

void print_to_stderr(void *, const char *str, size_t len) {
    std::fwrite(str, 1, len, stderr);
}

std::string default_output(const std::string &source) {
    std::string base = source;
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".py") == 0) {
        base.resize(base.size() - 3);
    }
    return base + ".pvy";
}

// Compiles the file into the module's context; false (after printing the error) when
// it raised.
bool compile_file(const char *source, pv_module_context_t **context_out, pv_raw_code_t **rc_out) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str(source);
        pv_reader_t reader;
        pv_reader_new_host_file(&reader, file);
        pv_lexer_t *lex = pv_lexer_new(file, reader);
        pv_parse_tree_t tree = pv_parse(lex, PV_PARSE_FILE_INPUT);
        pv_module_context_t *context = m_new0(pv_module_context_t, 1);
        context->module.base.type = &pv_type_module;
        context->module.globals = PV_STATE_VM(dict_main);
        *rc_out = pv_compile_to_raw_code(&tree, file, false, context);
        *context_out = context;
        nlr_pop();
        return true;
    }
    pv_print_t print = {nullptr, print_to_stderr};
    pv_obj_print_exception_with_limit(&print, PV_OBJ_FROM_PTR(nlr.ret_val), 0);
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    const char *source = nullptr;
    std::string output;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (argv[i][0] != '-' && source == nullptr) {
            source = argv[i];
        } else {
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    if (source == nullptr) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    if (output.empty()) {
        output = default_output(source);
    }

    int stack_marker;
    pv_stack_set_top(&stack_marker);
    pv_stack_set_limit(1024 * 1024);
    pv_pystack_init(pystack, pystack + sizeof(pystack));
    gc_init(heap, heap + sizeof(heap));
    pv_init();

    pv_module_context_t *context = nullptr;
    pv_raw_code_t *rc = nullptr;
    if (!compile_file(source, &context, &rc)) {
        return 1;
    }
    std::string bytes;
    try {
        bytes = pvy::write_module(context, rc);
    } catch (const pvy::write_error &e) {
        std::fprintf(stderr, "pvy-cross: %s: %s\n", source, e.what());
        return 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "pvy-cross: cannot write %s\n", output.c_str());
        return 1;
    }
    pv_deinit();
    return 0;
}
