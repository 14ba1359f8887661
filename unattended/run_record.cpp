/*
 * Builds the JSON record of a run from the log lines in form.Memo3, classified by
 * ClassifyResultLines, together with machine facts and an exit code. EmitRunRecord streams the
 * text in pieces to a callback: RunRecordJson collects them into a string, and WriteRunRecordTo
 * writes them to a file. Both store the exit code in form.recordedExitCode. After a reboot,
 * UpdateRunRecordAfterReboot reads the record back, appends the report's lines and marks each
 * earlier scheduled line with what the report says about its item.
 */
#include "unattended/run_record.h"

#include <map>
#include <nlohmann/json.hpp>

#include "state/form_state.h"
#include "state/product.h"
#include "unattended/outcomes.h"

namespace zorva {
namespace {

using nlohmann::json;

// The numbers of the caption's "Version 3.1.21.0".
wstr ProgramVersion() {
  // Takes the text after the last space of kCaption. With no space, rfind gives npos and npos + 1
  // wraps to 0, so the whole caption is returned.
  const wview caption(kCaption);
  const size_t at = caption.rfind(u' ');
  return wstr(caption.substr(at + 1));
}

// Every fact the system cannot supply is written as JSON null rather than left out, so readers
// always find the keys.
json MachineFacts(const FormState& form) {
  SystemPort& system = form.p.system;
  json m = json::object();
  if (auto v = system.Version()) {
    m["windows_version"] = std::to_string(v->major) + "." + std::to_string(v->minor);
    m["windows_build"] = v->build;
  } else {
    m["windows_version"] = nullptr;
    m["windows_build"] = nullptr;
  }
  m["bits"] = form.is64BitWindows ? 64 : 32;
  if (auto user = system.UserName())
    m["user"] = ToUtf8(*user);
  else
    m["user"] = nullptr;
  if (auto elevated = system.IsElevated())
    m["elevated"] = *elevated;
  else
    m["elevated"] = nullptr;
  // Any nonzero boot mode counts as safe mode.
  m["safe_mode"] = system.BootMode() != 0;
  m["program"] = ToUtf8(system.ModulePath());
  return m;
}

json LineRecord(const wstr& text, const ClassifiedLine& c) {
  return json{{"text", ToUtf8(text)}, {"section", c.section}, {"outcome", OutcomeName(c.outcome)}};
}

// Replaces the file's contents; empty text still creates the file and reports success.
bool WriteText(FilesPort& files, wview path, const std::string& text) {
  auto created = files.CreateForWrite(path);
  if (!created) return false;
  FileHandle file(&files, *created);
  return text.empty() || files.WriteChunk(file.get(), reinterpret_cast<const uint8_t*>(text.data()),
                                          uint32_t(text.size())).ok();
}

// The order of checks sets precedence: a started reboot wins over failures, and failures win over
// a pending reboot.
int ExitCodeOf(const FormState& form, const std::vector<ClassifiedLine>& classes) {
  if (form.rebootStarted) return exitcode::kRebootStarted;
  for (const ClassifiedLine& c : classes)
    if (c.outcome == Outcome::Failed || c.outcome == Outcome::Error) return exitcode::kSomeFailed;
  return form.rebootNeeded ? exitcode::kRebootNeeded : exitcode::kDone;
}

}  // namespace

int RunExitCode(const FormState& form, const LineList& lines) { return ExitCodeOf(form, ClassifyResultLines(lines)); }

namespace {

// The record as JSON text handed to `put` a piece at a time: the lines of a
// big run (100,000 and more) are never held as one document or one string
// beside the log. Keys in the order a JSON object of the library keeps them.
template <class Put>
int EmitRunRecord(FormState& form, Put put) {
  const std::vector<ClassifiedLine> classes = ClassifyResultLines(form.Memo3);
  const int exitCode = ExitCodeOf(form, classes);
  form.recordedExitCode = exitCode;
  // Compact output; the replace handler substitutes invalid UTF-8 instead of throwing.
  auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
  // Keys are written by hand in alphabetical order: exit_code, lines, machine, preview,
  // reboot_needed, schema, stamp, version.
  put("{\n \"exit_code\": " + std::to_string(exitCode) + ",\n \"lines\": [");
  std::string piece;
  for (size_t i = 0; i < classes.size(); ++i) {
    piece += (i ? ",\n  " : "\n  ") + dump(LineRecord(form.Memo3[i], classes[i]));
    // Lines are flushed in pieces of at least 64 KiB, so memory holds about one piece rather than
    // the whole array.
    if (piece.size() >= 64 * 1024) {
      put(piece);
      piece.clear();
    }
  }
  // A run with no lines closes the array right after the bracket, giving "[]".
  put(piece + (classes.empty() ? "],\n" : "\n ],\n"));
  put(" \"machine\": " + dump(MachineFacts(form)) + ",\n \"preview\": " + (form.preview ? "true" : "false") +
      ",\n \"reboot_needed\": " + (form.rebootNeeded ? "true" : "false") + ",\n \"schema\": 1,\n \"stamp\": " +
      dump(json(ToUtf8(form.runStamp))) + ",\n \"version\": " + dump(json(ToUtf8(ProgramVersion()))) + "\n}\n");
  return exitCode;
}

}  // namespace

std::string RunRecordJson(FormState& form) {
  std::string text;
  EmitRunRecord(form, [&](const std::string& piece) { text += piece; });
  return text;
}

bool WriteRunRecord(FormState& form) { return WriteRunRecordTo(form, form.p.files, form.runFolder + u".json"); }

bool WriteRunRecordTo(FormState& form, FilesPort& files, wview path) {
  auto created = files.CreateForWrite(path);
  if (!created) return false;
  FileHandle file(&files, *created);
  bool ok = true;
  EmitRunRecord(form, [&](const std::string& piece) {
    // After the first failed write, later pieces are dropped, so a partial file is reported as
    // false.
    if (ok && !piece.empty())
      ok = files.WriteChunk(file.get(), reinterpret_cast<const uint8_t*>(piece.data()), uint32_t(piece.size())).ok();
  });
  return ok;
}

bool UpdateRunRecordAfterReboot(FormState& form) {
  FilesPort& files = form.p.files;
  const wstr path = form.runFolder + u".json";
  auto bytes = files.ReadFile(path);
  if (!bytes) return false;
  // Parsed without exceptions; an unreadable record is left untouched and false is returned.
  json record = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.contains("lines") || !record["lines"].is_array())
    return false;

