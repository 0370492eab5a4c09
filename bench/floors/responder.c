/* A compiled device for the benchmarks: it answers at once, so that a benchmark measures the
 * client's cost and not the device's (a device simulated in Python takes tens of microseconds
 * per exchange). One read and one write per exchange.
 *
 *   responder listen FD REPLIES  accept connections on the listening socket FD, each served in a
 *                                process of its own from the start of the script
 *   responder stream FD REPLIES  serve the one open stream FD (a pseudo-terminal's master side)
 *
 * REPLIES is a file of records, each a tag byte, a 32-bit little-endian length and that many bytes:
 *   'Q' request, 'A' its answer   a step of the script: each connection first waits for exactly
 *                                 these request bytes (binary data and all), answers them, and
 *                                 moves on to the next step
 *   'K' key, 'V' its answer       a table entry: after the script, every line (up to and
 *                                 including a line feed) is looked up by its text without
 *                                 surrounding white space, at a cost that does not grow with
 *                                 the line's length (see look_up) but for the search for its
 *                                 line feed and one comparison of the whole line
 *   'D' answer                    the answer to a line that is not in the table
 * A request that differs from the script, or a line neither in the table nor answered by
 * default, is reported on standard error and ends that connection, so that a benchmark cannot
 * go on against answers its client did not ask for.
 *
 * Built by bench/floors with the system's C compiler.
 */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef struct {
    const unsigned char* data;
    size_t len;
} Bytes;

typedef struct {
    Bytes request, answer;
} Entry;

static Entry* script;
static size_t script_len;
static Entry* table;
static size_t table_len;
static size_t* slots; /* open addressing: index + 1 into table, 0 for a free slot */
static size_t slot_count;
static Bytes fallback;
static int has_fallback;

static void fail(const char* what) {
    fprintf(stderr, "responder: %s\n", what);
    exit(2);
}

/* The table's hash of a line: its length and at most 16 of its bytes spread over it (the first
 * and the last among them), so that it costs the same for a line of 5 bytes and one of 500; an
 * entry is confirmed by comparing the whole line (memcmp, vectorised by the C library). Hashing
 * every byte would add about a nanosecond a byte to each exchange, and the device's cost must
 * not grow with the length of what the client sends. */
static uint64_t hash(const unsigned char* p, size_t n) {
    uint64_t h = (1469598103934665603u ^ n) * 1099511628211u;
    if (n == 0) return h;
    const size_t samples = n < 16 ? n : 16;
    const size_t step = samples > 1 ? (n - 1) / (samples - 1) : 0;
    for (size_t k = 0; k + 1 < samples; ++k) h = (h ^ p[k * step]) * 1099511628211u;
    return (h ^ p[n - 1]) * 1099511628211u;
}

static void index_table(void) {
    slot_count = 16;
    while (slot_count < 2 * table_len) slot_count *= 2;
    slots = calloc(slot_count, sizeof *slots);
    if (!slots) fail("out of memory");
    for (size_t i = 0; i < table_len; ++i) {
        size_t s = hash(table[i].request.data, table[i].request.len) & (slot_count - 1);
        while (slots[s]) s = (s + 1) & (slot_count - 1);
        slots[s] = i + 1;
    }
}

static int same(const Bytes* b, const unsigned char* key, size_t n) {
    return b->len == n && memcmp(b->data, key, n) == 0;
}

/* The entry after the one last answered: a client in lock-step repeats its sequence of lines,
 * which is the table's order when the table was recorded from it, so this is tried first. */
static size_t next_guess;

static const Bytes* look_up(const unsigned char* key, size_t n) {
    size_t found = table_len;
    if (table_len > 0 && same(&table[next_guess].request, key, n)) {
        found = next_guess;
    } else {
        size_t s = hash(key, n) & (slot_count - 1);
        for (; slots[s] && found == table_len; s = (s + 1) & (slot_count - 1))
            if (same(&table[slots[s] - 1].request, key, n)) found = slots[s] - 1;
    }
    if (found == table_len) return has_fallback ? &fallback : NULL;
    next_guess = found + 1 == table_len ? 0 : found + 1;
    return &table[found].answer;
}

