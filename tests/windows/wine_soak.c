/* Weeks of running in minutes, under Wine: whether a long-running zarn.exe keeps anything it should
 * have let go. Runs in the same Wine prefix as zarn.exe, whose interface serves only Windows
 * processes (tests/bench/wine_soak.sh sets it up). Each prefix has a wineserver of its own, so the
 * one process named zarn.exe that this program sees is the one under measurement.
 *
 *   wine_soak.exe CYCLES [PING_EVERY]
 *
 * Polls /api/state ten times a second on a thread of its own, as the page does, throughout. The
 * workload is CYCLES rounds of /api/select?tag=srv-0, /api/connect and /api/disconnect, with an
 * /api/ping every PING_EVERY rounds (default 10). Before (after a warm-up of a tenth of the rounds)
 * and after, once the process has settled, it reads zarn.exe's handle count, threads, child
 * processes, private bytes, working set and the files in its data folder (%APPDATA%\zarn), and
 * prints them as before -> after. Exit status 0 when it measured, whatever the figures. */
#define PSAPI_VERSION 1
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winternl.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PORT 48713
#define MAX_FILES 512

struct figures {
    DWORD handles;
    int threads;
    int listed_threads; /* the process list's own count, a cross-check of the thread snapshot */
    int children;
    char child_names[256];
    SIZE_T private_bytes;
    SIZE_T working_set;
    int files;
    char *names[MAX_FILES];
};

struct tally {
    int cycles;
    int failed;
    int pings;
    double connect_ms_total;
    double connect_ms_max;
};

static DWORD zarn_pid;
static HANDLE zarn_process;
static HANDLE stop_polling;
static volatile LONG polls, poll_failures;

static double now_ms(void) {
    static LARGE_INTEGER frequency;
    LARGE_INTEGER t;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

/* One GET on a connection of its own, as a browser's fetch that found no idle connection would
 * make it: every request passes through the accept path and the peer's owner check. Returns the
 * status, or -1 when no answer came; the body, cut to body_size, lands in body. */
static int get(const char *path, int timeout_ms, char *body, int body_size) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    DWORD timeout = (DWORD)timeout_ms;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char *)&timeout, sizeof timeout);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons(PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&address, sizeof address) != 0) {
        closesocket(s);
        return -1;
    }
    char request[512];
    int size = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", path, PORT);
    if (send(s, request, size, 0) != size) {
        closesocket(s);
        return -1;
    }
    enum { capacity = 1 << 18 };
    char *answer = malloc(capacity);
    int held = 0, got;
    while (answer && held < capacity - 1 && (got = recv(s, answer + held, capacity - 1 - held, 0)) > 0) held += got;
    closesocket(s);
    if (!answer) return -1;
    answer[held] = 0;
    int status = -1;
    if (held < 12 || sscanf(answer, "HTTP/1.1 %d", &status) != 1) status = -1;
    if (status != -1 && body && body_size > 0) {
        char *start = strstr(answer, "\r\n\r\n");
        snprintf(body, (size_t)body_size, "%s", start ? start + 4 : "");
    }
    free(answer);
    return status;
}

static int ok(const char *path, int timeout_ms) {
    char body[4096];
    return get(path, timeout_ms, body, sizeof body) == 200 && strstr(body, "\"ok\":true") != NULL;
}

static DWORD WINAPI poll_state(void *unused) {
    (void)unused;
    while (WaitForSingleObject(stop_polling, 100) == WAIT_TIMEOUT) {
        if (get("/api/state", 5000, NULL, 0) == 200)
            InterlockedIncrement(&polls);
        else
            InterlockedIncrement(&poll_failures);
    }
    return 0;
}

static DWORD find_zarn(void) {
    DWORD found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry = {.dwSize = sizeof entry};
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, "zarn.exe") == 0) found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

/* Wine starts its desktop process, explorer.exe, as a child of the prefix's first program with a
 * window; it stays for the prefix's life and is not zarn's doing, so it is named but not counted. */
