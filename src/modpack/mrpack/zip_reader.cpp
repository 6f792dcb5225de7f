/*
 * Opens a ZIP archive from a file descriptor through libzip and gives access to its entries by
 * index or by exact name, to their metadata and to their decompressed content as streams.
 * from_descriptor wraps the descriptor in a buffered function source that libzip owns and frees.
 * The resulting ZipReader owns the libzip archive, and each ZipEntryStream it opens owns one
 * libzip file handle on that archive. announced_entry_count reads the end records itself with
 * pread, apart from libzip. copy_entry_capped drains a stream into another descriptor and hashes
 * it on the way.
 */
#include "modpack/mrpack/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/digest.h"
#include "common/fd_io.h"
#include "common/os_error.h"

namespace quillon::modpack::mrpack {

namespace {

// Copies libzip's message into a std::string before zip_error_fini, because the text belongs to
// the local zip_error_t.
std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The archive file as libzip reads it. libzip asks for the compressed bytes 8 KiB at a time and seeks
// before every request; this source answers from a 1 MiB buffer filled by pread, so a request or a seek
// inside the buffer costs no system call.
class BufferedArchiveFile {
 public:
  static constexpr std::size_t kBufferSize = 1024 * 1024;

  // The size is fixed at creation; every STAT answer and every end-of-file limit uses it, and the
  // file is never stat'ed again.
  BufferedArchiveFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) { zip_error_init(&error_); }
  ~BufferedArchiveFile() { zip_error_fini(&error_); }
  BufferedArchiveFile(const BufferedArchiveFile&) = delete;
  BufferedArchiveFile& operator=(const BufferedArchiveFile&) = delete;

  // libzip passes back the pointer given to zip_source_function_create. ZIP_SOURCE_FREE deletes
  // the object, so no command may reach it afterwards.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* file = static_cast<BufferedArchiveFile*>(self);
    if (command == ZIP_SOURCE_FREE) {
      delete file;
      return 0;
    }
    return file->serve(data, length, command);
  }

 private:
  // Any command not listed here, writes included, sets ZIP_ER_OPNOTSUPP and returns -1; libzip
  // then fetches that code through ZIP_SOURCE_ERROR.
  zip_int64_t serve(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // The buffer survives a reopen, so reading the same region again needs no pread.
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_SEEK: {
        // Resolves whence and offset against position_ or size_, and fails with error_ set when
        // the result falls before 0 or past size_. Only the position moves; read checks later
        // whether the buffer still covers it.
        const zip_int64_t target = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (target < 0) return -1;
        position_ = static_cast<std::uint64_t>(target);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // Up to `length` bytes from the position; fewer only at the end of the file.
  zip_int64_t read(char* out, zip_uint64_t length) {
    // The inner min keeps a position past size_ from underflowing. Example: size_ 100, position_
    // 95, length 8192 gives wanted 5.
    const std::uint64_t wanted = std::min<std::uint64_t>(length, size_ - std::min(position_, size_));
    std::uint64_t done = 0;
    while (done < wanted) {
      // Refills only when the position lies outside the buffered range, and each refill starts at
      // the position itself. Example: the buffer holds 0 to 1 MiB, so a seek to 1 MiB + 10 makes
      // the next read pread from there.
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_length_) {
        const ssize_t got = ::pread(fd_.get(), buffer_.get(), kBufferSize, static_cast<off_t>(position_));
        if (got < 0) {
          if (errno == EINTR) continue;
          zip_error_set(&error_, ZIP_ER_READ, errno);
          return -1;
        }
        buffer_start_ = position_;
        buffer_length_ = static_cast<std::size_t>(got);
        // buffer_length_ is now 0, so a later call preads again at the same place; this call
        // returns only what it has copied so far.
        if (got == 0) break;  // the file is shorter than it was
      }
      const std::uint64_t offset = position_ - buffer_start_;
      // Takes the smaller of the rest of the request and the rest of the buffer; a request that
      // crosses the buffer's end loops and refills.
      const std::uint64_t take = std::min<std::uint64_t>(wanted - done, buffer_length_ - offset);
      std::memcpy(out + done, buffer_.get() + offset, static_cast<std::size_t>(take));
      done += take;
      position_ += take;
    }
    return static_cast<zip_int64_t>(done);
  }

  UniqueFd fd_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  // Not zeroed; only bytes below buffer_length_ are ever copied out.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
  zip_error_t error_;
};

}  // namespace

