/* Requests one path over keep-alive connections on 127.0.0.1 and prints the latency of each
 * request's answer as one JSON line (microseconds). Connections run at once, each on its own
 * thread; one the server closes ("Connection: close") is opened again and counted.
 *
 *   state_client PORT CONNECTIONS REQUESTS_PER_CONNECTION PATH [WARM_UP_REQUESTS]
 *   state_client PORT raw PATH      (one request; its whole answer, head and body, on stdout)
 *
 * Builds for Linux and with mingw-w64 for Wine, where zarn.exe answers only Windows processes.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
/* Each worker thread opens a connection, runs untimed warm-up requests, waits at a barrier, then
   times its requests one by one into its own array. The main thread joins the workers, packs their
   latencies into one array, sorts it and prints percentiles. The port, counts and request text are
   set before any thread starts and only read afterwards. In raw mode the main thread makes a
   single exchange itself and no worker is created. */
typedef SOCKET socket_t;
#define close_socket closesocket
/* Winsock has no such flag. On Linux it makes a send to a closed connection return an error
   instead of raising SIGPIPE. */
#define MSG_NOSIGNAL 0
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
typedef int socket_t;
#define INVALID_SOCKET (-1)
#define close_socket close
#endif

static int port;
static int per_connection;
static int warm_up = 200;
static char request[512];
static int request_size;
/* Holds every worker until all have finished warming up, so the timed requests start together. */
static pthread_barrier_t start_line;

/* Written only by its own thread and read by main after the join, so it needs no lock. The done
   field is both the number of stored latencies and the index of the next free slot. */
struct worker {
    pthread_t thread;
    double *latencies;
    int done;
    int reconnects;
    int errors;
};

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static socket_t open_connection(void) {
    socket_t s = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&yes, sizeof yes);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&address, sizeof address) != 0) {
        close_socket(s);
        return INVALID_SOCKET;
    }
    return s;
}

/* One request and its whole answer; 1 when the server keeps the connection, 0 when it closes
 * it after this answer, -1 on failure. With out, the answer is written there as it came. */
static int exchange(socket_t s, FILE *out) {
    if (send(s, request, request_size, MSG_NOSIGNAL) != request_size) return -1;
    char buffer[65536];
    int held = 0;
    char *body = NULL;
    while (!body) {
        /* One byte stays free for the terminating zero that strstr needs. If the head does not
           fit, the length asked for reaches 0, recv returns 0 and the exchange fails. */
        int got = (int)recv(s, buffer + held, (int)(sizeof buffer - 1) - held, 0);
        if (got <= 0) return -1;
        held += (int)got;
        buffer[held] = 0;
        body = strstr(buffer, "\r\n\r\n");
    }
    body += 4;
    long length = 0;
    int closes = 0;
    /* Starts after the status line and goes header by header. As body already points past the
       blank line, body - 2 is that line's own CRLF, where the walk stops. */
    for (char *line = strstr(buffer, "\r\n") + 2; line < body - 2; line = strstr(line, "\r\n") + 2) {
        if (strncasecmp(line, "Content-Length:", 15) == 0) length = strtol(line + 15, NULL, 10);
        if (strncasecmp(line, "Connection: close", 17) == 0) closes = 1;
    }
    /* Part of the body may have come with the head. With a 120-byte head and 500 bytes held, have
       is 380, so a length of 1000 leaves 620 to read. */
    long have = held - (body - buffer);
    if (out) fwrite(buffer, 1, (size_t)held, out);
    while (have < length) {
        char rest[65536];
        int got = (int)recv(s, rest, (int)sizeof rest, 0);
        if (got <= 0) return -1;
        if (out) fwrite(rest, 1, (size_t)got, out);
        have += got;
    }
    return closes ? 0 : 1;
}

