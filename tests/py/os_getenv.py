# os.getenv reads settings.toml again on every call and returns the raw text of a
# value, never a number; any settings error gives the default.
import os

def settings(text):
    with open("/settings.toml", "w") as f:
        f.write(text)

settings("""# settings
TESSALY_HEAP_START_SIZE = 0x4000
NAME = "a\\u00e9b\\t\\"q\\"" # comment
BARE = some words   # comment
FLAG = true
LONGER_KEY = 1
BAD = "unterminated
ESC = "\\U00110000"
[table]
HIDDEN = 1
""")
for key in ("TESSALY_HEAP_START_SIZE", "NAME", "BARE", "FLAG", "LONGER", "BAD", "ESC", "HIDDEN", "MISSING"):
    print(key, repr(os.getenv(key)))
print(os.getenv("MISSING", 7), os.getenv("NAME", 7) == "a\xe9b\t\"q\"")
print(len(os.getenv("NAME")), len(os.getenv("NAME").encode()))

settings("NAME = 'changed'\r\n")
print(repr(os.getenv("NAME")))

os.remove("/settings.toml")
print(os.getenv("NAME"), os.getenv("NAME", "default"))
try:
    os.getenv(1)
except TypeError:
    print("TypeError")
