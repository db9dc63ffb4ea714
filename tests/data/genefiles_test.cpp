// Gene files and bootstrap samples: layout, stratification by gene and the
// draws from the shared random stream.
#include "data/genefiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/seqread.h"
#include "util/error.h"
#include "util/timer.h"

namespace {

// Runs each test in a fresh temporary folder, since the files have fixed names.
class GeneFiles : public testing::Test {
 protected:
  void SetUp() override {
    old = std::filesystem::current_path();
    char tmpl[] = "/tmp/genefilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path old, dir;
};

std::vector<std::string> Lines(const char* file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

const std::string TCAG = "TCAG";

// ns sequences of ls sites in which every column is different: sequence i
// holds base (h / 4^i) mod 4 at site h, so a column spells its site number.
void LoadColumns(int ns, int ls, const std::vector<int>& marks) {
  ResetSettings();
  com.ns = ns;
  com.ls = ls;
  for (int i = 0; i < ns; i++) {
    com.seqname.push_back("seq_" + std::to_string(i + 1));
    std::vector<unsigned char> z(ls);
    for (int h = 0; h < ls; h++) z[h] = TCAG[(h >> (2 * i)) & 3];
    com.seqdata.push_back(z);
  }
  com.pose = marks.empty() ? std::vector<int>(ls, 0) : marks;
  com.ngene = 1;
  for (int m : com.pose) com.ngene = std::max(com.ngene, m + 1);
}

// The site whose column the rows show at position k of their sites.
int SiteAt(const std::vector<std::string>& rows, size_t k) {
  int h = 0;
  for (size_t i = 0; i < rows.size(); i++) h += static_cast<int>(TCAG.find(rows[i][k])) << (2 * i);
  return h;
}

// The sites of the rows of one sample: each row is the name in 20
// characters, two blanks and the sites with a blank after every tenth.
std::vector<int> SampledSites(const std::vector<std::string>& rows, int nsite) {
  std::vector<std::string> data;
  for (const std::string& r : rows) {
    EXPECT_EQ(r.size(), 22u + nsite + nsite / 10) << r;
    std::string z;
    for (size_t k = 22; k < r.size(); k++)
      if ((k - 22) % 11 == 10) {
        EXPECT_EQ(r[k], ' ');
      } else {
        z += r[k];
      }
    data.push_back(z);
  }
  std::vector<int> sites;
  for (int k = 0; k < nsite; k++) sites.push_back(SiteAt(data, k));
  return sites;
}

// Reads the next data set of f with the sequence reader and returns the sites
// of each sequence as characters (through the site-to-pattern map).
std::vector<std::string> ReadBack(FILE* f) {
  ResetSettings();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadSeq(nullptr, f, 0), 0);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> rows(com.ns);
  for (int i = 0; i < com.ns; i++)
    for (int h = 0; h < com.ls; h++) {
      unsigned char b = com.seqdata[i][com.pose[h]];  // a state code when the data are clean
      rows[i] += com.cleandata ? TCAG[b] : static_cast<char>(b);
    }
  return rows;
}

TEST_F(GeneFiles, BootstrapOneGene) {
  LoadColumns(4, 12, {});
  com.bootstrap = 2;
  SeedRandom(7);
  testing::internal::CaptureStdout();
  EXPECT_EQ(BootstrapSeq("boot.txt"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nGenerating bootstrap samples in file boot.txt\n");

  std::vector<std::string> lines = Lines("boot.txt");
  ASSERT_EQ(lines.size(), 12u);
  SeedRandom(7);  // the same stream: site k of a sample is int(u * ls)
  for (int b = 0; b < 2; b++) {
    const auto first = lines.begin() + 6 * b;
    EXPECT_EQ(first[0], "     4     12");
    std::vector<std::string> rows(first + 1, first + 5);
    EXPECT_EQ(rows[2].substr(0, 22), "seq_3                 ");
    for (int site : SampledSites(rows, 12)) EXPECT_EQ(site, static_cast<int>(RandomUniform() * 12));
    EXPECT_EQ(first[5], "");
  }
}

TEST_F(GeneFiles, BootstrapSamplesWithinGenes) {
  // Genes of 8 and 4 sites, the second at sites 2, 5, 8, 11.
  const std::vector<int> marks = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
  LoadColumns(4, 12, marks);
  com.bootstrap = 3;
  noisy = 1;
  testing::internal::CaptureStdout();
  BootstrapSeq("boot.txt");
  std::string screen = testing::internal::GetCapturedStdout();
  EXPECT_NE(screen.find("Bootstrap uses stratefied sampling for 2 partitions."
                        "\nnumber of sites in each partition:     8    4\n"),
            std::string::npos);

  std::vector<std::string> lines = Lines("boot.txt");
  ASSERT_EQ(lines.size(), 3 * 8u);
  for (int b = 0; b < 3; b++) {
    const auto first = lines.begin() + 8 * b;
    EXPECT_EQ(first[0], "     4     12  G");
    EXPECT_EQ(first[1], "G 2      8    4");
    EXPECT_EQ(first[2], "");
    std::vector<int> sites = SampledSites({first + 3, first + 7}, 12);
    for (int k = 0; k < 12; k++) EXPECT_EQ(marks[sites[k]], k < 8 ? 0 : 1) << k;
  }

  // The samples read back as three data sets of two genes with these sites.
  FILE* f = fopen("boot.txt", "r");
  for (int b = 0; b < 3; b++) {
    std::vector<int> sites =
        SampledSites({lines.begin() + 8 * b + 3, lines.begin() + 8 * b + 7}, 12);
    std::vector<std::string> rows = ReadBack(f);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(com.seqname[3], "seq_4");
    EXPECT_EQ(com.ngene, 2);
    EXPECT_EQ(com.lgene[0], 8);
    EXPECT_EQ(com.lgene[1], 12);
    for (int k = 0; k < 12; k++) EXPECT_EQ(SiteAt(rows, k), sites[k]) << k;
  }
  fclose(f);
}

TEST_F(GeneFiles, BootstrapRefusesPatternInput) {
  LoadColumns(2, 4, {});
  com.readpattern = 1;
  com.bootstrap = 1;
  testing::internal::CaptureStdout();
  EXPECT_THROW(BootstrapSeq("boot.txt"), RunEnd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "\nError: work on bootstrapping pattern data..\n"),
            std::string::npos);
}

TEST_F(GeneFiles, OneFilePerGene) {
  const std::vector<int> marks = {0, 1, 2, 0, 1, 2, 0};
  LoadColumns(3, 7, marks);
  testing::internal::CaptureStdout();
  SeparateGeneFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Separating sites in genes into different files.\n\n\n"
            "3 sites in gene 1 go to file Gene1.seq\n"
            "2 sites in gene 2 go to file Gene2.seq\n"
            "2 sites in gene 3 go to file Gene3.seq\n");
  for (int g = 0; g < 3; g++) {
    std::string name = "Gene" + std::to_string(g + 1) + ".seq";
    std::vector<std::string> lines = Lines(name.c_str());
    ASSERT_EQ(lines.size(), 4u) << name;
    EXPECT_EQ(lines[0], g == 0 ? "       3       3" : "       3       2");
    for (int i = 0; i < 3; i++) {
      std::string want = "seq_" + std::to_string(i + 1);
      want.resize(22, ' ');
      for (int h = 0; h < 7; h++)
        if (marks[h] == g) want += static_cast<char>(com.seqdata[i][h]);
      EXPECT_EQ(lines[1 + i], want);
    }
  }
  std::vector<std::vector<unsigned char>> data = com.seqdata;
  FILE* f = fopen("Gene2.seq", "r");
  std::vector<std::string> rows = ReadBack(f);
  fclose(f);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(rows[i], std::string({static_cast<char>(data[i][1]), static_cast<char>(data[i][4])}));
}

TEST_F(GeneFiles, FileThatCannotBeCreatedEndsTheRun) {
  LoadColumns(2, 4, {0, 1, 0, 1});
  std::filesystem::create_directory("Gene2.seq");  // in the way of the file
  testing::internal::CaptureStdout();
  EXPECT_THROW(SeparateGeneFiles(), RunEnd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nError: file creation err..\n"),
            std::string::npos);
}

}  // namespace
