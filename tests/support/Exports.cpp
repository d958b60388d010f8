/*
 * Loads a shared library whole into memory, tells ELF from PE by its first bytes, and walks the
 * headers to gather the exported names in a sorted set. TImage holds the bytes and checks each
 * read against their end, so both parsers can follow offsets found in the file without testing
 * them first. An unknown format or an offset out of range ends in a std::runtime_error that begins
 * with the path.
 */
#include "tests/support/Exports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace zk::test {

namespace {

// A whole file, read little-endian field by field with bounds checked.
class TImage {
 public:
  explicit TImage(const std::filesystem::path& path) : FPath(path.string()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(FPath + ": cannot read the file");
    FBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Puts the value together from its bytes, lowest first, so neither the byte order nor the
  // alignment rules of the machine matter: the bytes 50 45 00 00 give 0x00004550. `size` must be
  // at most 8, the width of the result.
  uint64_t Read(uint64_t offset, unsigned size) const {
    Need(offset, size);
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
      value |= uint64_t(static_cast<unsigned char>(FBytes[offset + i])) << (8 * i);
    return value;
  }
  uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Read(offset, 2)); }
  uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Read(offset, 4)); }
  uint64_t U64(uint64_t offset) const { return Read(offset, 8); }

  // The NUL-terminated text at `offset`.
  std::string Text(uint64_t offset) const {
    Need(offset, 1);
    const size_t end = FBytes.find('\0', offset);
    if (end == std::string::npos) Fail("a name runs past the end");
    return FBytes.substr(offset, end - offset);
  }

  bool StartsWith(std::string_view magic) const {
    return FBytes.size() >= magic.size() && std::memcmp(FBytes.data(), magic.data(), magic.size()) == 0;
  }

  [[noreturn]] void Fail(const std::string& why) const {
    throw std::runtime_error(FPath + ": " + why);
  }

 private:
  void Need(uint64_t offset, uint64_t size) const {
    // Subtracts instead of adding, because offset + size could wrap around for a huge offset; the
    // first test keeps the subtraction from going below zero.
    if (offset > FBytes.size() || size > FBytes.size() - offset) Fail("the file is cut short");
  }

  std::string FPath;
  std::string FBytes;
};

// ELF64, little-endian: the defined global and weak symbols of SHT_DYNSYM.
std::set<std::string> ElfExports(const TImage& image) {
  constexpr unsigned kClass = 4, kData = 5;  // e_ident offsets
  if (image.Read(kClass, 1) != 2 || image.Read(kData, 1) != 1) {
    image.Fail("not a 64-bit little-endian ELF file");
  }
  constexpr uint32_t kDynSym = 11;
  constexpr unsigned kSymbolSize = 24;
  const uint64_t sections = image.U64(0x28);
  const uint16_t sectionSize = image.U16(0x3A);
  const uint16_t sectionCount = image.U16(0x3C);
  auto section = [&](uint32_t index) { return sections + uint64_t(index) * sectionSize; };
  std::set<std::string> names;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t header = section(i);
    if (image.U32(header + 4) != kDynSym) continue;
    const uint64_t symbols = image.U64(header + 0x18);
    const uint64_t size = image.U64(header + 0x20);
    // The link field at 0x28 of a symbol table's header is the index of the section that holds its
    // names, and 0x18 in that header is where the names start in the file.
    const uint64_t strings = image.U64(section(image.U32(header + 0x28)) + 0x18);
    for (uint64_t k = 0; k < size / kSymbolSize; ++k) {
      const uint64_t symbol = symbols + k * kSymbolSize;
      // The binding is the upper half of the byte: 0x12 gives 1, a global symbol.
      const unsigned binding = static_cast<unsigned>(image.Read(symbol + 4, 1)) >> 4;
      const uint16_t sectionIndex = image.U16(symbol + 6);
      constexpr unsigned kGlobal = 1, kWeak = 2;
      // Section index 0 marks a symbol that the library imports, so it is no export; local symbols
      // are dropped by their binding.
      if (sectionIndex == 0 || (binding != kGlobal && binding != kWeak)) continue;
      names.insert(image.Text(strings + image.U32(symbol)));
    }
  }
  return names;
}

