# Importing modules written to the drive: /lib modules, packages and namespace
# packages, relative imports, modules that fail while loading, sys.path handling, and
# which built-in modules a file may replace.
import os
import sys


def write(path, text):
    f = open(path, "w")
    f.write(text)
    f.close()


def err(f):
    try:
        f()
    except Exception as e:
        if e.args:
            print(type(e).__name__, e)
        else:
            print(type(e).__name__)


# A plain module from /lib, loaded once.
write("/lib/plain.py", "print('loading plain', __name__)\nvalue = 42\n")
import plain

print(plain.value, plain)
import plain

print(sys.modules["plain"] is plain)

# A package: import pkg.mod gives pkg with mod as an attribute; from pkg import mod
# binds the submodule.
os.mkdir("/lib/pkg")
write("/lib/pkg/__init__.py", "print('pkg init', __name__, __path__)\nfrom . import helper\n")
write("/lib/pkg/helper.py", "def h():\n    return 'helped'\n")
write("/lib/pkg/mod.py", "from .helper import h\nfrom . import helper as hh\nname = __name__\nresult = h()\n")
import pkg.mod

print(pkg.__name__, pkg.mod.name, pkg.mod.result, pkg.helper.h(), pkg.mod.hh is pkg.helper)
from pkg import mod

print(mod is pkg.mod)
print(__import__("pkg.mod") is pkg, __import__("pkg.mod", None, None, ("x",)) is mod)
write("/lib/pkg/late.py", "x = 'late'\n")
from pkg import late

print(late.x, pkg.late is late)

# Two levels up from a subpackage.
os.mkdir("/lib/pkg/sub")
write("/lib/pkg/sub/__init__.py", "")
write("/lib/pkg/sub/deep.py", "from .. import helper\nfrom ..helper import h\nfrom . import sib\nx = h() + sib.y\n")
write("/lib/pkg/sub/sib.py", "y = '!'\n")
import pkg.sub.deep

print(pkg.sub.deep.x, pkg.sub.__path__, pkg.sub.deep)

# A directory without __init__ is a namespace package; a file of the same name wins.
os.mkdir("/lib/ns")
write("/lib/ns/leaf.py", "z = 'leaf'\n")
import ns.leaf

print(ns.leaf.z, ns.__path__, hasattr(ns, "__file__"))
os.mkdir("/lib/both")
write("/lib/both.py", "kind = 'file'\n")
import both

print(both.kind)

# Relative imports need a package.
err(lambda: exec("from . import nothing"))
err(lambda: __import__("x", None, None, (), 1))
err(lambda: __import__("x", 5, None, (), 1))
err(lambda: __import__("x", None, None, (), -1))
err(lambda: __import__(""))

# Missing modules name the full dotted name.
for name in ("no_such_module", "pkg.no_such", "plain.sub", "pkg..x"):
    err(lambda: __import__(name))

# A module that raises while loading is taken out of sys.modules and retried by the
# next import; so is one with a syntax error.
write("/lib/counter.py", "n = 0\n")
write("/lib/flaky.py", "import counter\ncounter.n += 1\nif counter.n == 1:\n    raise ValueError('first try')\nok = True\n")
err(lambda: __import__("flaky"))
print("flaky" in sys.modules)
import flaky
import counter

print(flaky.ok, counter.n)
write("/lib/broken.py", "x = (\n")
err(lambda: __import__("broken"))
print("broken" in sys.modules)
os.mkdir("/lib/badpkg")
write("/lib/badpkg/__init__.py", "raise KeyError('init')\n")
err(lambda: __import__("badpkg"))
print("badpkg" in sys.modules)

# With sys.path empty only built-ins are found: loaded modules are not looked at.
saved_path = list(sys.path)
sys.path.clear()
err(lambda: __import__("plain"))
print(__import__("sys") is sys)
sys.path.extend(saved_path)
print(__import__("plain") is plain)

# Later sys.path entries are tried in order.
write("/first.py", "where = 'root'\n")
write("/lib/first.py", "where = 'lib'\n")
import first

print(first.where, first.__file__)

# Built-ins that no file replaces, and those a file takes precedence over.
write("/lib/math.py", "raise RuntimeError('must not load')\n")
import math

print(math.sqrt(16.0))
write("/lib/errno.py", "source = 'file errno'\n")
import errno

print(errno.source)
import io

print(hasattr(io, "StringIO"))

# Modules of the runtime itself.
from __future__ import annotations

print(annotations)
import usys

print(usys is sys)
import __main__

print(__main__.plain is plain)

# Source is preferred to a compiled file of the same name.
write("/lib/dual.py", "origin = 'source'\n")
write("/lib/dual.pvy", "not a compiled module")
import dual

print(dual.origin)
write("/lib/onlypvy.pvy", "not a compiled module")
err(lambda: __import__("onlypvy"))
print("onlypvy" in sys.modules)

# Module paths are built in a 96-byte buffer: "/lib/" + 86 letters + ".pvy" and its
# NUL just fit; one letter more does not.
write("/lib/%s.py" % ("q" * 86), "ok = 'fits'\n")
print(__import__("q" * 86).ok)
err(lambda: __import__("q" * 87))
err(lambda: __import__("m" * 100))
