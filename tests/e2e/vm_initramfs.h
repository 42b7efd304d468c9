#pragma once

#include <set>
#include <string>
#include <string_view>

namespace cvrisk::e2e {

// A cpio archive in the "newc" format, which the kernel unpacks as its first root file system.
// Paths are given without the leading '/'; the folders above each entry are added before it,
// since the kernel creates no missing folder.
class Initramfs {
 public:
  void add_folder(std::string_view path);
  void add_file(std::string_view path, std::string_view contents, unsigned mode);
  void add_char_device(std::string_view path, unsigned major, unsigned minor);
  // The archive, ended by its trailer.
  std::string finish();

 private:
  void add_parents(std::string_view path);
  void add_entry(std::string_view name, unsigned mode, std::string_view data, unsigned rdev_major,
                 unsigned rdev_minor);

  std::string bytes_;
  std::set<std::string, std::less<>> folders_;
  unsigned next_inode_ = 1;
};

}  // namespace cvrisk::e2e
