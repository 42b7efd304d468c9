#include "e2e/vm_initramfs.h"

#include <sys/stat.h>

#include <cstdio>

namespace cvrisk::e2e {
namespace {

void pad_to_four(std::string& bytes) {
  while (bytes.size() % 4 != 0) bytes += '\0';
}

}  // namespace

void Initramfs::add_folder(std::string_view path) {
  if (folders_.contains(path)) return;
  add_parents(path);
  folders_.emplace(path);
  add_entry(path, S_IFDIR | 0755, {}, 0, 0);
}

void Initramfs::add_file(std::string_view path, std::string_view contents, unsigned mode) {
  add_parents(path);
  add_entry(path, S_IFREG | mode, contents, 0, 0);
}

void Initramfs::add_char_device(std::string_view path, unsigned major, unsigned minor) {
  add_parents(path);
  add_entry(path, S_IFCHR | 0600, {}, major, minor);
}

std::string Initramfs::finish() {
  add_entry("TRAILER!!!", 0, {}, 0, 0);
  return std::move(bytes_);
}

void Initramfs::add_parents(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) add_folder(path.substr(0, slash));
}

void Initramfs::add_entry(std::string_view name, unsigned mode, std::string_view data,
                          unsigned rdev_major, unsigned rdev_minor) {
  // Magic, then 13 fields of 8 hex digits: inode, mode, uid, gid, links, mtime, size, device
  // major and minor, the node's major and minor, the name's size (with its NUL), checksum.
  char header[6 + 13 * 8 + 1];
  std::snprintf(header, sizeof header,
                "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", next_inode_++, mode,
                0U, 0U, S_ISDIR(mode) ? 2U : 1U, 0U, data.size(), 0U, 0U, rdev_major, rdev_minor,
                name.size() + 1, 0U);
  bytes_ += header;
  bytes_ += name;
  bytes_ += '\0';
  pad_to_four(bytes_);
  bytes_ += data;
  pad_to_four(bytes_);
}

}  // namespace cvrisk::e2e
