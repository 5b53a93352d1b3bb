// The yardstick for renumbra's speed: a durable rewriter of the same job written to be fast.
// For every *.DAT (any case) of DIR it reads the file, renumbers it in memory by the record rule
// and, when a field changed, writes NAME.NEW, makes it durable, renames it over the data file and
// at the end syncs the directory, so every data file stays whole, old or new, at every moment. A
// file in which nothing changes is left alone and gets no companion. It makes no other call: no
// look-up without regard to case, no copy of owner or extended attributes, no progress.
//
// Usage: limit [-m each|one|groups] [-t THREADS] [-r one|shared] [-g FILES] [-b BYTES|room]
//              [-s RANGE] [-w] [-M] DIR CURRENT FUTURE
//   -m each    each thread fdatasyncs and renames its own companion as soon as it is written
//   -m one     every companion is written first, then one syncfs, then every rename (default)
//   -m groups  as one, a group at a time: a group ends after FILES files (-g) or once its
//              companions hold BYTES (-b; "room": half the disk's free room), whichever first
//   -t         threads taking files from one counter (default: the processors online)
//   -r         after a sync the renames are made by one thread (default) or by every thread,
//              each its own companions
//   -s         a file larger than twice RANGE bytes is split into ranges of about RANGE bytes,
//              whole records and whole pages, which all threads rewrite into one companion
//              (default 4 MiB; 0: no file is split)
//   -w         starts the writeback of each piece written at once (sync_file_range), so that
//              the sync finds less to do
//   -M         the ranges of a split file are read straight into the companion's mapped pages
//              and renumbered there, with no write
// Not part of the product: bench/run builds it with the system compiler.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

enum {
  kRecordSize = 181,
  kGateOffset = 4,
  kNodeFieldAOffset = 40,
  kNodeFieldBOffset = 42,
  kShortestRecord = 44,  // the last record must hold both node fields
  // Whole records, so that none straddles two reads; about 128 KiB, which stays in the cache
  // between the read and the write and measured fastest here (1 MiB took 10% longer on tmpfs).
  kChunkBytes = 724 * kRecordSize,
  kRangeUnit = 4096 * kRecordSize,  // whole records and whole pages
};

enum Mode { kEach, kOne, kGroups };

struct File {
  char *name;
  char *companion;
};

// A large file shared out in ranges: whoever finishes its last range completes it.
struct Split {
  size_t file;
  int in;
  int out;
  off_t size;
  size_t ranges;
  atomic_size_t next_range;
  atomic_size_t ranges_done;
  atomic_long changed;
  struct Split *next;
};

struct Worker {
  pthread_t thread;
  size_t index;
  unsigned char *buffer;
  size_t *pending;  // files whose companions wait for the group's sync
  size_t pending_count;
  size_t pending_capacity;
  long carried;  // a file claimed after its group was full: the first of the next group
};

static struct {
  enum Mode mode;
  size_t threads;
  bool renames_shared;
  size_t group_files;    // 0: no bound
  uint64_t group_bytes;  // 0: no bound
  off_t range;           // 0: no split
  bool writeback;
  bool map;
  int16_t current;
  int16_t future;
  int directory;
  const char *path;
  struct File *files;
  size_t count;
  struct Worker *workers;
  atomic_size_t next_file;
  atomic_size_t in_group;
  atomic_uint_least64_t bytes_in_group;
  atomic_bool group_full;
  bool finished;
  pthread_barrier_t barrier;
  pthread_mutex_t splits_lock;
  struct Split *splits;  // those with ranges left to take
} job;

static void fail(const char *call, const char *name) {
  fprintf(stderr, "limit: %s %s: %s\n", call, name, strerror(errno));
  exit(1);
}

static void *allocate(size_t bytes) {
  void *p = malloc(bytes);
  if (p == NULL) fail("malloc", job.path);
  return p;
}

