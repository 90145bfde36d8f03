# Source text given as bytes: a str literal must hold valid UTF-8, a bytes literal anything.
try:
    exec(b"s = \"a\xffb\"")
except SyntaxError as e:
    print("SyntaxError:", e)
exec(b"s = \"\xc3\xa9\"\nprint(len(s))")
