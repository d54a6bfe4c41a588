/* Test scaffolding, never shipped: the stand-in bcryptprimitives.dll that Go's Windows runtime
   loads at start, which fills two gaps of Wine 8.0 that real Windows 10 and later do not have.
   - ProcessPrng: Wine has no bcryptprimitives.dll, and a core built with Go 1.21.13 or later dies
     at once without it. This answers from BCryptGenRandom.
   - SIO_UDP_NETRESET: since Go 1.24 the net package turns that control code off on every UDP
     socket and fails the socket when WSAIoctl refuses it, which Wine's does (WSAEOPNOTSUPP), so
     the core stops at its UDP SOCKS listener. When this library loads, ws2_32's export of WSAIoctl
     is pointed at a function that accepts that one code and passes every other to Wine's own;
     Go looks WSAIoctl up later, so it finds this one. The core and its document stay as shipped. */
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    while (size > 0) {
        ULONG chunk = size > 0x10000000 ? 0x10000000 : (ULONG)size;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return FALSE;
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}

#define SIO_UDP_NETRESET_CODE 0x9800000FUL

typedef int(WINAPI *wsa_ioctl)(SOCKET, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPWSAOVERLAPPED,
                               LPWSAOVERLAPPED_COMPLETION_ROUTINE);
static wsa_ioctl wine_wsa_ioctl;

static int WINAPI accepting_wsa_ioctl(SOCKET s, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                      LPDWORD returned, LPWSAOVERLAPPED overlapped,
                                      LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
    if (code == SIO_UDP_NETRESET_CODE) {
        if (returned) *returned = 0;
        return 0;
    }
    return wine_wsa_ioctl(s, code, in, in_size, out, out_size, returned, overlapped, completion);
}

/* The export's entry in ws2_32's table of function offsets, or NULL. */
static DWORD *export_entry(BYTE *base, const char *name) {
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return NULL;
    IMAGE_EXPORT_DIRECTORY *exports = (IMAGE_EXPORT_DIRECTORY *)(base + directory.VirtualAddress);
    DWORD *names = (DWORD *)(base + exports->AddressOfNames);
    WORD *ordinals = (WORD *)(base + exports->AddressOfNameOrdinals);
    DWORD *functions = (DWORD *)(base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        if (lstrcmpA((const char *)(base + names[i]), name) == 0) return &functions[ordinals[i]];
    return NULL;
}

/* A page for the jump within reach of a 32-bit offset from base, searched upwards past the image. */
static BYTE *page_near(BYTE *base) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    ULONG_PTR step = info.dwAllocationGranularity;
    for (ULONG_PTR at = ((ULONG_PTR)base + step) & ~(step - 1); at < (ULONG_PTR)base + 0x7FFF0000UL; at += step) {
        BYTE *page = VirtualAlloc((void *)at, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
        if (page) return page;
    }
    return NULL;
}

static void accept_udp_netreset(void) {
    BYTE *base = (BYTE *)LoadLibraryA("ws2_32.dll");
    if (!base) return;
    DWORD *entry = export_entry(base, "WSAIoctl");
    BYTE *jump = entry ? page_near(base) : NULL;
    if (!jump) return;
    wine_wsa_ioctl = (wsa_ioctl)(base + *entry);
    /* jmp [rip+0] followed by the 8-byte target */
    static const BYTE jmp[6] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    void *target = (void *)accepting_wsa_ioctl;
    CopyMemory(jump, jmp, sizeof jmp);
    CopyMemory(jump + sizeof jmp, &target, sizeof target);
    DWORD was;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &was)) return;
    *entry = (DWORD)(jump - base);
    VirtualProtect(entry, sizeof *entry, was, &was);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) accept_udp_netreset();
    return TRUE;
}
