// The fast paths of the GenBank scan against plain references: the search
// for where a hit may begin (every search this processor runs, at every
// buffer alignment, start and end), and the file cut into parts for threads
// (every split offset, every thread count, lines longer than a block, each
// kind of line end), then pipes, /proc files and a file large enough for the
// program itself to split it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "run_sellwyn.h"
#include "scan_helpers.h"
#include "sellwyn.h"

namespace {

// The sets of the filter, taken straight from the patterns' bytes: those of
// patterns of startFilterDepth bytes or more by position, and those of the
// one-byte patterns and of the two-byte ones' first and second bytes.
struct ByteSets {
  bool in[startFilterDepth][256] = {};
  bool one[256] = {}, pairFirst[256] = {}, pairSecond[256] = {};
};

ByteSets setsOf(const std::vector<std::string> &patterns) {
  ByteSets sets;
  for (const std::string &p : patterns) {
    const unsigned char *b = (const unsigned char *)p.data();
    if (p.size() >= (size_t)startFilterDepth)
      for (int j = 0; j < startFilterDepth; j++) sets.in[j][b[j]] = true;
    if (p.size() == 1) sets.one[b[0]] = true;
    if (p.size() == 2) sets.pairFirst[b[0]] = sets.pairSecond[b[1]] = true;
  }
  return sets;
}

// The first position in [from, length) whose bytes are in the sets, as far
// as the text goes.
size_t firstInSets(const ByteSets &sets, const std::string &text, size_t from, size_t length) {
  auto byte = [&](size_t i) { return (unsigned char)text[i]; };
  for (size_t i = from; i < length; i++) {
    bool all = true;
    for (int j = 0; j < startFilterDepth && i + j < length; j++) all = all && sets.in[j][byte(i + j)];
    bool pair = sets.pairFirst[byte(i)] && (i + 1 == length || sets.pairSecond[byte(i + 1)]);
    if (all || sets.one[byte(i)] || pair) return i;
  }
  return length;
}

struct FilterCase {
  const char *name;
  std::vector<std::string> patterns;
  bool exact;  // only bytes below 128: the sets hold nothing more
};

void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }

// A short pattern adds its own sets; it never lets through every byte after
// the longer patterns' first ones.
const FilterCase kFilterCases[] = {
    {"AccessionNumbers", {"NC_000913", "CP012345", "AP0042", "NZ_CP7"}, true},
    {"OneBytePattern", {"N", "CP12"}, true},
    {"TwoBytePatterns", {"NC", "X5", "CP12"}, true},
    {"ShortPatternsOnly", {"5", "X5", "a"}, true},
    {"OnlyTheEmptyPattern", {""}, true},
    {"BytesAbove127", {"\xc3\xa9z", std::string("\x80\x00\xff", 3), "A\x90", "\xf0"}, false},
};

class StartFilterSearch : public ::testing::TestWithParam<FilterCase> {};

