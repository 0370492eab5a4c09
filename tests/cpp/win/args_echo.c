/* A small console program for the command runner's tests on Windows: writes each argument it
 * received (as the C runtime parsed the command line) in UTF-8, each followed by a NUL byte, to
 * standard output, "to stderr" to standard error, and exits with status 3.
 *   --sleep      sleeps 30 s first (a program that outlives its deadline)
 *   --flood N    writes N bytes "x" and exits with 0 (output beyond the cap) */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc == 2 && wcscmp(argv[1], L"--sleep") == 0) {
        Sleep(30000);
        return 0;
    }
    if (argc == 3 && wcscmp(argv[1], L"--flood") == 0) {
        long n = wcstol(argv[2], NULL, 10);
        for (long i = 0; i < n; ++i) putchar('x');
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        char buf[4096];
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buf, sizeof buf, NULL, NULL);
        fwrite(buf, 1, (size_t)n, stdout); /* the NUL included */
    }
    fputs("to stderr\n", stderr);
    return 3;
}
