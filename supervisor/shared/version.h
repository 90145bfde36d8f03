// The firmware's identity as printed in the REPL banner and boot_out.txt.
#pragma once

#define TESSALY_BOARD_NAME "nRF54H20 DK"
#define TESSALY_CHIP_NAME "nrf54h20"
#define TESSALY_BOARD_ID "nordic_nrf54h20dk"

// Maker, product, release version, build date, board and chip, composed at build time.
#define TESSALY_VERSION_LINE \
    "Zellum Tessaly " TESSALY_RELEASE_VERSION " on " TESSALY_BUILD_DATE "; " TESSALY_BOARD_NAME " with " TESSALY_CHIP_NAME
