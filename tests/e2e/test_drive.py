"""The internal drive end to end: the volume a blank board creates, the host's FAT tools
(dosfstools, mtools) on the flash file, files shared between them and Python, boot.py's
output file, losing power while Python writes, and a full drive.

The flash file holds the FAT volume from offset 0 (the boot record in front of it is made
up by the firmware), so mtools work on it directly while the simulator is not running.
"""

import hashlib
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim import Simulator  # noqa: E402

BIN = os.environ.get("TESSALY_BIN")
# The volume has no disk geometry worth checking.
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
CODE_PY = 'print("Hello World!")\n'
PLACEHOLDER = "SD cards mounted at /sd will hide this file from Python.\n"
DEFAULT_PATHS = {
    ".fseventsd/", ".fseventsd/no_log", ".metadata_never_index", ".Trashes", ".Trash-1000",
    "sd/", "sd/placeholder.txt", "settings.toml", "code.py", "lib/",
}


def mtools(*args, data=None):
    """Runs an mtools command; returns its output as bytes."""
    proc = subprocess.run(args, input=data, env=MTOOLS_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(args), proc.stderr.decode(errors="replace")))
    return proc.stdout


def paths_on(image):
    """Every path on the volume, directories with a trailing "/"."""
    out = mtools("mdir", "-/", "-b", "-i", image, "::").decode()
    return {line[len("::/"):] for line in out.splitlines() if line.startswith("::/")}


def read_file(image, path):
    return mtools("mtype", "-i", image, "::" + path)


def put_file(image, path, data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data.encode() if isinstance(data, str) else data)
    try:
        mtools("mcopy", "-o", "-i", image, f.name, "::" + path)
    finally:
        os.unlink(f.name)


