/*
 * Builds ZIP archives in memory for tests. zip_bytes writes the entries with libzip to a file in a
 * TempDir and reads the file back. patch_headers then overwrites the CRC and uncompressed-size
 * fields of any entry that declares its own, in both the central directory and the local header.
 * write_zip stores those bytes at a given path, and every libzip or header-walk failure throws
 * std::runtime_error.
 */
#include "fakes/zip_builder.h"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fakes/temp_dir.h"

namespace quillon::testing {

namespace {

constexpr time_t kEntryTime = 1577880000;  // 2020-01-01 12:00 UTC

[[noreturn]] void fail(const std::string& what, zip_t* archive) {
  std::string text = what;
  if (archive != nullptr) text += ": " + std::string(zip_strerror(archive));
  throw std::runtime_error(text);
}

// ZIP integers are little-endian: bytes 01 02 03 04 at `at` give 0x04030201. Reading past the end
// throws instead of reading out of range.
std::uint32_t read_u32(const std::string& data, std::size_t at) {
  if (at + 4 > data.size()) throw std::runtime_error("zip builder: header outside the archive");
  return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

std::uint16_t read_u16(const std::string& data, std::size_t at) {
  if (at + 2 > data.size()) throw std::runtime_error("zip builder: header outside the archive");
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    static_cast<unsigned char>(data[at + 1]) << 8);
}

void write_u32(std::string& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Rewrites the CRC and uncompressed size fields of the entries that lie about themselves, in the central
// directory and in each local header. Archives here have no comment and no ZIP64 records.
void patch_headers(std::string& data, const std::vector<ZipEntry>& entries) {
  // With no archive comment, the end-of-central-directory record is the last 22 bytes; its entry
  // count is at offset 10 and the central directory's start at offset 16.
  constexpr std::size_t kEndRecordSize = 22;
  if (data.size() < kEndRecordSize || read_u32(data, data.size() - kEndRecordSize) != 0x06054b50) {
    throw std::runtime_error("zip builder: end of central directory not found");
  }
  const std::size_t end = data.size() - kEndRecordSize;
  const std::uint16_t count = read_u16(data, end + 10);
  std::size_t at = read_u32(data, end + 16);
  // Central headers are matched to entries by position: the i-th header is patched from
  // entries[i], and entries.at throws if the directory holds more headers than entries.
  for (std::uint16_t i = 0; i < count; ++i) {
    if (read_u32(data, at) != 0x02014b50) throw std::runtime_error("zip builder: central header not found");
    const std::size_t name_length = read_u16(data, at + 28);
    const std::size_t extra_length = read_u16(data, at + 30);
    const std::size_t comment_length = read_u16(data, at + 32);
    // Offset 42 of a central header gives where that entry's local header starts; the local
    // signature is checked before anything is written there.
    const std::size_t local = read_u32(data, at + 42);
    if (read_u32(data, local) != 0x04034b50) throw std::runtime_error("zip builder: local header not found");
    const ZipEntry& entry = entries.at(i);
    // The CRC is at offset 16 of the central header and 14 of the local one; the uncompressed size
    // is at 24 and 22.
    if (entry.declared_crc) {
      write_u32(data, at + 16, *entry.declared_crc);
      write_u32(data, local + 14, *entry.declared_crc);
    }
    if (entry.declared_size) {
      write_u32(data, at + 24, *entry.declared_size);
      write_u32(data, local + 22, *entry.declared_size);
    }
    // A central header is 46 fixed bytes followed by its name, extra field and comment; a 5-byte
    // name with no extra field or comment puts the next header 51 bytes on.
    at += 46 + name_length + extra_length + comment_length;
  }
}

}  // namespace

std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  // libzip writes to a file, so the archive is built in a private folder that is removed when
  // zip_bytes returns.
  TempDir dir;
  const std::filesystem::path path = dir / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip builder: cannot create " + path.string());
  for (const ZipEntry& entry : entries) {
    // With freep 0 libzip neither owns nor frees the buffer, so entry.bytes has to stay alive
    // until zip_close; it does, because `entries` is held by reference for the whole call.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (source == nullptr) fail("zip builder: source", archive);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail("zip builder: cannot add " + entry.name, archive);
    }
    const zip_uint64_t at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
      fail("zip builder: compression of " + entry.name, archive);
    }
    // A fixed time makes the same entries give the same bytes (and so the same checksum) on every call.
    if (zip_file_set_mtime(archive, at, kEntryTime, 0) != 0) fail("zip builder: time of " + entry.name, archive);
    // The Unix mode goes, type bits included, into the high 16 bits of the external attributes,
    // and the host system is set to Unix.
    if (entry.unix_mode &&
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16) != 0) {
      fail("zip builder: attributes of " + entry.name, archive);
    }
  }
  if (zip_close(archive) != 0) {
    // The message is copied before zip_discard, because discarding frees the archive and its error
    // text with it.
    const std::string text = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("zip builder: cannot write the archive: " + text);
  }
  std::ifstream in(path, std::ios::binary);
  std::string data(std::istreambuf_iterator<char>(in), {});
  if (data.empty()) throw std::runtime_error("zip builder: empty archive");  // libzip writes nothing for no entry
  patch_headers(data, entries);
  return data;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  const std::string data = zip_bytes(entries);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer first, so the check below also catches a failed final write.
  out.close();
  if (!out) throw std::runtime_error("zip builder: cannot write " + path.string());
}

}  // namespace quillon::testing
