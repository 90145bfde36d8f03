"""The supervisor's run loop as a user at a serial terminal meets it."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim import Simulator  # noqa: E402

ERASE_LINE = "\x1b[2K\x1b[0G"
# A blank board creates its drive, whose code.py prints Hello World.
CODE_RUN_PROMPT = (
    ERASE_LINE
    + "code.py output:\r\n"
    "Hello World!\r\n"
    "\r\n"
    "Code done running.\r\n"
    + ERASE_LINE
    + "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
    "\r\n"
    "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
)
# Without a usable drive the board is in safe mode with the no-drive reason.
NO_DRIVE_PROMPT = (
    ERASE_LINE
    + "Auto-reload is off.\r\n"
    "Running in safe mode! Not running saved code.\r\n"
    "\r\n"
    "You are in safe mode because:\r\n"
    "TESSALY drive could not be found or created.\r\n"
    "Press reset to exit safe mode.\r\n"
    "\r\n"
    "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
)
BANNER_END = "; nRF54H20 DK with nrf54h20\r\n>>> "


def strip_titles(text):
    """Removes status-bar title sequences (OSC 0 ... ST)."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("\x1b]0;", i):
            end = text.find("\x1b\\", i)
            if end < 0:
                break
            i = end + 2
            continue
        out.append(text[i])
        i += 1
    return "".join(out)


class RunLoopTest(unittest.TestCase):
    def test_boot_soft_reboot_and_repl(self):
        with Simulator() as sim:
            first = strip_titles(sim.expect("Use CTRL-D to reload.\r\n"))
            # The first start prints no "soft reboot".
            self.assertEqual(first, CODE_RUN_PROMPT)

            # Ctrl-D at the prompt reruns the code phase.
            sim.send(b"\x04")
            again = strip_titles(sim.expect("Use CTRL-D to reload.\r\n"))
            self.assertEqual(again, "soft reboot\r\n" + CODE_RUN_PROMPT)

            # Any other key enters the REPL phase; the key itself is consumed.
            sim.send(b"x")
            repl = strip_titles(sim.expect(BANNER_END))
            self.assertRegex(repl, r"^\r\nZellum Tessaly \S+ on \d{4}-\d{2}-\d{2}; nRF54H20 DK with nrf54h20\r\n>>> $")

            # Ctrl-D on an empty REPL line is a soft reboot back to the code phase.
            sim.send(b"\x04")
            back = strip_titles(sim.expect("Use CTRL-D to reload.\r\n"))
            self.assertEqual(back, "\r\nsoft reboot\r\n" + CODE_RUN_PROMPT)

            self.assertEqual(sim.close(), 0)

    def test_flash_without_a_volume_gives_safe_mode(self):
        with tempfile.TemporaryDirectory() as tmp:
            flash = os.path.join(tmp, "flash.img")
            # Something that is not a FAT volume, and not blank either: left alone.
            with open(flash, "wb") as f:
                f.write(b"\x00" * 4096 + b"\xff" * (8 * 1024 * 1024 - 4096))
            with Simulator(flash=flash) as sim:
                first = strip_titles(sim.expect("Use CTRL-D to reload.\r\n"))
                self.assertEqual(first, NO_DRIVE_PROMPT)
                sim.send(b"\x04")
                again = strip_titles(sim.expect("Use CTRL-D to reload.\r\n"))
                self.assertEqual(again, "soft reboot\r\n" + NO_DRIVE_PROMPT)
                self.assertEqual(sim.close(), 0)
            with open(flash, "rb") as f:
                self.assertEqual(f.read(4096), b"\x00" * 4096)

    def test_status_bar_names_the_repl(self):
        with Simulator() as sim:
            sim.expect("Use CTRL-D to reload.\r\n")
            sim.send(b"x")
            seen = sim.expect(BANNER_END)
            self.assertIn("\x1b]0;\U0001F40DREPL | ", seen)

    def test_console_on_stdio_powers_off_at_end_of_input(self):
        binary = os.environ.get("TESSALY_BIN")
        with tempfile.TemporaryDirectory() as tmp:
            flash = os.path.join(tmp, "flash.img")
            proc = subprocess.run(
                [binary, "--flash", flash], input=b"", stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60
            )
            self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
            # The flash file exists with the board's 8 MiB (now holding the new drive).
            self.assertEqual(os.path.getsize(flash), 8 * 1024 * 1024)
            # Console output never carries the platform log.
            self.assertNotIn(b"Init heap", proc.stdout)


if __name__ == "__main__":
    unittest.main()
