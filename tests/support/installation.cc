/*
 * Builds the directory tree a run of the program needs and starts the program in it, with drive C
 * mapped to the tree's root. Both constructors go through lay_out and differ in whether the object
 * owns a temporary directory or uses a given one. The run methods fill in a ProgramRun; the one
 * that injects failures goes through the shell, since strace has to wrap the program.
 */
#include "support/installation.h"

#include <sys/mount.h>

namespace renumbra::testing {

SmallDisk::SmallDisk(const TempDir& place, const std::string& size) : path_(place / "disk") {
  make_directory(path_);
  // The empty path reports a failed mount and also keeps the destructor from unmounting.
  if (mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) path_.clear();
}

SmallDisk::~SmallDisk() {
  // A lazy detach works even while a file on the disk is still open.
  if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::resize(const std::string& size) const {
  return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
}

// owned_ is declared before root_, so the directory exists when its path is read.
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
  // emplace keeps a value the caller has already set for this name.
  full.environment.emplace("RENUMBRA_DRIVE_C", root());
  return run_renumbra(full);
}

ProgramResult Installation::run_with_failing(const Bytes& input, const std::string& call,
                                             const std::string& error,
                                             const std::string& when) const {
  ProgramRun run;
  run.input = input;
  run.working_directory = main();
  run.environment["RENUMBRA_DRIVE_C"] = root();
  // LeakSanitizer cannot work under ptrace; the sanitizer build still checks everything else.
  std::string command = "ASAN_OPTIONS=detect_leaks=0 exec strace -f -o /dev/null -e trace=" + call +
                        " -e inject=" + call + ":error=" + error +
                        (when.empty() ? "" : ":when=" + when) + " " + RENUMBRA_BINARY;
  return run_shell(command, run);
}

}  // namespace renumbra::testing
