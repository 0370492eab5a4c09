/* A shared library whose constructor writes a marker file (named by QUELVOR_MARKER_FILE) the
 * moment it is loaded: the tests of the bridge loader prove with it that a library in the
 * working directory is never loaded, not even for a moment. It exports nothing else. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void write_marker(void) {
    const char* path = getenv("QUELVOR_MARKER_FILE");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "loaded\n", 7);
        close(fd);
    }
}
