/* A Windows client for the smoke test: GET http://127.0.0.1:48713PATH and print the answer's body
 * (or "HTTP <status>" when it is not 200). Under Wine it runs as a Windows process of the same user
 * as zarn.exe, as the browser window does; a Linux process such as curl has no Windows owner.
 *   http_get.exe PATH */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons(48713);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&address, sizeof address) != 0) return 1;
    char request[1024];
    int size = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:48713\r\nConnection: close\r\n\r\n", argv[1]);
    send(s, request, size, 0);
    static char answer[1 << 20];
    int held = 0, got;
    while (held < (int)sizeof answer - 1 && (got = recv(s, answer + held, (int)sizeof answer - 1 - held, 0)) > 0) held += got;
    answer[held] = 0;
    closesocket(s);
    char *body = strstr(answer, "\r\n\r\n");
    if (strncmp(answer, "HTTP/1.1 200 ", 13) != 0 || !body) {
        printf("HTTP %.3s\n", held > 12 ? answer + 9 : "---");
        return 0;
    }
    fputs(body + 4, stdout);
    return 0;
}
