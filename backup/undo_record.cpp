#include "backup/undo_record.h"

#include <algorithm>

#include "backup/sha256.h"
#include "files/uFileUtils.h"

namespace zorva {
namespace {

wstr Escape(wview s) {
  wstr out;
  for (char16_t c : s) {
    if (c == u'%' || c == u'\t' || c == u'\r' || c == u'\n') {
      out += u'%';
      out += kHexDigits[(c >> 4) & 15];
      out += kHexDigits[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

wstr Unescape(wview s) {
  wstr out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'%' && i + 2 < s.size() + 0 && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += char16_t(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// ---- Entries ---------------------------------------------------------------------

wstr EncodeUndoEntry(const UndoEntry& e) {
  wstr s = e.kind;
  for (const wstr& f : e.fields) s += u"\t" + Escape(f);
  return s;
}

std::optional<UndoEntry> DecodeUndoEntry(wview line) {
  if (line.empty() || line[0] == u'#') return std::nullopt;
  UndoEntry e;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t at = line.find(u'\t', start);
    const wview part = line.substr(start, at == wview::npos ? wview::npos : at - start);
    if (first)
      e.kind = wstr(part);
    else
      e.fields.push_back(Unescape(part));
    first = false;
    if (at == wview::npos) break;
    start = at + 1;
  }
  return e;
}

std::string FileSha256(FilesPort& files, wview path) {
  auto opened = files.OpenForRead(path);
  if (!opened) return std::string();
  std::string sha = HandleSha256(files, *opened);
  files.CloseFile(*opened);
  return sha;
}

std::string HandleSha256(FilesPort& files, RawHandle file, std::vector<uint8_t>& buffer) {
  Sha256 sha;
  buffer.resize(1 << 16);
  for (;;) {
    auto n = files.ReadChunk(file, buffer.data(), uint32_t(buffer.size()));
    if (!n) return std::string();
    if (*n == 0) break;
    sha.Update(buffer.data(), *n);
    // A disk file reads short only at its end: no call for the empty read after it.
    if (*n < buffer.size()) break;
  }
  return sha.HexFinal();
}

std::string HandleSha256(FilesPort& files, RawHandle file) {
  // Kept from call to call: a fresh zeroed 64 KB buffer per file costs more
  // under Wine than reading a small file.
  thread_local std::vector<uint8_t> buffer;
  return HandleSha256(files, file, buffer);
}

// ---- The running record ---------------------------------------------------------

bool GuardsDeletion(wview kind) { return kind == u"REGKEY" || kind == u"REGVAL" || kind == u"REGMOVE"; }

UndoRecord::~UndoRecord() { Close(); }

void UndoRecord::Close() {
  if (handle_) files_.CloseFile(handle_);
  handle_ = 0;
}

bool UndoRecord::Add(const UndoEntry& e) {
  // One more try after a failure: a file held for a moment by a scanner
  // must not cost the record of a change.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<uint8_t> bytes;
    if (!handle_) {
      auto h = files_.CreateForWrite(JoinPath(folder_, kUndoFileName));
      if (!h) continue;
      handle_ = *h;
    }
    if (!headed_) {
      bytes = {0xFF, 0xFE};
      const auto head = EncodeUtf16Le(wstr(kUndoHeadLine) + u"\r\n");
      bytes.insert(bytes.end(), head.begin(), head.end());
    } else if (attempt > 0) {
      // After a failed write a part of the line may stand: end it, so the
      // entry after it is read on its own.
      bytes = EncodeUtf16Le(u"\r\n");
    } else {
      bytes = lead_;
    }
    const auto line = EncodeUtf16Le(EncodeUndoEntry(e) + u"\r\n");
    bytes.insert(bytes.end(), line.begin(), line.end());
    if (files_.WriteChunk(handle_, bytes.data(), uint32_t(bytes.size())).ok()) {
      headed_ = true;
      lead_.clear();
      // An entry that guards a deletion must be on the disk before it: a
      // power cut would else leave the change with no entry to undo it. A
      // moved file needs none: its place in the run folder names its original.
      if (!GuardsDeletion(e.kind) || files_.FlushFile(handle_).ok() || files_.FlushFile(handle_).ok()) return true;
      break;
    }
  }
  // A lost note costs no undo: only entries of changes count.
  if (e.kind != u"NOTE") ++failures_;
  return false;
}

bool UndoRecord::Continue() {
  const wstr path = JoinPath(folder_, kUndoFileName);
  auto bytes = files_.ReadFile(path);
  if (!bytes) return false;
  const std::vector<wstr> lines = SplitLines(DecodeTextFile(*bytes, &FromCp1252));
  if (lines.empty() || lines[0] != kUndoHeadLine) return false;
  // An export written again under a name the record holds would replace the
  // only copy of what an earlier entry deleted.
  unsigned highest = 0;
  for (const wstr& line : lines) {
    auto e = DecodeUndoEntry(line);
    if (!e || (e->kind != u"REGKEY" && e->kind != u"REGVAL") || e->fields.size() < 2) continue;
    // The export's place is fixed; an HKEY_CURRENT_USER entry adds its user after it.
    const size_t at = e->kind == u"REGKEY" ? 3 : 4;
    if (e->fields.size() <= at) continue;
    const wview name = e->fields[at];
    constexpr wview kDir = u"Registry\\";
    if (name.size() <= kDir.size() || !EqualsCI(name.substr(0, kDir.size()), kDir)) continue;
    unsigned n = 0;
    for (size_t i = kDir.size(); i < name.size() && name[i] >= u'0' && name[i] <= u'9' && n < 100000000; ++i)
      n = n * 10 + unsigned(name[i] - u'0');
    highest = std::max(highest, n);
  }
  auto opened = files_.OpenForAppend(path);
  if (!opened) return false;
  Close();
  handle_ = *opened;
  headed_ = true;
  exports_ = std::max(exports_, highest);
  // A run cut short may have left a part of a line: the next entry starts on
  // a line of its own, on a whole UTF-16 unit.
  const size_t size = bytes->size();
  const auto& b = *bytes;
  lead_.clear();
  if (size % 2) lead_.push_back(0);
  const bool lineEnded = size >= 4 && b[size - 4] == '\r' && !b[size - 3] && b[size - 2] == '\n' && !b[size - 1];
  if (size % 2 || !lineEnded) {
    const auto crlf = EncodeUtf16Le(u"\r\n");
    lead_.insert(lead_.end(), crlf.begin(), crlf.end());
  }
  return true;
}

wstr UndoRecord::NewExportPath(bool view64) {
  ++exports_;
  return u"Registry\\" + FromUtf8(std::to_string(exports_)) + (view64 ? u"-64.reg" : u".reg");
}

}  // namespace zorva
