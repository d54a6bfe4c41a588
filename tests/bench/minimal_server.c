/* The floor for the interface's figures: a minimal HTTP/1.1 server on 127.0.0.1 that answers
 * every request on a keep-alive connection with one fixed JSON document, a thread per connection.
 *   bench_minimal_server PORT DOCUMENT-FILE */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Builds a response head in front of a document read from disk, then sends that single block for
   each request head received. The accept loop starts a detached thread per connection, and the
   threads share the block without a lock because it is complete before listening begins. */
static char *answer;
static size_t answerSize;

static void *serve(void *arg) {
    int fd = (int)(long)arg;
    char buffer[8192];
    size_t held = 0;
    for (;;) {
        ssize_t got = recv(fd, buffer + held, sizeof buffer - held, 0);
        if (got <= 0) break;
        held += (size_t)got;
        char *end;
        /* Answers every complete head already held, since one recv may carry several. Bytes after
           the last blank line move to the front and wait for the next recv. */
        while ((end = memmem(buffer, held, "\r\n\r\n", 4)) != NULL) {
            size_t used = (size_t)(end + 4 - buffer);
            if (send(fd, answer, answerSize, MSG_NOSIGNAL) != (ssize_t)answerSize) goto done;
            memmove(buffer, buffer + used, held - used);
            held -= used;
        }
        /* No head fits in these 8192 bytes, and a recv with no room left could not make progress. */
        if (held == sizeof buffer) break;
    }
done:
    close(fd);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT DOCUMENT-FILE\n", argv[0]);
        return 2;
    }
    FILE *file = fopen(argv[2], "rb");
    if (!file) return 2;
    static char body[1 << 20];
    size_t bodySize = fread(body, 1, sizeof body, file);
    fclose(file);
    /* The extra 256 bytes are room for the head, whose only variable part is the decimal length. */
    answer = malloc(bodySize + 256);
    answerSize = (size_t)sprintf(answer,
                                 "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                                 "Content-Length: %zu\r\nKeep-Alive: timeout=5, max=100000\r\n\r\n",
                                 bodySize);
    /* Overwrites the terminating zero that sprintf left. From here answerSize alone marks the end,
       so the document may contain zero bytes. */
    memcpy(answer + answerSize, body, bodySize);
    answerSize += bodySize;

    int listener = socket(AF_INET, SOCK_STREAM, 0), yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1])),
                                  .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 64) != 0) {
        perror("minimal server");
        return 1;
    }
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        pthread_t thread;
        pthread_create(&thread, NULL, serve, (void *)(long)fd);
        pthread_detach(thread);
    }
}
