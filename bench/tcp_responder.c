/* A minimal compiled TCP device for the round-trip benchmark: accepts connections on the
 * listening descriptor it is given (argv[1]) and answers every received chunk with the reply
 * (argv[2]), each connection in a process of its own. Built by bench/tcp_roundtrip.py with
 * the system's C compiler. */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int listener = atoi(argv[1]);
    const char* reply = argv[2];
    size_t len = strlen(reply);
    signal(SIGCHLD, SIG_IGN); /* no zombies */
    for (;;) {
        int c = accept(listener, NULL, NULL);
        if (c < 0) return 0;
        if (fork() != 0) {
            close(c);
            continue;
        }
        int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buf[4096];
        while (read(c, buf, sizeof buf) > 0)
            if (write(c, reply, len) < 0) break;
        close(c);
        return 0;
    }
}