  // The report's lines, and what became of each item it names.
  const std::vector<ClassifiedLine> classes = ClassifyResultLines(form.Memo3);
  // Maps each upper-cased item to its outcome in the report; a later line about the same item
  // overwrites an earlier one.
  std::map<wstr, Outcome> fate;
  bool waitsAgain = false;
  json& lines = record["lines"];
  for (size_t i = 0; i < classes.size(); ++i) {
    json line = LineRecord(form.Memo3[i], classes[i]);
    line["after_reboot_report"] = true;
    lines.push_back(std::move(line));
    if (classes[i].shape && !classes[i].shape->exact) {
      const wstr item = LineItem(*classes[i].shape, form.Memo3[i]);
      if (!item.empty()) fate[Upper(item)] = classes[i].outcome;
    }
    // The record still needs a reboot only when the report itself has scheduled lines.
    waitsAgain = waitsAgain || classes[i].outcome == Outcome::Scheduled;
  }
  for (json& line : lines) {
    // Lines that already carry after_reboot are skipped, so running the update twice keeps the
    // first result.
    if (!line.is_object() || line.value("outcome", "") != "scheduled" || line.contains("after_reboot")) continue;
    const wstr text = FromUtf8(line.value("text", ""));
    const LineShape* shape = FindLineShape(text);
    if (!shape || shape->exact) continue;
    auto it = fate.find(Upper(LineItem(*shape, text)));
    if (it != fate.end()) line["after_reboot"] = OutcomeName(it->second);
  }
  record["reboot_needed"] = waitsAgain;
  // The whole record is rewritten with one-space indentation.
  return WriteText(files, path, record.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace zorva
