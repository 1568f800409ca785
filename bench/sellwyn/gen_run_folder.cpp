// Writes a synthetic run folder for timing the accession checker: a GenBank
// flat file of about the given size and a header list with the given number
// of accession numbers, half of them record accessions of the file (some with
// their version suffix) and half absent from it.
//
//   gen_run_folder DIR MEGABYTES ACCESSIONS [SEED]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

// Draws distinct accession numbers into two lists, writes one GenBank record per present number,
// then writes the header list from both. Each record is assembled in one string by emitFeatures
// and emitSequence and written before the next begins, so memory holds a single record at a time.
// All random choices come from this one generator, seeded in main before the first draw; the same
// arguments and seed repeat the same files, and adding or moving a draw changes everything after
// it. DIR must already exist.
static std::mt19937_64 rng;

// Eight prefixes and a million six-digit numbers allow at most 8,000,000 different results, and
// repeats do occur, so main filters them.
static std::string randomAccession() {
  static const char *prefixes[] = {"CP", "NC_", "NZ_CP", "AP", "CM", "LR", "OX", "AE"};
  char digits[16];
  snprintf(digits, sizeof digits, "%06u", (unsigned)(rng() % 1000000));
  return std::string(prefixes[rng() % 8]) + digits;
}

// Each line holds the 1-based position of its first base and up to six groups of ten, each group
// led by a space. 65 bases give a line numbered 1 and a line numbered 61 with five bases; length 0
// adds nothing.
static void emitSequence(std::string *out, size_t length) {
  static const char bases[] = "acgt";
  char line[96];
  for (size_t at = 0; at < length; at += 60) {
    int n = snprintf(line, sizeof line, "%9zu", at + 1);
    for (size_t i = at; i < at + 60 && i < length; i++) {
      if ((i - at) % 10 == 0) line[n++] = ' ';
      line[n++] = bases[rng() % 4];
    }
    line[n++] = '\n';
    out->append(line, n);
  }
}

