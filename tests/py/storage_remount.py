# storage.remount decides whether Python or the USB host may write a volume; the
# USB device cannot change after start; and with every volume unmounted no path has
# an owner, not even the current directory.
import os
import storage

def err(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return "%s %s" % (type(e).__name__, e.args[0] if e.args else "")
    return "no error"

def write(path):
    with open(path, "w") as f:
        f.write("x")

print(err(storage.remount, "/lib"), err(storage.remount, "/lib", True), err(storage.remount, "/code.py"))

storage.remount("/", readonly=True)
print(storage.getmount("/").readonly, err(write, "/x.txt"), err(os.mkdir, "/d"), err(os.remove, "/code.py"),
      err(os.rename, "/code.py", "/c.py"))
with open("/code.py") as f:
    print(f.read().strip())

storage.remount("/", False)
print(storage.getmount("/").readonly, err(write, "/x.txt"), "x.txt" in os.listdir("/"))

# Without concurrent-write protection both sides may write.
storage.remount("/", True, disable_concurrent_write_protection=True)
print(storage.getmount("/").readonly, err(write, "/y.txt"))
storage.remount("/", readonly=False)

print(err(storage.disable_usb_drive), err(storage.enable_usb_drive))
print(err(storage.erase_filesystem, extended=True))

root = storage.getmount("/")
os.mkdir("/sub")
os.chdir("/sub")
storage.umount("/")
print(os.getcwd(), err(os.listdir), err(os.listdir, "/"), err(write, "rel.txt"), err(os.stat, "/code.py"))
print(os.stat("/"), os.statvfs("/"), err(os.mkdir, "/"), err(storage.getmount, "/"), err(storage.remount, "/"))
# A failed chdir changes neither the directory nor the current mount.
print(err(os.chdir, "/sub"), os.getcwd(), err(os.listdir))
storage.mount(root, "/")
print(storage.getmount("/") is root, "sub" in os.listdir("/"))
os.chdir("/sub")
write("rel.txt")
print(os.listdir("/sub"))
