// Writes the benchmark's data files: COUNT files PREFIX0.DAT, PREFIX1.DAT, ... of BYTES bytes
// each in DIR, of random records whose node fields hold 300 half the time and never 400, under
// gates of either sign. Renumbering 300 to 400 and then 400 to 300 gives the same bytes back,
// and each direction changes as many fields, so runs may alternate on one installation.
//
// Usage: make_data DIR PREFIX COUNT BYTES SEED
// Not part of the product: bench/run builds it with the system compiler.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
  kRecordSize = 181,
  kNodeFieldAOffset = 40,
  kNodeFieldBOffset = 42,
  kShortestRecord = 44,
  kChunkRecords = 5793,  // about 1 MiB of whole records
  kCurrent = 300,
  kFuture = 400,
};

static uint64_t state;

static uint64_t next_random(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

static void fail(const char *call, const char *name) {
  fprintf(stderr, "make_data: %s %s: %s\n", call, name, strerror(errno));
  exit(1);
}

static void put_node_field(unsigned char *at) {
  uint64_t r = next_random();
  uint16_t value = (r & 1) ? kCurrent : (uint16_t)(r >> 16);
  if (value == kFuture) value = kFuture + 1;
  at[0] = (unsigned char)(value & 0xff);
  at[1] = (unsigned char)(value >> 8);
}

// REQUIRES: bytes starts at a record boundary.
static void fill(unsigned char *bytes, size_t length) {
  for (size_t i = 0; i < length; i += 8) {
    uint64_t r = next_random();
    memcpy(bytes + i, &r, length - i < 8 ? length - i : 8);
  }
  for (size_t at = 0; at + kShortestRecord <= length; at += kRecordSize) {
    put_node_field(bytes + at + kNodeFieldAOffset);
    put_node_field(bytes + at + kNodeFieldBOffset);
  }
}

static void write_file(const char *name, size_t bytes, unsigned char *buffer) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", name);
  for (size_t left = bytes; left > 0;) {
    size_t chunk =
        left < (size_t)kChunkRecords * kRecordSize ? left : (size_t)kChunkRecords * kRecordSize;
    fill(buffer, chunk);
    for (size_t done = 0; done < chunk;) {
      ssize_t put = write(fd, buffer + done, chunk - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail("write", name);
      done += (size_t)put;
    }
    left -= chunk;
  }
  if (close(fd) != 0) fail("close", name);
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: make_data DIR PREFIX COUNT BYTES SEED\n");
    return 2;
  }
  long count = atol(argv[3]);
  size_t bytes = (size_t)atoll(argv[4]);
  state = (uint64_t)atoll(argv[5]) * 0x9e3779b97f4a7c15u | 1;
  if (chdir(argv[1]) != 0) fail("chdir", argv[1]);
  unsigned char *buffer = malloc((size_t)kChunkRecords * kRecordSize);
  if (buffer == NULL) fail("malloc", argv[1]);
  char name[4096];
  for (long i = 0; i < count; ++i) {
    snprintf(name, sizeof name, "%s%ld.DAT", argv[2], i);
    write_file(name, bytes, buffer);
  }
  return 0;
}
