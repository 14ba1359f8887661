/*
 * Classifies the lines of a run's log by matching each one against a static table of line shapes,
 * each with an outcome and the section that writes it. The table is built once and then indexed
 * once: exact lines go into a hash map, affix shapes into lists bucketed by the first character of
 * their prefix, and prefixless shapes into one shared list. Each list is sorted so that shapes
 * with more fixed text are tried first. FindLineShape answers for one line, and LineItem cuts the
 * item out of a matched line. ClassifyResultLines walks a whole log, tracking the current section
 * from banners and treating the lines a command printed as plain info.
 */
#include "unattended/outcomes.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace zorva {
namespace {

// One-letter aliases of the outcomes, used only in the table rows below.
constexpr Outcome D = Outcome::Done, N = Outcome::NotFound, F = Outcome::Failed, S = Outcome::Scheduled,
                  R = Outcome::Refused, I = Outcome::Info, E = Outcome::Error;

// An exact shape keeps its whole text in prefix, with middle and suffix empty; Index keys its hash
// map on that prefix.
LineShape Fixed(const char16_t* text, Outcome o, const char* section) { return {true, text, u"", u"", o, section}; }
// An affix shape. Middle defaults to empty, which Fits treats as "no inner piece required", and
// comes last so most rows can leave it out.
LineShape Around(const char16_t* prefix, const char16_t* suffix, Outcome o, const char* section,
                 const char16_t* middle = u"") {
  return {false, prefix, middle, suffix, o, section};
}

// Row order matters in two places. Among affix shapes of equal weight in one bucket, the earlier
// row is tried first, because Index uses a stable sort. Among exact rows with the same text, the
// first row wins, because emplace keeps the existing key. The banner rows give the banner line
// itself an info outcome; BannerSection separately moves the section.
std::vector<LineShape> MakeTable() {
  return {
      // ---- The run: banners, start, closing lines, the interpreter's own lines.
      Fixed(u"========== PROCESSES ==========", I, "processes"),
      Fixed(u"========== SERVICES/DRIVERS ==========", I, "services"),
      Fixed(u"========== REGISTRY ==========", I, "reg"),
      Fixed(u"========== FILES ==========", I, "files"),
      Fixed(u"========== COMMANDS ==========", I, "commands"),
      Fixed(u"========== RESTORE ==========", I, "restore"),
      Fixed(u"", I, "any"),
      Fixed(u" ", I, "any"),
      Around(u"Zorva by Tolvane - Version 3.1.21.0 log created on ", u"", I, "run"),
      Fixed(u"All processes killed", D, "run"),
      Around(u"Error: Unable to interpret <", u"> in the current context!", E, "run"),
      Around(u"Error: <", u"> holds a NUL character and was not run.", E, "run"),
      Around(u"Error: Failed to process <", u"). Going on with the next line.", E, "run"),
      Around(u"Error: ", u" changes could not be written to the undo record; their items are in the run folder.", E,
             "run"),
      Around(u"Warning: the backup store ", u" keeps no access lists, so any user may change what it holds.", I, "run",
             u" is not protected: the file system of "),
      Around(u"The backup store folder ", u".", I, "run", u": it was set aside as "),
      Around(u"Error: ", u" was left out of the archive: its name is too long for a ZIP entry.", E, "run"),
      Around(u"Error: The archive ", u").", E, "run", u" is incomplete (error "),

      // ---- A preview: its first line and what stands for what it does not do.
      Fixed(u"Preview: nothing on this machine was changed. These are the lines the fix would write.", I, "run"),
      Around(u"Preview: the fix would ask: \"", u"\"", I, "any"),
      Around(u"Preview: the fix would show: \"", u"\"", I, "any"),
      Fixed(u"Preview: the command was not run; the fix runs it.", I, "commands"),
      Around(u"Preview: ", u" was not loaded; the fix calls its DllUnregisterServer.", I, "files"),
      Around(u"Preview: its log was not saved: ", u".", I, "run"),

      // ---- The reboot book.
      Around(u"Unable to locate HKLM\\", u" key.", F, "any"),
      Around(u"Unable to create HKLM\\", u" key.", F, "any"),
      Around(u"Unable to create HKLM\\", u" value.", F, "any"),
      Around(u"Unable to copy the program to ", u": it will not start by itself after the reboot.", F, "any"),

      // ---- The post-reboot report.
      Fixed(u"Files moved on Reboot...", I, "reboot"),
      Fixed(u"Registry entries deleted on Reboot...", I, "reboot"),
      Around(u"File ", u" not found!", N, "reboot"),
      Around(u"Invalid registry record <", u">: no such root key, nothing was deleted.", R, "reboot"),

      // ---- :Processes.
      Around(u"Process ", u" killed successfully!", D, "processes"),
      Around(u"No active process named ", u" was found!", N, "processes"),
      Around(u"Unable to kill active process ", u"!", F, "processes"),
      Fixed(u"Unable to set DEBUG privileges!", F, "processes"),
      Fixed(u"Unable to enumerate processes!", F, "processes"),

      // ---- :Services.
      Around(u"Service ", u" stopped successfully!", D, "services"),
      Around(u"Error: No service named ", u" was found to stop!", N, "services"),
      Fixed(u"Error: Unable to attach to the Service Control Manager!", F, "services"),
      Around(u"Error: Unable to open service ", u"!", F, "services"),
      Around(u"Error: Unable to stop service ", u"!", F, "services"),
      Around(u"Service ", u" deleted successfully!", D, "services"),
      Around(u"No service named ", u" was found to delete!", N, "services"),
      Fixed(u"Unable to attach to the Service Control Manager!", F, "services"),
      Around(u"Unable to open service ", u"!", F, "services"),
      Around(u"Service\\Driver key ", u" not found.", N, "services"),
      Around(u"Unable to delete service\\driver key ", u".", F, "services"),

      // ---- :Reg (and the registry routines other sections use).
      Around(u"Registry key ", u" not found.", N, "reg"),
      Around(u"64bit-Registry key ", u" not found.", N, "reg"),
      Around(u"Registry key ", u" deleted successfully.", D, "reg"),
      Around(u"64bit-Registry key ", u" deleted successfully.", D, "reg"),
      Around(u"Registry key ", u" could not be deleted.", F, "reg"),
      Around(u"64bit-Registry key ", u" could not be deleted.", F, "reg"),
      Around(u"Registry value ", u" not found.", N, "reg"),
      Around(u"64bit-Registry value ", u" not found.", N, "reg"),
      Around(u"Registry value ", u" deleted successfully.", D, "reg"),
      Around(u"64bit-Registry value ", u" deleted successfully.", D, "reg"),
      Around(u"Registry value ", u" could not be deleted.", F, "reg"),
      Around(u"64bit-Registry value ", u" could not be deleted.", F, "reg"),
      Around(u"Registry delete failed ", u" scheduled to be deleted on reboot.", S, "reg"),
      Around(u"64bit-Registry delete failed ", u" scheduled to be deleted on reboot.", S, "reg"),
      Around(u"Registry delete failed. ", u" scheduled to be deleted on reboot.", S, "reg"),
      Around(u"64bit-Registry delete failed. ", u" scheduled to be deleted on reboot.", S, "reg"),
      Around(u"Unable to delete 64bit registry key ", u" .", F, "reg"),
      Around(u"Unable to delete registry key ", u" .", F, "reg"),
      Around(u"Invalid registry line <", u">: no \"=\" between the value name and its data.", E, "reg"),
      Around(u"Invalid registry line <", u">: no key line before this value.", E, "reg"),
      Around(u"Error: <", u"> was not run: its data goes on in a line that holds a NUL character.", E, "reg"),
      Around(u"Invalid registry path <", u">: no such root key, nothing was deleted.", R, "reg"),
      Around(u"Invalid registry path <", u">: no key below the root.", R, "reg"),
      Around(u"Invalid registry path <", u">: a top-level key of a hive is never deleted.", R, "reg"),
      Around(u"Invalid CLSID key: ", u"", E, "reg"),
      Around(u"", u"", E, "reg", u" :invalid edit format. "),
      Around(u"", u" : value set successfully!", D, "reg"),
      Around(u"Unable to set value : ", u"!", F, "reg"),

      // ---- Winsock providers (:Files /LSP).
      Around(u"No file name given for the LSP scan: no catalog entry was removed.", u"", E, "files"),
      Around(u"HKEY_LOCAL_MACHINE\\", u": LSP stack updated.", D, "files"),
      Around(u"Unable to update LSP stack for HKEY_LOCAL_MACHINE\\", u"", F, "files"),

      // ---- Moves and deletions of files and folders (every section that moves).
      Around(u"", u" moved successfully.", D, "any"),
      Around(u"", u" deleted successfully.", D, "any"),
      Around(u"", u" folder moved successfully.", D, "any"),
      Around(u"", u" folder deleted successfully.", D, "any"),
      Around(u"File move failed. ", u" scheduled to be moved on reboot.", S, "any"),
      Around(u"File delete failed. ", u" scheduled to be deleted on reboot.", S, "any"),
      Around(u"Folder move failed. ", u" scheduled to be moved on reboot.", S, "any"),
      Around(u"Folder delete  failed. ", u" scheduled to be deleted on reboot.", S, "any"),
      Around(u"Unable to move file ", u".", F, "any"),
      Around(u"Unknown error moving file ", u"", F, "any"),
      Around(u"Unable to move folder ", u".", F, "any"),
      Around(u"Unable to delete folder ", u".", F, "any"),
      Around(u"Item ", u" is whitelisted and cannot be moved.", R, "any"),
      Around(u"Item ", u" could not be examined and was left in place.", F, "any"),
      Around(u"LoadLibrary failed for ", u"", I, "any"),
      Around(u"DllUnregisterServer procedure not found in ", u"", I, "any"),
      Around(u"DllUnregisterServer failed for ", u"", I, "any"),
      // Links.
      Around(u"Link ", u".", R, "any", u" left in place: it cannot be "),
      Around(u"Link ", u", which stays where it is.", D, "any", u" deleted successfully. It pointed to "),
      Around(u"Link ", u", which is no longer there.", D, "any", u" deleted successfully. It pointed to "),
      Around(u"Link ", u".", F, "any", u" could not be deleted and was left in place. It points to "),
      Around(u"Link ", u", which stays where it is.", D, "any", u" moved successfully. It points to "),
      Around(u"Link ", u", which is no longer there.", D, "any", u" moved successfully. It points to "),
      Around(u"Link ", u".", D, "any", u" removed, as it could not be moved; noted in "),
      Around(u"Link ", u".", F, "any", u" could not be moved and was left in place. It points to "),
      Around(u"Link ", u", which stays where it is.", D, "any", u" moved successfully with its folder. It points to "),
      Around(u"Link ", u", which is no longer there.", D, "any", u" moved successfully with its folder. It points to "),

      // ---- :Files.
      Around(u"File/Folder ", u" not found.", N, "files"),
      Around(u"File ", u" not found.", N, "files"),
      Around(u"", u"", N, "files", u" not found in "),
      Around(u"Unable to access disk ", u"", F, "files"),
      Around(u"Invalid replace specification: ", u"", E, "files"),
      Around(u"Invalid Environment Variable: ", u"", E, "files"),
      Around(u"[color=#A23BEC]< ", u" >[/color]", I, "files"),
      Fixed(u"No captured output from command...", I, "files"),
      Fixed(u"Error opening cmd.txt file...", F, "files"),
      Around(u"ADS ", u" deleted successfully.", D, "files"),
      Around(u"Unable to delete ADS ", u" .", F, "files"),
      Around(u"Unable to delete ADS ", u"", F, "files", u" : "),
      Around(u"File ", u"", D, "files", u" successfully replaced with "),
      Around(u"Unable to replace file: ", u" without a reboot.", S, "files", u" with "),
      Around(u"Unable to replace file: ", u"", F, "files", u" with "),

      // ---- :Commands.
      Fixed(u"HOSTS file reset successfully", D, "commands"),
      Fixed(u"Restore point Set: Zorva Restore Point", D, "commands"),
      Fixed(u"Error creating restore point.", F, "commands"),
      Fixed(u"Error clearing restore points: System Restore is not available.", F, "commands"),
      Around(u"Restore points removed: ", u"", D, "commands"),
      Around(u"Restore points removed: ", u" could not be removed)", F, "commands", u" ("),
      Fixed(u"Explorer is already running.", I, "commands"),
      Fixed(u"Explorer not started: the running processes could not be listed.", F, "commands"),
      Around(u"Explorer started: ", u"", D, "commands"),
      Around(u"Explorer could not be started: ", u"", F, "commands"),
      Fixed(u"[EMPTYTEMP]", I, "commands"),
      Fixed(u"[EMPTYFLASH]", I, "commands"),
      Fixed(u"[EMPTYJAVA]", I, "commands"),
      Around(u"Purity scan - ", u"", I, "commands"),
      Around(u"User: ", u"", I, "commands"),
      Around(u"->", u" bytes", D, "commands", u" emptied: "),
      Fixed(u"-> No Temporary Internet Files cache folder defined!", I, "commands"),
      Fixed(u"Empty user temp failed. Cannot find local settings folders.", F, "commands"),
      Around(u"", u" bytes", D, "commands", u" .tmp files removed: "),
      Around(u"", u" bytes", D, "commands", u" folder emptied: "),
      Around(u"RecycleBin emptied: ", u" bytes", D, "commands"),
      Fixed(u"RecycleBin emptied: shell32.dll unable to determine bytes removed.", D, "commands"),
      Around(u"Total Files Cleaned = ", u" mb", I, "commands"),
      Around(u"Total Flash Files Cleaned = ", u" mb", I, "commands"),
      Around(u"Total Java Files Cleaned = ", u" mb", I, "commands"),
      Around(u"Skipped ", u".", R, "commands", u": it is not a folder inside the profile "),
      Around(u"Skipped ", u".", R, "commands", u": it leads to "),
      Around(u"Skipped ", u": it is not a full path.", R, "commands"),
      Around(u"Skipped ", u".", R, "commands", u": a system temp folder cannot be "),
      Around(u"Link ", u".", R, "commands", u" not emptied: it points to "),
      Around(u"Link ", u".", R, "commands", u" not entered: it points to "),

      // ---- :Restore.
      Around(u"Restoring run ", u":", I, "restore"),
      Around(u"No changes recorded for run ", u".", N, "restore"),
      Around(u"Run ", u" not found.", N, "restore"),
      Fixed(u"No earlier run found to restore.", N, "restore"),
      Around(u"Error: <", u"> is not a run stamp (mmddyyyy_hhnnss) nor last.", E, "restore"),
      Around(u"Unable to mark run ", u" as restored: a second restore would repeat it.", F, "restore"),
      Around(u"Cannot be undone: ", u"", I, "restore"),
      Around(u"Unable to read the record's entry ", u".", F, "restore"),
      Around(u"", u" was restored before.", I, "restore"),
      Around(u"", u" not found in the run folder.", N, "restore"),
      Around(u"", u" folder not found in the run folder.", N, "restore"),
      Around(u"Unable to restore ", u".", F, "restore"),
      Around(u"Unable to restore ", u": it cannot be read.", F, "restore"),
      Around(u"Unable to restore ", u": its folder cannot be made.", F, "restore"),
      Around(u"Unable to restore folder ", u".", F, "restore"),
      Around(u"Unable to restore ", u" cannot be removed.", F, "restore", u": "),
      Around(u"Unable to restore ", u" cannot be opened.", F, "restore", u": "),
      Around(u"Unable to restore ", u" is not there.", F, "restore", u": "),
      Around(u"Unable to restore ", u"", F, "restore", u"; it stays in the run folder as "),
      Around(u"", u" not restored: in the run folder it is now a link, not followed.", R, "restore"),
      Around(u"", u" not restored: its bytes have changed since the fix.", R, "restore"),
      Around(u"", u" not restored: its export has changed since the fix.", R, "restore"),
      Around(u"", u" and stays in the run folder.", F, "restore", u" not restored: "),
      // Whatever else the record is refused for (a safety rule of the restore).
      Around(u"", u"", R, "restore", u" not restored: "),
      Around(u"", u"", R, "restore", u" not restored: it points to "),
      Around(u"", u"", F, "restore", u" stays in the run folder as "),
      Around(u"", u" restored successfully.", D, "restore"),
      Around(u"", u"", D, "restore", u" restored successfully. "),
      Around(u"", u"", D, "restore", u" restored as "),
      Around(u"", u"", D, "restore", u" folder restored successfully"),
      Around(u"", u"", D, "restore", u" folder restored as "),
      Around(u"", u" removed (it was new).", D, "restore"),
      Around(u"", u" holds keys or values added since the fix.", R, "restore", u" kept: it was new, but "),
      Around(u"Service ", u" registered again with the service manager.", D, "restore"),
      Around(u"Service ", u" registered again with the service manager; its key differs from the one it had.", D,
             "restore"),
      Around(u"Service ", u" is known to the service manager again after a reboot.", S, "restore"),
      // The file a fix wrote in place of one it moved away (the reset HOSTS).
      Around(u"HOSTS file ", u" written by the fix moved into the run folder.", D, "restore"),
      Around(u"HOSTS file ", u" written by the fix not found.", N, "restore"),
      Around(u"HOSTS file ", u" kept: it has changed since the fix.", R, "restore"),
      Around(u"Unable to move HOSTS file ", u" into the run folder.", F, "restore"),
      // A moved item kept beside an earlier one of the same name.
      Around(u"", u", beside an earlier item of the same name.", D, "any", u" moved successfully. Kept in the run folder as "),
      // What no fix could have recorded.
      Around(u"", u".", R, "restore", u", which is not in the run folder "),
      Around(u"", u".", R, "restore", u" leads out of the run folder "),
      Around(u"", u", which is not an export of the run folder.", R, "restore", u" not restored: the record names "),
      Around(u"", u" not restored: its export writes more than that key and the keys below it.", R, "restore"),
      Around(u"", u" not restored: its export writes more than that value.", R, "restore"),
      Around(u"Unable to restore ", u": the record names no key of a registry root.", R, "restore"),
      Around(u"Run ", u" not restored: its stamp lies in the future.", R, "restore"),
      Around(u"Run ", u" is a link, not followed.", R, "restore", u" not restored: its folder "),
      Around(u"Run ", u", so it cannot be trusted.", R, "restore", u" not restored: other users could change "),
      Around(u"Run ", u" is not an undo record of this program.", R, "restore", u" not restored: "),

      // ---- CleanUp! (its own log lines).
      Around(u"Folder ", u" not found.", N, "cleanup"),
  };
}

// A shape with its pieces measured once: a 100,000-line log is classified
// without measuring or allocating per line.
struct Measured {
  // Points into the static table returned by ResultLineShapes, so it stays valid for the program's
  // life.
  const LineShape* shape;
  // Views of the shape's three texts, measured once here instead of once per line.
  wview prefix, middle, suffix;
  // The sum of the three lengths: the number of fixed characters a line must contain, used as the
  // shape's specificity.
  size_t weight;
};

// Builds the views first, then sums their sizes. For example, "Unable to restore " + ": " + "
// cannot be removed." gives 18 + 2 + 19 = 39.
Measured Measure(const LineShape& s) {
  Measured m{&s, s.prefix, s.middle, s.suffix, 0};
  m.weight = m.prefix.size() + m.middle.size() + m.suffix.size();
  return m;
}

// True when the line starts with prefix and ends with suffix, and, if middle is set, holds middle
// somewhere in the text left between them.
bool Fits(const Measured& s, wview line) {
  // The line must hold all fixed pieces without overlap; this check also keeps the substr calls
  // below in range.
  if (line.size() < s.prefix.size() + s.middle.size() + s.suffix.size()) return false;
  if (line.substr(0, s.prefix.size()) != s.prefix) return false;
  // With an empty suffix this compares two empty views and passes.
  if (line.substr(line.size() - s.suffix.size()) != s.suffix) return false;
  if (s.middle.empty()) return true;
  // Middle is searched only between prefix and suffix, so characters of the affixes themselves
  // cannot satisfy it.
  return line.substr(s.prefix.size(), line.size() - s.prefix.size() - s.suffix.size()).find(s.middle) != wview::npos;
}

// The table indexed once: fixed lines by text, the rest by the first
// character of their prefix (shapes with no prefix are tried for every line),
// most specific first.
struct Index {
  // Bound to the static table, so every view and pointer the containers store outlives the index.
  const std::vector<LineShape>& table = ResultLineShapes();
  // Keyed by views into the table's strings; a line equal to one of these texts is matched without
  // any scan.
  std::unordered_map<wview, const LineShape*> fixed;  // views of the table's own texts
  // Affix shapes bucketed by the first prefix character; a line is tested only against the bucket
  // of its own first character.
  std::unordered_map<char16_t, std::vector<Measured>> byFirst;
  // Shapes with an empty prefix (the item starts the line); they could fit a line that begins with
  // any character.
  std::vector<Measured> open;
  // Puts every table row into exactly one of the three containers, then sorts the two kinds of
  // list.
  Index() {
    for (const LineShape& s : table) {
      if (s.exact)
        fixed.emplace(wview(s.prefix), &s);
      else if (s.prefix[0])
        byFirst[s.prefix[0]].push_back(Measure(s));
      else
        open.push_back(Measure(s));
    }
    // Heavier first, so within a list the first shape that fits is also the most specific one
    // there that fits.
    auto order = [](const Measured& a, const Measured& b) { return a.weight > b.weight; };
    // The stable sort keeps table order among equal weights, so the winner of a tie is
    // predictable.
    for (auto& [c, list] : byFirst) std::stable_sort(list.begin(), list.end(), order);
    std::stable_sort(open.begin(), open.end(), order);
  }
};

// Built on first use; C++ initializes a function-local static once, even when the first calls come
// at the same time.
const Index& TheIndex() {
  static const Index index;
  return index;
}

// Returns the section a banner line opens, or "reboot" for the two headers of the post-reboot
// report. Any other line gives nullptr, and only exact equality counts.
const char* BannerSection(wview line) {
  static const std::array<std::pair<const char16_t*, const char*>, 6> banners = {{
      {u"========== PROCESSES ==========", "processes"},
      {u"========== SERVICES/DRIVERS ==========", "services"},
      {u"========== REGISTRY ==========", "reg"},
      {u"========== FILES ==========", "files"},
      {u"========== COMMANDS ==========", "commands"},
      {u"========== RESTORE ==========", "restore"},
  }};
  for (const auto& [text, section] : banners)
    if (line == text) return section;
  // The reboot headers are not ===== banners, but they still open their own section.
  if (line == u"Files moved on Reboot..." || line == u"Registry entries deleted on Reboot...") return "reboot";
  return nullptr;
}

// True when text ends with tail under EqualsCI. A tail longer than text gives false instead of an
// out-of-range substr.
bool EndsWithCI(wview text, wview tail) {
  return text.size() >= tail.size() && EqualsCI(text.substr(text.size() - tail.size()), tail);
}

}  // namespace