// REQUIRES: bytes starts at a record boundary and its last record holds at least 44 bytes.
// Gives how many fields changed.
static long renumber(unsigned char *bytes, size_t length) {
  uint16_t current = (uint16_t)job.current;
  uint16_t future = (uint16_t)job.future;
  if (current == future) return 0;
  long changed = 0;
  for (size_t at = 0; at + kShortestRecord <= length; at += kRecordSize) {
    unsigned char *record = bytes + at;
    uint16_t a, b;
    int32_t gate;
    memcpy(&a, record + kNodeFieldAOffset, 2);
    memcpy(&b, record + kNodeFieldBOffset, 2);
    memcpy(&gate, record + kGateOffset, 4);
    if (a == current) {
      memcpy(record + kNodeFieldAOffset, &future, 2);
      ++changed;
    }
    if (gate > 0 && b == current) {
      memcpy(record + kNodeFieldBOffset, &future, 2);
      ++changed;
    }
  }
  return changed;
}

static void read_at(int fd, unsigned char *into, size_t length, off_t offset, const char *name) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, into + done, length - done, offset + (off_t)done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", name);
    if (got == 0) {
      errno = EIO;
      fail("shrank while read:", name);
    }
    done += (size_t)got;
  }
}

static void write_at(int fd, const unsigned char *from, size_t length, off_t offset,
                     const char *name) {
  size_t done = 0;
  while (done < length) {
    ssize_t put = pwrite(fd, from + done, length - done, offset + (off_t)done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("write", name);
    done += (size_t)put;
  }
}

// The unchanged bytes before the first change, copied inside the kernel.
static void copy_head(int in, int out, off_t length, const char *name) {
  off_t from = 0, to = 0;
  while (from < length) {
    ssize_t copied = copy_file_range(in, &from, out, &to, (size_t)(length - from), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) fail("copy_file_range", name);
  }
}

static void start_writeback(int fd, off_t offset, size_t length) {
  if (job.writeback) sync_file_range(fd, offset, (off_t)length, SYNC_FILE_RANGE_WRITE);
}

static void close_fd(int fd, const char *name) {
  if (close(fd) != 0 && errno != EINTR) fail("close", name);
}

static int open_companion(size_t file, mode_t mode) {
  // The data file's permission bits come with the creation, at no extra call.
  int out = openat(job.directory, job.files[file].companion,
                   (job.map ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
  if (out < 0) fail("open", job.files[file].companion);
  return out;
}

static void rename_companion(size_t file) {
  if (renameat(job.directory, job.files[file].companion, job.directory, job.files[file].name) !=
      0) {
    fail("rename", job.files[file].companion);
  }
}

// The companion is written whole: made durable and renamed now, or left for the group's sync.
static void complete(struct Worker *w, size_t file, int out, off_t size) {
  const char *name = job.files[file].companion;
  if (job.mode == kEach) {
    while (fdatasync(out) != 0) {
      if (errno != EINTR) fail("fdatasync", name);
    }
    close_fd(out, name);
    rename_companion(file);
    return;
  }
  close_fd(out, name);
  if (w->pending_count == w->pending_capacity) {
    w->pending_capacity = w->pending_capacity ? 2 * w->pending_capacity : 256;
    w->pending = realloc(w->pending, w->pending_capacity * sizeof *w->pending);
    if (w->pending == NULL) fail("realloc", name);
  }
  w->pending[w->pending_count++] = file;
  if (job.group_bytes != 0 &&
      atomic_fetch_add(&job.bytes_in_group, (uint64_t)size) + (uint64_t)size >= job.group_bytes) {
    atomic_store(&job.group_full, true);
  }
}

// The range read straight into the companion's pages and renumbered there: one copy, and no
// write, which on tmpfs takes the file's lock and so would make the threads take turns.
static long rewrite_mapped(struct Split *s, off_t from, off_t to) {
  size_t length = (size_t)(to - from);
  unsigned char *pages = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, s->out, from);
  if (pages == MAP_FAILED) fail("mmap", job.files[s->file].companion);
  read_at(s->in, pages, length, from, job.files[s->file].name);
  long changed = renumber(pages, length);
  if (munmap(pages, length) != 0) fail("munmap", job.files[s->file].companion);
  start_writeback(s->out, from, length);
  return changed;
}

// Takes one range of a shared large file, if any is left; true when it did.
static bool help_split(struct Worker *w) {
  pthread_mutex_lock(&job.splits_lock);
  struct Split *s = job.splits;
  size_t range = 0;
  if (s != NULL) {
    range = atomic_fetch_add(&s->next_range, 1);
    if (range + 1 >= s->ranges) job.splits = s->next;  // its last range is taken
  }
  pthread_mutex_unlock(&job.splits_lock);
  if (s == NULL) return false;

  const char *name = job.files[s->file].name;
  off_t from = (off_t)range * job.range;
  off_t to = range + 1 == s->ranges ? s->size : from + job.range;
  long changed = 0;
  if (job.map) {
    changed = rewrite_mapped(s, from, to);
  }
  for (off_t at = job.map ? to : from; at < to;) {
    size_t wanted = to - at < kChunkBytes ? (size_t)(to - at) : kChunkBytes;
    read_at(s->in, w->buffer, wanted, at, name);
    changed += renumber(w->buffer, wanted);
    write_at(s->out, w->buffer, wanted, at, job.files[s->file].companion);
    start_writeback(s->out, at, wanted);
    at += (off_t)wanted;
  }
  atomic_fetch_add(&s->changed, changed);
  if (atomic_fetch_add(&s->ranges_done, 1) + 1 < s->ranges) return true;
  close_fd(s->in, name);
  if (atomic_load(&s->changed) == 0) {
    // Nothing to change after all: the data file is left as it was.
    close_fd(s->out, job.files[s->file].companion);
    if (unlinkat(job.directory, job.files[s->file].companion, 0) != 0) {
      fail("unlink", job.files[s->file].companion);
    }
  } else {
    complete(w, s->file, s->out, s->size);
  }
  free(s);
  return true;
}

static void share_out(size_t file, int in, int out, off_t size) {
  struct Split *s = allocate(sizeof *s);
  s->file = file;
  s->in = in;
  s->out = out;
  s->size = size;
  s->ranges = (size_t)(size / job.range);  // the last range takes the rest
  atomic_init(&s->next_range, 0);
  atomic_init(&s->ranges_done, 0);
  atomic_init(&s->changed, 0);
  pthread_mutex_lock(&job.splits_lock);
  s->next = job.splits;
  job.splits = s;
  pthread_mutex_unlock(&job.splits_lock);
}

static void rewrite(struct Worker *w, size_t file) {
  const char *name = job.files[file].name;
  int in = openat(job.directory, name, O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("open", name);
  struct stat status;
  if (fstat(in, &status) != 0) fail("fstat", name);
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    fail("not a regular file:", name);
  }
  off_t size = status.st_size;
  off_t tail = size % kRecordSize;
  if (tail > 0 && tail < kShortestRecord) {
    errno = EINVAL;
    fail("last record too short:", name);
  }
  if (job.range != 0 && size > 2 * job.range) {
    int out = open_companion(file, status.st_mode);
    if (job.map && ftruncate(out, size) != 0) fail("ftruncate", job.files[file].companion);
    return share_out(file, in, out, size);
  }
  // The companion is made at the first chunk that changes; a file without one is left alone.
  int out = -1;
  for (off_t at = 0; at < size;) {
    size_t wanted = size - at < kChunkBytes ? (size_t)(size - at) : kChunkBytes;
    read_at(in, w->buffer, wanted, at, name);
    if (renumber(w->buffer, wanted) > 0 && out < 0) {
      out = open_companion(file, status.st_mode);
      if (at > 0) copy_head(in, out, at, name);
    }
    if (out >= 0) {
      write_at(out, w->buffer, wanted, at, job.files[file].companion);
      if (job.mode != kEach) start_writeback(out, at, wanted);
    }
    at += (off_t)wanted;
  }
  close_fd(in, name);
  if (out >= 0) complete(w, file, out, size);
}

// The next file for this thread in the current group; -1 when the group is done for it.
static long claim(struct Worker *w) {
  if (w->carried >= 0) {
    long file = w->carried;
    w->carried = -1;
    atomic_fetch_add(&job.in_group, 1);
    return file;
  }
  if (atomic_load(&job.group_full)) return -1;
  size_t file = atomic_fetch_add(&job.next_file, 1);
  if (file >= job.count) return -1;
  if (job.group_files != 0 && atomic_fetch_add(&job.in_group, 1) >= job.group_files) {
    atomic_store(&job.group_full, true);
    w->carried = (long)file;
    return -1;
  }
  return (long)file;
}

static void prepare_group(struct Worker *w) {
  for (;;) {
    if (help_split(w)) continue;
    long file = claim(w);
    if (file < 0) break;
    rewrite(w, (size_t)file);
  }
  while (help_split(w)) {
  }
}

static void rename_pending(struct Worker *w) {
  for (size_t i = 0; i < w->pending_count; ++i) rename_companion(w->pending[i]);
  w->pending_count = 0;
}

// Run by the first thread between the two barriers of a group: its companions are made durable
// with one syncfs, and the next group is opened.
static void close_group(void) {
  bool any = false;
  bool carried = false;
  for (size_t i = 0; i < job.threads; ++i) {
    any |= job.workers[i].pending_count > 0;
    carried |= job.workers[i].carried >= 0;
  }
  if (any && syncfs(job.directory) != 0) fail("syncfs", job.path);
  if (!job.renames_shared) {
    for (size_t i = 0; i < job.threads; ++i) rename_pending(&job.workers[i]);
  }
  job.finished = !carried && atomic_load(&job.next_file) >= job.count;
  atomic_store(&job.in_group, 0);
  atomic_store(&job.bytes_in_group, 0);
  atomic_store(&job.group_full, false);
}

static void *work(void *argument) {
  struct Worker *w = argument;
  w->buffer = allocate(kChunkBytes);
  if (job.mode == kEach) {
    prepare_group(w);
    return NULL;
  }
  for (;;) {
    prepare_group(w);
    pthread_barrier_wait(&job.barrier);
    if (w->index == 0) close_group();
    pthread_barrier_wait(&job.barrier);
    if (job.renames_shared) rename_pending(w);
    if (job.finished) return NULL;
  }
}

static bool is_data_name(const char *name) {
  size_t length = strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".dat") == 0;
}

static char *companion_of(const char *data_name) {
  size_t base = strlen(data_name) - 4;
  char *companion = allocate(base + 5);
  memcpy(companion, data_name, base);
  memcpy(companion + base, ".NEW", 5);
  return companion;
}

// The data files' names, read in full before any rename adds an entry the listing could meet.
static void list_data_files(void) {
  DIR *listing = opendir(job.path);
  if (listing == NULL) fail("opendir", job.path);
  size_t capacity = 64;
  job.files = allocate(capacity * sizeof *job.files);
  job.count = 0;
  struct dirent *entry;
  while ((errno = 0, entry = readdir(listing)) != NULL) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!is_data_name(entry->d_name)) continue;
    if (job.count == capacity) {
      capacity *= 2;
      job.files = realloc(job.files, capacity * sizeof *job.files);
      if (job.files == NULL) fail("realloc", job.path);
    }
    char *name = strdup(entry->d_name);
    if (name == NULL) fail("strdup", job.path);
    job.files[job.count++] = (struct File){name, companion_of(name)};
  }
  if (errno != 0) fail("readdir", job.path);
  closedir(listing);
}

