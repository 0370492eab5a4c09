/* The lock-step floor of a TFTP upload: a write request (RFC 1350) with the options as the
 * library's uploads send them (RFC 2347, 2348, 2349), then each block sent and its
 * acknowledgement received, two system calls per block (sendto, then recvfrom with the socket's
 * receive time-out; no poll). A lost acknowledgement is met by sending the block again after
 * the time-out, a repeated older one is passed over, as any client must.
 *
 *   tftp_lockstep [--connect] HOST PORT FILE REMOTE TIMEOUT [NAME VALUE]...
 *
 * With --connect the socket is connected to the server's transfer port once that answers, and
 * the blocks go with send and recv: the kernel then neither looks up the destination of each
 * datagram nor hands back its sender, the least a lock-step client can cost.
 *
 * Reads FILE whole before it starts, uploads it as REMOTE, and prints the number of blocks, the
 * number of blocks sent again and the seconds from the request to the last acknowledgement.
 * Built by bench/floors with the system's C compiler.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum { RRQ = 1, WRQ, DATA, ACK, ERROR, OACK };
enum { TRIES = 5 };

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void fail(const char* what) {
    fprintf(stderr, "tftp_lockstep: %s\n", what);
    exit(1);
}

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) fail("cannot open the file");
    size_t cap = 1 << 20, len = 0;
    unsigned char* data = malloc(cap);
    for (size_t n; data && (n = fread(data + len, 1, cap - len, f)) > 0;) {
        len += n;
        if (len == cap) data = realloc(data, cap *= 2);
    }
    fclose(f);
    if (!data) fail("out of memory");
    *size = len;
    return data;
}

/* Appends a zero-terminated text to a packet. */
static size_t put_text(unsigned char* p, size_t at, size_t cap, const char* text) {
    const size_t n = strlen(text) + 1;
    if (at + n > cap) fail("the request is too long");
    memcpy(p + at, text, n);
    return at + n;
}

/* The block size an option acknowledgement grants (the asked one when it names none). */
static long granted_blksize(const unsigned char* p, size_t n, long asked) {
    size_t at = 2;
    while (at < n) {
        const char* name = (const char*)p + at;
        const size_t name_len = strnlen(name, n - at);
        if (at + name_len + 1 >= n) break;
        const char* value = name + name_len + 1;
        if (strcasecmp(name, "blksize") == 0) return atol(value);
        at += name_len + 1 + strnlen(value, n - at - name_len - 1) + 1;
    }
    return asked;
}

int main(int argc, char** argv) {
    const int connected = argc > 1 && strcmp(argv[1], "--connect") == 0;
    if (connected) {
        --argc;
        ++argv;
    }
    if (argc < 6 || (argc - 6) % 2 != 0) {
        fprintf(stderr,
                "usage: tftp_lockstep [--connect] HOST PORT FILE REMOTE TIMEOUT [NAME VALUE]...\n");
        return 2;
    }
    size_t size;
    unsigned char* data = read_file(argv[3], &size);
    long blksize = 512;
    unsigned char request[1024];
    size_t len = 0;
    request[len++] = 0;
    request[len++] = WRQ;
    len = put_text(request, len, sizeof request, argv[4]);
    len = put_text(request, len, sizeof request, "octet");
    for (int i = 6; i + 1 < argc; i += 2) {
        len = put_text(request, len, sizeof request, argv[i]);
        len = put_text(request, len, sizeof request, argv[i + 1]);
        if (strcasecmp(argv[i], "blksize") == 0) blksize = atol(argv[i + 1]);
    }

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) fail("no socket");
    const double timeout = atof(argv[5]);
    struct timeval tv = {(time_t)timeout, (suseconds_t)((timeout - (double)(time_t)timeout) * 1e6)};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct sockaddr_in server = {0};
    server.sin_family = AF_INET;
    server.sin_port = htons((uint16_t)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) fail("not an IPv4 address");

    unsigned char packet[65536 + 4], reply[65536 + 4];
    struct sockaddr_in peer;
    socklen_t peer_len;
    const double start = seconds();

    /* The request, until the server answers from its transfer port. */
    ssize_t got = -1;
    for (int tries = 0; got < 0; ++tries) {
        if (tries == TRIES) fail("no answer to the request");
        sendto(s, request, len, 0, (struct sockaddr*)&server, sizeof server);
        peer_len = sizeof peer;
        got = recvfrom(s, reply, sizeof reply, 0, (struct sockaddr*)&peer, &peer_len);
    }
    if (got >= 2 && reply[1] == ERROR) fail("the server refused the request");
    if (got >= 2 && reply[1] == OACK)
        blksize = granted_blksize(reply, (size_t)got, blksize);
    else if (got >= 4 && reply[1] == ACK && reply[2] == 0 && reply[3] == 0)
        blksize = 512; /* the options were not taken */
    else
        fail("unexpected answer to the request");
    if (blksize < 8 || blksize > 65464) fail("unusable block size");
    if (connected && connect(s, (struct sockaddr*)&peer, peer_len) != 0)
        fail("cannot connect to the transfer port");

    const size_t blocks = size / (size_t)blksize + 1;
    size_t resent = 0;
    for (size_t b = 1; b <= blocks; ++b) {
        const size_t at = (b - 1) * (size_t)blksize;
        const size_t n = at + (size_t)blksize <= size ? (size_t)blksize : size - at;
        const uint16_t number = (uint16_t)b;
        packet[0] = 0;
        packet[1] = DATA;
        packet[2] = (unsigned char)(number >> 8);
        packet[3] = (unsigned char)number;
        memcpy(packet + 4, data + at, n);
        int tries = 0;
        if (connected)
            send(s, packet, n + 4, 0);
        else
            sendto(s, packet, n + 4, 0, (struct sockaddr*)&peer, peer_len);
        for (;;) {
            struct sockaddr_in from = peer;
            socklen_t from_len = sizeof from;
            got = connected
                      ? recv(s, reply, sizeof reply, 0)
                      : recvfrom(s, reply, sizeof reply, 0, (struct sockaddr*)&from, &from_len);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (++tries == TRIES) fail("no acknowledgement");
                ++resent;
                if (connected)
                    send(s, packet, n + 4, 0);
                else
                    sendto(s, packet, n + 4, 0, (struct sockaddr*)&peer, peer_len);
                continue;
            }
            if (from.sin_port != peer.sin_port || from.sin_addr.s_addr != peer.sin_addr.s_addr)
                continue; /* not the transfer's peer (a connected socket receives from it only) */
            if (got >= 2 && reply[1] == ERROR) fail("the server ended the transfer");
            if (got >= 4 && reply[1] == ACK && ((reply[2] << 8) | reply[3]) == number) break;
            /* an older acknowledgement repeated: wait for this block's */
        }
    }
    const double elapsed = seconds() - start;
    printf("%zu %zu %.9f\n", blocks, resent, elapsed);
    close(s);
    free(data);
    return 0;
}
