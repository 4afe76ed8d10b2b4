// The machine's floor, which bench/run measures duoscan against: the least
// work any program that counts in the data must do.
//   floor touch FILE T   map the file; T threads each look at every byte of
//                        a share of it
//   floor pread FILE T   T threads each read a share with pread, 128 KiB at a
//                        time, into a buffer of their own, and look at every
//                        byte
//   floor files DIR T    list the folder, then T threads open, read, look at
//                        every byte of and close each file, taking the next
//                        file as they go
// Prints the bytes it looked at. Built by bench/run with -O3 -march=native.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#define BLOCK (128 * 1024)
#define MAX_THREADS 256

// Looks at every byte: an OR of them all, four vectors at a time where
// the machine has AVX2 (the compiler's own vectorizing of the word loop
// varied from run to run by a tenth), a word at a time otherwise.
static uint64_t look_at(const unsigned char* bytes, size_t size)
{
    uint64_t seen = 0;
    size_t i = 0;
#ifdef __AVX2__
    __m256i a = _mm256_setzero_si256();
    __m256i b = a;
    __m256i c = a;
    __m256i d = a;
    for (; i + 128 <= size; i += 128) {
        a = _mm256_or_si256(a, _mm256_loadu_si256((const __m256i*)(bytes + i)));
        b = _mm256_or_si256(b, _mm256_loadu_si256((const __m256i*)(bytes + i + 32)));
        c = _mm256_or_si256(c, _mm256_loadu_si256((const __m256i*)(bytes + i + 64)));
        d = _mm256_or_si256(d, _mm256_loadu_si256((const __m256i*)(bytes + i + 96)));
    }
    a = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    seen = (uint64_t)_mm256_extract_epi64(a, 0) | (uint64_t)_mm256_extract_epi64(a, 1) |
           (uint64_t)_mm256_extract_epi64(a, 2) | (uint64_t)_mm256_extract_epi64(a, 3);
#endif
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        seen |= word;
    }
    for (; i < size; ++i) {
        seen |= bytes[i];
    }
    return seen;
}

struct Share {
    const unsigned char* view;  // touch: the mapped file
    int fd;                     // pread: the file
    off_t from;
    off_t size;
    uint64_t seen;
    uint64_t bytes;
};

static void* touch_share(void* argument)
{
    struct Share* share = argument;
    share->seen = look_at(share->view + share->from, (size_t)share->size);
    share->bytes = (uint64_t)share->size;
    return NULL;
}

static void* pread_share(void* argument)
{
    struct Share* share = argument;
    unsigned char* buffer = malloc(BLOCK);
    for (off_t at = share->from; buffer != NULL && at < share->from + share->size;) {
        size_t want = (size_t)(share->from + share->size - at);
        ssize_t got = pread(share->fd, buffer, want < BLOCK ? want : BLOCK, at);
        if (got <= 0) {
            break;
        }
        share->seen |= look_at(buffer, (size_t)got);
        share->bytes += (uint64_t)got;
        at += got;
    }
    free(buffer);
    return NULL;
}

static char** names;
static size_t name_count;
static int folder;
static atomic_size_t next_file;

static void* read_files(void* argument)
{
    struct Share* share = argument;
    unsigned char* buffer = malloc(BLOCK);
    for (size_t k; buffer != NULL && (k = atomic_fetch_add(&next_file, 1)) < name_count;) {
        int fd = openat(folder, names[k], O_RDONLY);
        if (fd < 0) {
            continue;
        }
        ssize_t got;
        while ((got = read(fd, buffer, BLOCK)) > 0) {
            share->seen |= look_at(buffer, (size_t)got);
            share->bytes += (uint64_t)got;
        }
        close(fd);
    }
    free(buffer);
    return NULL;
}

static int list_folder(const char* path)
{
    folder = open(path, O_RDONLY | O_DIRECTORY);
    DIR* listing = folder < 0 ? NULL : fdopendir(dup(folder));
    if (listing == NULL) {
        return -1;
    }
    size_t room = 0;
    for (struct dirent* entry; (entry = readdir(listing)) != NULL;) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (name_count == room) {
            room = room ? 2 * room : 1024;
            names = realloc(names, room * sizeof *names);
            if (names == NULL) {
                return -1;
            }
        }
        names[name_count++] = strdup(entry->d_name);
    }
    closedir(listing);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: floor touch|pread|files PATH THREADS\n");
        return 2;
    }
    int threads = atoi(argv[3]);
    if (threads < 1 || threads > MAX_THREADS) {
        return 2;
    }
    struct Share shares[MAX_THREADS];
    memset(shares, 0, sizeof shares);
    void* (*work)(void*) = read_files;
    if (strcmp(argv[1], "files") == 0) {
        if (list_folder(argv[2]) != 0) {
            return 2;
        }
    } else {
        int fd = open(argv[2], O_RDONLY);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0) {
            return 2;
        }
        const unsigned char* view = NULL;
        if (strcmp(argv[1], "touch") == 0) {
            work = touch_share;
            if (info.st_size > 0) {
                view = mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_SHARED, fd, 0);
                if (view == MAP_FAILED) {
                    return 2;
                }
            }
        } else {
            work = pread_share;
        }
        const off_t share = info.st_size / threads;
        for (int t = 0; t < threads; ++t) {
            shares[t].view = view;
            shares[t].fd = fd;
            shares[t].from = share * t;
            shares[t].size = t == threads - 1 ? info.st_size - share * t : share;
        }
    }
    pthread_t running[MAX_THREADS];
    for (int t = 1; t < threads; ++t) {
        if (pthread_create(&running[t], NULL, work, &shares[t]) != 0) {
            return 2;
        }
    }
    work(&shares[0]);
    uint64_t seen = shares[0].seen;
    uint64_t bytes = shares[0].bytes;
    for (int t = 1; t < threads; ++t) {
        pthread_join(running[t], NULL);
        seen |= shares[t].seen;
        bytes += shares[t].bytes;
    }
    printf("%llu bytes looked at (%llx)\n", (unsigned long long)bytes, (unsigned long long)seen);
    return 0;
}
