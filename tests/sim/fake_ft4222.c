/* A fake USB-to-SPI bridge adapter for the tests: it exports the adapter's C interface
 * (core/io/spi_bridge.h) over a list of simulated bridges, each with a converter module
 * behind it, and a few control functions (fake_*) that the tests call through ctypes.
 *
 * The simulated module speaks the module's SPI frame protocol: a write frame (command id, least
 * significant byte first, then payload) is acknowledged with F0 F0; a read request (00 2F and
 * filler) is answered with F0 F0, the id of the latest write frame, a return code, a reserved
 * byte and the programmed answer. On demand it gives wrong headers or ids, other return codes
 * and short frames, and any adapter call can be made to fail. Every call is written to a
 * journal, one line each, which the tests read back.
 *
 * With its model on (the setting "model"), the module answers each query id with the reply the
 * test gave for that id (fake_module_set_reply: identification, limits and ranges, state,
 * frequency, reference configuration), falling back to the programmed answer for an id without
 * one; and it keeps what the module's writes change: the LO frequency write (0x0100) becomes the
 * frequency reply (0x1100), the reference write (0x0200) the configuration reply (0x1200), and,
 * unless "ref_follows" is 0, the reference lock of the state replies (0x1043, and byte 2 of 0x1040)
 * follows the written source.
 *
 * Faults of one query id (fake_module_fault, the simulator's fault map as the module's frames
 * carry it) change the read that answers that id: the module stays silent (a frame of zero
 * bytes), answers bytes that are no frame of it, refuses with a return code, answers other bytes,
 * ends the frame after its header (an answer without content), or the bridge drops the transfer.
 *
 * Journal lines:  list            detail <index> <update>     open <serial>
 *                 init <serial> <lines> <divider> <phase> <polarity> <slave select>
 *                 transfer <serial> <hex bytes sent> <end of transaction>    close <serial>
 */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "io/spi_bridge.h"

#define FAKE_API __attribute__((visibility("default")))
#define MAX_DEVICES 16
#define MAX_ANSWER 512
#define MAX_REPLIES 32
#define MAX_REPLY 32
#define MAX_ID_FAULTS 16

/* What a fault of one query id makes of the read that answers it. */
enum { ID_SILENT = 1, ID_GARBLE, ID_REFUSE, ID_REPLY, ID_EMPTY, ID_CLOSE };

/* A fault of one query id: for the next `count` reads of it (-1: every one), once `after` more
 * of them went through. */
typedef struct id_fault {
    uint16_t id;
    int kind;
    int code;
    int count;
    int after;
    size_t length;
    uint8_t bytes[MAX_REPLY];
} id_fault;

/* The reply of the module's model to one query id. */
typedef struct reply {
    uint16_t id;
    size_t length;
    uint8_t bytes[MAX_REPLY];
} reply;

typedef struct module {
    uint8_t description[QVB_TEXT_SIZE];
    uint32_t description_length;
    uint8_t serial[QVB_TEXT_SIZE];
    uint32_t serial_length;
    uint32_t location;

    /* the converter module behind the bridge */
    uint16_t last_cmd_id;
    uint8_t answer[MAX_ANSWER];
    size_t answer_length;
    int ret_code;
    int reserved;
    int wrong_header;
    /* faults: the number of coming frames they affect (-1: all) */
    int bad_write_ack;
    int bad_read_ack;
    int wrong_echo;
    int short_frames;
    int short_length;
    /* the model of the module's frames */
    int model;
    int ref_follows;
    reply replies[MAX_REPLIES];
    int reply_count;
    id_fault id_faults[MAX_ID_FAULTS];
    int id_fault_count;
} module;

struct qvb_device {
    int index;
    int initialised;
};

typedef struct fault {
    char op[16];
    int skip;  /* calls that still succeed first */
    int times; /* failing calls after those (-1: all) */
} fault;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static module g_devices[MAX_DEVICES];
static int g_count;
static uint32_t g_abi_version = QVB_ABI_VERSION;
static fault g_faults[8];
static int g_fault_count;
static char* g_journal;
static size_t g_journal_length, g_journal_capacity;
static int g_open_handles;
static __thread char g_last_error[256];

/* The journal's memory goes with the library. */
__attribute__((destructor)) static void release_journal(void) {
    free(g_journal);
    g_journal = NULL;
    g_journal_length = g_journal_capacity = 0;
}

