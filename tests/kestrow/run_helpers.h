// Helpers for tests that run the real Kestrow binary through the harness both
// tools' suites share (program_run.h): the run itself and what it leaves, the
// comparison of two runs, and the texts the program reads and prints.
#ifndef KESTROW_TESTS_RUN_HELPERS_H
#define KESTROW_TESTS_RUN_HELPERS_H

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"

namespace kr {

constexpr int kAnyFailure = -1;  // any non-zero exit status; a crash does not count
constexpr int kTimeoutSeconds = 30;

// ---------------------------------------------------------------- running

// The time of a report line is printed with "%f": digits, a point, six digits.
inline std::string maskTimes(const std::string &text) {
  static const std::regex seconds("computed in [0-9]+\\.[0-9]{6} seconds");
  return std::regex_replace(text, seconds, "computed in T seconds");
}

inline std::string kestrowProgram(const RunSetup &setup) { return setup.program.empty() ? KESTROW_BIN : setup.program; }

inline StartedRun startKestrow(const std::filesystem::path &dir, const std::vector<std::string> &args,
                               const RunSetup &setup = {}) {
  return startProgram(kestrowProgram(setup), dir, args, setup);
}

inline RunResult finishKestrow(StartedRun run, const RunSetup &setup = {}) { return finishProgram(run, setup); }

// Runs the program with args inside dir, stdin from /dev/null and its output
// captured; kills it after the time limit.
inline RunResult runKestrow(const std::filesystem::path &dir, const std::vector<std::string> &args,
                            const RunSetup &setup = {}) {
  return runProgram(kestrowProgram(setup), dir, args, setup);
}

// What a run leaves: its output with times masked, its status, and every
// file it made or changed (file name -> content, times masked in the run log).
struct Outcome {
  RunResult result;
  std::map<std::string, std::string> files;
};

// Runs the program with args in a fresh folder holding the inputs.
inline Outcome runInFolder(const std::vector<InputFile> &inputs, const std::vector<std::string> &args,
                           const RunSetup &setup = {}) {
  ScratchDir dir;
  placeInputs(dir.path, inputs);
  Outcome outcome;
  outcome.result = runKestrow(dir.path, args, setup);
  outcome.result.out = maskTimes(outcome.result.out);
  for (const auto &[name, content] : folderContents(dir.path))
    if (!isUnchangedInput(inputs, name, content)) outcome.files[name] = maskTimes(content);
  return outcome;
}

// "" when both runs ended by themselves and printed, ended and wrote the
// same, else the first difference.
inline std::string differences(const Outcome &a, const Outcome &b) {
  if (a.result.timedOut || b.result.timedOut) return "a run timed out";
  if (a.result.signalNumber != 0 || b.result.signalNumber != 0)
    return "killed by signal " + std::to_string(a.result.signalNumber) + " vs " + std::to_string(b.result.signalNumber);
  if (a.result.exitStatus != b.result.exitStatus)
    return "exit status " + std::to_string(a.result.exitStatus) + " vs " + std::to_string(b.result.exitStatus) + "\n" +
           a.result.out;
  if (a.result.out != b.result.out) return "standard output:\n" + a.result.out + "---- vs ----\n" + b.result.out;
  if (a.result.err != b.result.err) return "standard error:\n" + a.result.err + "---- vs ----\n" + b.result.err;
  for (const auto &[name, content] : a.files) {
    auto other = b.files.find(name);
    if (other == b.files.end()) return name + " only in the first run";
    if (other->second != content) return name + " differs:\n" + content + "---- vs ----\n" + other->second;
  }
  for (const auto &[name, content] : b.files)
    if (!a.files.count(name)) return name + " only in the second run";
  return "";
}

// ---------------------------------------------------------------- texts

// A relaxed PHYLIP alignment, taxon t named names[t] with sequence rows[t].
inline std::string phylipText(const std::vector<std::string> &names, const std::vector<std::string> &rows) {
  std::string text = std::to_string(names.size()) + " " + std::to_string(rows[0].size()) + "\n";
  for (size_t t = 0; t < names.size(); t++) text += names[t] + " " + rows[t] + "\n";
  return text;
}

inline std::string banner(long sites, int taxa, int trees) {
  return std::string("\nKestrow version ") + KESTROW_VERSION +
         " a fast open-source code for builiding DNA parsimony start trees\n\nAlignment has " + std::to_string(sites) +
         " sites and " + std::to_string(taxa) + " taxa\n\n" + std::to_string(trees) +
         " randomized stepwise addition order parsimony trees with a couple of SPR moves will "
         "be computed\n\n";
}

inline std::string treeName(const std::string &runId, int index) {
  return "Tolvik_parsimonyTree." + runId + "." + std::to_string(index);
}

// A report line with its time masked as "T" (see maskTimes).
inline std::string report(int index, unsigned length, const std::string &file) {
  return "Parsimony tree [" + std::to_string(index) + "] with length " + std::to_string(length) +
         " computed in T seconds written to file: " + file + "\n";
}

const char *const kHeaderMessage = "ERROR: Problem reading number of species and sites\n";

// ---------------------------------------------------------------- help on standard error

// "" when text is Kestrow's usage block: the version first, then the usage
// line and one line for each option; else what is wrong with it.
inline std::string usageProblem(const std::string &text) {
  if (text.rfind(std::string("Kestrow ") + KESTROW_VERSION + ": ", 0) != 0)
    return "the usage does not begin with the version: " + text;
  if (text.find("\nUsage: Kestrow -s ALIGNMENT -n RUN_ID -p SEED ") == std::string::npos)
    return "no usage line in: " + text;
  if (text.back() != '\n') return "the usage does not end in a newline";
  std::string letters;
  static const std::regex optionLine("\n  -([A-Za-z]) [^\n]*");
  for (std::sregex_iterator it(text.begin(), text.end(), optionLine), end; it != end; ++it) letters += (*it)[1].str();
  if (letters != "snpNtTR") return "option lines for \"" + letters + "\" instead of \"snpNtTR\": " + text;
  return "";
}

// Standard error without the notes that a starting tree calls for, whatever
// else the run prints: a complete tree makes every tree of the run the same,
// and a tree refused for its shape gets a line on what was found where.
inline std::string withoutTreeNotes(const std::string &err) {
  static const std::regex note(
      "Kestrow: (the starting tree holds all [0-9]+ taxa, so .* will be the same"
      "|(the top node|node [0-9]+) of the starting tree .*, for example with ape's multi2di"
      "|the starting tree is rooted: .*, for example with ape's unroot"
      "|an unrooted tree of [0-9]+ taxa has at most .*, for example with ape's unroot)\n");
  return std::regex_replace(err, note, "");
}

// "" when err is what Kestrow writes on standard error after printing
// `message` (its whole standard output): the usage after a refused option
// or a missing argument or -s, a hint after an unreadable alignment header,
// an existing run log or a taxon name that is too long, the system's reason
// after a file that cannot be opened for writing, the notes on a starting
// tree, and nothing after anything else.
inline std::string helpProblem(const std::string &message, const std::string &allErr) {
  const std::string err = withoutTreeNotes(allErr);
  static const std::regex optionRefused("(: illegal option -- . |: option requires an argument -- .)\n");
  static const std::regex existingLog("Tolvik output files with the run ID <(.*)> already exist \n");
  auto oneLine = [&err]() { return !err.empty() && err.find('\n') == err.size() - 1; };
  auto says = [&err](const std::string &words) { return err.find(words) != std::string::npos; };
  static const std::regex writeRefused(
      "The file (.*) Tolvik wants to open for writing or appending can not be opened \\[mode: [a-z]+\\], exiting "
      "\\.\\.\\.\n");
  std::smatch match;
  const std::string messageEnd = lastLine(message);
  if (std::regex_match(messageEnd, match, writeRefused)) {
    const std::string start = "Kestrow: " + match[1].str() + ": ";  // then the reason
    return oneLine() && err.rfind(start, 0) == 0 && err.size() > start.size() + 1
               ? ""
               : "no line with the reason for " + match[1].str() + ": " + err;
  }
  if (std::regex_match(message, optionRefused)) return usageProblem(err);
  if (message == "The file  you want to open for reading does not exist, exiting ...\n") {
    size_t lineEnd = err.find('\n');
    if (lineEnd == std::string::npos || err.substr(0, lineEnd).find("-s") == std::string::npos)
      return "no first line about -s: " + err;
    return usageProblem(err.substr(lineEnd + 1));
  }
  if (message == kHeaderMessage)
    return oneLine() && ((says("relaxed PHYLIP") && says("number of taxa") && says("number of sites")) ||
                         says("is a directory, not a file"))
               ? ""
               : "no line on the alignment's form: " + err;
  if (message.find("Taxon Name to long at taxon ") != std::string::npos)
    return says("at most 255 bytes") || (says("strict PHYLIP") && says("awk '")) ? ""
                                                                                 : "no line on the name's length: " + err;
  if (std::regex_match(message, match, existingLog))
    return oneLine() && says("Tolvik_info." + match[1].str()) && says("remove") && says("-n")
               ? ""
               : "no line on how to go on: " + err;
  return err.empty() ? "" : "standard error should be empty: " + err;
}

// ---------------------------------------------------------------- data

// Six taxa with three clean splits, two sites each, so the one shortest tree
// is ((Gamma.x,delta-4),(Eps|5,zeta)) beside beta_2 and Alpha, of length 6.
// Site 8 (a singleton) and site 9 (gaps and unknowns) are not informative.
const std::vector<std::string> kSixTaxa = {"Alpha", "beta_2", "Gamma.x", "delta-4", "Eps|5", "zeta"};
const std::vector<std::string> kSixRows = {"AGCTGCAA-g", "AGCTGCAC?g", "CTAGGCACNg",
                                           "CTAGGCACAg", "CTCTATACAg", "CTCTATACAg"};

}  // namespace kr

#endif
