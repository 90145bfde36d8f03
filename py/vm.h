// The bytecode interpreter: runs one activation of a bytecode function (or resumes a
// generator's) until it returns, yields or lets an exception escape.
//
// The activation record (pv_code_state_t), its exception-stack entries, the return
// kinds and the entry pv_execute_bytecode are declared with the function objects in
// py/objfun.h, which builds and releases code states; this header adds what only
// the interpreter and its close users (generators, tests) need.
#pragma once

#include "py/objfun.h"

// A for loop keeps its iterator in this many value-stack words: the iterator built in
// place, or the null word followed by a pointer to a heap iterator and two unused words.
#define PV_VM_ITER_SLOTS 4