static void journal(const char* fmt, ...) {
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n > sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    if (g_journal_length + (size_t)n + 1 > g_journal_capacity) {
        size_t capacity = (g_journal_capacity ? g_journal_capacity * 2 : 4096) + (size_t)n;
        char* grown = realloc(g_journal, capacity);
        if (!grown) return;
        g_journal = grown;
        g_journal_capacity = capacity;
    }
    memcpy(g_journal + g_journal_length, line, (size_t)n);
    g_journal_length += (size_t)n;
    g_journal[g_journal_length] = '\0';
}

static int fail(int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_last_error, sizeof g_last_error, fmt, ap);
    va_end(ap);
    return code;
}

/* Whether this call of op is to fail, as the tests asked. */
static int injected(const char* op) {
    for (int i = 0; i < g_fault_count; ++i) {
        fault* f = &g_faults[i];
        if (strcmp(f->op, op) != 0) continue;
        if (f->skip > 0) {
            --f->skip;
            return 0;
        }
        if (f->times == 0) return 0;
        if (f->times > 0) --f->times;
        return 1;
    }
    return 0;
}

/* Uses up one frame of a fault counter; true when the fault applies to this frame. */
static int take(int* counter) {
    if (*counter == 0) return 0;
    if (*counter > 0) --*counter;
    return 1;
}

static void put16(uint8_t* out, size_t length, size_t offset, unsigned value) {
    if (offset < length) out[offset] = (uint8_t)(value & 0xFF);
    if (offset + 1 < length) out[offset + 1] = (uint8_t)(value >> 8);
}

static module* find_module(const char* serial) {
    size_t n = strlen(serial);
    for (int i = 0; i < g_count; ++i)
        if (g_devices[i].serial_length == n && memcmp(g_devices[i].serial, serial, n) == 0)
            return &g_devices[i];
    return NULL;
}

/* ---- the adapter interface ------------------------------------------------------------------ */

FAKE_API uint32_t qvb_abi_version(void) {
    return g_abi_version;
}

FAKE_API int qvb_create_device_info_list(uint32_t* count) {
    pthread_mutex_lock(&g_lock);
    journal("list");
    int rc = 0;
    if (injected("list"))
        rc = fail(5, "simulated failure of the device list");
    else
        *count = (uint32_t)g_count;
    pthread_mutex_unlock(&g_lock);
    return rc;
}

