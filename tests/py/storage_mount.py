# storage.mount of a RAM volume at a directory of the drive, the checks mount makes,
# getmount and umount, and how paths behave around and inside the mount.
import os
import storage

class RAMBlockDevice:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.writes = 0

    def readblocks(self, block, buf):
        start = block * 512
        buf[:] = self.data[start:start + len(buf)]

    def writeblocks(self, block, buf):
        start = block * 512
        self.data[start:start + len(buf)] = buf
        self.writes += 1

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
        return 0

def err(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return "%s %s" % (type(e).__name__, e.args[0] if e.args else "")
    return "no error"

dev = RAMBlockDevice(128)
storage.VfsFat.mkfs(dev)
ram = storage.VfsFat(dev)

print(err(storage.mount, ram, "/ram"))
print(err(storage.mount, "not a volume", "/"))
os.mkdir("/ram")
storage.mount(ram, "/ram/")
print(storage.getmount("/ram") is ram, storage.getmount("/") is not ram)
print(os.listdir("/ram"), os.stat("/ram")[0])

# Writing inside the mount reaches the RAM device, not the drive.
writes = dev.writes
with open("/ram/inside.txt", "w") as f:
    f.write("on the ram volume")
print(os.listdir("/ram"), dev.writes > writes)
with open("/ram/inside.txt") as f:
    print(f.read())
print(os.statvfs("/ram")[2] < os.statvfs("/")[2])

# Mounts do not nest, and "/" is taken.
os.mkdir("/ram/sub")
print(err(storage.mount, storage.VfsFat(dev), "/ram/sub"))
print(err(storage.mount, storage.VfsFat(dev), "/ram"))
print(err(storage.mount, storage.VfsFat(dev), "/"))
print(err(os.mkdir, "/ram"))

# rename stays on one volume.
print(err(os.rename, "/ram/inside.txt", "/inside.txt"))
os.rename("/ram/inside.txt", "/ram/sub/moved.txt")
print(os.listdir("/ram/sub"))

# Relative paths go to the current mount.
os.chdir("/ram/sub")
print(os.getcwd(), os.listdir())
os.rename("moved.txt", "again.txt")
print(os.listdir("/ram/sub"))
os.chdir("/")

print(err(storage.getmount, "/lib"), err(storage.umount, "/lib"), err(storage.umount, "/ra"))
storage.umount("/ram")
print(os.listdir("/ram"), err(storage.getmount, "/ram"), err(storage.umount, ram))

# The volume keeps its files: mount it again (read-only for Python) by object.
storage.mount(ram, "/ram", readonly=True)
print(os.listdir("/ram/sub"), err(open, "/ram/sub/new.txt", "w"), err(os.mkdir, "/ram/x"))
storage.umount(ram)
print(err(storage.umount, "/ram"))

# A volume without a filesystem cannot be mounted.
blank = storage.VfsFat(RAMBlockDevice(128))
print(err(storage.mount, blank, "/ram"))

# Mount paths are compared in one spelling, however they are written.
storage.mount(ram, "//ram/./")
print(storage.getmount("/ram") is ram, os.listdir("/ram/"))
storage.umount("/./ram//")
os.chdir("/lib")
storage.mount(ram, "../ram")
print(storage.getmount("/lib/../ram") is ram, storage.getmount("/.//") is storage.getmount("/"))
storage.umount("/ram")
os.chdir("/")
