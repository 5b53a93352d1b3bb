// The yardstick for renumbra's speed: the least work a durable rewrite of the data files can do.
// For every *.DAT (any case) of DIR it reads the file, renumbers it in memory by the record rule,
// writes NAME.NEW, makes that durable, renames it over the data file and at the end syncs the
// directory, so every data file stays whole, old or new, at every moment. It makes no other
// call: no look-up without regard to case, no copy of owner or extended attributes, no progress.
//
// Usage: limit DIR CURRENT FUTURE fsync|syncfs
//   fsync   companions are synced in groups of 64, all of a group before any of its renames
//   syncfs  every companion is written first, then one syncfs, then every rename
// Not part of the product: bench/run builds it with the system compiler.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  kRecordSize = 181,
  kGateOffset = 4,
  kNodeFieldAOffset = 40,
  kNodeFieldBOffset = 42,
  kShortestRecord = 44,  // the last record must hold both node fields
  // Whole records, so that none straddles two reads; about 128 KiB, which stays in the cache
  // between the read and the write and measured fastest here (1 MiB took 10% longer on tmpfs).
  kChunkRecords = 724,
  kGroupSize = 64,
};

enum Mode { kFsyncGroups, kOneSyncfs };

struct Replacement {
  char *data_name;
  char *companion_name;
  int fd;  // the companion, open until its group is synced; -1 once closed
};

static void fail(const char *call, const char *name) {
  fprintf(stderr, "limit: %s %s: %s\n", call, name, strerror(errno));
  exit(1);
}

static int16_t get_int16(const unsigned char *at) {
  return (int16_t)(uint16_t)(at[0] | at[1] << 8);
}

static int32_t get_int32(const unsigned char *at) {
  return (int32_t)((uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 |
                   (uint32_t)at[3] << 24);
}

static void put_int16(unsigned char *at, int16_t value) {
  at[0] = (unsigned char)((uint16_t)value & 0xff);
  at[1] = (unsigned char)((uint16_t)value >> 8);
}

// REQUIRES: bytes starts at a record boundary and its last record holds at least 44 bytes.
static void renumber(unsigned char *bytes, size_t length, int16_t current, int16_t future) {
  for (size_t at = 0; at + kShortestRecord <= length; at += kRecordSize) {
    unsigned char *record = bytes + at;
    if (get_int16(record + kNodeFieldAOffset) == current) {
      put_int16(record + kNodeFieldAOffset, future);
    }
    if (get_int32(record + kGateOffset) > 0 && get_int16(record + kNodeFieldBOffset) == current) {
      put_int16(record + kNodeFieldBOffset, future);
    }
  }
}

static size_t read_full(int fd, unsigned char *into, size_t length, const char *name) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = read(fd, into + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", name);
    if (got == 0) break;
    done += (size_t)got;
  }
  return done;
}

static void write_full(int fd, const unsigned char *from, size_t length, const char *name) {
  size_t done = 0;
  while (done < length) {
    ssize_t put = write(fd, from + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("write", name);
    done += (size_t)put;
  }
}

static void sync_fd(int fd, const char *name) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) fail("fsync", name);
  }
}

static void close_fd(int fd, const char *name) {
  if (close(fd) != 0 && errno != EINTR) fail("close", name);
}

static int is_data_name(const char *name) {
  size_t length = strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".dat") == 0;
}

static char *companion_of(const char *data_name) {
  size_t base = strlen(data_name) - 4;
  char *companion = malloc(base + 5);
  if (companion == NULL) fail("malloc", data_name);
  memcpy(companion, data_name, base);
  memcpy(companion + base, ".NEW", 5);
  return companion;
}

// The data files' names, read in full before any rename adds an entry the listing could meet.
static struct Replacement *list_data_files(const char *directory, size_t *count) {
  DIR *listing = opendir(directory);
  if (listing == NULL) fail("opendir", directory);
  size_t capacity = 64;
  struct Replacement *files = malloc(capacity * sizeof *files);
  if (files == NULL) fail("malloc", directory);
  *count = 0;
  struct dirent *entry;
  while ((errno = 0, entry = readdir(listing)) != NULL) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!is_data_name(entry->d_name)) continue;
    if (*count == capacity) {
      capacity *= 2;
      files = realloc(files, capacity * sizeof *files);
      if (files == NULL) fail("realloc", directory);
    }
    char *name = strdup(entry->d_name);
    if (name == NULL) fail("strdup", directory);
    files[(*count)++] = (struct Replacement){name, companion_of(name), -1};
  }
  if (errno != 0) fail("readdir", directory);
  closedir(listing);
  return files;
}

