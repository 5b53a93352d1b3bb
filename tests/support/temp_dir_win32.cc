/*
 * Makes, lists and removes test directories through std::filesystem. The TempDir constructor tries
 * random names until one is new, and the destructor removes the tree from the leaves up. Removal
 * ignores errors at each step, while failing to make a directory throws.
 */
#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace renumbra::testing {

namespace fs = std::filesystem;

namespace {

void remove_tree(const fs::path& path) {
  std::error_code error;
  // The status of the path itself is taken, so a symbolic link is not entered as a directory.
  fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return;
  // A file with the read-only attribute cannot be removed on Windows.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  if (fs::is_directory(status)) {
    for (const std::string& name : names_in(path.string())) remove_tree(path / name);
  }
  fs::remove(path, error);
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string name = "renumbra-test-";
    for (int i = 0; i < 6; ++i) name += letters[random() % 62];
    fs::path made = fs::temp_directory_path() / name;
    // create_directory returns false for a name already taken, and the loop then draws another.
    // generic_string gives forward slashes, matching the "/" used to join paths.
    if (fs::create_directory(made)) path_ = fs::canonical(made).generic_string();
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() { remove_tree(path_); }

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void make_directory(const std::string& path) {
  std::error_code error;
  // An existing directory also gives false, without an error, and so throws too.
  if (!fs::create_directory(path, error)) throw std::runtime_error("cannot make " + path);
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // If the directory cannot be opened, the iterator equals the end and the list stays empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace renumbra::testing
