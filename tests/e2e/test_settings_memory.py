"""settings.toml sets the size of the first GC heap area of the next VM.

Each case runs `tessaly --flash IMAGE run PROG.py` twice on one flash image: the first
program writes settings.toml, the second starts in a VM sized by it. The heap grows
from the port heap on demand, so its start size shows in what a single large
allocation can get: one block of three quarters of gc.mem_free() fits in a fresh area
of the port heap when the start heap is small, but not when the start heap holds a
bit more than half the memory (the block is larger than it, and the port heap has
less than half left).
"""

import os
import subprocess
import sys
import tempfile
import unittest

_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.path.abspath(os.environ.get("TESSALY_BIN") or os.path.join(_REPO, "build", "tessaly"))

WRITE_SETTINGS = """
import gc
gc.collect()
size = {size}
with open("/settings.toml", "w") as f:
    f.write("TESSALY_HEAP_START_SIZE = " + (size if isinstance(size, str) else hex(int(gc.mem_free() * size))) + "\\n")
"""

BIG_BLOCK = """
import gc
gc.collect()
try:
    block = bytearray(gc.mem_free() * 3 // 4)
    print("allocated")
except MemoryError:
    print("MemoryError")
"""


class HeapStartSizeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tessaly-settings-")
        self.flash = os.path.join(self.tmp.name, "flash.img")

    def tearDown(self):
        self.tmp.cleanup()

    def run_program(self, name, source):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(source)
        proc = subprocess.run([BINARY, "--flash", self.flash, "run", name], cwd=self.tmp.name,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        return proc.stdout.decode().replace("\r\n", "\n")

    def big_block_after(self, size):
        self.run_program("write.py", WRITE_SETTINGS.format(size=size))
        return self.run_program("big.py", BIG_BLOCK)

    def test_default_start_heap_grows_for_the_block(self):
        self.assertEqual(self.run_program("big.py", BIG_BLOCK), "allocated\n")

    def test_start_heap_of_more_than_half_the_memory_is_taken_up_front(self):
        self.assertEqual(self.big_block_after(0.55), "MemoryError\n")

    def test_small_setting_behaves_like_the_default(self):
        self.assertEqual(self.big_block_after("'0x4000'"), "allocated\n")

    def test_size_the_port_heap_cannot_give_falls_back_to_the_default(self):
        self.assertEqual(self.big_block_after("'0x7ffffff0'"), "allocated\n")

    def test_quoted_size_is_reported_and_ignored(self):
        out = self.big_block_after("'\"16384\"'")
        self.assertEqual(out, "An error occurred while retrieving 'TESSALY_HEAP_START_SIZE':\n"
                              "Invalid format\nallocated\n")


if __name__ == "__main__":
    unittest.main()
