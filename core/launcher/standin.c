/* Stands in for the core in the Windows build that tests run under Wine: it opens the core's
   SOCKS and HTTP ports on loopback (10831 and 10832) and takes connections there without
   carrying anything, until it is ended. Its command line and configuration are not read. */
#include <winsock2.h>

static SOCKET listenOn(unsigned short port) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener == INVALID_SOCKET || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0)
        return INVALID_SOCKET;
    return listener;
}

int main(void) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    SOCKET listeners[] = {listenOn(10831), listenOn(10832)};
    if (listeners[0] == INVALID_SOCKET || listeners[1] == INVALID_SOCKET) return 1;
    for (;;) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listeners[0], &ready);
        FD_SET(listeners[1], &ready);
        if (select(0, &ready, NULL, NULL, NULL) == SOCKET_ERROR) return 1;
        for (int i = 0; i < 2; ++i)
            if (FD_ISSET(listeners[i], &ready)) closesocket(accept(listeners[i], NULL, NULL));
    }
}
