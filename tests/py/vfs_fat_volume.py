# VfsFat over RAM block devices written in Python: formatting and mounting, open()
# modes and the file methods, directories, stat and statvfs, rename, remove, utime,
# label, read-only volumes, a full volume, and the block-device error conventions.
from storage import VfsFat


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.blocks = blocks
        self.writes = 0

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.writes += 1
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return self.blocks
        if op == 5:
            return 512
        return 0


def run(label, fn):
    try:
        print(label, '->', repr(fn()))
    except OSError as e:
        print(label, '-> OSError', e.args[0])
    except Exception as e:
        print(label, '->', type(e).__name__, e)


def write(vfs, path, data, mode='w'):
    with vfs.open(path, mode) as f:
        return f.write(data)


def read(vfs, path, mode='r'):
    with vfs.open(path, mode) as f:
        return f.read()


dev = RAMBlockDev(128)
VfsFat.mkfs(dev)
vfs = VfsFat(dev)

print('-- modes')
for mode in ('rw', 'rr', 'wa', 'rbb', 'rbt', 'r++', 'rq', '', 'b', 'rU'):
    run('mode %r' % mode, lambda: vfs.open('/m', mode))
run('mode not str', lambda: vfs.open('/m', 1))
run('missing file', lambda: vfs.open('/nope'))

print('-- text files')
run('write', lambda: write(vfs, '/t.txt', 'line1\nline2\n\u00e9x\n'))
with vfs.open('/t.txt') as f:
    print(repr(f)[:20], repr(f)[-1], type(f).__name__)
    print(repr(f.readline()), f.tell())
    print(repr(f.readline()), repr(f.read(1)), repr(f.read(1)), f.tell())
    print(repr(f.read()), repr(f.read()))
with vfs.open('/t.txt', 'rt') as f:
    print([line for line in f])
with vfs.open('/t.txt') as f:
    print(f.readlines())
run('read(0)', lambda: vfs.open('/t.txt').read(0))

print('-- binary files')
run('write bytes', lambda: write(vfs, '/b.bin', b'0123456789', 'wb'))
with vfs.open('/b.bin', 'rb') as f:
    print(repr(f)[:13], repr(f)[-1], type(f).__name__)
    print(f.read(3), f.seek(2), f.read(2), f.seek(-3, 2), f.read(), f.tell())
    print(f.seek(1, 1), f.seek(4, 0), f.read(1))
    run('seek(-1)', lambda: f.seek(-1))
    run('seek before start', lambda: f.seek(-20, 2))
    buf = bytearray(4)
    f.seek(0)
    print(f.readinto(buf), buf)
run('append', lambda: (write(vfs, '/b.bin', b'ab', 'ab'), read(vfs, '/b.bin', 'rb')))
run('r+ overwrite', lambda: (write(vfs, '/b.bin', b'XY', 'r+b'), read(vfs, '/b.bin', 'rb')))
run('w+ truncates', lambda: (write(vfs, '/b.bin', b'new', 'w+b'), read(vfs, '/b.bin', 'rb')))
run('x on existing', lambda: vfs.open('/b.bin', 'x'))
run('x new', lambda: (write(vfs, '/x.bin', b'x', 'xb'), read(vfs, '/x.bin', 'rb')))
with vfs.open('/b.bin', 'wb') as f:
    f.seek(5)
    f.write(b'z')
run('seek beyond end then write', lambda: read(vfs, '/b.bin', 'rb'))
f = vfs.open('/b.bin', 'rb')
run('write to read-only file', lambda: f.write(b'q'))
f.close()
f.close()
run('read after close', lambda: f.read())

print('-- seeking in fragmented files')
# Two files written a cluster at a time in turn have interleaved cluster chains; a
# file opened for reading only seeks through its cluster map, one opened r+ walks.
with vfs.open('/f1', 'wb') as f1, vfs.open('/f2', 'wb') as f2:
    for i in range(12):
        f1.write(bytes([65 + i]) * 512)
        f2.write(bytes([97 + i]) * 512)
for mode in ('rb', 'r+b'):
    with vfs.open('/f1', mode) as f:
        got = []
        for pos in (5000, 0, 512 * 11 + 7, 1023, 1024, 512 * 12, 3000):
            f.seek(pos)
            got.append(f.read(2))
        print(mode, got, f.seek(-1, 2), f.read())
vfs.remove('/f1')
vfs.remove('/f2')

print('-- directories')
run('mkdir', lambda: vfs.mkdir('/d'))
run('mkdir again', lambda: vfs.mkdir('/d'))
write(vfs, '/d/inner.txt', 'in')
run('ilistdir', lambda: sorted(vfs.ilistdir()))
run('ilistdir bytes', lambda: list(vfs.ilistdir(b'/d')))
run('ilistdir missing', lambda: list(vfs.ilistdir('/missing')))
run('remove dir', lambda: vfs.remove('/d'))
run('rmdir file', lambda: vfs.rmdir('/t.txt'))
run('rmdir not empty', lambda: vfs.rmdir('/d'))
run('remove missing', lambda: vfs.remove('/missing'))
run('chdir', lambda: (vfs.chdir('/d'), vfs.getcwd(), read(vfs, 'inner.txt')))
run('chdir missing', lambda: vfs.chdir('/missing'))
run('chdir back', lambda: (vfs.chdir('/'), vfs.getcwd()))
run('remove then rmdir', lambda: (vfs.remove('/d/inner.txt'), vfs.rmdir('/d'), sorted(vfs.ilistdir())))

