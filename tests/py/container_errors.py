# The errors of lists, tuples, ranges, slices, dicts and sets, with their exact texts.
import sys
from collections import OrderedDict

def check(f):
    try:
        print('ok', f())
    except Exception as e:
        print(type(e).__name__, e.args)

def del_extended():
    l = [1, 2, 3, 4]
    del l[::2]

def assign_extended():
    l = [1, 2, 3, 4]
    l[::2] = [0, 0]

def assign_not_a_sequence():
    l = [1, 2]
    l[0:1] = 5

def set_remove():
    s = {1}
    s.remove(2)

def store_in_module_globals():
    sys.__dict__['x'] = 1

def clear_module_globals():
    sys.__dict__.clear()

check(lambda: (1, 2, 3)[::-1])
check(del_extended)
check(assign_extended)
check(assign_not_a_sequence)
check(lambda: range(1, 2, 0))
check(lambda: slice(1, 2, 0).indices(5))
check(lambda: [1, 2][::0])
check(lambda: [].pop())
check(lambda: [1].pop(3))
check(lambda: [1][5])
check(lambda: (1,)[-2])
check(lambda: range(3)[3])
check(lambda: [1]['a'])
check(lambda: (1,)[1.5])
check(lambda: [1, 2].index(5))
check(lambda: (1, 2).index(1, 1))
check(lambda: [1].remove(0))
check(lambda: {}.popitem())
check(lambda: OrderedDict().popitem())
check(lambda: set().pop())
check(set_remove)
check(lambda: {1: 2}[3])
check(lambda: {}.pop('k'))
check(lambda: dict([(1, 2, 3)]))
check(lambda: dict([(1,)]))
check(lambda: {}.update([['k', 'v', 'w']]))
check(lambda: {}.update({}, {}))
check(lambda: {}.move_to_end('a'))
check(lambda: OrderedDict().move_to_end('a'))
check(lambda: hash({1}))
check(lambda: hash([1]))
check(lambda: hash({}))
check(lambda: hash(frozenset()) == hash(frozenset()))
check(store_in_module_globals)
check(clear_module_globals)
check(lambda: [1] < (1,))
check(lambda: [1] + (2,))
check(lambda: (1,) + [2])
check(lambda: {1} | [2])
check(lambda: {1} < [1])
check(lambda: {1: 2} < {1: 2})
check(lambda: [1] * 'a')
check(lambda: list(1, 2))
check(lambda: tuple(5))
check(lambda: dict(1, 2))
check(lambda: slice())
check(lambda: range())
