// A ZIP archive of a folder tree, written through the files port over zlib.
//
// Every file is deflated at level 9 and streamed in chunks (a data descriptor
// after each entry carries its CRC and sizes), so memory stays flat whatever
// the size of the files; only one small record per entry is kept until the
// central directory is written. Names are relative to the zipped folder with
// "/" between components; every folder gets an entry of its own ("name/"); a
// name outside ASCII is stored as UTF-8 with the language-encoding flag (bit
// 11). ZIP64 records are written where a size, an offset or the entry count
// does not fit the classic fields.
#pragma once
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "platform/files_port.h"
#include "platform/system_port.h"

namespace zorva {

struct ZipOptions {
  uint32_t chunkSize = 1u << 20;  // bytes read from a file at a time
  // The largest values the classic 32-bit and 16-bit fields take; a value at
  // or above them goes into the ZIP64 records. Tests lower them to get ZIP64
  // archives without writing gigabytes.
  uint64_t max32 = 0xFFFFFFFFu;
  uint32_t max16 = 0xFFFFu;
  // Receives the path of every item left out because its name does not fit
  // an entry (more than 65,535 bytes of UTF-8); a folder's items go with it.
  std::vector<wstr>* leftOut = nullptr;
};

// Writes `archive` (replacing a file of that name) with every file and folder
// below `folder`, which is not an entry itself. A folder link is stored as an
// empty folder entry and never entered. A file that cannot be opened is left
// out; one that fails while it is read keeps what was read. The archive is
// always completed and closed when it could be created. An item whose name
// does not fit an entry is left out (named in options.leftOut) rather than
// stored with a cut name. Returns the first error met (success when every
// item went in whole).
Status ZipFolder(FilesPort& files, SystemPort& system, wview folder, wview archive, const ZipOptions& options = {});

}  // namespace zorva
