/* The cost of one system call that the library keeps on a path and the plain floor does not
 * pay, timed alone in a C loop so that no interpreter cost is in the figure:
 *
 *   empty_recv_seconds(fd, n): a non-blocking receive on a socket with nothing waiting (the
 *   library's drop of stale bytes before each command finds nothing on a healthy link).
 *
 * Returns the mean seconds per call over n calls. */
#include <errno.h>
#include <sys/socket.h>
#include <time.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double empty_recv_seconds(int fd, int n) {
    char buf[4096];
    double start = now();
    for (int i = 0; i < n; ++i) {
        if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) return -1.0; /* something was there */
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1.0;
    }
    return (now() - start) / n;
}