// Leaves the companion written and open for its sync, or closed when one syncfs follows.
static void rewrite(int directory, struct Replacement *file, unsigned char *buffer, int16_t current,
                    int16_t future, enum Mode mode) {
  int in = openat(directory, file->data_name, O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("open", file->data_name);
  struct stat status;
  if (fstat(in, &status) != 0) fail("fstat", file->data_name);
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    fail("not a regular file:", file->data_name);
  }
  off_t tail = status.st_size % kRecordSize;
  if (tail > 0 && tail < kShortestRecord) {
    errno = EINVAL;
    fail("last record too short:", file->data_name);
  }
  // The data file's permission bits come with the creation, at no extra call.
  int out = openat(directory, file->companion_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                   status.st_mode & 07777);
  if (out < 0) fail("open", file->companion_name);
  for (off_t left = status.st_size; left > 0;) {
    size_t wanted = left < (off_t)kChunkRecords * kRecordSize ? (size_t)left
                                                              : (size_t)kChunkRecords * kRecordSize;
    if (read_full(in, buffer, wanted, file->data_name) != wanted) {
      errno = EIO;
      fail("shrank while read:", file->data_name);
    }
    renumber(buffer, wanted, current, future);
    write_full(out, buffer, wanted, file->companion_name);
    left -= (off_t)wanted;
  }
  close_fd(in, file->data_name);
  if (mode == kOneSyncfs) {
    close_fd(out, file->companion_name);
  } else {
    file->fd = out;
  }
}

// REQUIRES: every companion of files durable (synced) before it is renamed over its data file.
static void sync_and_rename(int directory, struct Replacement *files, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (files[i].fd < 0) continue;
    sync_fd(files[i].fd, files[i].companion_name);
    close_fd(files[i].fd, files[i].companion_name);
    files[i].fd = -1;
  }
  for (size_t i = 0; i < count; ++i) {
    if (renameat(directory, files[i].companion_name, directory, files[i].data_name) != 0) {
      fail("rename", files[i].companion_name);
    }
  }
}

static int16_t node_number(const char *text) {
  char *end;
  long value = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < INT16_MIN || value > INT16_MAX) {
    fprintf(stderr, "limit: not a node number: %s\n", text);
    exit(2);
  }
  return (int16_t)value;
}

int main(int argc, char **argv) {
  if (argc != 5 || (strcmp(argv[4], "fsync") != 0 && strcmp(argv[4], "syncfs") != 0)) {
    fprintf(stderr, "usage: limit DIR CURRENT FUTURE fsync|syncfs\n");
    return 2;
  }
  const char *path = argv[1];
  int16_t current = node_number(argv[2]);
  int16_t future = node_number(argv[3]);
  enum Mode mode = strcmp(argv[4], "fsync") == 0 ? kFsyncGroups : kOneSyncfs;

  int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) fail("open", path);
  size_t count;
  struct Replacement *files = list_data_files(path, &count);
  unsigned char *buffer = malloc((size_t)kChunkRecords * kRecordSize);
  if (buffer == NULL) fail("malloc", path);

  size_t group_start = 0;
  for (size_t i = 0; i < count; ++i) {
    rewrite(directory, &files[i], buffer, current, future, mode);
    if (mode == kFsyncGroups && i + 1 - group_start == kGroupSize) {
      sync_and_rename(directory, files + group_start, kGroupSize);
      group_start = i + 1;
    }
  }
  if (mode == kOneSyncfs && syncfs(directory) != 0) fail("syncfs", path);
  sync_and_rename(directory, files + group_start, count - group_start);
  sync_fd(directory, path);
  close_fd(directory, path);
  return 0;
}
