/* A stand-in for Windows Sockets that Wine loads in place of its own (WINEDLLOVERRIDES=ws2_32=n, the DLL beside the
 * program): as WS2_STANDIN asks, the start-up fails ("startup-fails"), grants version 1.1 ("version-1.1") or lets every
 * socket() fail with a code ("socket-fails:CODE"). Each call it serves is appended to ws2-calls.txt in the working
 * directory; every other export fails with WSAEOPNOTSUPP. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#define STANDIN_WSASYSNOTREADY 10091
#define STANDIN_WSAEOPNOTSUPP 10045

/* The two fields of WSADATA that come first and that the programs read. */
typedef struct {
    WORD wVersion;
    WORD wHighVersion;
} StandinData;

static int last_error;

static const char* mode(void) {
    static char value[64];
    if (GetEnvironmentVariableA("WS2_STANDIN", value, sizeof value) >= sizeof value) {
        value[0] = '\0';
    }
    return value;
}

static void trace(const char* call) {
    HANDLE file =
        CreateFileA("ws2-calls.txt", FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written;
    WriteFile(file, call, (DWORD)strlen(call), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    CloseHandle(file);
}

int WINAPI standin_WSAStartup(WORD requested, StandinData* data) {
    trace("WSAStartup");
    if (strcmp(mode(), "startup-fails") == 0) {
        return STANDIN_WSASYSNOTREADY;
    }
    data->wVersion = strcmp(mode(), "version-1.1") == 0 ? 0x0101 : requested;
    data->wHighVersion = data->wVersion;
    return 0;
}

int WINAPI standin_WSACleanup(void) {
    trace("WSACleanup");
    return 0;
}

int WINAPI standin_WSAGetLastError(void) {
    trace("WSAGetLastError");
    return last_error;
}

void WINAPI standin_WSASetLastError(int error) { last_error = error; }

UINT_PTR WINAPI standin_socket(int family, int type, int protocol) {
    (void)family;
    (void)type;
    (void)protocol;
    trace("socket");
    const char* prefix = "socket-fails:";
    last_error = strncmp(mode(), prefix, strlen(prefix)) == 0 ? atoi(mode() + strlen(prefix)) : STANDIN_WSAEOPNOTSUPP;
    return ~(UINT_PTR)0;
}

int WINAPI standin_unavailable(void) {
    last_error = STANDIN_WSAEOPNOTSUPP;
    return -1;
}
