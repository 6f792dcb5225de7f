#include "modpack/mrpack/zip_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/digest.h"
#include "common/os_error.h"

namespace quillon::modpack::mrpack {

namespace {

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

struct ZipReader::State {
  // libzip asks for the compressed bytes a few KiB at a time, seeking before each request; a read buffer
  // this large serves those requests (and the seeks that land inside it) from memory.
  static constexpr std::size_t kReadBuffer = 1024 * 1024;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  zip_t* archive = nullptr;
  ~State() {
    if (archive != nullptr) zip_discard(archive);  // closes the stream before the buffer goes
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Checked<int> open_archive_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  return fd;
}

Checked<ZipReader> ZipReader::from_descriptor(int fd) {
  auto state = std::make_unique<State>();
  FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    const int failed = errno;
    ::close(fd);
    return os_error_text(failed);
  }
  // Before any read: the stream then never allocates a buffer of its own.
  ::setvbuf(stream, state->buffer.get(), _IOFBF, State::kReadBuffer);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    ::fclose(stream);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return zip_code_text(code);
  }
  state->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (state->archive == nullptr) {
    zip_source_free(source);  // closes the stream, and with it the descriptor
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return zip_code_text(code);
  }
  zip_error_fini(&error);
  return ZipReader(std::move(state));
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(state_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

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
  if (opsys == ZIP_OPSYS_UNIX) info.mode = attributes >> 16;
  if (info.mode && (*info.mode & 0xF000u) == 0x4000u) info.directory = true;
  return info;
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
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
    if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}
ZipEntryStream::~ZipEntryStream() {
  if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
}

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
    hasher.update(piece);
    result.copied += take;
  }
  result.sha512 = hasher.finish_hex();
  return result;
}

}  // namespace quillon::modpack::mrpack
