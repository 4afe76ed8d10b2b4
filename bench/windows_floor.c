// The plain loops that duoscan.exe is measured against under wine
// (bench/windows):
//   windows_floor.exe read FILE         ReadFile in 128 KiB blocks, no byte looked at
//   windows_floor.exe touch FILE T      the same on T threads, each through a handle
//                                       of its own in a share of the file, and every
//                                       byte looked at (AVX2)
//   windows_floor.exe map FILE T        the file mapped in one view, every byte
//                                       looked at, T threads a share each
//   windows_floor.exe files PATTERN T   list, then open, read, look at every
//                                       byte of and close every file, on T threads
// Prints the bytes it read or looked at, and the milliseconds that took
// from the start of main, which leaves wine's start out.
#include <windows.h>
#include <immintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK (1 << 17)
#define MAX_FILES 20000
#define MAX_THREADS 64

static volatile unsigned sink;

static void look_at(const unsigned char* bytes, size_t size)
{
    __m256i seen = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        seen = _mm256_or_si256(seen, _mm256_loadu_si256((const __m256i*)(bytes + i)));
    }
    for (; i < size; ++i) {
        seen = _mm256_or_si256(seen, _mm256_set1_epi8((char)bytes[i]));
    }
    sink += (unsigned)_mm256_movemask_epi8(seen);
}

// Reads on from the handle's position, `limit` bytes at most.
static unsigned long long read_all(HANDLE file, unsigned char* buffer, int touch,
                                   unsigned long long limit)
{
    unsigned long long total = 0;
    DWORD got;
    while (total < limit &&
           ReadFile(file, buffer, limit - total < BLOCK ? (DWORD)(limit - total) : BLOCK, &got,
                    NULL) &&
           got > 0) {
        total += got;
        if (touch) {
            look_at(buffer, got);
        }
    }
    return total;
}

// A share of one large file.
struct Part {
    const char* name;
    const unsigned char* view;  // the mapped file, or NULL to read
    unsigned long long from;
    unsigned long long size;
    unsigned long long done;
};

static DWORD WINAPI count_part(void* argument)
{
    struct Part* part = argument;
    if (part->view != NULL) {
        look_at(part->view + part->from, (size_t)part->size);
        part->done = part->size;
        return 0;
    }
    HANDLE file = CreateFileA(part->name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)part->from;
    if (file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, at, NULL, FILE_BEGIN)) {
        unsigned char* buffer = malloc(BLOCK);
        part->done = read_all(file, buffer, 1, part->size);
        free(buffer);
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return 0;
}

static char names[MAX_FILES][MAX_PATH];
static int name_count;
static char folder[MAX_PATH];

struct Share {
    int first;
    int step;
    unsigned long long bytes;
};

static DWORD WINAPI read_files(void* argument)
{
    struct Share* share = argument;
    unsigned char* buffer = malloc(BLOCK);
    for (int i = share->first; i < name_count; i += share->step) {
        char path[2 * MAX_PATH];
        snprintf(path, sizeof path, "%s\\%s", folder, names[i]);
        HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            share->bytes += read_all(file, buffer, 1, ~0ull);
            CloseHandle(file);
        }
    }
    free(buffer);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    LARGE_INTEGER started;
    QueryPerformanceCounter(&started);
    unsigned long long total = 0;
    int threads = argc > 3 ? atoi(argv[3]) : 1;
    threads = threads < 1 ? 1 : threads > MAX_THREADS ? MAX_THREADS : threads;
    if (strcmp(argv[1], "read") == 0) {
        unsigned char* buffer = malloc(BLOCK);
        HANDLE file = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            return 2;
        }
        total = read_all(file, buffer, 0, ~0ull);
        CloseHandle(file);
    } else if (strcmp(argv[1], "touch") == 0 || strcmp(argv[1], "map") == 0) {
        HANDLE file = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        LARGE_INTEGER size;
        if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
            return 2;
        }
        const unsigned char* view = NULL;
        if (strcmp(argv[1], "map") == 0 && size.QuadPart > 0) {
            HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
            view = mapping != NULL ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : NULL;
            if (view == NULL) {
                return 2;
            }
            CloseHandle(mapping);
        }
        const unsigned long long share = (unsigned long long)size.QuadPart / (unsigned)threads;
        struct Part parts[MAX_THREADS];
        HANDLE running[MAX_THREADS];
        for (int t = 0; t < threads; ++t) {
            const unsigned long long from = share * (unsigned)t;
            parts[t] = (struct Part){argv[2], view, from,
                                     t == threads - 1 ? (unsigned long long)size.QuadPart - from : share, 0};
            running[t] = CreateThread(NULL, 0, count_part, &parts[t], 0, NULL);
        }
        WaitForMultipleObjects((DWORD)threads, running, TRUE, INFINITE);
        for (int t = 0; t < threads; ++t) {
            total += parts[t].done;
        }
    } else {
        snprintf(folder, sizeof folder, "%s", argv[2]);
        char* separator = strrchr(folder, '\\');
        if (separator == NULL) {
            return 2;
        }
        *separator = '\0';
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(argv[2], &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (name_count < MAX_FILES) {
                    snprintf(names[name_count++], MAX_PATH, "%s", found.cFileName);
                }
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        struct Share shares[MAX_THREADS];
        HANDLE running[MAX_THREADS];
        for (int t = 0; t < threads; ++t) {
            shares[t] = (struct Share){t, threads, 0};
            running[t] = CreateThread(NULL, 0, read_files, &shares[t], 0, NULL);
        }
        WaitForMultipleObjects((DWORD)threads, running, TRUE, INFINITE);
        for (int t = 0; t < threads; ++t) {
            total += shares[t].bytes;
        }
    }
    LARGE_INTEGER ended;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&ended);
    QueryPerformanceFrequency(&frequency);
    printf("%llu bytes, %.1f ms\n", total,
           (double)(ended.QuadPart - started.QuadPart) * 1000.0 / (double)frequency.QuadPart);
    return 0;
}
