# exit: 3
# The sys and plovi modules; sys.exit ends the program with its code.
import sys
import plovi
from sys import byteorder

print(sys.path)
print(sys.argv, sys.version_info, sys.platform, byteorder)
print(len(sys.version) > 20)
print(sys.implementation.name, sys.implementation._pvy, sys.implementation._machine)
print(sys.path[-1], len(sys.path))
sys.path = ['/only']
print(sys.path)
print(len(sys.modules), plovi.const(42))
try:
    import no_such_module
except ImportError as e:
    print('ImportError:', e)
try:
    sys.version = 'x'
except AttributeError as e:
    print('AttributeError:', e)
try:
    sys.exit(4)
except SystemExit as e:
    print('SystemExit', e.args)
sys.exit(3)
print('not reached')