// Maps each enumerator to the name written into the JSON record.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::NotFound: return "not_found";
    case Outcome::Failed: return "failed";
    case Outcome::Scheduled: return "scheduled";
    case Outcome::Refused: return "refused";
    case Outcome::Info: return "info";
    case Outcome::Error: return "error";
  }
  // Reached only for a value outside the enumerators; such a value is reported as info.
  return "info";
}

// Built on the first call and kept for the program's life; Index and every Measured rely on that
// lifetime.
const std::vector<LineShape>& ResultLineShapes() {
  static const std::vector<LineShape> table = MakeTable();
  return table;
}

// Searches in three steps: an exact match in the hash map, then the bucket for the line's first
// character, then the prefixless list. For example, "C:\x folder moved successfully." has no exact
// row. The 'C' bucket holds only "Cannot be undone: ", which does not fit. In the prefixless list,
// " folder moved successfully." (27) is tried before " moved successfully." (20) and wins.
const LineShape* FindLineShape(wview line) {
  const Index& index = TheIndex();
  // An exact match ends the search; no affix shape can outrank it.
  if (auto it = index.fixed.find(line); it != index.fixed.end()) return it->second;
  const Measured* best = nullptr;
  // An empty line has no first character, so only the exact blank row or a prefixless shape can
  // match it.
  if (!line.empty())
    if (auto it = index.byFirst.find(line[0]); it != index.byFirst.end())
      for (const Measured& s : it->second)
        if (Fits(s, line)) {
          // The bucket is sorted heaviest first, so the first shape that fits is that bucket's
          // best.
          best = &s;
          break;
        }
  // A prefixless shape can still win if it is more specific than the bucket's best.
  for (const Measured& s : index.open) {
    // The list is sorted heaviest first, so once a shape is no heavier than the current best, none
    // after it can be. On equal weight the prefixed shape keeps the line.
    if (best && s.weight <= best->weight) break;
    if (Fits(s, line)) {
      best = &s;
      break;
    }
  }
  // nullptr means no shape fits, and callers treat the line as unknown.
  return best ? best->shape : nullptr;
}