static void read_replies(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) fail("cannot open the file of replies");
    size_t cap = 1 << 16, len = 0;
    unsigned char* all = malloc(cap);
    for (size_t n; all && (n = fread(all + len, 1, cap - len, f)) > 0;) {
        len += n;
        if (len == cap) all = realloc(all, cap *= 2);
    }
    fclose(f);
    if (!all) fail("out of memory");
    size_t records = 0;
    for (size_t at = 0; at + 5 <= len; ++records) {
        uint32_t n;
        memcpy(&n, all + at + 1, 4);
        at += 5 + n;
    }
    script = calloc(records + 1, sizeof *script);
    table = calloc(records + 1, sizeof *table);
    if (!script || !table) fail("out of memory");
    int pending = 0; /* the tag of a request or key waiting for its answer */
    for (size_t at = 0; at < len;) {
        if (at + 5 > len) fail("file of replies cut short");
        const unsigned char tag = all[at];
        uint32_t n;
        memcpy(&n, all + at + 1, 4);
        if (at + 5 + n > len) fail("file of replies cut short");
        const Bytes b = {all + at + 5, n};
        at += 5 + n;
        if (tag == 'Q' || tag == 'K') {
            if (pending) fail("a request without its answer");
            pending = tag;
            (tag == 'Q' ? &script[script_len] : &table[table_len])->request = b;
        } else if (tag == 'A' || tag == 'V') {
            if (pending != (tag == 'A' ? 'Q' : 'K')) fail("an answer without its request");
            pending = 0;
            if (tag == 'A')
                script[script_len++].answer = b;
            else
                table[table_len++].answer = b;
        } else if (tag == 'D') {
            fallback = b;
            has_fallback = 1;
        } else {
            fail("unknown record in the file of replies");
        }
    }
    if (pending) fail("a request without its answer");
    index_table();
}

static int write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

/* What a connection has received and not yet answered. */
typedef struct {
    unsigned char* data;
    size_t have, cap;
} Buffer;

/* Reads what is there (at least one byte); 0 when the peer closed or failed. */
static int fill(int fd, Buffer* b) {
    if (b->have == b->cap) {
        b->cap *= 2;
        b->data = realloc(b->data, b->cap);
        if (!b->data) fail("out of memory");
    }
    for (;;) {
        const ssize_t n = read(fd, b->data + b->have, b->cap - b->have);
        if (n > 0) {
            b->have += (size_t)n;
            return 1;
        }
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

static void consume(Buffer* b, size_t n) {
    b->have -= n;
    if (b->have > 0) memmove(b->data, b->data + n, b->have);
}

static int is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static void serve(int fd) {
    Buffer b = {malloc(1 << 16), 0, 1 << 16};
    if (!b.data) fail("out of memory");
    for (size_t step = 0; step < script_len; ++step) {
        const Bytes* want = &script[step].request;
        while (b.have < want->len)
            if (!fill(fd, &b)) return;
        if (memcmp(b.data, want->data, want->len) != 0) {
            fprintf(stderr, "responder: request %zu differs from the script\n", step + 1);
            return;
        }
        consume(&b, want->len);
        if (write_all(fd, script[step].answer.data, script[step].answer.len) < 0) return;
    }
    if (table_len == 0 && !has_fallback) return;
    for (;;) {
        unsigned char* end = b.have ? memchr(b.data, '\n', b.have) : NULL;
        if (!end) {
            if (!fill(fd, &b)) return;
            continue;
        }
        const size_t line = (size_t)(end - b.data) + 1;
        size_t from = 0, to = line;
        while (from < to && is_space(b.data[from])) ++from;
        while (to > from && is_space(b.data[to - 1])) --to;
        const Bytes* answer = look_up(b.data + from, to - from);
        if (!answer) {
            fprintf(stderr, "responder: no answer for \"%.*s\"\n", (int)(to - from), b.data + from);
            return;
        }
        consume(&b, line);
        if (write_all(fd, answer->data, answer->len) < 0) return;
    }
}

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[1], "listen") != 0 && strcmp(argv[1], "stream") != 0)) {
        fprintf(stderr, "usage: responder listen|stream FD REPLIES\n");
        return 2;
    }
    const int fd = atoi(argv[2]);
    read_replies(argv[3]);
    signal(SIGPIPE, SIG_IGN);
    if (strcmp(argv[1], "stream") == 0) {
        serve(fd);
        return 0;
    }
    signal(SIGCHLD, SIG_IGN); /* no zombies */
    for (;;) {
        const int c = accept(fd, NULL, NULL);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 0;
        }
        const pid_t child = fork();
        if (child != 0) {
            close(c);
            continue;
        }
        close(fd);
        const int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve(c);
        close(c);
        return 0;
    }
}