static void count_threads_and_children(struct figures *into) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 thread = {.dwSize = sizeof thread};
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
        if (thread.th32OwnerProcessID == zarn_pid) into->threads++;
    PROCESSENTRY32 process = {.dwSize = sizeof process};
    for (BOOL more = Process32First(snapshot, &process); more; more = Process32Next(snapshot, &process)) {
        if (process.th32ProcessID == zarn_pid) into->listed_threads = (int)process.cntThreads;
        if (process.th32ParentProcessID == zarn_pid) {
            size_t used = strlen(into->child_names);
            snprintf(into->child_names + used, sizeof into->child_names - used, "%s%s", used ? ", " : "",
                     process.szExeFile);
            if (_stricmp(process.szExeFile, "explorer.exe") != 0) into->children++;
        }
    }
    CloseHandle(snapshot);
}

/* Wine's GetProcessHandleCount is a stub that answers 0; its system process list carries the count
 * of handles that the wineserver holds for the process. */
static DWORD handles_from_process_list(void) {
    typedef NTSTATUS(WINAPI * query_t)(ULONG, void *, ULONG, ULONG *);
    query_t query = (query_t)(void (*)(void))GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    if (!query) return 0;
    DWORD found = 0;
    ULONG size = 1 << 20;
    char *list = malloc(size);
    if (list && query(SystemProcessInformation, list, size, &size) == 0) {
        for (char *at = list;;) {
            SYSTEM_PROCESS_INFORMATION *process = (SYSTEM_PROCESS_INFORMATION *)at;
            if ((DWORD)(ULONG_PTR)process->UniqueProcessId == zarn_pid) found = process->HandleCount;
            if (!process->NextEntryOffset) break;
            at += process->NextEntryOffset;
        }
    }
    free(list);
    return found;
}

static void list_files(const char *folder, const char *relative, struct figures *into) {
    char pattern[MAX_PATH * 2];
    snprintf(pattern, sizeof pattern, "%s\\%s*", folder, relative);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, "..")) continue;
        char name[MAX_PATH * 2];
        snprintf(name, sizeof name, "%s%s", relative, found.cFileName);
        if (into->files < MAX_FILES) into->names[into->files] = _strdup(name);
        into->files++;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            strncat(name, "\\", sizeof name - strlen(name) - 1);
            list_files(folder, name, into);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

