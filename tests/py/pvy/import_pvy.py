# Importing .pvy compiled modules made by pvy-cross. The driver (pvy_test.py) runs
# this program with a first line defining PVY: module name -> the file's bytes.
import os
import sys
import traceback


def write(path, data):
    f = open(path, "wb")
    f.write(data)
    f.close()


def err(f):
    try:
        f()
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


# A compiled module behaves like its source.
write("/lib/compiled_mod.pvy", PVY["compiled_mod"])
import compiled_mod as m

print(m, m.__file__)
print(m.BIG, m.CONSTS)
print(m.greet("pvy"), m.greet("x", "?", times=2))
step = m.counter()
step()
print(step(), list(m.squares(5)))
print(m.Square("box").describe(), isinstance(m.Square("b"), m.Shape))
try:
    m.fail()
except RuntimeError as e:
    traceback.print_exception(e)

# A compiled package __init__ with relative imports of a source sibling.
os.mkdir("/lib/cpkg")
write("/lib/cpkg/__init__.pvy", PVY["cpkg_init"])
write("/lib/cpkg/plainsib.py", b"val = 'sibling value'\n")
import cpkg

print(cpkg.plainsib.val, cpkg.__file__)

# A compiled module raising at top level leaves sys.modules as it was.
write("/lib/raising_mod.pvy", PVY["raising_mod"])
print(err(lambda: __import__("raising_mod")))
print("raising_mod" in sys.modules)

# Damaged and foreign files are refused before anything runs.
good = PVY["compiled_mod"]
cases = (
    ("truncated", good[: len(good) // 2]),
    ("header only", good[:4]),
    ("empty", b""),
    ("32-bit small ints", good[:3] + b"\x20" + good[4:]),
    ("other version", good[:1] + b"\x05" + good[2:]),
    ("family magic", b"P" + good[1:]),
    ("native code", good[:2] + b"\x07" + good[3:]),
    ("unknown last opcode", good[:-1] + b"\xff"),
)
for i, (what, data) in enumerate(cases):
    name = "bad%d" % i
    write("/lib/%s.pvy" % name, data)
    print("%s: %s; registered: %s" % (what, err(lambda: __import__(name)), name in sys.modules))
