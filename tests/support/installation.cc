#include "support/installation.h"

#include <sys/mount.h>

namespace renumbra::testing {

namespace {

void put16(Bytes& bytes, std::size_t offset, std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  bytes[offset] = static_cast<char>(bits & 0xff);
  bytes[offset + 1] = static_cast<char>(bits >> 8);
}

}  // namespace

Bytes data_record(std::int32_t gate, std::int16_t node_a, std::int16_t node_b, char fill) {
  Bytes record(181, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(fill + i % 20);
  auto bits = static_cast<std::uint32_t>(gate);
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  put16(record, 40, node_a);
  put16(record, 42, node_b);
  return record;
}

Bytes path_record(const Bytes& field, std::size_t length) {
  Bytes record(280, '#');
  record += field.substr(0, 40);
  record.resize(320, '\0');
  record.resize(length, '\0');
  return record;
}

SmallDisk::SmallDisk(const TempDir& place, const std::string& size) : path_(place / "disk") {
  make_directory(path_);
  if (mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) path_.clear();
}

SmallDisk::~SmallDisk() {
  if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::resize(const std::string& size) const {
  return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
}

Installation::Installation(const Bytes& data_field)
    : owned_(std::make_unique<TempDir>()), root_(owned_->path()) {
  lay_out(data_field);
}

Installation::Installation(const InDirectory& where, const Bytes& data_field) : root_(where.root) {
  lay_out(data_field);
}

void Installation::lay_out(const Bytes& data_field) const {
  make_directory(main());
  make_directory(data());
  write_file(main() + "/database.cfg", "ZOLV\r\n");
  write_file(main() + "/syspaths.cfg", path_record(data_field));
}

void Installation::put_data(const std::string& name, const Bytes& bytes) const {
  write_file(data() + "/" + name, bytes);
}

std::string Installation::make_outside_directory() const {
  std::string outside = root_ + "/ELSEWHERE";
  make_directory(outside);
  return outside;
}

ProgramResult Installation::run(const Bytes& input, const std::string& directory) const {
  ProgramRun run;
  run.input = input;
  run.working_directory = directory.empty() ? main() : directory;
  return run_with(run);
}

ProgramResult Installation::run_with(const ProgramRun& run) const {
  ProgramRun full = run;
  if (full.working_directory.empty()) full.working_directory = main();
  full.environment.emplace("RENUMBRA_DRIVE_C", root());
  return run_renumbra(full);
}

}  // namespace renumbra::testing
