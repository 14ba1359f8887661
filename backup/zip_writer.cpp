#include "backup/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zorva {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kEndSig = 0x06054b50;

constexpr uint16_t kFlagMaxCompression = 0x0002;  // deflate option bits: level 9
constexpr uint16_t kFlagDescriptor = 0x0008;      // CRC and sizes follow the data
constexpr uint16_t kFlagUtf8 = 0x0800;            // language encoding: the name is UTF-8
constexpr uint16_t kVersionDefault = 20;          // 2.0: deflate, folders
constexpr uint16_t kVersionZip64 = 45;            // 4.5: ZIP64 records
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;
// Made by an NTFS host (11, as Info-ZIP numbers it): the external attributes
// are DOS attributes, and readers take names as stored instead of translating
// them from an OEM code page, as some do for FAT hosts even with the UTF-8 flag.
constexpr uint16_t kHostNtfs = 11 << 8;

constexpr uint32_t kOutBuffer = 1u << 20;

// DOS date and time of a UTC file time, in local time as zip tools store it;
// outside the DOS range (1980 to 2107) the nearest end.
uint32_t DosTime(SystemPort& system, FileTime t) {
  std::optional<LocalTime> lt = system.FileTimeToLocal(t);
  LocalTime v = lt.value_or(LocalTime{1980, 1, 1, 0, 0, 0});
  if (v.year < 1980) v = LocalTime{1980, 1, 1, 0, 0, 0};
  if (v.year > 2107) v = LocalTime{2107, 12, 31, 23, 59, 58};
  const uint32_t date = uint32_t((v.year - 1980) << 9 | v.month << 5 | v.day);
  const uint32_t time = uint32_t(v.hour << 11 | v.minute << 5 | v.second / 2);
  return date << 16 | time;
}

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Little-endian record building.
struct Bytes {
  std::vector<uint8_t> b;
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
};

// The archive file, written through a buffer in large chunks.
class Output {
 public:
  Output(FilesPort& files, RawHandle h) : files_(files), handle_(&files, h) { buf_.reserve(kOutBuffer); }
  void Put(const uint8_t* p, size_t n) {
    offset_ += n;
    while (n > 0) {
      const size_t part = std::min(n, kOutBuffer - buf_.size());
      buf_.insert(buf_.end(), p, p + part);
      p += part;
      n -= part;
      if (buf_.size() == kOutBuffer) Flush();
    }
  }
  void Put(const Bytes& r) { Put(r.b.data(), r.b.size()); }
  void Flush() {
    if (!buf_.empty() && error_ == 0) {
      Status s = files_.WriteChunk(handle_.get(), buf_.data(), uint32_t(buf_.size()));
      if (!s) error_ = s.code;
    }
    buf_.clear();
  }
  uint64_t offset() const { return offset_; }
  uint32_t error() const { return error_; }

 private:
  FilesPort& files_;
  FileHandle handle_;
  std::vector<uint8_t> buf_;
  uint64_t offset_ = 0;
  uint32_t error_ = 0;
};

constexpr size_t kMaxNameBytes = 0xFFFF;
constexpr uint32_t kNameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE

struct Entry {
  std::string name;  // UTF-8, "/" between components, folders ending in "/"
  bool folder = false;
  uint16_t flags = 0;
  uint32_t dosTime = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0, offset = 0;
  uint32_t attributes = 0;  // DOS attributes
};