print('-- stat')
run('stat file', lambda: vfs.stat('/t.txt'))
run('stat root', lambda: vfs.stat('/'))
run('stat empty', lambda: vfs.stat(''))
run('stat missing', lambda: vfs.stat('/missing'))
st = vfs.statvfs('/')
print('statvfs', st[0] == st[1] == 512, st[2] > 100, st[3] == st[4], st[3] < st[2], st[5:])

print('-- rename')
write(vfs, '/old', 'old content')
write(vfs, '/target', 'target content')
run('rename replaces', lambda: (vfs.rename('/old', '/target'), read(vfs, '/target'), sorted(n[0] for n in vfs.ilistdir())))
run('rename onto itself', lambda: (vfs.rename('/target', '/target'), read(vfs, '/target')))
run('rename case only', lambda: (vfs.rename('/target', '/TARGET'), read(vfs, '/TARGET'), sorted(n[0] for n in vfs.ilistdir())))
run('rename via other spelling', lambda: (vfs.rename('/TARGET', '/./target'), read(vfs, '/target')))
vfs.mkdir('/dir')
run('rename onto dir', lambda: vfs.rename('/target', '/dir'))
run('dir kept', lambda: (vfs.stat('/dir')[0], read(vfs, '/target')))
run('rename missing', lambda: vfs.rename('/missing', '/other'))

print('-- utime')
run('utime', lambda: (vfs.utime('/target', (946684800, 1600000001)), vfs.stat('/target')[7:]))
run('utime list', lambda: vfs.utime('/target', [1, 2]))
run('utime float', lambda: vfs.utime('/target', (1, 2.5)))
run('utime before 1980', lambda: vfs.utime('/target', (0, 0)))
run('utime missing', lambda: vfs.utime('/missing', (0, 1600000000)))

print('-- label and readonly')
run('label', lambda: vfs.label)
vfs.label = 'TESTVOL'
run('label set', lambda: vfs.label)
run('readonly', lambda: vfs.readonly)

print('-- mount')
blank = RAMBlockDev(128)
fresh = VfsFat(blank)
run('mount without fs', lambda: fresh.mount(False, False))
run('mount formats', lambda: (fresh.mount(False, True), list(fresh.ilistdir('/'))))
run('mount read-only', lambda: (fresh.mount(True, False), fresh.readonly))
writes = blank.writes
run('write while read-only', lambda: fresh.open('/w', 'w'))
run('mkdir while read-only', lambda: fresh.mkdir('/w'))
run('label while read-only', lambda: setattr(fresh, 'label', 'X'))
print('disk untouched', blank.writes == writes)
run('mount writable', lambda: (fresh.mount(False, False), fresh.readonly, write(fresh, '/w', 'ok')))
run('umount', lambda: fresh.umount())

print('-- full volume')
small = RAMBlockDev(64)
VfsFat.mkfs(small)
sv = VfsFat(small)
chunk = bytes(512)
f = sv.open('/big', 'wb')
n = 0
try:
    for i in range(100):
        f.write(chunk)
        n += 1
except OSError as e:
    print('full after', n > 20, 'errno', e.args[0])
f.close()
run('another file while full', lambda: write(sv, '/more', b'x' * 600, 'wb'))
run('remove frees space', lambda: (sv.remove('/big'), sv.remove('/more'), write(sv, '/more', b'x' * 600, 'wb')))


print('-- an open file keeps its volume')
import gc


def open_on_a_dropped_volume():
    return VfsFat(dev).open('/target')


f = open_on_a_dropped_volume()
gc.collect()
junk = [bytearray(1200) for i in range(40)]
run('read after collection', lambda: f.read())
f.close()
junk = None

print('-- block devices')


class ReadOnlyDev:
    def __init__(self, data):
        self.data = data

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else None


ro = VfsFat(ReadOnlyDev(dev.data))
run('read-only device reads', lambda: read(ro, '/target'))
run('read-only device readonly', lambda: ro.readonly)
run('read-only device write', lambda: ro.open('/new', 'w'))
run('read-only device mkdir', lambda: ro.mkdir('/new'))
run('read-only device mkfs', lambda: VfsFat.mkfs(ReadOnlyDev(bytearray(64 * 512))))


class AnswerDev(RAMBlockDev):
    def __init__(self, data, answer):
        self.data = data
        self.blocks = len(data) // 512
        self.answer = answer

    def readblocks(self, n, buf):
        RAMBlockDev.readblocks(self, n, buf)
        return self.answer


for answer in (None, True, 0, False, -5, 1, 'x'):
    run('readblocks returns %r' % (answer,), lambda: read(VfsFat(AnswerDev(dev.data, answer)), '/target'))


class LegacyOnly:
    # The old protocol: count() and sync() instead of ioctl.
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.blocks = blocks
        self.writes = 0
        self.synced = 0

    readblocks = RAMBlockDev.readblocks
    writeblocks = RAMBlockDev.writeblocks

    def count(self):
        return self.blocks

    def sync(self):
        self.synced += 1


legacy = LegacyOnly(64)
VfsFat.mkfs(legacy)
lv = VfsFat(legacy)
run('legacy device', lambda: (write(lv, '/l', 'legacy'), read(lv, '/l'), legacy.synced > 0))
run('no readblocks', lambda: VfsFat(object()))


class NoCount:
    def readblocks(self, n, buf):
        pass


run('no count', lambda: VfsFat(NoCount()))
run('two arguments', lambda: VfsFat(dev, dev))