static void usage(void) {
  fprintf(stderr,
          "usage: limit [-m each|one|groups] [-t THREADS] [-r one|shared] [-g FILES]\n"
          "             [-b BYTES|room] [-s RANGE] [-w] [-M] DIR CURRENT FUTURE\n");
  exit(2);
}

static long long number(const char *text, long long least, long long most) {
  char *end;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value < least || value > most) usage();
  return value;
}

// A number of bytes, with K, M or G for KiB, MiB or GiB.
static long long bytes(const char *text) {
  char copy[64];
  size_t length = strlen(text);
  if (length == 0 || length >= sizeof copy) usage();
  memcpy(copy, text, length + 1);
  long long unit = 1;
  switch (copy[length - 1]) {
    case 'K': unit = 1LL << 10; break;
    case 'M': unit = 1LL << 20; break;
    case 'G': unit = 1LL << 30; break;
    default: break;
  }
  if (unit != 1) copy[length - 1] = '\0';
  return number(copy, 0, LLONG_MAX / unit) * unit;
}

static void parse(int argc, char **argv) {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  job.mode = kOne;
  job.threads = online > 0 ? (size_t)online : 1;
  job.range = 4 << 20;
  const char *room = NULL;
  int option;
  while ((option = getopt(argc, argv, "m:t:r:g:b:s:wM")) != -1) {
    switch (option) {
      case 'm':
        if (strcmp(optarg, "each") == 0) job.mode = kEach;
        else if (strcmp(optarg, "one") == 0) job.mode = kOne;
        else if (strcmp(optarg, "groups") == 0) job.mode = kGroups;
        else usage();
        break;
      case 't': job.threads = (size_t)number(optarg, 1, 1024); break;
      case 'r':
        if (strcmp(optarg, "one") != 0 && strcmp(optarg, "shared") != 0) usage();
        job.renames_shared = strcmp(optarg, "shared") == 0;
        break;
      case 'g': job.group_files = (size_t)number(optarg, 1, LLONG_MAX); break;
      case 'b':
        if (strcmp(optarg, "room") == 0) room = optarg;
        else job.group_bytes = (uint64_t)bytes(optarg);
        break;
      case 's': job.range = (off_t)bytes(optarg); break;
      case 'w': job.writeback = true; break;
      case 'M': job.map = true; break;
      default: usage();
    }
  }
  if (argc - optind != 3) usage();
  job.path = argv[optind];
  job.current = (int16_t)number(argv[optind + 1], INT16_MIN, INT16_MAX);
  job.future = (int16_t)number(argv[optind + 2], INT16_MIN, INT16_MAX);
  if (job.range != 0) {
    job.range = job.range < kRangeUnit ? kRangeUnit : job.range / kRangeUnit * kRangeUnit;
  }
  if (job.mode != kGroups) {
    job.group_files = 0;
    job.group_bytes = 0;
  } else if (room != NULL) {
    struct statvfs disk;
    if (statvfs(job.path, &disk) != 0) fail("statvfs", job.path);
    job.group_bytes = (uint64_t)disk.f_bavail * disk.f_frsize / 2;
  }
}

int main(int argc, char **argv) {
  parse(argc, argv);
  job.directory = open(job.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (job.directory < 0) fail("open", job.path);
  list_data_files();
  pthread_mutex_init(&job.splits_lock, NULL);
  pthread_barrier_init(&job.barrier, NULL, (unsigned)job.threads);
  job.workers = calloc(job.threads, sizeof *job.workers);
  if (job.workers == NULL) fail("calloc", job.path);
  for (size_t i = 0; i < job.threads; ++i) {
    job.workers[i].index = i;
    job.workers[i].carried = -1;
  }
  for (size_t i = 1; i < job.threads; ++i) {
    errno = pthread_create(&job.workers[i].thread, NULL, work, &job.workers[i]);
    if (errno != 0) fail("pthread_create", job.path);
  }
  work(&job.workers[0]);
  for (size_t i = 1; i < job.threads; ++i) pthread_join(job.workers[i].thread, NULL);
  while (fsync(job.directory) != 0) {
    if (errno != EINTR) fail("fsync", job.path);
  }
  close_fd(job.directory, job.path);
  return 0;
}