// Cuts off the prefix and suffix lengths and returns what lies between, middle included. For
// example, "Process a.exe killed successfully!" with prefix "Process " (8) and suffix " killed
// successfully!" (21) has length 34, so the item is the 5 characters from index 8: "a.exe".
wstr LineItem(const LineShape& shape, wview line) {
  // Exact lines name no item.
  if (shape.exact) return {};
  // The lengths are taken from the C strings on each call, not from Measured, because the caller
  // may pass any shape.
  const size_t head = std::char_traits<char16_t>::length(shape.prefix);
  const size_t tail = std::char_traits<char16_t>::length(shape.suffix);
  // A line shorter than the affixes, such as one the shape does not fit, yields empty instead of
  // an out-of-range substr.
  if (line.size() < head + tail) return {};
  return wstr(line.substr(head, line.size() - head - tail));
}

// One pass from top to bottom that emits one entry per input line, in the same order, so entry i
// describes lines[i].
std::vector<ClassifiedLine> ClassifyResultLines(const LineList& lines) {
  std::vector<ClassifiedLine> out;
  // Exactly one entry is pushed per line, so this reserve is the final size.
  out.reserve(lines.Count());
  // Lines before the first banner belong to the run.
  const char* section = "run";
  // Inside a command's captured output: the lines it printed, up to the
  // removal of its batch file.
  bool output = false, firstOutput = false;
  for (size_t i = 0; i < lines.Count(); ++i) {
    const wstr& line = lines[i];
    // A banner line ends any captured output and moves the section. The banner line itself then
    // goes through the normal path and is info.
    if (const char* banner = BannerSection(line)) {
      section = banner;
      output = false;
    }
    // A header line (a starts-with test through rfind at 0) returns the section to run, for
    // example when a second header follows an earlier run's sections.
    if (line.rfind(u"Zorva by Tolvane - Version ", 0) == 0) section = "run";
    const LineShape* shape = FindLineShape(line);
    // While capturing, a line is command output unless it closes the output or is the "nothing
    // captured" case below.
    if (output) {
      // Output ends at the line that reports the batch file's removal: an affix line whose item
      // ends in \cmd.bat, in any case. That line is then classified normally, with its own
      // outcome.
      const bool endsOutput = shape && !shape->exact && EndsWithCI(LineItem(*shape, line), u"\\cmd.bat");
      // Only the first line after the marker can be this case: a known fixed line other than the
      // two blank rows, such as the no-output notice or the cmd.txt error. It keeps its own
      // outcome, and capture stays on.
      const bool nothingCaptured =
          firstOutput && shape && shape->exact && wview(shape->prefix) != u"" && wview(shape->prefix) != u" ";
      // Cleared after the first line inside the output, so later fixed lines there count as
      // output.
      firstOutput = false;
      if (endsOutput) {
        output = false;
      } else if (!nothingCaptured) {
        // Captured output has no shape but counts as known, so it never reads as an unrecognized
        // line.
        out.push_back({section, Outcome::Info, nullptr, true});
        continue;
      }
    }
    // The color-tagged line before a command's output starts capture for the lines after it. The
    // tag line itself is classified below with its own shape.
    if (shape && wview(shape->prefix) == u"[color=#A23BEC]< ") output = firstOutput = true;
    // Unmatched lines become info with known false, so they never count as failed or error.
    out.push_back({section, shape ? shape->outcome : Outcome::Info, shape, shape != nullptr});
  }
  return out;
}

}  // namespace zorva
