// Lines, fields and the printing of aligned sequences.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// 1 when the text holds no letter or digit (also when empty).
int IsBlankLine(const char* text);

// Longest line read from any input file: far above any real alignment line
// (a genome on one line), and a bound on what a file without line breaks,
// such as /dev/zero, can make the program hold.
constexpr size_t MAX_LINE = size_t(1) << 28;

// Reads one whole line of up to MAX_LINE characters (the line break kept
// when present); a longer line is a fatal error naming the file. Returns
// false at end of file with nothing read.
bool ReadLine(FILE* f, std::string& line);

// The same with "\n", "\r\n" or a lone "\r" (files from old Mac programs)
// ending a line; what names the file in the message when it has no name.
bool ReadLineAnyEnd(FILE* f, std::string& line, const char* what);

// For a loop that skips characters while it looks for something: counts
// one more, and more than MAX_LINE in a row (a stream without end, such as
// /dev/zero) is a fatal error naming the file and what was looked for.
void SkipGuard(FILE* f, size_t& skipped, const char* lookingFor);

// Offsets of the blank-separated fields of text, up to a line break, the end
// or 640000 characters; at most MAXNFIELDS are stored ("raise MAXNFIELDS?"
// is printed when there are more). Returns the number stored.
int SplitFields(const char* text, std::vector<int>& pos);

// In place: upper case with flag set, else lower case.
void ChangeCase(char* text, int upper);
void ChangeCase(std::string& text, int upper);

// Prints an alignment (see the driver's and reader's echo). seqs holds one
// pointer per sequence; names may be null. Returns 1 when nsites is 0.
int PrintSequences(FILE* f, const std::vector<std::string>* names,
                   const std::vector<const unsigned char*>& seqs, int nsites, int lline, int gap,
                   int seqtype, int encoded, int dot, const int* sitemap);

// Prints one sequence on the current line.
int PrintSeqLine(FILE* f, const unsigned char* z, int n, int encoded, const int* sitemap,
                 int seqtype);

// v as "%<width>.<prec>f", with one blank more in front when it fills the
// whole width: a wide value (lnL = -5235275.637546 in a 14-wide column)
// never runs into the text or the column before it.
std::string FixedColumn(double v, int width, int prec);
// n as "%<width>d", the same way.
std::string IntColumn(long long n, int width);