class Writer {
 public:
  Writer(FilesPort& files, SystemPort& system, RawHandle archive, const ZipOptions& o)
      : files_(files), system_(system), out_(files, archive), o_(o), in_(o.chunkSize ? o.chunkSize : 1), deflated_(kOutBuffer) {
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    // Raw deflate (no zlib header), as ZIP stores it.
    zlibReady_ = deflateInit2(&zs_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Writer() {
    if (zlibReady_) deflateEnd(&zs_);
  }

  void AddTree(const wstr& folder, const std::string& prefix) {
    std::vector<FindData> items;
    FindData d;
    auto first = files_.FindFirst(folder + u"\\*", d);
    if (!first) {
      if (first.error() != err::kFileNotFound) Note(first.error());
      return;
    }
    {
      // Collected first: the search handle is closed before anything is read.
      FindHandle h(&files_, *first);
      Status next;
      do
        if (d.name != u"." && d.name != u"..") items.push_back(std::move(d));
      while ((next = files_.FindNext(h.get(), d)).ok());
      if (next.code != err::kNoMoreFiles) Note(next.code);
    }
    for (const auto& item : items) {
      const wstr path = folder + u"\\" + item.name;
      const std::string name = prefix + ToUtf8(item.name);
      const bool isFolder = (item.attributes & fattr::kDirectory) != 0;
      // The header's name length is 16 bits: a longer name would be cut and
      // the archive damaged.
      if (name.size() + (isFolder ? 1 : 0) > kMaxNameBytes) {
        if (o_.leftOut) o_.leftOut->push_back(path);
        Note(kNameTooLong);
        continue;
      }
      if (isFolder) {
        AddFolder(name + "/", item);
        // A link is an item of its folder, never a way into another tree.
        if (!(item.attributes & fattr::kReparsePoint)) AddTree(path, name + "/");
      } else {
        AddFile(path, name, item);
      }
    }
  }

  // The central directory and the end records; then the archive is closed.
  Status Finish() {
    const uint64_t cdStart = out_.offset();
    for (const auto& e : entries_) WriteCentral(e);
    const uint64_t cdSize = out_.offset() - cdStart;
    const uint64_t count = entries_.size();
    const bool zip64 = count >= o_.max16 || cdSize >= o_.max32 || cdStart >= o_.max32;
    if (zip64) {
      const uint64_t recordAt = out_.offset();
      Bytes r;
      r.u32(kZip64EndSig);
      r.u64(44);  // size of the rest of this record
      r.u16(kVersionZip64);
      r.u16(kVersionZip64);
      r.u32(0);  // this disk
      r.u32(0);  // disk of the central directory
      r.u64(count);
      r.u64(count);
      r.u64(cdSize);
      r.u64(cdStart);
      r.u32(kZip64LocatorSig);
      r.u32(0);
      r.u64(recordAt);
      r.u32(1);  // disks in all
      out_.Put(r);
    }
    Bytes r;
    r.u32(kEndSig);
    r.u16(0);
    r.u16(0);
    const uint32_t count16 = count >= o_.max16 ? 0xFFFF : uint32_t(count);
    r.u16(count16);
    r.u16(count16);
    r.u32(cdSize >= o_.max32 ? 0xFFFFFFFF : uint32_t(cdSize));
    r.u32(cdStart >= o_.max32 ? 0xFFFFFFFF : uint32_t(cdStart));
    r.u16(0);  // no comment
    out_.Put(r);
    out_.Flush();
    if (out_.error()) Note(out_.error());
    return Status(firstError_);
  }

 private:
  void Note(uint32_t e) {
    if (firstError_ == 0) firstError_ = e ? e : err::kGenFailure;
  }

  static uint16_t FlagsFor(const std::string& name) { return IsAscii(name) ? 0 : kFlagUtf8; }

  void WriteLocal(const Entry& e, uint16_t method, bool zip64) {
    Bytes r;
    r.u32(kLocalSig);
    r.u16(zip64 ? kVersionZip64 : kVersionDefault);
    r.u16(e.flags);
    r.u16(method);
    r.u32(e.dosTime);
    r.u32(0);  // CRC, in the descriptor (folders: none)
    r.u32(zip64 ? 0xFFFFFFFF : 0);
    r.u32(zip64 ? 0xFFFFFFFF : 0);
    r.u16(uint32_t(e.name.size()));
    r.u16(zip64 ? 20 : 0);
    r.str(e.name);
    if (zip64) {
      // Sizes follow in the descriptor; this field only tells readers that
      // the descriptor holds 8-byte sizes.
      r.u16(kZip64ExtraId);
      r.u16(16);
      r.u64(0);
      r.u64(0);
    }
    out_.Put(r);
  }

  void AddFolder(const std::string& name, const FindData& item) {
    Entry e;
    e.name = name;
    e.folder = true;
    e.flags = FlagsFor(name);
    e.dosTime = DosTime(system_, item.lastWriteTime);
    e.attributes = fattr::kDirectory | (item.attributes & (fattr::kReadOnly | fattr::kHidden | fattr::kSystem));
    e.offset = out_.offset();
    WriteLocal(e, kMethodStored, false);
    entries_.push_back(std::move(e));
  }

  void AddFile(const wstr& path, const std::string& name, const FindData& item) {
    auto opened = files_.OpenForRead(path);
    if (!opened) {
      Note(opened.error());
      return;
    }
    FileHandle file(&files_, *opened);
    if (!zlibReady_ || deflateReset(&zs_) != Z_OK) {
      Note(err::kGenFailure);
      return;
    }
    Entry e;
    e.name = name;
    e.flags = FlagsFor(name) | kFlagDescriptor | kFlagMaxCompression;
    e.dosTime = DosTime(system_, item.lastWriteTime);
    e.attributes = item.attributes & (fattr::kReadOnly | fattr::kHidden | fattr::kSystem | fattr::kArchive);
    e.offset = out_.offset();
    // A file near the 32-bit limit may outgrow it while it is read: its
    // descriptor then carries 8-byte sizes, which the local header announces.
    const bool zip64Local = item.size >= o_.max32 / 2;
    WriteLocal(e, kMethodDeflate, zip64Local);

    uint32_t crc = crc32(0, Z_NULL, 0);
    const uint64_t dataStart = out_.offset();
    bool more = true;
    while (more) {
      auto got = files_.ReadChunk(file.get(), in_.data(), uint32_t(in_.size()));
      if (!got) {
        Note(got.error());
        more = false;
      } else if (*got == 0) {
        more = false;
      }
      const uint32_t n = got ? *got : 0;
      crc = crc32(crc, in_.data(), n);
      e.size += n;
      zs_.next_in = in_.data();
      zs_.avail_in = n;
      const int flush = more ? Z_NO_FLUSH : Z_FINISH;
      int rc;
      do {
        zs_.next_out = deflated_.data();
        zs_.avail_out = uInt(deflated_.size());
        rc = deflate(&zs_, flush);
        out_.Put(deflated_.data(), deflated_.size() - zs_.avail_out);
        // Z_BUF_ERROR: nothing more to do; Z_STREAM_ERROR cannot come from a
        // stream set up as above.
      } while (rc == Z_OK && (zs_.avail_out == 0 || flush == Z_FINISH));
    }
    e.crc = crc;
    e.compressed = out_.offset() - dataStart;

    Bytes d;
    d.u32(kDescriptorSig);
    d.u32(e.crc);
    if (zip64Local || e.size >= o_.max32 || e.compressed >= o_.max32) {
      d.u64(e.compressed);
      d.u64(e.size);
    } else {
      d.u32(uint32_t(e.compressed));
      d.u32(uint32_t(e.size));
    }
    out_.Put(d);
    entries_.push_back(std::move(e));
  }

  void WriteCentral(const Entry& e) {
    Bytes extra;
    const bool bigSize = e.size >= o_.max32, bigCompressed = e.compressed >= o_.max32, bigOffset = e.offset >= o_.max32;
    if (bigSize || bigCompressed || bigOffset) {
      Bytes fields;
      if (bigSize) fields.u64(e.size);
      if (bigCompressed) fields.u64(e.compressed);
      if (bigOffset) fields.u64(e.offset);
      extra.u16(kZip64ExtraId);
      extra.u16(uint32_t(fields.b.size()));
      extra.b.insert(extra.b.end(), fields.b.begin(), fields.b.end());
    }
    const uint16_t version = extra.b.empty() ? kVersionDefault : kVersionZip64;
    Bytes r;
    r.u32(kCentralSig);
    r.u16(kHostNtfs | version);  // made by
    r.u16(version);  // needed to extract
    r.u16(e.flags);
    r.u16(e.folder ? kMethodStored : kMethodDeflate);
    r.u32(e.dosTime);
    r.u32(e.crc);
    r.u32(bigCompressed ? 0xFFFFFFFF : uint32_t(e.compressed));
    r.u32(bigSize ? 0xFFFFFFFF : uint32_t(e.size));
    r.u16(uint32_t(e.name.size()));
    r.u16(uint32_t(extra.b.size()));
    r.u16(0);  // comment
    r.u16(0);  // disk
    r.u16(0);  // internal attributes
    r.u32(e.attributes);
    r.u32(bigOffset ? 0xFFFFFFFF : uint32_t(e.offset));
    r.str(e.name);
    r.b.insert(r.b.end(), extra.b.begin(), extra.b.end());
    out_.Put(r);
  }

  FilesPort& files_;
  SystemPort& system_;
  Output out_;
  ZipOptions o_;
  std::vector<uint8_t> in_, deflated_;
  z_stream zs_{};
  bool zlibReady_ = false;
  std::vector<Entry> entries_;
  uint32_t firstError_ = 0;
};

}  // namespace

Status ZipFolder(FilesPort& files, SystemPort& system, wview folder, wview archive, const ZipOptions& options) {
  auto created = files.CreateForWrite(archive);
  if (!created) return created.error();
  wstr root(folder);
  while (root.size() > 3 && root.back() == u'\\') root.pop_back();
  auto writer = std::make_unique<Writer>(files, system, *created, options);
  writer->AddTree(root, "");
  return writer->Finish();
}

}  // namespace zorva