def fsck(image):
    """fsck.fat in check-only mode: (exit status, output)."""
    proc = subprocess.run(["fsck.fat", "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return proc.returncode, proc.stdout.decode(errors="replace")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run_program(source, flash=None, timeout=120):
    """`tessaly [--flash FLASH] run PROGRAM`: (exit status, console output)."""
    with tempfile.TemporaryDirectory(prefix="tessaly-drive-") as tmp:
        prog = os.path.join(tmp, "prog.py")
        with open(prog, "w") as f:
            f.write(source)
        cmd = [BIN] + (["--flash", flash] if flash else []) + ["--log", os.path.join(tmp, "log"), "run", prog]
        proc = subprocess.run(cmd, input=b"", stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return proc.returncode, proc.stdout.decode(errors="replace").replace("\r\n", "\n")


def strip_titles(text):
    return re.sub(r"\x1b\]0;.*?\x1b\\", "", text)


class DriveTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tessaly-drive-")
        self.image = os.path.join(self._tmp.name, "tessaly-flash.img")

    def tearDown(self):
        self._tmp.cleanup()

    def format_image(self):
        """A blank flash file made into the board's volume (by a run that does nothing)."""
        rc, out = run_program("pass\n", flash=self.image)
        self.assertEqual(rc, 0, out)

    def boot(self):
        """Boots the board once on the flash file; returns the console output up to the prompt."""
        with Simulator(flash=self.image) as sim:
            out = sim.expect("Use CTRL-D to reload.\r\n", timeout=20)
            self.assertEqual(sim.close(), 0)
        return strip_titles(out)


class FreshDriveTest(DriveTestCase):
    def test_blank_board_creates_the_volume_and_runs_code_py(self):
        out = self.boot()
        self.assertIn("code.py output:\r\nHello World!\r\n\r\nCode done running.\r\n", out)
        self.assertIn("Auto-reload is on.", out)
        self.assertNotIn("safe mode", out)

        status, report = fsck(self.image)
        self.assertEqual(status, 0, report)
        self.assertIn("Volume label is TESSALY", mtools("mlabel", "-s", "-i", self.image, "::").decode())
        self.assertEqual(paths_on(self.image), DEFAULT_PATHS | {"boot_out.txt"})
        self.assertEqual(read_file(self.image, "/code.py").decode(), CODE_PY)
        self.assertEqual(read_file(self.image, "/sd/placeholder.txt").decode(), PLACEHOLDER)
        self.assertEqual(read_file(self.image, "/settings.toml"), b"")
        # Every name the host lists is the long one the firmware wrote.
        listing = mtools("mdir", "-i", self.image, "::").decode()
        self.assertIn("2016-09-01  16:43", listing)
        self.assertIn(".metadata_never_index", listing)

        boot_out = read_file(self.image, "/boot_out.txt").decode()
        self.assertRegex(
            boot_out,
            r"^Zellum Tessaly \S+ on \d{4}-\d\d-\d\d; nRF54H20 DK with nrf54h20\r\n"
            r"Board ID:nordic_nrf54h20dk\r\nUID:[0-9A-F]{16}\r\n$")

    def test_run_mode_has_a_fresh_writable_drive_of_its_own(self):
        rc, out = run_program(
            "import os\n"
            "print(sorted(os.listdir('/')))\n"
            "print(open('/code.py').read(), end='')\n"
            "with open('/new.txt', 'w') as f:\n"
            "    f.write('made')\n"
            "print(open('/new.txt').read())\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out, "['.Trash-1000', '.Trashes', '.fseventsd', '.metadata_never_index', 'code.py', "
                              "'lib', 'sd', 'settings.toml']\n" + CODE_PY + "made\n")
        # Nothing is kept: the next run starts blank again.
        rc, out = run_program("import os\nprint('new.txt' in os.listdir('/'))\n")
        self.assertEqual(out, "False\n")


class SharedFilesTest(DriveTestCase):
    def test_files_written_by_the_host_are_read_by_python_and_the_reverse(self):
        self.format_image()
        long_text = "".join("line %d of a file the host wrote\n" % i for i in range(300))
        mtools("mmd", "-i", self.image, "::/A Folder With Spaces")
        mtools("mmd", "-i", self.image, "::/A Folder With Spaces/nested deeper")
        put_file(self.image, "/A Folder With Spaces/nested deeper/Quite a long file name.text", long_text)

        rc, out = run_program(
            "import os\n"
            "d = '/A Folder With Spaces/nested deeper'\n"
            "print(os.listdir(d))\n"
            "text = open(d + '/Quite a long file name.text').read()\n"
            "print(len(text), text.splitlines()[299])\n"
            "os.mkdir('/Made by Python')\n"
            "os.mkdir('/Made by Python/and a subdirectory')\n"
            "with open('/Made by Python/and a subdirectory/Another long name.csv', 'w') as f:\n"
            "    for i in range(500):\n"
            "        f.write('%d,%d\\n' % (i, i * i))\n"
            "with open('/lib/short.py', 'w') as f:\n"
            "    f.write('X = 1\\n')\n"
            "print('written')\n",
            flash=self.image)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out, "['Quite a long file name.text']\n%d line 299 of a file the host wrote\nwritten\n"
                         % len(long_text))

        status, report = fsck(self.image)
        self.assertEqual(status, 0, report)
        paths = paths_on(self.image)
        self.assertIn("Made by Python/and a subdirectory/Another long name.csv", paths)
        self.assertIn("lib/short.py", paths)
        csv = read_file(self.image, "/Made by Python/and a subdirectory/Another long name.csv").decode()
        self.assertEqual(csv, "".join("%d,%d\n" % (i, i * i) for i in range(500)))
        self.assertEqual(read_file(self.image, "/lib/short.py"), b"X = 1\n")

    def test_code_py_copied_offline_runs_at_boot(self):
        self.format_image()
        put_file(self.image, "/code.py", "import helper\nprint(helper.greeting())\n")
        put_file(self.image, "/lib/helper.py", "def greeting():\n    return 'from lib'\n")
        self.assertIn("code.py output:\r\nfrom lib\r\n", self.boot())


class BootFilesTest(DriveTestCase):
    def test_boot_py_remount_lets_code_py_write_a_file_that_survives_a_restart(self):
        self.format_image()
        put_file(self.image, "/boot.py", 'import storage\nstorage.remount("/", readonly=False)\n')
        put_file(self.image, "/code.py",
                 "try:\n"
                 "    n = int(open('/count.txt').read())\n"
                 "except OSError:\n"
                 "    n = 0\n"
                 "with open('/count.txt', 'w') as f:\n"
                 "    f.write(str(n + 1))\n"
                 "print('count', n + 1)\n")
        self.assertIn("count 1\r\n", self.boot())
        with Simulator(flash=self.image) as sim:
            sim.expect("count 2\r\n", timeout=20)
            sim.expect("Use CTRL-D to reload.\r\n")
            # A soft reboot keeps the drive as boot.py left it.
            sim.send(b"\x04")
            sim.expect("count 3\r\n")
            sim.expect("Use CTRL-D to reload.\r\n")
            self.assertEqual(sim.close(), 0)
        self.assertEqual(read_file(self.image, "/count.txt"), b"3")
        self.assertEqual(fsck(self.image)[0], 0)

    def test_without_remount_python_may_not_write(self):
        self.format_image()
        put_file(self.image, "/code.py",
                 "try:\n"
                 "    open('/x.txt', 'w')\n"
                 "except OSError as e:\n"
                 "    print('errno', e.args[0])\n")
        self.assertIn("errno 30\r\n", self.boot())
        self.assertNotIn("x.txt", paths_on(self.image))

    def test_mounts_and_the_directory_of_a_program_end_with_it(self):
        self.format_image()
        put_file(self.image, "/code.py",
                 "import os, storage\n"
                 "class RAMBlockDev:\n"
                 "    def __init__(self, blocks):\n"
                 "        self.data = bytearray(blocks * 512)\n"
                 "        self.blocks = blocks\n"
                 "    def readblocks(self, n, buf):\n"
                 "        buf[:] = self.data[n * 512:n * 512 + len(buf)]\n"
                 "    def writeblocks(self, n, buf):\n"
                 "        self.data[n * 512:n * 512 + len(buf)] = buf\n"
                 "    def ioctl(self, op, arg):\n"
                 "        return self.blocks if op == 4 else None\n"
                 "print('cwd', os.getcwd(), sorted(os.listdir('/sd')))\n"
                 "dev = RAMBlockDev(128)\n"
                 "storage.VfsFat.mkfs(dev)\n"
                 "storage.mount(storage.VfsFat(dev), '/sd')\n"
                 "os.chdir('/sd')\n"
                 "print('mounted', os.getcwd(), os.listdir('/sd'))\n")
        with Simulator(flash=self.image) as sim:
            for _ in range(2):
                # Each run finds the drive's own /sd again, and "/" as its directory.
                sim.expect("cwd / ['placeholder.txt']\r\nmounted /sd []\r\n", timeout=20)
                sim.expect("Use CTRL-D to reload.\r\n")
                sim.send(b"\x04")
            self.assertEqual(sim.close(), 0)

    def test_unchanged_boot_output_is_not_written_again(self):
        self.boot()
        first = digest(self.image)
        self.boot()
        self.assertEqual(digest(self.image), first)
        # A different capture is written.
        put_file(self.image, "/boot.py", 'print("boot says hi")\n')
        self.boot()
        self.assertTrue(read_file(self.image, "/boot_out.txt").decode().endswith("boot says hi\r\n"))

    def test_long_boot_output_is_cut_to_512_bytes(self):
        self.format_image()
        put_file(self.image, "/boot.py", 'print("x" * 600)\n')
        self.boot()
        boot_out = read_file(self.image, "/boot_out.txt")
        self.assertEqual(len(boot_out), 512)
        self.assertTrue(boot_out.endswith(b"x[truncated due to length]\n"), boot_out[-40:])
        self.assertTrue(boot_out.startswith(b"Zellum Tessaly "))

    def test_damaged_boot_sector_leaves_the_files_alone_in_safe_mode(self):
        self.format_image()
        put_file(self.image, "/precious.txt", "do not format me\n" * 100)
        with open(self.image, "r+b") as f:
            f.write(bytes(64))  # jump, OEM name and layout of the boot sector
        with open(self.image, "rb") as f:
            before = f.read()
        out = self.boot()
        self.assertIn("You are in safe mode because:\r\nTESSALY drive could not be found or created.\r\n", out)
        self.assertNotIn("code.py output:", out)
        with open(self.image, "rb") as f:
            self.assertEqual(f.read(), before)


class PowerLossTest(DriveTestCase):
    # Each run writes numbered files into /d (content known from the number), rewrites
    # a state file and appends to a log; "done N" follows each file once it is closed.
    # Power is cut at a random moment of each run (SIGKILL: nothing more reaches flash).
    WRITER = (
        "import os\n"
        "names = os.listdir('/d')\n"
        "i = 0\n"
        "while 'f%d.txt' % i in names:\n"
        "    i += 1\n"
        "while i < 3000:\n"
        "    with open('/d/f%d.txt' % i, 'w') as f:\n"
        "        for k in range(i % 5 + 1):\n"
        "            f.write(('file %d part %d\\n' % (i, k)) * 9)\n"
        "    print('done', i)\n"
        "    with open('/d/state.txt', 'w') as f:\n"
        "        f.write(str(i))\n"
        "    with open('/d/log.txt', 'a') as f:\n"
        "        f.write('%d\\n' % i)\n"
        "    i += 1\n")

    @staticmethod
    def content(i):
        return "".join(("file %d part %d\n" % (i, k)) * 9 for k in range(i % 5 + 1))

    # fsck.fat lines that are not damage, and the damage a cut-off write may leave.
    BENIGN = re.compile(r"^(fsck\.fat \d|\S+: \d+ files, \d+/\d+ clusters|Leaving filesystem unchanged\.|$)")
    LOST_CLUSTERS = re.compile(r"(Reclaimed|unused cluster|Free cluster summary|lost cluster)", re.I)

    def damage_outside(self, report, in_progress):
        """The lines of an fsck report about anything but files being written when power went."""
        lines = report.splitlines()
        bad = []
        for n, line in enumerate(lines):
            if self.BENIGN.match(line) or self.LOST_CLUSTERS.search(line):
                continue
            # A message about a file names it on its own line, the details follow indented.
            if line.startswith((" ", "\t")):
                owner = next((lines[j] for j in range(n - 1, -1, -1) if not lines[j].startswith((" ", "\t"))), "")
                if any(name in owner for name in in_progress):
                    continue
            if any(name in line for name in in_progress):
                continue
            bad.append(line)
        return bad

    def test_killed_while_python_writes_leaves_a_sound_volume(self):
        self.format_image()
        mtools("mmd", "-i", self.image, "::/d")
        seed = int(os.environ.get("TESSALY_POWERLOSS_SEED", random.randrange(1 << 30)))
        rnd = random.Random(seed)
        done = set()
        in_progress = {"state.txt", "log.txt"}
        with tempfile.TemporaryDirectory(prefix="tessaly-writer-") as tmp:
            prog = os.path.join(tmp, "writer.py")
            with open(prog, "w") as f:
                f.write(self.WRITER)
            for kill in range(12):
                proc = subprocess.Popen([BIN, "--flash", self.image, "--log", os.path.join(tmp, "log"), "run", prog],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                time.sleep(rnd.uniform(0.02, 0.4))
                proc.send_signal(signal.SIGKILL)
                out, _ = proc.communicate(timeout=30)
                # Power comes back: the board starts (and finishes a write-back that was
                # cut short) before anything else looks at the drive.
                rc, restart = run_program("pass\n", flash=self.image)
                self.assertEqual(rc, 0, restart)
                finished = {int(m) for m in re.findall(rb"done (\d+)", out)}
                done |= finished
                first_unfinished = max(done) + 1 if done else 0
                in_progress |= {"f%d.txt" % i for i in range(first_unfinished, first_unfinished + 2)}
                in_progress |= {"F%d.TXT" % i for i in range(first_unfinished, first_unfinished + 2)}

                status, report = fsck(self.image)
                where = "kill %d (seed %d): %s" % (kill, seed, report)
                self.assertEqual(self.damage_outside(report, in_progress), [], where)
                for i in finished:
                    self.assertEqual(read_file(self.image, "/d/f%d.txt" % i).decode(), self.content(i), where)
        self.assertTrue(done, "no file was finished in any run (seed %d)" % seed)

        # The volume still mounts and Python reads every finished file.
        rc, out = run_program(
            "import os\n"
            "good = []\n"
            "for name in os.listdir('/d'):\n"
            "    if name.startswith('f'):\n"
            "        i = int(name[1:-4])\n"
            "        want = ''.join(('file %d part %d\\n' % (i, k)) * 9 for k in range(i % 5 + 1))\n"
            "        if open('/d/' + name).read() == want:\n"
            "            good.append(i)\n"
            "print(' '.join(str(i) for i in good))\n", flash=self.image)
        self.assertEqual(rc, 0, out)
        good = {int(w) for w in out.split()}
        self.assertEqual(done - good, set(), "seed %d" % seed)


class FullDriveTest(unittest.TestCase):
    def test_filling_the_drive_gives_enospc_and_deleting_frees_space(self):
        rc, out = run_program(
            "import os\n"
            "free = os.statvfs('/')[3]\n"
            "chunk = b'x' * 4096\n"
            "n = 0\n"
            "try:\n"
            "    with open('/big.bin', 'wb') as f:\n"
            "        while True:\n"
            "            f.write(chunk)\n"
            "            n += 1\n"
            "except OSError as e:\n"
            "    print('errno', e.args[0])\n"
            "print('full', os.statvfs('/')[3] == 0, n * 4096 > 8000000)\n"
            "try:\n"
            "    open('/more.txt', 'w').write('y' * 1000)\n"
            "except OSError as e:\n"
            "    print('still full', e.args[0])\n"
            "os.remove('/big.bin')\n"
            "print('freed', os.statvfs('/')[3] >= free - 2)\n"
            "with open('/small.txt', 'w') as f:\n"
            "    f.write('fits again')\n"
            "print(open('/small.txt').read())\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out, "errno 28\nfull True True\nstill full 28\nfreed True\nfits again\n")


if __name__ == "__main__":
    unittest.main()
