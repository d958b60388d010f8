#pragma once

// The files inside a ZIP archive (an XLSX workbook is one), read from the archive: the same on
// every system.

#include <filesystem>
#include <map>
#include <string>

namespace zk::test {

// Every file of the archive at `path`, by name, uncompressed (stored or deflated entries).
// Raises std::runtime_error for a file that is no such archive, one cut short, or an entry
// whose CRC-32 is not that of its content.
std::map<std::string, std::string> UnzippedFiles(const std::filesystem::path& path);

}  // namespace zk::test
