# open() and the virtual filesystem against the drive mounted at "/" and a RAM volume
# mounted at /sd: relative paths and ".." resolve against the current directory,
# lookups pick the owning mount, the virtual root refuses files, a failed chdir
# changes nothing, and modules import through the file reader.
import io
import os
import storage
from storage import VfsFat


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.blocks = blocks

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        return self.blocks if op == 4 else None


def run(label, fn):
    try:
        print(label, '->', repr(fn()))
    except OSError as e:
        print(label, '-> OSError', e.args[0])
    except Exception as e:
        print(label, '->', type(e).__name__, e)


def read(path, mode='r'):
    with open(path, mode) as f:
        return f.read()


print('-- open on the drive')
with open('/vt.txt', 'w') as f:
    f.write('one\ntwo\n')
run('absolute', lambda: read('/vt.txt'))
run('relative', lambda: read('vt.txt'))
run('dot dot', lambda: read('/lib/../vt.txt'))
run('dot dot above root', lambda: read('/../../vt.txt'))
run('dot', lambda: read('/./vt.txt'))
run('keywords', lambda: open(file='/vt.txt', mode='rb', buffering=0, encoding='utf-8').read())
run('bytes path', lambda: read(b'/vt.txt'))
run('io.open', lambda: io.open is open)
run('lines', lambda: [line for line in open('/vt.txt')])
run('virtual root', lambda: open('/'))
run('empty path', lambda: open(''))
run('missing', lambda: open('/no/such/file'))
run('bad mode', lambda: open('/vt.txt', 'rw'))
run('no arguments', lambda: open())

run('os.utime sets the modification time', lambda: (os.utime('/vt.txt', (0, 1600000000)), os.stat('/vt.txt')[8]))

print('-- current directory')
run('getcwd', lambda: os.getcwd())
run('chdir lib', lambda: (os.chdir('/lib'), os.getcwd()))
with open('here.txt', 'w') as f:
    f.write('in lib')
run('relative in lib', lambda: (read('/lib/here.txt'), 'here.txt' in os.listdir('/lib')))
run('dot dot from lib', lambda: read('../vt.txt'))
run('failed chdir', lambda: os.chdir('/missing'))
run('cwd unchanged', lambda: (os.getcwd(), read('here.txt')))
run('chdir dot dot', lambda: (os.chdir('..'), os.getcwd()))
os.remove('/lib/here.txt')

print('-- a volume at /sd')
dev = RAMBlockDev(128)
VfsFat.mkfs(dev)
vfs = VfsFat(dev)
storage.mount(vfs, '/sd')
with open('/sd/a.txt', 'w') as f:
    f.write('on sd')
run('on the volume', lambda: sorted(n[0] for n in vfs.ilistdir('/')))
run('read back', lambda: read('/sd/a.txt'))
run('sdx is on the drive', lambda: open('/sdx'))
run('chdir sd', lambda: (os.chdir('/sd'), os.getcwd()))
with open('rel.txt', 'w') as f:
    f.write('relative on sd')
run('relative went to the volume', lambda: (sorted(n[0] for n in vfs.ilistdir('/')), read('/sd/rel.txt')))
run('dot dot leaves the volume', lambda: read('../vt.txt'))
os.chdir('/')
storage.umount('/sd')
run('after umount', lambda: read('/sd/a.txt'))
run('placeholder visible again', lambda: 'placeholder.txt' in os.listdir('/sd'))

print('-- import from files')
with open('/lib/vfs_mod.py', 'w') as f:
    f.write('# a module long enough to need several buffer fills\n')
    f.write('VALUE = %r\n' % ('x' * 100))
    f.write('def twice(n):\n    return 2 * n\n')
import vfs_mod
print(len(vfs_mod.VALUE), vfs_mod.twice(21))
os.remove('/lib/vfs_mod.py')
os.remove('/vt.txt')
run('cleaned', lambda: [n for n in os.listdir('/') if n.startswith('vt')])