// PE32+ (and PE32): the export directory, data directory 0 of the optional header.
std::set<std::string> PeExports(const TImage& image) {
  const uint32_t pe = image.U32(0x3C);
  if (image.U32(pe) != 0x00004550) image.Fail("no PE signature");  // "PE\0\0"
  const uint64_t coff = pe + 4;
  const uint16_t sectionCount = image.U16(coff + 2);
  const uint16_t optionalSize = image.U16(coff + 16);
  const uint64_t optional = coff + 20;
  const uint16_t magic = image.U16(optional);
  if (magic != 0x20B && magic != 0x10B) image.Fail("unknown optional header");
  // The directories begin at a different place in PE32+ and PE32, and in both their count is the
  // four bytes just before them.
  const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  const uint32_t directoryCount = image.U32(directories - 4);
  if (directoryCount == 0) return {};
  const uint32_t exportRva = image.U32(directories);
  if (exportRva == 0) return {};  // exports nothing

  const uint64_t sectionTable = optional + optionalSize;
  // Turns an address of the loaded image into a place in the file. With a section at address
  // 0x2000 whose data starts at 0x600 in the file, 0x2010 becomes 0x610. Either of the two section
  // sizes may be the larger, as one is padded for the file and the other counts memory.
  auto fileOffset = [&](uint32_t rva) -> uint64_t {
    for (uint16_t i = 0; i < sectionCount; ++i) {
      const uint64_t s = sectionTable + uint64_t(i) * 40;
      const uint32_t virtualSize = image.U32(s + 8);
      const uint32_t address = image.U32(s + 12);
      const uint32_t rawSize = image.U32(s + 16);
      const uint32_t raw = image.U32(s + 20);
      if (rva >= address && rva - address < std::max(virtualSize, rawSize)) {
        return uint64_t(raw) + (rva - address);
      }
    }
    image.Fail("an address of the export table lies in no section");
  };

  const uint64_t directory = fileOffset(exportRva);
  const uint32_t base = image.U32(directory + 16);
  const uint32_t functionCount = image.U32(directory + 20);
  const uint32_t nameCount = image.U32(directory + 24);
  const uint32_t functions = image.U32(directory + 28);
  const uint32_t namePointers = image.U32(directory + 32);
  const uint32_t ordinals = image.U32(directory + 36);
  std::set<std::string> names;
  // Indexes into the function table that have a name. The ordinal table stores them without
  // `base`, so they compare directly with the loop index below.
  std::set<uint32_t> named;
  for (uint32_t i = 0; i < nameCount; ++i) {
    names.insert(image.Text(fileOffset(image.U32(fileOffset(namePointers) + 4 * uint64_t(i)))));
    named.insert(image.U16(fileOffset(ordinals) + 2 * uint64_t(i)));
  }
  for (uint32_t i = 0; i < functionCount; ++i) {
    // A zero address is a gap in the ordinals, not an export. With base 5, an unnamed function at
    // index 2 is listed as "#7".
    if (named.count(i) == 0 && image.U32(fileOffset(functions) + 4 * uint64_t(i)) != 0) {
      names.insert("#" + std::to_string(base + i));
    }
  }
  return names;
}

}  // namespace

std::set<std::string> ExportedSymbols(const std::filesystem::path& path) {
  const TImage image(path);
  // The literal is split because \x7f would otherwise take the E as another hexadecimal digit.
  if (image.StartsWith("\x7f" "ELF")) return ElfExports(image);
  if (image.StartsWith("MZ")) return PeExports(image);
  image.Fail("neither an ELF nor a PE file");
}

}  // namespace zk::test
