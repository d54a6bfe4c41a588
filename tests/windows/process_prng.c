/* Test scaffolding, never shipped: the one function of bcryptprimitives.dll that Go's Windows
   runtime calls at start. Windows 10 and later have the library; Wine 8.0 does not, and a core
   built with Go 1.21.13 or later dies at once without it. This answers from BCryptGenRandom. */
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