static void emitFeatures(std::string *out, size_t length, const std::string &acc) {
  static const char aminoAcids[] = "ACDEFGHIKLMNPQRSTVWY";
  char text[512];
  snprintf(text, sizeof text,
           "FEATURES             Location/Qualifiers\n"
           "     source          1..%zu\n"
           "                     /organism=\"Synthetic bacterium\"\n"
           "                     /mol_type=\"genomic DNA\"\n"
           "                     /db_xref=\"taxon:562\"\n",
           length);
  out->append(text);
  // Genes of 900 bases start every 1200 from base 100, and the bound keeps each one inside the
  // sequence: length 1100 gets none, 1101 gets one.
  for (size_t start = 100; start + 1000 < length; start += 1200) {
    // Drawn in its own statement because two rng() calls among the arguments of one call have no
    // fixed order, which could make a seed's output depend on the compiler.
    unsigned geneId = (unsigned)(rng() % 10000000);
    snprintf(text, sizeof text,
             "     gene            %zu..%zu\n"
             "                     /locus_tag=\"%s_%05zu\"\n"
             "     CDS             %zu..%zu\n"
             "                     /locus_tag=\"%s_%05zu\"\n"
             "                     /product=\"hypothetical protein\"\n"
             "                     /protein_id=\"WP_%09u.1\"\n"
             "                     /db_xref=\"GeneID:%u\"\n"
             "                     /translation=\"",
             start, start + 899, acc.c_str(), start / 1200, start, start + 899, acc.c_str(), start / 1200,
             (unsigned)(rng() % 1000000000), geneId);
    out->append(text);
    for (int i = 0; i < 299; i++) {
      // The opening /translation=" takes 14 columns, so the first line has room for 44 letters and
      // later ones for 58: breaks fall before i = 44, 102, 160, 218 and 276.
      if (i == 44 || (i > 44 && (i - 44) % 58 == 0)) out->append("\n                     ");
      out->push_back(aminoAcids[rng() % 20]);
    }
    out->append("\"\n");
  }
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s DIR MEGABYTES ACCESSIONS [SEED]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  double targetBytes = atof(argv[2]) * 1e6;
  size_t accessions = strtoul(argv[3], nullptr, 10);
  rng.seed(argc > 4 ? strtoull(argv[4], nullptr, 10) : 1);

  // An odd count gives its extra number to the absent side: 5 makes 2 records and 3 absent
  // numbers. The minimum of one record keeps the division for meanLength defined.
  size_t records = accessions / 2 > 0 ? accessions / 2 : 1;
  std::set<std::string> used;
  std::vector<std::string> present, absent;
  // The present list fills first, and one set covers both lists, so no number is drawn twice or
  // lands in both.
  while (present.size() < records || absent.size() < accessions - accessions / 2) {
    std::string acc = randomAccession();
    if (!used.insert(acc).second) continue;
    (present.size() < records ? present : absent).push_back(acc);
  }

  FILE *gb = fopen((dir + "/genbank_from_NCBI.gbk").c_str(), "wb");
  if (!gb) {
    perror("genbank_from_NCBI.gbk");
    return 1;
  }
  // Records carry about 1.83 bytes of text per base (sequence lines plus
  // features), which sets the mean sequence length for the target size.
  size_t meanLength = (size_t)(targetBytes / records / 1.83);
  std::string record;
  char head[512];
  for (size_t r = 0; r < records; r++) {
    // Lengths spread evenly around the mean: 1000 gives 500 to 1500. The + 1 also keeps the
    // modulus above zero when the mean is 0.
    size_t length = meanLength / 2 + rng() % (meanLength + 1);
    snprintf(head, sizeof head,
             "LOCUS       %-16s %9zu bp    DNA     circular BCT 01-JAN-2024\n"
             "DEFINITION  Synthetic bacterium strain S%zu chromosome, complete genome.\n"
             "ACCESSION   %s\n"
             "VERSION     %s.1\n"
             "KEYWORDS    RefSeq.\n"
             "SOURCE      Synthetic bacterium\n"
             "  ORGANISM  Synthetic bacterium\n"
             "            Bacteria; Pseudomonadota; Gammaproteobacteria.\n",
             present[r].c_str(), length, r, present[r].c_str(), present[r].c_str());
    record = head;
    emitFeatures(&record, length, present[r]);
    record += "ORIGIN      \n";
    emitSequence(&record, length);
    record += "//\n";
    if (fwrite(record.data(), 1, record.size(), gb) != record.size()) {
      perror("genbank_from_NCBI.gbk");
      return 1;
    }
  }
  // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
  // close.
  if (fclose(gb) != 0) {
    perror("genbank_from_NCBI.gbk");
    return 1;
  }

  // Interleave present and absent numbers; a third carry the version
  // suffix, and about half the lines have words after the number.
  std::vector<std::string> listed;
  // Runs to the end of the longer list, so unequal halves lose nothing: 2 present and 3 absent
  // give P0.1, A0, P1, A1, A2.
  for (size_t i = 0; i < present.size() || i < absent.size(); i++) {
    if (i < present.size()) listed.push_back(present[i] + (i % 3 == 0 ? ".1" : ""));
    if (i < absent.size()) listed.push_back(absent[i]);
  }
  FILE *hl = fopen((dir + "/headers.annotate_list").c_str(), "wb");
  if (!hl) {
    perror("headers.annotate_list");
    return 1;
  }
  // Single spaces make the number the second field. While the lists alternate, absent numbers sit
  // at odd i and so get the trailing words.
  for (size_t i = 0; i < listed.size(); i++)
    fprintf(hl, "genome_%zu %s%s\n", i, listed[i].c_str(), i % 2 ? " complete genome" : "");
  if (fclose(hl) != 0) {
    perror("headers.annotate_list");
    return 1;
  }
  return 0;
}