static void measure(struct figures *into) {
    for (int i = 0; i < into->files && i < MAX_FILES; i++) free(into->names[i]);
    memset(into, 0, sizeof *into);
    if (!GetProcessHandleCount(zarn_process, &into->handles) || into->handles == 0)
        into->handles = handles_from_process_list();
    count_threads_and_children(into);
    PROCESS_MEMORY_COUNTERS_EX memory = {.cb = sizeof memory};
    if (GetProcessMemoryInfo(zarn_process, (PROCESS_MEMORY_COUNTERS *)&memory, sizeof memory)) {
        /* Wine leaves PrivateUsage at 0; PagefileUsage is the same commit charge on Windows. */
        into->private_bytes = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
        into->working_set = memory.WorkingSetSize;
    }
    char data[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("APPDATA", data, MAX_PATH - 8);
    if (length && length < MAX_PATH - 8) {
        strcat(data, "\\zarn");
        list_files(data, "", into);
    }
}

/* The figures once no child remains and the thread count has held still over four readings two
 * seconds apart: a core that was stopped, and a connection thread that is ending, are let go. */
static void settle(struct figures *into) {
    int same = 0, last_threads = -1;
    double deadline = now_ms() + 60000;
    for (;;) {
        measure(into);
        same = into->threads == last_threads ? same + 1 : 1;
        last_threads = into->threads;
        if ((into->children == 0 && same >= 4) || now_ms() > deadline) return;
        Sleep(2000);
    }
}

static void workload(int cycles, int ping_every, struct tally *done) {
    memset(done, 0, sizeof *done);
    for (int i = 0; i < cycles; i++) {
        if (!ok("/api/select?tag=srv-0", 30000)) {
            done->failed++;
            continue;
        }
        double started = now_ms();
        int connected = ok("/api/connect", 60000);
        double took = now_ms() - started;
        /* Disconnected even after a failed connect: a half-started core must not carry over. */
        int disconnected = ok("/api/disconnect", 30000);
        if (!connected || !disconnected) {
            done->failed++;
            continue;
        }
        done->cycles++;
        done->connect_ms_total += took;
        if (took > done->connect_ms_max) done->connect_ms_max = took;
        if (ping_every > 0 && (i + 1) % ping_every == 0) {
            if (ok("/api/ping", 60000))
                done->pings++;
            else
                done->failed++;
        }
    }
}

static void print_tally(const char *name, const struct tally *done, double minutes) {
    printf("%s: %d cycles done, %d failed, %d pings in %.1f min; /api/connect mean %.0f ms, max %.0f ms\n", name,
           done->cycles, done->failed, done->pings, minutes,
           done->cycles ? done->connect_ms_total / done->cycles : 0.0, done->connect_ms_max);
}

static int has(const struct figures *in, const char *name) {
    for (int i = 0; i < in->files && i < MAX_FILES; i++)
        if (!strcmp(in->names[i], name)) return 1;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: wine_soak.exe CYCLES [PING_EVERY]\n");
        return 2;
    }
    int cycles = atoi(argv[1]);
    int ping_every = argc > 2 ? atoi(argv[2]) : 10;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;

    double deadline = now_ms() + 60000;
    while (!(zarn_pid = find_zarn()) || get("/api/state", 2000, NULL, 0) != 200) {
        if (now_ms() > deadline) {
            fprintf(stderr, "wine soak: no zarn.exe answering in this prefix\n");
            return 1;
        }
        Sleep(200);
    }
    zarn_process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, zarn_pid);
    if (!zarn_process) {
        fprintf(stderr, "wine soak: cannot open zarn.exe (error %lu)\n", GetLastError());
        return 1;
    }
    printf("zarn.exe is process %lu; %d cycles, a ping every %d\n", zarn_pid, cycles, ping_every);
    fflush(stdout);

    stop_polling = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE poller = CreateThread(NULL, 0, poll_state, NULL, 0, NULL);
    static struct figures before, after;
    struct tally warm, done;

    double started = now_ms();
    workload(cycles / 10 > 0 ? cycles / 10 : 1, ping_every, &warm);
    print_tally("warm-up", &warm, (now_ms() - started) / 60000);
    fflush(stdout);
    settle(&before);
    double run_started = now_ms();
    workload(cycles, ping_every, &done);
    print_tally("run", &done, (now_ms() - run_started) / 60000);
    settle(&after);
    SetEvent(stop_polling);
    WaitForSingleObject(poller, INFINITE);

    double minutes = (now_ms() - started) / 60000;
    printf("%.1f min in all; polls %ld (%.1f a second of the 10 asked), failed %ld\n", minutes, polls,
           polls / (minutes * 60), poll_failures);
    printf("handles: %lu -> %lu\n", before.handles, after.handles);
    printf("threads: %d -> %d", before.threads, after.threads);
    if (before.listed_threads != before.threads || after.listed_threads != after.threads)
        printf(" (the process list says %d -> %d)", before.listed_threads, after.listed_threads);
    printf("\nchild processes: %d -> %d", before.children, after.children);
    if (before.child_names[0] || after.child_names[0])
        printf(" (%s -> %s)", before.child_names[0] ? before.child_names : "none",
               after.child_names[0] ? after.child_names : "none");
    printf("\n");
    printf("private bytes: %llu KiB -> %llu KiB\n", (unsigned long long)before.private_bytes / 1024,
           (unsigned long long)after.private_bytes / 1024);
    printf("working set: %llu KiB -> %llu KiB\n", (unsigned long long)before.working_set / 1024,
           (unsigned long long)after.working_set / 1024);
    printf("files in the data folder: %d -> %d", before.files, after.files);
    for (int i = 0; i < after.files && i < MAX_FILES; i++)
        if (!has(&before, after.names[i])) printf(", new: %s", after.names[i]);
    for (int i = 0; i < before.files && i < MAX_FILES; i++)
        if (!has(&after, before.names[i])) printf(", gone: %s", before.names[i]);
    printf("\n");
    CloseHandle(zarn_process);
    WSACleanup();
    return 0;
}
