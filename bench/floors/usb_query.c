/* The floor of a USB converter module query: the two transfers of a frequency query made on the
 * bridge adapter directly from C, as the library makes them (the write frame of the query id,
 * then the read request), each acknowledgement checked (header F0 F0; the read's echo of the
 * query id and its return code) and the reply's 32-bit frequency read. The adapter's transfer
 * function and an opened, set-up device are the caller's (the same loaded copy of the adapter
 * as the library's). Built as a shared library by bench/floors and called through ctypes.
 */
#include <stddef.h>
#include <stdint.h>
#include <time.h>

typedef int (*Transfer)(void* device, const uint8_t* tx, uint8_t* rx, size_t length,
                        size_t* received, int end_transaction);

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* One query; the frequency, or -1 when a transfer failed or an acknowledgement is wrong. */
static int64_t query(Transfer transfer, void* device) {
    static const uint8_t query_frame[2] = {0x00, 0x11};
    static const uint8_t read_request[10] = {0x00, 0x2F};
    uint8_t ack[2], reply[10];
    size_t received;
    if (transfer(device, query_frame, ack, sizeof query_frame, &received, 1) != 0 ||
        received != sizeof ack || ack[0] != 0xF0 || ack[1] != 0xF0)
        return -1;
    if (transfer(device, read_request, reply, sizeof read_request, &received, 1) != 0 ||
        received != sizeof reply || reply[0] != 0xF0 || reply[1] != 0xF0 || reply[2] != 0x00 ||
        reply[3] != 0x11 || reply[4] != 0)
        return -1;
    return (int64_t)((uint32_t)reply[6] | (uint32_t)reply[7] << 8 | (uint32_t)reply[8] << 16 |
                     (uint32_t)reply[9] << 24);
}

/* `calls` queries, the seconds of each written to `times` (when given); the frequency of the
 * last one, or -1 as query(). */
int64_t usb_queries(Transfer transfer, void* device, int calls, double* times) {
    int64_t freq = -1;
    for (int k = 0; k < calls; ++k) {
        const double start = seconds();
        freq = query(transfer, device);
        if (times) times[k] = seconds() - start;
        if (freq < 0) return -1;
    }
    return freq;
}