FAKE_API int qvb_get_device_info_detail(uint32_t index, int update, qvb_device_info* info) {
    pthread_mutex_lock(&g_lock);
    journal("detail %u %d", index, update);
    int rc = 0;
    if (injected("detail")) {
        rc = fail(5, "simulated failure of the device record");
    } else if (index >= (uint32_t)g_count) {
        rc = fail(3, "no device at index %u", index);
    } else {
        const module* m = &g_devices[index];
        memset(info, 0, sizeof *info);
        info->flags = 2;
        info->type = 12;
        info->id = 0x04036011u;
        info->location = m->location;
        info->serial_length = m->serial_length;
        memcpy(info->serial, m->serial, m->serial_length);
        info->description_length = m->description_length;
        memcpy(info->description, m->description, m->description_length);
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

FAKE_API int qvb_open_by_serial(const char* serial, qvb_device** device) {
    pthread_mutex_lock(&g_lock);
    journal("open %s", serial);
    int rc = 0;
    module* m = find_module(serial);
    if (injected("open")) {
        rc = fail(5, "simulated failure to open '%s'", serial);
    } else if (!m) {
        rc = fail(2, "no bridge with the serial number '%s'", serial);
    } else {
        qvb_device* d = calloc(1, sizeof *d);
        if (!d) {
            rc = fail(1, "out of memory");
        } else {
            d->index = (int)(m - g_devices);
            *device = d;
            ++g_open_handles;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

FAKE_API int qvb_spi_master_init(qvb_device* device, uint32_t data_lines, uint32_t clock_divider,
                                 uint32_t clock_phase, uint32_t clock_polarity,
                                 uint32_t slave_select) {
    pthread_mutex_lock(&g_lock);
    const module* m = &g_devices[device->index];
    journal("init %.*s %u %u %u %u %u", (int)m->serial_length, (const char*)m->serial, data_lines,
            clock_divider, clock_phase, clock_polarity, slave_select);
    int rc = 0;
    if (injected("init"))
        rc = fail(5, "simulated failure of the SPI-master set-up");
    else
        device->initialised = 1;
    pthread_mutex_unlock(&g_lock);
    return rc;
}

static reply* find_reply(module* m, unsigned id) {
    for (int i = 0; i < m->reply_count; ++i)
        if (m->replies[i].id == id) return &m->replies[i];
    return NULL;
}

/* Sets the model's reply to a query id; 0, or -1 when the table or the reply is too big. */
static int set_reply(module* m, unsigned id, const uint8_t* bytes, size_t length) {
    if (length > MAX_REPLY) return -1;
    reply* r = find_reply(m, id);
    if (!r) {
        if (m->reply_count == MAX_REPLIES) return -1;
        r = &m->replies[m->reply_count++];
        r->id = (uint16_t)id;
    }
    memcpy(r->bytes, bytes, length);
    r->length = length;
    return 0;
}

/* What a write of the module's model changes: the LO frequency, the reference configuration
 * and, following it, the reference lock. */
static void model_write(module* m, unsigned id, const uint8_t* payload, size_t length) {
    if (id == 0x0100 && length == 4) set_reply(m, 0x1100, payload, length);
    if (id == 0x0200 && length == 2) {
        set_reply(m, 0x1200, payload, length);
        if (m->ref_follows) {
            set_reply(m, 0x1043, payload, 1);
            reply* all = find_reply(m, 0x1040);
            if (all && all->length > 2) all->bytes[2] = payload[0];
        }
    }
}

/* The fault that applies to this read of id now, counted as used; NULL when none does. */
static const id_fault* take_id_fault(module* m, unsigned id) {
    for (int i = 0; i < m->id_fault_count; ++i) {
        id_fault* f = &m->id_faults[i];
        if (f->id != id) continue;
        if (f->after > 0) {
            --f->after;
            return NULL;
        }
        if (f->count == 0) continue; /* used up: a later fault of the id may follow */
        if (f->count > 0) --f->count;
        return f;
    }
    return NULL;
}

/* Bytes that are no frame of the module (and no text either). */
static const uint8_t kGarbage[] = {0xC3, 0x28, 0xFE, 0x80, 0x5A, 0xA5};

/* The module's answer to one frame; the bytes it delivers (length, or fewer), or -1 when the
 * bridge drops the transfer. */
static long module_answer(module* m, const uint8_t* tx, uint8_t* rx, size_t length) {
    memset(rx, 0, length);
    int read_request = length >= 2 && tx[0] == 0x00 && tx[1] == 0x2F;
    if (read_request && length == 2) { /* the probe */
        put16(rx, length, 0, 0xF0F0);
        return (long)length;
    }
    if (!read_request) {
        m->last_cmd_id = (uint16_t)(tx[0] | (length > 1 ? tx[1] << 8 : 0));
        if (m->model && length > 2) model_write(m, m->last_cmd_id, tx + 2, length - 2);
        put16(rx, length, 0, take(&m->bad_write_ack) ? (unsigned)m->wrong_header : 0xF0F0u);
        return (long)length;
    }
    const id_fault* f = take_id_fault(m, m->last_cmd_id);
    if (f && f->kind == ID_CLOSE) return -1;
    if (f && f->kind == ID_SILENT) return (long)length;
    if (f && f->kind == ID_GARBLE) {
        for (size_t i = 0; i < length; ++i) rx[i] = kGarbage[i % sizeof kGarbage];
        return (long)length;
    }
    put16(rx, length, 0, take(&m->bad_read_ack) ? (unsigned)m->wrong_header : 0xF0F0u);
    unsigned echo = m->last_cmd_id;
    if (take(&m->wrong_echo)) echo ^= 0x0101u;
    put16(rx, length, 2, echo);
    if (length > 4) rx[4] = (uint8_t)(f && f->kind == ID_REFUSE ? f->code : m->ret_code);
    if (length > 5) rx[5] = (uint8_t)m->reserved;
    if (f && f->kind == ID_EMPTY) return length < 6 ? (long)length : 6;
    const reply* r = m->model ? find_reply(m, m->last_cmd_id) : NULL;
    const uint8_t* answer = r ? r->bytes : m->answer;
    size_t answer_length = r ? r->length : m->answer_length;
    if (f && f->kind == ID_REPLY) {
        answer = f->bytes;
        answer_length = f->length;
    }
    for (size_t i = 6; i < length && i - 6 < answer_length; ++i) rx[i] = answer[i - 6];
    return (long)length;
}

FAKE_API int qvb_spi_single_read_write(qvb_device* device, const uint8_t* tx, uint8_t* rx,
                                       size_t length, size_t* received, int end_transaction) {
    pthread_mutex_lock(&g_lock);
    module* m = &g_devices[device->index];
    char hex[2 * MAX_ANSWER + 1] = "-";
    for (size_t i = 0; i < length && i < MAX_ANSWER; ++i) sprintf(hex + 2 * i, "%02x", tx[i]);
    journal("transfer %.*s %s %d", (int)m->serial_length, (const char*)m->serial, hex,
            end_transaction);
    int rc = 0;
    if (injected("transfer")) {
        rc = fail(5, "simulated transfer failure");
    } else if (!device->initialised) {
        rc = fail(4, "transfer before the SPI-master set-up");
    } else if (length == 0) {
        rc = fail(6, "empty transfer");
    } else {
        long delivered = module_answer(m, tx, rx, length);
        if (delivered < 0) {
            rc = fail(5, "the bridge dropped the transfer");
        } else {
            *received = (size_t)delivered;
            if (take(&m->short_frames) && (size_t)m->short_length < *received)
                *received = (size_t)m->short_length;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

#ifndef FAKE_WITHOUT_CLOSE /* the incomplete variant, for the loader's tests, lacks qvb_close */
FAKE_API int qvb_close(qvb_device* device) {
    pthread_mutex_lock(&g_lock);
    const module* m = &g_devices[device->index];
    journal("close %.*s", (int)m->serial_length, (const char*)m->serial);
    int rc = injected("close") ? fail(5, "simulated failure to close") : 0;
    free(device);
    --g_open_handles;
    pthread_mutex_unlock(&g_lock);
    return rc;
}
#endif

FAKE_API const char* qvb_last_error(void) {
    return g_last_error;
}

/* ---- control functions for the tests --------------------------------------------------------- */

/* Forgets devices, faults and the journal. */
FAKE_API void fake_reset(void) {
    pthread_mutex_lock(&g_lock);
    memset(g_devices, 0, sizeof g_devices);
    g_count = 0;
    g_abi_version = QVB_ABI_VERSION;
    g_fault_count = 0;
    g_journal_length = 0;
    if (g_journal) g_journal[0] = '\0';
    pthread_mutex_unlock(&g_lock);
}

/* Appends a bridge to the device list; its index, or -1. */
FAKE_API int fake_add_device(const uint8_t* description, size_t description_length,
                             const uint8_t* serial, size_t serial_length, uint32_t location) {
    pthread_mutex_lock(&g_lock);
    int index = -1;
    if (g_count < MAX_DEVICES && description_length <= QVB_TEXT_SIZE &&
        serial_length <= QVB_TEXT_SIZE) {
        module* m = &g_devices[g_count];
        memset(m, 0, sizeof *m);
        memcpy(m->description, description, description_length);
        m->description_length = (uint32_t)description_length;
        memcpy(m->serial, serial, serial_length);
        m->serial_length = (uint32_t)serial_length;
        m->location = location;
        index = g_count++;
    }
    pthread_mutex_unlock(&g_lock);
    return index;
}

/* Sets one setting of the module behind serial: ret_code, reserved, wrong_header (the header
 * of a bad acknowledge), the fault counters bad_write_ack, bad_read_ack, wrong_echo and
 * short_frames (with short_length, the bytes a short frame delivers), and model and ref_follows
 * (the module's model, above). 0, or -1 when the serial or the setting is unknown. */
FAKE_API int fake_module_set(const char* serial, const char* setting, long value) {
    pthread_mutex_lock(&g_lock);
    int rc = 0;
    module* m = find_module(serial);
    int* slot = NULL;
    if (m) {
        if (!strcmp(setting, "ret_code"))
            slot = &m->ret_code;
        else if (!strcmp(setting, "reserved"))
            slot = &m->reserved;
        else if (!strcmp(setting, "wrong_header"))
            slot = &m->wrong_header;
        else if (!strcmp(setting, "bad_write_ack"))
            slot = &m->bad_write_ack;
        else if (!strcmp(setting, "bad_read_ack"))
            slot = &m->bad_read_ack;
        else if (!strcmp(setting, "wrong_echo"))
            slot = &m->wrong_echo;
        else if (!strcmp(setting, "short_frames"))
            slot = &m->short_frames;
        else if (!strcmp(setting, "short_length"))
            slot = &m->short_length;
        else if (!strcmp(setting, "model"))
            slot = &m->model;
        else if (!strcmp(setting, "ref_follows"))
            slot = &m->ref_follows;
    }
    if (slot)
        *slot = (int)value;
    else
        rc = -1;
    pthread_mutex_unlock(&g_lock);
    return rc;
}

/* The payload of the module's read acknowledges. */
FAKE_API int fake_module_set_answer(const char* serial, const uint8_t* bytes, size_t length) {
    pthread_mutex_lock(&g_lock);
    int rc = -1;
    module* m = find_module(serial);
    if (m && length <= MAX_ANSWER) {
        memcpy(m->answer, bytes, length);
        m->answer_length = length;
        rc = 0;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

/* The model's reply to a query id (at most MAX_REPLY bytes). 0, or -1. */
FAKE_API int fake_module_set_reply(const char* serial, unsigned id, const uint8_t* bytes,
                                   size_t length) {
    pthread_mutex_lock(&g_lock);
    module* m = find_module(serial);
    int rc = m ? set_reply(m, id, bytes, length) : -1;
    pthread_mutex_unlock(&g_lock);
    return rc;
}

/* The model's reply to a query id, copied to out (at most capacity bytes); its length, or -1
 * when there is none. */
FAKE_API long fake_module_reply(const char* serial, unsigned id, uint8_t* out, size_t capacity) {
    pthread_mutex_lock(&g_lock);
    long rc = -1;
    module* m = find_module(serial);
    const reply* r = m ? find_reply(m, id) : NULL;
    if (r) {
        memcpy(out, r->bytes, r->length < capacity ? r->length : capacity);
        rc = (long)r->length;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

/* Sets a fault of one query id of the module behind serial: kind (1 silent, 2 garble, 3 refuse
 * with code, 4 reply with bytes, 5 empty, 6 close), for the next count reads of the id (-1:
 * every one) once after more went through. A kind of 0 forgets every fault of the id. 0, or -1
 * when the serial is unknown, the table full or the bytes too long. */
FAKE_API int fake_module_fault(const char* serial, unsigned id, int kind, int code,
                               const uint8_t* bytes, size_t length, int count, int after) {
    pthread_mutex_lock(&g_lock);
    module* m = find_module(serial);
    int rc = -1;
    if (m && kind == 0) {
        int kept = 0;
        for (int i = 0; i < m->id_fault_count; ++i)
            if (m->id_faults[i].id != id) m->id_faults[kept++] = m->id_faults[i];
        m->id_fault_count = kept;
        rc = 0;
    } else if (m && length <= MAX_REPLY) {
        id_fault* f = NULL; /* a used-up fault's place first, kept in order of setting */
        for (int i = 0; i < m->id_fault_count && !f; ++i)
            if (m->id_faults[i].count == 0) {
                memmove(&m->id_faults[i], &m->id_faults[i + 1],
                        (size_t)(m->id_fault_count - i - 1) * sizeof *f);
                f = &m->id_faults[m->id_fault_count - 1];
            }
        if (!f && m->id_fault_count < MAX_ID_FAULTS) f = &m->id_faults[m->id_fault_count++];
        if (!f) {
            pthread_mutex_unlock(&g_lock);
            return -1;
        }
        memset(f, 0, sizeof *f);
        f->id = (uint16_t)id;
        f->kind = kind;
        f->code = code;
        f->count = count;
        f->after = after;
        if (length) memcpy(f->bytes, bytes, length);
        f->length = length;
        rc = 0;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

/* Makes the adapter call op (list, detail, open, init, transfer, close) fail `times` times
 * (-1: always) after `skip` more successful calls. */
FAKE_API int fake_fail(const char* op, int skip, int times) {
    pthread_mutex_lock(&g_lock);
    int rc = -1;
    if (strlen(op) < sizeof g_faults[0].op) {
        fault* f = NULL;
        for (int i = 0; i < g_fault_count && !f; ++i)
            if (!strcmp(g_faults[i].op, op)) f = &g_faults[i];
        if (!f && g_fault_count < (int)(sizeof g_faults / sizeof g_faults[0]))
            f = &g_faults[g_fault_count++];
        if (f) {
            strcpy(f->op, op);
            f->skip = skip;
            f->times = times;
            rc = 0;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

FAKE_API void fake_set_abi_version(uint32_t version) {
    g_abi_version = version;
}

FAKE_API void fake_clear_journal(void) {
    pthread_mutex_lock(&g_lock);
    g_journal_length = 0;
    if (g_journal) g_journal[0] = '\0';
    pthread_mutex_unlock(&g_lock);
}

/* The journal so far (valid until the next call into the fake). */
FAKE_API const char* fake_journal(void) {
    return g_journal ? g_journal : "";
}

/* Handles opened and not yet closed. */
FAKE_API int fake_open_handles(void) {
    return g_open_handles;
}
