/* Load on one HTTP path: N keep-alive connections, each sending GET requests on a fixed schedule
 * so that together they make RATE requests per second, for SECONDS. Prints one line of JSON:
 * requests sent, failed ones (no answer, or a status other than 200), and latency percentiles in
 * microseconds, from the request's send to the end of its answer. A connection that the server
 * closes after an answer (Connection: close) is opened again for the next request, as browsers do.
 *   bench_load_client PORT PATH CONNECTIONS RATE SECONDS */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int port, connections, seconds;
static double rate;
static char request[512];
static size_t requestSize;

struct worker {
    pthread_t thread;
    int index;
    long *latencies;
    long count, failed;
};

static long nowNanos(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

static int connectTo(void) {
    int fd = socket(AF_INET, SOCK_STREAM, 0), yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port),
                                  .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Reads one answer; 1 when its status is 200. *closing is set when the server will close the
 * connection after it, as a server does after a number of requests on one connection. */
static int readAnswer(int fd, char *buffer, size_t size, int *closing) {
    size_t held = 0;
    char *end = NULL;
    while (!(end = memmem(buffer, held, "\r\n\r\n", 4))) {
        ssize_t got = recv(fd, buffer + held, size - held, 0);
        if (got <= 0) return -1;
        held += (size_t)got;
    }
    size_t head = (size_t)(end + 4 - buffer);
    char *length = memmem(buffer, head, "Content-Length: ", 16);
    size_t body = length ? strtoul(length + 16, NULL, 10) : 0;
    *closing = memmem(buffer, head, "Connection: close\r\n", 19) != NULL;
    while (held < head + body) {
        ssize_t got = recv(fd, buffer + held, size - held, 0);
        if (got <= 0) return -1;
        held += (size_t)got;
    }
    return strncmp(buffer, "HTTP/1.1 200 ", 13) == 0;
}

static void *run(void *arg) {
    struct worker *w = arg;
    static __thread char buffer[1 << 20];
    long interval = (long)(1e9 * connections / rate);
    long start = nowNanos() + (long)w->index * interval / connections, stop = start + seconds * 1000000000L;
    int fd = connectTo();
    for (long due = start; due < stop; due += interval) {
        struct timespec at = {due / 1000000000L, due % 1000000000L};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL);
        if (fd < 0) fd = connectTo();
        long sent = nowNanos();
        int closing = 0;
        int ok = fd >= 0 && send(fd, request, requestSize, MSG_NOSIGNAL) == (ssize_t)requestSize &&
                 readAnswer(fd, buffer, sizeof buffer, &closing) == 1;
        w->latencies[w->count++] = (nowNanos() - sent) / 1000;
        if (!ok) ++w->failed;
        if ((!ok || closing) && fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
    return NULL;
}

static int compare(const void *a, const void *b) {
    long x = *(const long *)a, y = *(const long *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s PORT PATH CONNECTIONS RATE SECONDS\n", argv[0]);
        return 2;
    }
    port = atoi(argv[1]);
    connections = atoi(argv[3]);
    rate = atof(argv[4]);
    seconds = atoi(argv[5]);
    requestSize = (size_t)snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:48713\r\n\r\n", argv[2]);
    long capacity = (long)(rate * seconds / connections) + 16;
    struct worker *workers = calloc((size_t)connections, sizeof *workers);
    for (int i = 0; i < connections; ++i) {
        workers[i].index = i;
        workers[i].latencies = malloc(sizeof(long) * (size_t)capacity);
        pthread_create(&workers[i].thread, NULL, run, &workers[i]);
    }
    long total = 0, failed = 0;
    for (int i = 0; i < connections; ++i) {
        pthread_join(workers[i].thread, NULL);
        total += workers[i].count;
        failed += workers[i].failed;
    }
    long *all = malloc(sizeof(long) * (size_t)(total + 1)), n = 0;
    for (int i = 0; i < connections; ++i)
        for (long j = 0; j < workers[i].count; ++j) all[n++] = workers[i].latencies[j];
    qsort(all, (size_t)n, sizeof *all, compare);
    long p50 = n ? all[n / 2] : 0, p99 = n ? all[n * 99 / 100] : 0, max = n ? all[n - 1] : 0;
    printf("{\"requests\": %ld, \"failed\": %ld, \"p50_us\": %ld, \"p99_us\": %ld, \"max_us\": %ld}\n", total, failed,
           p50, p99, max);
    return 0;
}
