/* The floor that zarn's interface server is measured against: a minimal HTTP server that
 * answers every request with the same bytes (a whole answer taken from zarn), one thread per
 * connection, TCP_NODELAY, one write per answer. Builds for Linux and with mingw-w64 for Wine.
 *
 *   floor_server PORT ANSWER_FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
/* The main thread loads one whole answer from a file, then accepts connections on loopback and
   gives each socket to its own thread. That thread runs serve, which looks for the blank line
   ending a request head and sends the stored bytes once per head, whatever the method or path. The
   answer and its size are set before the first accept and only read afterwards, so the threads
   share them without a lock. */
typedef SOCKET socket_t;
#define close_socket closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
typedef int socket_t;
#define INVALID_SOCKET (-1)
#define close_socket close
#endif

static char *answer;
static int answer_size;

/* One send may take only part of the data, so the loop advances until nothing is left. Returns 1
   once everything went out, 0 as soon as a send fails. */
static int send_all(socket_t s, const char *data, int size) {
    while (size > 0) {
        int sent = (int)send(s, data, size, 0);
        if (sent <= 0) return 0;
        data += sent;
        size -= sent;
    }
    return 1;
}

/* Answers each request once its head has arrived; requests carry no body. */
static void serve(socket_t s) {
    char buffer[8192];
    /* Counts the received bytes not yet answered; a partial head stays at the front of the buffer
       and the next recv appends to it. */
    int held = 0;
    for (;;) {
        int got = (int)recv(s, buffer + held, (int)sizeof buffer - held, 0);
        if (got <= 0) break;
        held += got;
        /* One recv can bring several heads. Two 40-byte requests arriving together make held 80,
           then 40, then 0, with an answer sent each time. */
        for (;;) {
            char *end = NULL;
            for (int i = 0; i + 3 < held; ++i) {
                if (memcmp(buffer + i, "\r\n\r\n", 4) == 0) {
                    end = buffer + i + 4;
                    break;
                }
            }
            if (!end) break;
            if (!send_all(s, answer, answer_size)) goto done;
            held -= (int)(end - buffer);
            memmove(buffer, end, (size_t)held);
        }
        /* A full buffer with no complete head leaves no room to receive into, so the connection
           ends. */
        if (held == (int)sizeof buffer) break;
    }
done:
    close_socket(s);
}

#ifdef _WIN32
static DWORD WINAPI connection(LPVOID arg) {
    /* The socket value itself travels in the pointer argument, so there is nothing to allocate or
       free. */
    serve((socket_t)(uintptr_t)arg);
    return 0;
}
#else
static void *connection(void *arg) {
    serve((socket_t)(intptr_t)arg);
    return NULL;
}
#endif

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_server PORT ANSWER_FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[2], "rb");
    if (!file) return 1;
    static char stored[1 << 20];
    answer_size = (int)fread(stored, 1, sizeof stored, file);
    fclose(file);
    answer = stored;

#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    socket_t listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, (const char *)&yes, sizeof yes);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 128) != 0) {
        fprintf(stderr, "floor_server: cannot listen on %s\n", argv[1]);
        return 1;
    }
    for (;;) {
        socket_t s = accept(listener, NULL, NULL);
        if (s == INVALID_SOCKET) continue;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&yes, sizeof yes);
#ifdef _WIN32
        HANDLE thread = CreateThread(NULL, 0, connection, (LPVOID)(uintptr_t)s, 0, NULL);
        /* Closing the handle does not stop the thread. When no thread started, serve will not
           close the socket, so it is closed here. */
        if (thread) CloseHandle(thread); else close_socket(s);
#else
        pthread_t thread;
        if (pthread_create(&thread, NULL, connection, (void *)(intptr_t)s) == 0) pthread_detach(thread);
        else close_socket(s);
#endif
    }
}