static void *run(void *arg) {
    struct worker *w = arg;
    socket_t s = open_connection();
    /* Failures here are not counted. If reopening fails the loop ends early, but the thread still
       goes on to the barrier, which would otherwise never release the others. */
    for (int i = 0; i < warm_up && s != INVALID_SOCKET; ++i) {
        int kept = exchange(s, NULL);
        if (kept != 1) {
            close_socket(s);
            s = open_connection();
        }
    }
    pthread_barrier_wait(&start_line);
    while (w->done < per_connection) {
        if (s == INVALID_SOCKET) {
            ++w->errors;
            return NULL;
        }
        double began = now_us();
        int kept = exchange(s, NULL);
        /* Only the exchange is timed; reopening a connection happens outside the measured span. */
        double took = now_us() - began;
        /* A failed request leaves done unchanged, so no latency is stored and the slot goes to the
           next request that succeeds. */
        if (kept < 0) {
            ++w->errors;
            close_socket(s);
            s = open_connection();
            continue;
        }
        w->latencies[w->done++] = took;
        if (kept == 0) {
            ++w->reconnects;
            close_socket(s);
            s = open_connection();
        }
    }
    if (s != INVALID_SOCKET) close_socket(s);
    return NULL;
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    /* Subtracting the doubles and returning an int would turn a difference of 0.3 into 0, making
       unequal values look equal. */
    return (x > y) - (x < y);
}

static void set_request(const char *path) {
    request_size = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", path, port);
}

int main(int argc, char **argv) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    /* Text mode would expand each newline byte, altering the answer that raw mode writes out. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 4 && strcmp(argv[2], "raw") == 0) {
        port = atoi(argv[1]);
        set_request(argv[3]);
        socket_t s = open_connection();
        int answered = s != INVALID_SOCKET && exchange(s, stdout) >= 0;
        fflush(stdout);
        return answered ? 0 : 1;
    }
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: state_client PORT CONNECTIONS REQUESTS_PER_CONNECTION PATH [WARM_UP_REQUESTS]\n"
                        "       state_client PORT raw PATH\n");
        return 2;
    }
    port = atoi(argv[1]);
    int connections = atoi(argv[2]);
    per_connection = atoi(argv[3]);
    if (argc == 6) warm_up = atoi(argv[5]);
    /* Must follow the assignment of port, which is formatted into the Host header. */
    set_request(argv[4]);

    struct worker *workers = calloc((size_t)connections, sizeof *workers);
    pthread_barrier_init(&start_line, NULL, (unsigned)connections);
    for (int i = 0; i < connections; ++i) {
        workers[i].latencies = calloc((size_t)per_connection, sizeof(double));
        pthread_create(&workers[i].thread, NULL, run, &workers[i]);
    }
    double *all = calloc((size_t)connections * (size_t)per_connection, sizeof(double));
    int count = 0, reconnects = 0, errors = 0;
    for (int i = 0; i < connections; ++i) {
        pthread_join(workers[i].thread, NULL);
        /* Copies only the filled slots, so the values of all workers lie side by side for the sort
           even when one stopped early. */
        memcpy(all + count, workers[i].latencies, (size_t)workers[i].done * sizeof(double));
        count += workers[i].done;
        reconnects += workers[i].reconnects;
        errors += workers[i].errors;
    }
    qsort(all, (size_t)count, sizeof(double), by_value);
/* Picks the element at a truncated index of the sorted array. For 1000 values, 0.99 gives 989.01
   and so index 989, and 1.0 gives 999, the maximum. With no values it yields 0.0. */
#define AT(q) (count ? all[(int)((q) * (count - 1))] : 0.0)
    printf("{\"requests\":%d,\"p50\":%.1f,\"p90\":%.1f,\"p99\":%.1f,\"max\":%.1f,\"reconnects\":%d,\"errors\":%d}\n",
           count, AT(0.50), AT(0.90), AT(0.99), AT(1.0), reconnects, errors);
    return errors ? 1 : 0;
}
