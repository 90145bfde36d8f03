# os over the internal drive mounted at "/": listing, directories, files, stat and
# the virtual root, relative paths after chdir, and the board's identity.
import os

def oserr(f, *args):
    try:
        f(*args)
    except OSError as e:
        return e.args[0]
    return "no error"

u = os.uname()
print(u.sysname, u.nodename, u.machine)
print(u.version.startswith(u.release + " on "), len(u) == 5)

print(sorted(os.listdir("/")))
print(os.listdir() == os.listdir("/"), os.listdir(b"/")[0].__class__ is bytes)

# The virtual root is a fixed directory tuple; /lib asks the drive.
print(os.stat("/"))
st = os.stat("/lib")
print(st[0], st[6], st[8] == st[7] == st[9])
print("mkdir:", oserr(os.mkdir, "/"), oserr(os.mkdir, "/lib"), oserr(os.mkdir, "/lib/"))

os.mkdir("/a")
os.mkdir("/a/b/")
with open("/a/b/f.txt", "w") as f:
    f.write("hello")
print(os.listdir("/a"), os.listdir("/a/b/"))
print(os.stat("/a/b/f.txt")[0], os.stat("/a/b/f.txt")[6], os.stat("/a/b")[0])

# utime writes the modification time (FAT keeps it to two seconds).
os.utime("/a/b/f.txt", (0, 1700000000))
print(os.stat("/a/b/f.txt")[8])

# Relative paths after chdir, and ".." in them.
os.chdir("/a/b")
print(os.getcwd(), os.listdir(), os.listdir(".."))
os.rename("f.txt", "g.txt")
print(os.listdir(), os.stat("g.txt")[6])
os.chdir("..")
print(os.getcwd(), os.listdir("b"))
os.chdir("/")

print("errors:", oserr(os.stat, "/missing"), oserr(os.remove, "/a/b"), oserr(os.rmdir, "/a/b/g.txt"),
      oserr(os.rmdir, "/a"), oserr(os.listdir, "/nope"))
os.unlink("/a/b/g.txt")
os.rmdir("/a/b/")
os.rmdir("/a")
print(sorted(os.listdir("/")) == sorted(os.listdir(".")), "a" in os.listdir("/"))

sv = os.statvfs("/")
print(len(sv), sv[0] == sv[1], sv[0] % 512, sv[3] <= sv[2], sv[9])
print(os.statvfs("/lib") == sv)
os.sync()

try:
    os.urandom(4)
except NotImplementedError as e:
    print("urandom:", e)
try:
    os.stat(5)
except TypeError:
    print("TypeError")
