/*
 * Keeps what the analysis of one data set writes in memory, turns it into bytes and back, and
 * replays it into the run's real files. Start swaps stdout, the run's file pointers, the open
 * tables and the summary records for the capture's own, and redirects file opening to Open; Stop
 * or Abandon undoes this through Collect and hands over a DataSetOutput. Pack and Unpack carry
 * that between processes, and WriteDataSetOutput replays it. The swapped state is global, so
 * captures cannot nest, and outputs have to be replayed in data-set order for the files to come
 * out in that order.
 */
#include "driver/datasets.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "util/error.h"

namespace {

// ---- streams on a text in memory ----

struct Cookie {
  // Not owned: the string must outlive the stream, because fclose may still flush buffered bytes
  // into it.
  std::string* text;
  size_t pos = 0;
  bool discard = false;
  bool* closed = nullptr;  // set when the stream is closed
};

ssize_t CookieRead(void* c, char* buf, size_t n) {
  Cookie& k = *static_cast<Cookie*>(c);
  // A seek may leave pos beyond the end; returning here keeps the subtraction below from wrapping
  // round.
  if (k.pos >= k.text->size()) return 0;
  n = std::min(n, k.text->size() - k.pos);
  memcpy(buf, k.text->data() + k.pos, n);
  k.pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t CookieWrite(void* c, const char* buf, size_t n) {
  Cookie& k = *static_cast<Cookie*>(c);
  // Claims the full count, so that stdio sees a successful write.
  if (k.discard) return static_cast<ssize_t>(n);
  if (k.pos > k.text->size()) k.text->resize(k.pos, '\0');
  // Overwrites what lies under the position and grows the text for the rest: "abcdef" at pos 4
  // with "XYZ" becomes "abcdXYZ".
  k.text->replace(k.pos, std::min(n, k.text->size() - k.pos), buf, n);
  k.pos += n;
  return static_cast<ssize_t>(n);
}

int CookieSeek(void* c, off64_t* offset, int whence) {
  Cookie& k = *static_cast<Cookie*>(c);
  off64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<off64_t>(k.pos)
                                      : static_cast<off64_t>(k.text->size());
  off64_t to = base + *offset;
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  k.pos = static_cast<size_t>(to);
  *offset = to;
  return 0;
}

int CookieClose(void* c) {
  Cookie* k = static_cast<Cookie*>(c);
  // Lets the owner of the flag tell a stream that has been closed from one still open, after the
  // cookie itself is gone.
  if (k->closed) *k->closed = true;
  delete k;
  return 0;
}

FILE* OpenCookie(std::string* text, const char* mode, bool discard, bool* closed) {
  cookie_io_functions_t io{CookieRead, CookieWrite, CookieSeek, CookieClose};
  Cookie* k = new Cookie{text, 0, discard, closed};
  FILE* f = fopencookie(k, mode, io);
  // CookieClose frees the cookie of an opened stream; without a stream it has to be freed here.
  if (!f) delete k;
  return f;
}

// ---- packing ----

struct Packer {
  std::string s;
  // Numbers travel as their raw bytes, so packing and unpacking need the same byte order and type
  // sizes.
  void Int(long long v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Real(double v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Text(const std::string& t) {
    Int(static_cast<long long>(t.size()));
    s += t;
  }
};

struct Unpacker {
  const std::string& s;
  size_t at = 0;
  // Once false it stays false and later reads yield zeros and empty texts, so one check at the end
  // covers the whole unpacking.
  bool ok = true;
  bool Take(void* to, size_t n) {
    if (!ok || s.size() - at < n) return ok = false;
    memcpy(to, s.data() + at, n);
    at += n;
    return true;
  }
  long long Int() {
    long long v = 0;
    Take(&v, sizeof v);
    return v;
  }
  int Small() { return static_cast<int>(Int()); }
  double Real() {
    double v = 0;
    Take(&v, sizeof v);
    return v;
  }
  // A count of entries that the remaining bytes can hold.
  size_t Count() {
    long long n = Int();
    // An entry takes at least one byte, so a count above the bytes left is damaged. Returning 0
    // then keeps the callers from resizing a vector to a nonsense length.
    if (n < 0 || static_cast<unsigned long long>(n) > s.size() - at) ok = false;
    return ok ? static_cast<size_t>(n) : 0;
  }
  std::string Text() {
    size_t n = Count();
    std::string t = ok ? s.substr(at, n) : std::string();
    at += n;
    return t;
  }
};

// A part of the summary kept as JSON travels as its text (names that are
// not UTF-8 with U+FFFD in place of each such byte).
void PackJson(Packer& p, const nlohmann::ordered_json& j) {
  // The default error handler would throw on a byte that is not UTF-8.
  p.Text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::ordered_json UnpackJson(Unpacker& u) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(u.Text(), nullptr, false);
  return j.is_discarded() ? nlohmann::ordered_json::object() : j;
}

// The order of the fields is the format: a change here needs the same change in UnpackSet.
void PackSet(Packer& p, const SummaryDataSet& d) {
  for (int v : {d.dataset, d.gene, d.ns, d.ls, d.npatt}) p.Int(v);
  p.Int(static_cast<long long>(d.trees.size()));
  for (const SummaryTree& t : d.trees) {
    p.Int(t.tree);
    p.Text(t.model);
    for (int v : {t.ncatG, t.clock}) p.Int(v);
    p.Real(t.lnL);
    for (int v : {t.np, t.npFreq, t.sites}) p.Int(v);
    p.Int(static_cast<long long>(t.estimates.size()));
    for (const SummaryEstimate& e : t.estimates) {
      p.Text(e.name);
      p.Real(e.estimate);
      p.Real(e.se);
      p.Text(e.mark);
      p.Text(e.formerName);
    }
    p.Text(t.newick);
    PackJson(p, t.more);
  }
  p.Int(static_cast<long long>(d.tests.size()));
  for (const SummaryTreeTest& r : d.tests) {
    p.Int(r.tree);
    p.Int(r.best);
    for (double v : {r.lnL, r.dlnL, r.se, r.pKH, r.pSH, r.pRELL, r.elw, r.pAU}) p.Real(v);
  }
  PackJson(p, d.more);
}

SummaryDataSet UnpackSet(Unpacker& u) {
  SummaryDataSet d;
  for (int* v : {&d.dataset, &d.gene, &d.ns, &d.ls, &d.npatt}) *v = u.Small();
  d.trees.resize(u.Count());
  for (SummaryTree& t : d.trees) {
    t.tree = u.Small();
    t.model = u.Text();
    for (int* v : {&t.ncatG, &t.clock}) *v = u.Small();
    t.lnL = u.Real();
    for (int* v : {&t.np, &t.npFreq, &t.sites}) *v = u.Small();
    t.estimates.resize(u.Count());
    for (SummaryEstimate& e : t.estimates) {
      e.name = u.Text();
      e.estimate = u.Real();
      e.se = u.Real();
      e.mark = u.Text();
      e.formerName = u.Text();
    }
    t.newick = u.Text();
    t.more = UnpackJson(u);
  }
  d.tests.resize(u.Count());
  for (SummaryTreeTest& r : d.tests) {
    r.tree = u.Small();
    r.best = u.Int() != 0;
    for (double* v : {&r.lnL, &r.dlnL, &r.se, &r.pKH, &r.pSH, &r.pRELL, &r.elw, &r.pAU})
      *v = u.Real();
  }
  d.more = UnpackJson(u);
  return d;
}

// The parts of the run's files in the order of DataSetCapture's saved_ (after stdout).
std::string* RunFileParts(DataSetOutput& out, int i) {
  // Index i must mean the same file here and in RunFileSlot. Pack lists the texts in another order
  // (fpair after frub), which has to agree with Unpack alone.
  std::string* parts[7] = {&out.screen, &out.fout, &out.fpair, &out.frst,
                           &out.frst1,  &out.frub, &out.frst2};
  return parts[i];
}

const std::string& RunFilePart(const DataSetOutput& out, int i) {
  return *RunFileParts(const_cast<DataSetOutput&>(out), i);
}

// Returns the address of the pointer, so that a caller can save the stream and put another in its
// place. Assigning to stdout relies on glibc, where it is an ordinary variable.
FILE** RunFileSlot(int i, FILE*& fout, FILE*& fpair) {
  FILE** slots[7] = {&stdout, &fout, &fpair, &com.frst, &com.frst1, &com.frub, &com.frst2};
  return slots[i];
}

}  // namespace

FILE* OpenMemoryStream(std::string* text, const char* mode, bool discard) {
  return OpenCookie(text, mode, discard, nullptr);
}

std::string Pack(const DataSetOutput& out) {
  Packer p;
  p.Int(out.idata);
  p.Int(out.ended);
  p.Int(out.status);
  for (const std::string* t :
       {&out.why, &out.screen, &out.fout, &out.frst, &out.frst1, &out.frub, &out.fpair, &out.frst2})
    p.Text(*t);
  p.Int(static_cast<long long>(out.opened.size()));
  for (const OpenedFile& f : out.opened) {
    p.Text(f.name);
    p.Text(f.mode);
    p.Text(f.text);
    p.Int(f.closed);
  }
  p.Int(static_cast<long long>(out.sets.size()));
  for (const SummaryDataSet& d : out.sets) PackSet(p, d);
  return std::move(p.s);
}

bool Unpack(const std::string& bytes, DataSetOutput& out) {
  Unpacker u{bytes};
  out = DataSetOutput();
  out.idata = u.Small();
  out.ended = u.Int() != 0;
  out.status = u.Small();
  for (std::string* t :
       {&out.why, &out.screen, &out.fout, &out.frst, &out.frst1, &out.frub, &out.fpair, &out.frst2})
    *t = u.Text();
  out.opened.resize(u.Count());
  for (OpenedFile& f : out.opened) {
    f.name = u.Text();
    f.mode = u.Text();
    f.text = u.Text();
    f.closed = u.Int() != 0;
  }
  out.sets.resize(u.Count());
  for (SummaryDataSet& d : out.sets) d = UnpackSet(u);
  // Bytes left over count as failure just as missing ones do; out may then be partly filled.
  return u.ok && u.at == bytes.size();
}

void DataSetCapture::Start(int idata, FILE*& fout, FILE*& fpair) {
  if (active_) FatalError("a data set began before the one before it ended");
  // Text already buffered for the real screen goes out before the stream is set aside.
  fflush(stdout);
  out_ = DataSetOutput();
  out_.idata = idata;
  files_.clear();
  // The records of the data sets written so far wait aside.
  savedSets_ = std::move(summary.sets);
  // A moved-from vector is not guaranteed to be empty.
  summary.sets.clear();
  for (int i = 0; i < 7; i++) {
    FILE** slot = RunFileSlot(i, fout, fpair);
    saved_[i] = *slot;
    captured_[i] = nullptr;
    // Files the run did not open (rst2 without getSE = 2) stay unopened.
    if (*slot) {
      // The stream writes into a member of out_, so out_ must stay in place until Collect has
      // closed it.
      captured_[i] = OpenMemoryStream(RunFileParts(out_, i), "w");
      if (!captured_[i]) throw std::bad_alloc();
      *slot = captured_[i];
    }
  }
  // The tables the run holds open wait aside; the data set's first row
  // opens one of its own (with its header row), kept with its files.
  savedTables_[0] = anctab.states;
  savedTables_[1] = anctab.rates;
  anctab.states = anctab.rates = nullptr;
  before_ = SetFileRedirect(this);
  active_ = true;
}

DataSetOutput DataSetCapture::Stop(FILE*& fout, FILE*& fpair) {
  if (!active_) return DataSetOutput();
  fout = saved_[1];
  fpair = saved_[2];
  return Collect();
}

DataSetOutput DataSetCapture::Abandon() {
  if (!active_) return DataSetOutput();
  return Collect();
}

DataSetOutput DataSetCapture::Collect() {
  active_ = false;
  SetFileRedirect(before_);
  FILE* unused = nullptr;
  for (int i = 0; i < 7; i++) {
    // fout and fpair belong to the caller: Stop restores them itself, and after a failure they no
    // longer exist.
    if (i != 1 && i != 2) *RunFileSlot(i, unused, unused) = saved_[i];
    if (captured_[i]) fclose(captured_[i]);
    captured_[i] = nullptr;
  }
  for (File& fl : files_) {
    // Read before the fclose below, which sets fl.closed through CookieClose and would make every
    // file look closed by the analysis.
    bool closed = fl.closed;
    if (!closed) fclose(fl.f);
    fl.file.closed = closed;
    // Moved only after the stream is closed, when its last buffered bytes have reached the text.
    out_.opened.push_back(std::move(fl.file));
  }
  files_.clear();
  anctab.states = savedTables_[0];
  anctab.rates = savedTables_[1];
  savedTables_[0] = savedTables_[1] = nullptr;
  // The data set's own records are taken out before the run's earlier ones return to summary.
  out_.sets = std::move(summary.sets);
  summary.sets = std::move(savedSets_);
  savedSets_.clear();
  return std::move(out_);
}

FILE* DataSetCapture::Open(const std::string& name, const char* mode) {
  // Input is read where it lies; only what is written stays in memory.
  if (!strpbrk(mode, "wa+")) return fopen(name.c_str(), mode);
  files_.emplace_back();
  File& fl = files_.back();
  fl.file.name = name;
  fl.file.mode = mode;
  fl.f = OpenCookie(&fl.file.text, mode, false, &fl.closed);
  if (!fl.f) {
    files_.pop_back();
    errno = ENOMEM;
    return nullptr;
  }
  return fl.f;
}

void DescribeFailure(std::string& screen, int& status, std::string& why) {
  try {
    // Rethrows the current exception to sort it by type; without one in flight this ends the
    // program. bad_alloc derives from std::exception and so has to be caught before it.
    throw;
  } catch (const RunEnd& e) {
    status = e.status;
    why = e.what();
  } catch (const std::bad_alloc&) {
    // A store too large for the memory of the machine.
    screen += "\nError: oom.\n";
    status = FAIL_STATUS;
    why = "oom";
  } catch (const std::exception&) {
    screen += std::string("\nError: ") + INTERNAL_ERROR + ".\n";
    status = FAIL_STATUS;
    why = "internal error";
  }
}

namespace {

// The rows of a data set for a table the run keeps open over its data sets
// (ancestral states, site rates): the first data set opens it, header row
// and all; the later ones add their rows below. False for other files.
bool AppendToTable(const OpenedFile& o) {
  FILE** table = o.name.ends_with("ancestral.tsv") ? &anctab.states
                 : o.name.ends_with("rates.tsv")   ? &anctab.rates
                                                   : nullptr;
  if (!table) return false;
  size_t from = 0;
  if (*table) {
    // Skips the header row, already in the open table: "h\n1\n2\n" adds "1\n2\n". A text without a
    // newline is header alone and adds nothing.
    from = o.text.find('\n');
    from = from == std::string::npos ? o.text.size() : from + 1;
  } else {
    std::string name = o.name;
    *table = OpenFile(name, "w");
  }
  fwrite(o.text.data() + from, 1, o.text.size() - from, *table);
  FlushFile(*table);
  return true;
}

}  // namespace

void WriteDataSetOutput(const DataSetOutput& out, FILE* fout, FILE* fpair) {
  for (int i = 0; i < 7; i++) {
    FILE* f = *RunFileSlot(i, fout, fpair);
    const std::string& t = RunFilePart(out, i);
    // A file this run did not open has a null slot, and its part is passed over.
    if (f && !t.empty()) fwrite(t.data(), 1, t.size(), f);
  }
  fflush(stdout);
  for (const OpenedFile& o : out.opened) {
    if (AppendToTable(o)) continue;
    // Written from the start: a "w+" file read back by the analysis is
    // complete in its text.
    std::string name = o.name;
    // A file opened with "a" holds just the data set's own additions, so they go after what is on
    // disk.
    FILE* f = OpenFile(name, strchr(o.mode.c_str(), 'a') ? "a" : "w");
    fwrite(o.text.data(), 1, o.text.size(), f);
    // A file the analysis left open stays open here too, with its text flushed.
    if (o.closed)
      CloseFile(f);
    else
      FlushFile(f);
  }
  for (const SummaryDataSet& d : out.sets) summary.sets.push_back(d);
}
