tessaly_port_sources(
    ports/zephyr-ts/supervisor/port.cpp
    ports/zephyr-ts/supervisor/serial.cpp
    ports/zephyr-ts/common-hal/microcontroller/microcontroller.cpp)
