// bool: False and True are immediate words. Apart from printing and having no length,
// a bool behaves as the small int 0 or 1.
#include "py/obj.h"
#include "py/print.h"

static void bool_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    bool value = self_in == pv_const_true;
    if (kind == PRINT_JSON) {
        pv_print_str(print, value ? "true" : "false");
    } else {
        pv_print_str(print, value ? "True" : "False");
    }
}

static pv_obj_t bool_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 1, false));
    return n_args == 0 ? pv_const_false : PV_OBJ_NEW_BOOL(pv_obj_is_true(args[0]));
}

static pv_obj_t bool_as_small_int(pv_obj_t self_in) {
    return PV_OBJ_NEW_SMALL_INT(self_in == pv_const_true ? 1 : 0);
}

static pv_obj_t bool_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    if (op == PV_UNARY_OP_LEN) {
        return PV_OBJ_NULL;  // booleans have no length
    }
    return pv_unary_op(op, bool_as_small_int(self_in));
}

static pv_obj_t bool_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    return pv_binary_op(op, bool_as_small_int(lhs_in), rhs_in);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_bool, PV_QSTR_bool, PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | PV_TYPE_FLAG_PRINT_JSON,
    make_new, bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op);