struct ZipReader::State {
  zip_t* archive = nullptr;
  ~State() {
    if (archive != nullptr) zip_discard(archive);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

// O_NOFOLLOW only refuses a link as the last component; links in parent folders are still
// followed.
Checked<int> open_archive_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  return fd;
}

namespace {

// Reads from the last byte to the first. Example: bytes 0x34 0x12 with width 2 give 0x1234.
std::uint64_t little_endian(const unsigned char* bytes, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Retries on EINTR. End of file or an error returns false, so a partly filled buffer never counts
// as success.
bool read_at(int fd, std::uint64_t offset, std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::uint64_t announced_entry_count(int fd) {
  // The end record (22 bytes and a comment of at most 65535) closes the file; a ZIP64 archive puts a locator of
  // its own end record just before it.
  constexpr std::size_t kEnd = 22;
  constexpr std::size_t kLocator = 20;
  constexpr std::size_t kEnd64 = 56;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEnd)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The last 22 + 65535 bytes, or the whole file when it is shorter: enough for an end record with
  // the longest comment.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEnd + 65535);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (!read_at(fd, size - tail_size, tail)) return 0;
  std::uint64_t most = 0;
  // Walks every offset where 22 bytes still fit, from tail.size() - 22 down to 0. Every signature
  // match counts, not just the first, and the largest count wins.
  for (std::size_t at = tail.size() - kEnd + 1; at-- > 0;) {
    const unsigned char* end = tail.data() + at;
    if (little_endian(end, 4) != 0x06054b50) continue;
    most = std::max(most, little_endian(end + 10, 2));
    if (at < kLocator || little_endian(end - kLocator, 4) != 0x07064b50) continue;
    std::array<unsigned char, kEnd64> end64{};
    // The 8 bytes at offset 8 of the locator give the absolute offset of the ZIP64 record. That
    // record counts only when it reads whole and its own signature matches; its 8-byte total sits
    // 32 bytes in.
    if (read_at(fd, little_endian(end - kLocator + 8, 8), end64) && little_endian(end64.data(), 4) == 0x06064b50) {
      most = std::max(most, little_endian(end64.data() + 32, 8));
    }
  }
  return most;
}

// Ownership is taken first, so every early return closes the descriptor.
Checked<ZipReader> ZipReader::from_descriptor(int descriptor) {
  UniqueFd fd(descriptor);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
  auto file = std::make_unique<BufferedArchiveFile>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&BufferedArchiveFile::callback, file.get(), &error);
  int code = ZIP_ER_OK;
  zip_t* archive = nullptr;
  if (source != nullptr) {
    // From here libzip deletes the object on ZIP_SOURCE_FREE. If source creation failed, file
    // still owns it, and the return destroys it and closes the descriptor.
    file.release();  // the source frees it
    archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // Freeing the source deletes the BufferedArchiveFile and so closes the descriptor.
    if (archive == nullptr) zip_source_free(source);
  }
  if (archive == nullptr) code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (archive == nullptr) return zip_code_text(code);
  auto state = std::make_unique<State>();
  state->archive = archive;
  return ZipReader(std::move(state));
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(state_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// A missing name or size is treated like a failed stat and gives libzip's last error text.
Checked<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
      (st.valid & ZIP_STAT_SIZE) == 0) {
    return std::string(zip_strerror(state_->archive));
  }
  ZipEntryInfo info;
  info.name = st.name;
  info.directory = !info.name.empty() && info.name.back() == '/';
  info.size = st.size;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(state_->archive, index, 0, &opsys, &attributes) != 0) {
    return std::string(zip_strerror(state_->archive));
  }
  // Unix writers keep st_mode in the high 16 bits. For other systems mode stays empty, so
  // directory rests on the name alone and symlink() is false.
  if (opsys == ZIP_OPSYS_UNIX) info.mode = attributes >> 16;
  if (info.mode && (*info.mode & 0xF000u) == 0x4000u) info.directory = true;
  return info;
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  // Passed on as a C string, such a name would match only its prefix up to the NUL.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(name);
  const zip_int64_t index = zip_name_locate(state_->archive, text.c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

Checked<ZipEntryStream> ZipReader::open_entry(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
  if (file == nullptr) return std::string(zip_strerror(state_->archive));
  return ZipEntryStream(file);
}

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&& other) noexcept {
  if (this != &other) {
    // The old handle is closed first, so assigning over an open stream leaks nothing.
    if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}
ZipEntryStream::~ZipEntryStream() {
  if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
}

// Counts below the buffer size are normal, and only 0 ends the content.
Checked<std::size_t> ZipEntryStream::read(std::span<char> buffer) {
  auto* file = static_cast<zip_file_t*>(file_);
  const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
  if (n < 0) return std::string(zip_error_strerror(zip_file_get_error(file)));
  return static_cast<std::size_t>(n);
}

Checked<CappedCopy> copy_entry_capped(ZipEntryStream& entry, int out, std::uint64_t cap) {
  std::array<char, 128 * 1024> buffer{};
  Hasher hasher(DigestAlgorithm::Sha512);
  CappedCopy result;
  // Example: cap 100, reads of 64 and 64 bytes; the second is cut to 36, copied ends at 100, and
  // the loop stops without another read.
  while (result.copied < cap) {
    auto got = entry.read(buffer);
    if (!got) return got.error();
    if (got.value() == 0) break;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(got.value(), cap - result.copied));
    const std::string_view piece(buffer.data(), take);
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t w = ::write(out, piece.data() + done, piece.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_error_text(errno);
      }
      done += static_cast<std::size_t>(w);
    }
    // Only written bytes are hashed, so sha512 always matches the bytes in out.
    hasher.update(piece);
    result.copied += take;
  }
  result.sha512 = hasher.finish_hex();
  return result;
}

}  // namespace quillon::modpack::mrpack
