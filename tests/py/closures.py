# Closures, cells shared between functions, nested functions and defaults.

def counter():
    n = 0
    def step(k=1):
        nonlocal n
        n += k
        return n
    def peek():
        return n
    return step, peek

step, peek = counter()
step()
step(5)
print(step(), peek())
other, _ = counter()
print(other(), peek())

def outer(a):
    def middle(b):
        def inner(c):
            return a + b + c
        return inner
    return middle

print(outer(1)(10)(100))

def make_adders():
    return [lambda x, i=i: x + i for i in [0, 1, 2]]

print([add(10) for add in make_adders()])

x = 'global'
def reads_global():
    return x
def shadows():
    x = 'local'
    def inner():
        return x
    return inner()
print(reads_global(), shadows())
print(reads_global.__name__, counter.__name__)