// Text of pattern bytes and others, copied to each of 32 alignments; every
// start and every end (as at the end of a block) is tried.
TEST_P(StartFilterSearch, StopsAtTheFirstPossibleStart) {
  const FilterCase &c = GetParam();
  std::mt19937 rng(42);
  std::string alphabet = "acgt 0123456789\n";
  for (const std::string &p : c.patterns) alphabet += p;
  std::string text(230, ' ');
  for (char &b : text) b = alphabet[rng() % alphabet.size()];
  ByteSets sets = setsOf(c.patterns);
  StartFilter filter;
  buildStartFilter(&filter, c.patterns);
  std::vector<unsigned char> buffer(text.size() + 64);
  for (size_t align = 0; align < 32; align++) {
    unsigned char *at = buffer.data() + align;
    memcpy(at, text.data(), text.size());
    for (size_t length = 0; length <= text.size(); length += align == 0 ? 1 : 37) {
      for (size_t from = 0; from <= length; from++) {
        size_t portable = findCandidatePortable(&filter, at, from, length);
        size_t reference = firstInSets(sets, text, from, length);
        if (c.exact)
          ASSERT_EQ(portable, reference) << "align " << align << " from " << from << " length " << length;
        else
          ASSERT_LE(portable, reference) << "align " << align << " from " << from << " length " << length;
        for (const NamedSearch &named : candidateSearches())
          ASSERT_EQ(named.search(&filter, at, from, length), portable)
              << named.name << " align " << align << " from " << from << " length " << length;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sellwyn, StartFilterSearch, ::testing::ValuesIn(kFilterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Lines of pattern letters, line ends of the given kinds between them.
std::string randomLines(std::mt19937 *rng, const std::vector<std::string> &lineEnds, size_t count, size_t longest) {
  std::string text;
  for (size_t i = 0; i < count; i++) {
    text += randomBytes(rng, "NCAB01_ \tx", longest);
    if (!lineEnds.empty()) text += lineEnds[(*rng)() % lineEnds.size()];
  }
  return text;
}

struct ScanFile {
  ScratchDir dir;
  std::string path = dir.file("genbank");
  explicit ScanFile(const std::string &text) { writeFile(path, text); }
};

// Scans the file in parts from the given splits, and checks every verdict.
void expectVerdicts(Matcher *m, const ScanFile &file, const std::vector<std::string> &patterns,
                    const std::vector<std::string> &lines, bool hasLine, const std::vector<uint64_t> &splits,
                    size_t blockBytes) {
  startProgress(m, &m->progress);
  int fd = open(file.path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(scanFileParts(fd, splits, blockBytes, m), 0);
  close(fd);
  for (size_t i = 0; i < patterns.size(); i++) {
    bool expected = patterns[i].empty() ? hasLine : plainScan(lines, patterns[i]);
    ASSERT_EQ(patternFound(m, i), expected) << "pattern '" << patterns[i] << "'";
  }
}

struct SplitCase {
  const char *name;
  std::vector<std::string> lineEnds;  // none: the whole file is one line
  size_t longest;                     // longest line
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

const SplitCase kSplitCases[] = {
    {"LF", {"\n"}, 12},
    {"CRLF", {"\r\n"}, 12},
    {"LoneCR", {"\r"}, 12},
    {"MixedAndEmptyLines", {"\n", "\r\n", "\r", "\n\n", "\r\r\n"}, 12},
    {"LinesLongerThanABlock", {"\n", "\r\n"}, 40},
    {"NoLineEnd", {}, 40},
};

class FileParts : public ::testing::TestWithParam<SplitCase> {};

// One split at every offset of the file, so a hit, a line end or a CR LF
// pair sits on the split; blocks of a few bytes, so lines span many.
TEST_P(FileParts, SameVerdictsWhereverTheSplit) {
  const SplitCase &c = GetParam();
  std::mt19937 rng(7);
  for (int round = 0; round < 3; round++) {
    std::string text = randomLines(&rng, c.lineEnds, 8, c.longest);
    ScanFile file(text);
    std::vector<std::string> patterns = randomPatterns(&rng, text, 40);
    patterns.push_back("");
    std::vector<std::string> lines = splitLines(text);
    Matcher m;
    buildMatcher(&m, patterns, round % 2 ? 3 : UINT32_MAX);
    m.findCandidate = candidateSearches()[round % candidateSearches().size()].search;
    for (size_t blockBytes : {3, 64})
      for (uint64_t split = 0; split <= text.size() + 1; split++) {
        SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(blockBytes) + " split " +
                     std::to_string(split));
        ASSERT_NO_FATAL_FAILURE(expectVerdicts(&m, file, patterns, lines, !text.empty(), {split}, blockBytes));
      }
  }
}

// 1 to 16 parts split evenly, as the program splits, and three splits in
// one place.
TEST_P(FileParts, SameVerdictsWhateverTheThreadCount) {
  const SplitCase &c = GetParam();
  std::mt19937 rng(11);
  std::string text = randomLines(&rng, c.lineEnds, 60, c.longest);
  ScanFile file(text);
  std::vector<std::string> patterns = randomPatterns(&rng, text, 200);
  std::vector<std::string> lines = splitLines(text);
  Matcher m;
  buildMatcher(&m, patterns, UINT32_MAX);
  for (uint64_t threads = 1; threads <= 16; threads++) {
    std::vector<uint64_t> splits;
    for (uint64_t i = 1; i < threads; i++) splits.push_back(text.size() / threads * i);
    SCOPED_TRACE("threads " + std::to_string(threads));
    ASSERT_NO_FATAL_FAILURE(expectVerdicts(&m, file, patterns, lines, true, splits, 5));
  }
  uint64_t middle = text.size() / 2;
  ASSERT_NO_FATAL_FAILURE(expectVerdicts(&m, file, patterns, lines, true, {middle, middle, middle}, 5));
}

INSTANTIATE_TEST_SUITE_P(Sellwyn, FileParts, ::testing::ValuesIn(kSplitCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SellwynFileScan, EmptyFileAndLoneLineEnd) {
  const std::vector<std::string> patterns = {"", "AB"};
  for (const std::string text : {"", "\n", "\r\n", "\r"}) {
    SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
    ScanFile file(text);
    Matcher m;
    buildMatcher(&m, patterns, UINT32_MAX);
    for (const std::vector<uint64_t> &splits : {std::vector<uint64_t>{}, {0, 1, 2}})
      ASSERT_NO_FATAL_FAILURE(expectVerdicts(&m, file, patterns, {}, !text.empty(), splits, 4));
  }
}

// A pipe and a /proc file cannot be split or read at an offset: they are
// read through on one thread.
TEST(SellwynFileScan, PipeAndProcFile) {
  std::string text = "LOCUS AB123\r\nxx CP0042 yy\rNC_7";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    for (char byte : text) ASSERT_EQ(write(ends[1], &byte, 1), 1);
    close(ends[1]);
  });
  const std::vector<std::string> patterns = {"AB123", "CP0042", "NC_7", "AB123xx", "", "ZZ"};
  Matcher m;
  buildMatcher(&m, patterns, UINT32_MAX);
  int status = scanFileParts(ends[0], {}, 3, &m);
  writer.join();
  close(ends[0]);
  ASSERT_EQ(status, 0);
  for (size_t i = 0; i < patterns.size(); i++) EXPECT_EQ(patternFound(&m, i), i < 3 || i == 4) << patterns[i];

  // This process's command line, as /proc shows it (size 0, bytes after all).
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream cmdline;
  cmdline << in.rdbuf();
  std::string own = cmdline.str().substr(0, cmdline.str().find('\0'));
  ASSERT_FALSE(own.empty());
  Matcher proc;
  buildMatcher(&proc, {own, own + "~"}, UINT32_MAX);
  scanGenbankFile("/proc/self/cmdline", &proc);
  EXPECT_TRUE(patternFound(&proc, 0));
  EXPECT_FALSE(patternFound(&proc, 1));
}

// A file of several parts' size through the real binary, which splits it by
// itself over the cores this machine has: hits lie across every place where
// 2 to 8 parts would be cut, and an accession number broken by a line end
// lies across each of them as well.
TEST(SellwynBinary, SplitFileGivesThePlainVerdicts) {
  const size_t size = 3 * minPartBytes + 1234;
  std::string genbank;
  genbank.reserve(size + 100);
  while (genbank.size() < size) genbank += "        61 tgcaggctga cgtgaatcga ttcgaacgta gcgatttcag cgatctgtca\n";
  genbank.resize(size - 9);
  genbank += "NC_999999";
  std::vector<std::string> accessions = {"NC_999999", "NC_99999", "NC_9999999"};
  for (size_t parts = 2; parts <= 8; parts++)
    for (size_t i = 1; i < parts; i++) {
      size_t cut = size / parts * i;
      std::string whole = "QX" + std::to_string(100 * parts + i), broken = "QY" + std::to_string(100 * parts + i);
      genbank.replace(cut - 3, whole.size(), whole);
      genbank.replace(cut + 40 - 3, broken.size() + 1, broken.substr(0, 3) + "\n" + broken.substr(3));
      accessions.push_back(whole);
      accessions.push_back(broken);
    }
  std::vector<std::string> lines = splitLines(genbank);
  std::string headers, verdicts;
  for (const std::string &accNum : accessions) {
    headers += "g " + accNum + " x\n";
    verdicts += accNum + (plainScan(lines, accNum) ? " \t Present\n" : " \t Missing\n");
  }
  ASSERT_NE(verdicts.find("QX802 \t Present"), std::string::npos);
  ASSERT_NE(verdicts.find("QY802 \t Missing"), std::string::npos);
  ScratchDir dir;
  writeFile(dir.file("headers.annotate_list"), headers);
  writeFile(dir.file("genbank_from_NCBI.gbk"), genbank);
  RunResult r = runSellwyn(dir);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, verdicts);
}

// The bytes a process has read so far, as the system counts them.
long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// Whatever the shape of its lines, a file that the program splits is read
// once: no thread reads ahead on its own to find where a line ends (a file
// without a line end, or with one in its middle, was read up to once more
// per part that way, on one thread, before the others could start).
TEST(SellwynBinary, SplitFileIsReadOnceWhateverItsLines) {
  const size_t size = 6 * minPartBytes + 999;
  const std::string headers = "g AB123 x\ng QQ77 x\n";
  struct Shape {
    const char *name;
    std::string genbank;
  };
  std::string oneLine(size, 'n');
  std::string lineEndInTheMiddle = oneLine, ordinary;
  lineEndInTheMiddle[size / 2] = '\n';
  while (ordinary.size() < size) ordinary += "        61 tgcaggctga cgtgaatcga ttcgaacgta gcgatttcag\n";
  const Shape shapes[] = {{"one line", oneLine}, {"a line end in the middle", lineEndInTheMiddle}, {"ordinary lines", ordinary}};
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    ScratchDir dir;
    writeFile(dir.file("headers.annotate_list"), headers);
    std::string genbank = shape.genbank;
    genbank.replace(genbank.size() / 3, 5, "AB123");
    writeFile(dir.file("genbank_from_NCBI.gbk"), genbank);
    long long read = -1;
    RunResult r = runPaused(dir, ListWholeUnderItsTemporaryName, [&](pid_t pid) { read = bytesRead(pid); });
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "AB123 \t Present\nQQ77 \t Missing\n");
    // The file, the header list, and what the loader and the C library read.
    EXPECT_GT(read, (long long)genbank.size());
    EXPECT_LT(read, (long long)(genbank.size() + (1 << 20))) << "bytes read beyond the file's";
  }
}

// The GenBank file as a named pipe that a writer fills while the tool reads.
TEST(SellwynBinary, GenbankFileAsNamedPipe) {
  ScratchDir dir;
  writeFile(dir.file("headers.annotate_list"), "g AB123 x\ng ZZ9 x\n");
  ASSERT_EQ(mkfifo(dir.file("genbank_from_NCBI.gbk").c_str(), 0600), 0);
  // Opened without blocking, so a tool that never opens its end cannot hang
  // the test: the writer gives up after the tool's time limit.
  std::thread writer([&] {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 3000; tries++) {
      fd = open(dir.file("genbank_from_NCBI.gbk").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) usleep(10000);
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
    std::string text = "ACCESSION   AB123\n" + std::string(1 << 20, 'a') + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
  });
  RunResult r = runSellwyn(dir);
  writer.join();
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "AB123 \t Present\nZZ9 \t Missing\n");
}

}  // namespace
