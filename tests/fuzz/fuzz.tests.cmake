# The compiler's fuzz target (lexer, parser, compiler), built only on request:
#   -DTESSALY_FUZZ=ON together with -DTESSALY_SANITIZE=ON, in a build dir of its own
# (tests/fuzz/run_fuzz.sh does both and runs it). The engine is libFuzzer's runtime
# for i386 from clang's runtime libraries (Debian package libclang-rt-14-dev); the
# firmware stays a gcc build, instrumented with gcc's coverage hooks.
option(TESSALY_FUZZ "Build the compiler's libFuzzer target compile_fuzz" OFF)
if(TESSALY_FUZZ)
    file(GLOB _libfuzzer /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a)
    list(SORT _libfuzzer)
    list(POP_BACK _libfuzzer TESSALY_LIBFUZZER)
    if(NOT TESSALY_LIBFUZZER)
        message(FATAL_ERROR "TESSALY_FUZZ needs libclang_rt.fuzzer-i386.a (package libclang-rt-14-dev)")
    endif()
    # Coverage feedback from the code under test only.
    set_source_files_properties(py/reader.cpp py/lexer.cpp py/parsenum.cpp py/parse.cpp py/scope.cpp
        py/compile.cpp py/emitbc.cpp py/bc.cpp
        PROPERTIES COMPILE_OPTIONS "-fsanitize-coverage=trace-pc,trace-cmp")
    add_executable(compile_fuzz tests/fuzz/compile_fuzz.cpp tests/unit/compiler_back/bytecode_check.cpp)
    target_compile_options(compile_fuzz PRIVATE ${TESSALY_WARNINGS})
    # The block hook of compile_fuzz.cpp replaces libFuzzer's.
    target_link_options(compile_fuzz PRIVATE -Wl,--wrap=__sanitizer_cov_trace_pc)
    target_link_libraries(compile_fuzz PRIVATE tessaly_all ${TESSALY_LIBFUZZER} stdc++)
    set_target_properties(compile_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
