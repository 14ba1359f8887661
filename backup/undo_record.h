// The undo record of a fix run: its entry format and the running record.
//
// The record ("Undo.txt" in the run folder, UTF-16 text, one entry a line,
// tab-separated fields, '%', tab, CR and LF written as %XX) is written entry
// by entry before each change is made, so a run that ends half-way still
// leaves a true record: an entry whose change never happened finds nothing in
// the run folder and says "not found" when played back. Registry data goes
// first into a REGEDIT5 export beside it ("Registry\<n>.reg", "<n>-64.reg" for
// the 64-bit view). Entries:
//   FILE   <original> <stored> <sha256>   a moved file
//   FOLDER <original> <stored> <attrs>    a moved folder (files have their own)
//   LINK   <original> <stored> <target>   a link taken into the run folder as a
//                                         link: renamed there on its own, or
//                                         carried inside its renamed folder
//   REGKEY <32|64> <root> <key> <export> <sha256>  a key tree about to be deleted
//   REGVAL <32|64> <root> <key> <name> <export|""> <sha256|"">  a value about
//                                         to be deleted or set ("": it did not exist)
//   REGNEWKEY <32|64> <root> <key> <made>  keys about to be made for a value:
//                                         <key> the top-most missing one, <made> the deepest
//   An entry of these three under HKEY_CURRENT_USER ends with one more field,
//   <sid>: the user whose hive it was (the token user's SID). The undo writes
//   into HKEY_USERS\<sid> when another user runs it; a record without it
//   (written before the field existed) goes to HKEY_CURRENT_USER.
//   REGMOVE <32|64> <root> <from> <to>    a key about to be renamed (a Winsock
//                                         catalog entry renumbered): the undo
//                                         renames it back before the entries
//                                         recorded earlier take their numbers again
//   NEWFILE <path> <sha256>               a file the fix is about to write in a
//                                         place it has just emptied (the reset
//                                         HOSTS): the undo moves it, while it
//                                         holds those bytes, into its own run
//                                         folder, so the file moved away before
//                                         can go back in its place
//   NOTE   <text>                         a change that cannot be undone
//   UNDONE <n>                            entry n was played back (appended as
//                                         each entry is, never rewritten)
// The post-reboot report continues the record of the run whose item waited
// (UndoRecord::Continue): a FILE or FOLDER entry with the same original and
// stored place as an earlier one is that item again, now moved, and a FILE
// with a hash completes an earlier FILE of the same original that had none
// (the file was locked at fix time). The later entry is played back in the
// earlier one's place.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/files_port.h"

namespace zorva {

inline constexpr char16_t kUndoFileName[] = u"Undo.txt";
// The first line of every record.
inline constexpr char16_t kUndoHeadLine[] = u"# Zorva undo record. Entries are undone from the last to the first.";

struct UndoEntry {
  wstr kind;
  std::vector<wstr> fields;
};
wstr EncodeUndoEntry(const UndoEntry& e);
std::optional<UndoEntry> DecodeUndoEntry(wview line);  // nullopt for comments and blank lines

// SHA-256 of a file's bytes, lower-case hex; empty when it cannot be read.
std::string FileSha256(FilesPort& files, wview path);
// The same, read from an open handle (OpenForRead, OpenToMove) at its start.
std::string HandleSha256(FilesPort& files, RawHandle file);
// The same with the caller's read buffer, kept from file to file.
std::string HandleSha256(FilesPort& files, RawHandle file, std::vector<uint8_t>& buffer);

// Whether entries of this kind guard a change that only they can undo (a
// registry key or value deleted or set, whose export keeps it; a key
// renamed): such an entry, and its export, reach the disk before the change
// (FilesPort::FlushFile).
bool GuardsDeletion(wview kind);

// The running record of one fix run.
class UndoRecord {
 public:
  UndoRecord(FilesPort& files, wstr runFolder) : files_(files), folder_(std::move(runFolder)) {}
  ~UndoRecord();
  UndoRecord(const UndoRecord&) = delete;
  UndoRecord& operator=(const UndoRecord&) = delete;
  // Appends one entry and hands it to the system before returning; an entry
  // that GuardsDeletion is flushed to the disk too. False when the record
  // cannot be written or flushed (the change goes on: a repair is not held up
  // by its own backup, and the log tells what was done).
  bool Add(const UndoEntry& e);
  // Goes on with the record that stands in the run folder (the post-reboot
  // report): entries are appended after it, never over it, and export names
  // go on after the highest it names. False, with nothing opened, when there
  // is no record of this program there or it cannot be opened to be added to.
  bool Continue();
  // The path of a new export file for the next entry.
  wstr NewExportPath(bool view64);
  void Close();
  // Entries that could not be written.
  unsigned Failures() const { return failures_; }
  // The SID of the user whose HKEY_CURRENT_USER the run changes, asked once
  // (empty: the system did not say, and such entries carry none).
  std::optional<wstr> userSid;

 private:
  FilesPort& files_;
  wstr folder_;
  RawHandle handle_ = 0;
  bool headed_ = false;  // the byte-order mark and the head line are written
  unsigned failures_ = 0;
  unsigned exports_ = 0;
  std::vector<uint8_t> lead_;  // what a continued record needs before its next line
};

}  // namespace zorva
