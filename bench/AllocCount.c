/* Counts the heap allocations of a process (LD_PRELOAD), for scripts/bench.
 *
 *   DORRIT_ALLOC_COUNT_FILE=/tmp/x LD_PRELOAD=.../libdorrit_bench_alloccount.so program
 *
 * Every malloc, calloc, realloc, aligned or page-aligned allocation (C++'s
 * operator new goes through malloc) adds one to a counter that lives in the
 * first 8 bytes of the named file, mapped shared, so the bench reads it
 * while the program runs: before and after a measured stretch, the
 * difference is the allocations made in between. Without the variable, or
 * when the file cannot be mapped, it counts into process memory only.
 * glibc only: the real allocator is reached by its __libc_ names. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);

static uint64_t local_count;
static uint64_t* counter = &local_count;

static void count_one(void) { __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }

__attribute__((constructor)) static void map_counter(void) {
  const char* name = getenv("DORRIT_ALLOC_COUNT_FILE");
  if (!name || !*name) return;
  int fd = open(name, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, 4096) == 0) {
    void* page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page != MAP_FAILED) {
      __atomic_store_n((uint64_t*)page, local_count, __ATOMIC_RELAXED);
      counter = (uint64_t*)page;
    }
  }
  close(fd);
}

void* malloc(size_t size) {
  count_one();
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  count_one();
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
  count_one();
  return __libc_realloc(p, size);
}

void free(void* p) { __libc_free(p); }

void* memalign(size_t alignment, size_t size) {
  count_one();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count_one();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  count_one();
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12; /* ENOMEM */
  *out = p;
  return 0;
}

void* valloc(size_t size) {
  count_one();
  return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}
