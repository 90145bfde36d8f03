# try/except/else/finally in their combinations, with return, break and continue
# leaving them, and the order in which the blocks run.


def handled(kind):
    try:
        print("body", kind)
        if kind == 1:
            raise ValueError(kind)
        if kind == 2:
            raise KeyError(kind)
    except ValueError as e:
        print("except ValueError", e.args)
    except (KeyError, IndexError):
        print("except KeyError or IndexError")
    else:
        print("else")
    finally:
        print("finally")
    print("after")


for k in (0, 1, 2):
    handled(k)


def return_in_try():
    try:
        return "try"
    finally:
        print("finally runs before the return")


def return_in_finally():
    try:
        return "try"
    finally:
        return "finally"


def return_in_except():
    try:
        raise ValueError
    except ValueError:
        print("in except")
        return "except"
    finally:
        print("finally after except")


def return_in_else():
    try:
        pass
    except ValueError:
        return "except"
    else:
        return "else"
    finally:
        print("finally after else")


def finally_swallows():
    try:
        raise KeyError("lost")
    finally:
        return "finally wins"


print(return_in_try())
print(return_in_finally())
print(return_in_except())
print(return_in_else())
print(finally_swallows())


def loops():
    for i in (1, 2, 3, 4):
        try:
            if i == 2:
                continue
            if i == 4:
                break
            print("loop body", i)
        finally:
            print("loop finally", i)
    else:
        print("not reached")
    n = 0
    while True:
        n += 1
        try:
            try:
                if n == 3:
                    break
            finally:
                print("inner finally", n)
        finally:
            print("outer finally", n)
    return n


print("loops ->", loops())


def break_in_finally_drops_exception():
    for i in (1, 2):
        try:
            raise ValueError(i)
        finally:
            print("dropping", i)
            break
    return "dropped"


def continue_in_except():
    total = 0
    for i in (1, 2, 3):
        try:
            if i == 2:
                raise IndexError
            total += i
        except IndexError:
            continue
        finally:
            total += 10
    return total


print(break_in_finally_drops_exception())
print(continue_in_except())


def nested_handlers():
    try:
        try:
            raise IndexError("inner")
        except KeyError:
            print("wrong handler")
        finally:
            print("inner finally")
    except LookupError as e:
        print("outer handler", e.args)
    try:
        e
    except NameError:
        print("the as name is gone")


nested_handlers()


def unwind_from_deep():
    for a in (1, 2):
        for b in (1, 2):
            try:
                for c in (1, 2):
                    try:
                        if c == 2:
                            return (a, b, c)
                    finally:
                        print("c finally", a, b, c)
            finally:
                print("b finally", a, b)


print(unwind_from_deep())
