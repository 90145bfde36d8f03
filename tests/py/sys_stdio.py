# sys.stdin, sys.stdout and sys.stderr: the console's text streams.
import sys

print(sys.stdin, sys.stdout, sys.stderr)
print(sys.stdout.write("written\n"))
sys.stderr.write("to stderr\n")
# Input bytes a, b, carriage return arrive as a, b, line feed.
print(repr(sys.stdin.read(3)))
print(repr(sys.stdin.readline()))
for stream, op in ((sys.stdout, "read"), (sys.stdin, "write")):
    try:
        if op == "read":
            stream.read(1)
        else:
            stream.write("x")
    except OSError as e:
        print(op, "OSError", e.errno)
with sys.stdout as out:
    print(out is sys.stdout)
sys.stdout.close()
print("still open")
