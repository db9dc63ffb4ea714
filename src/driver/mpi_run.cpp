#include "driver/mpi_run.h"

#include <mpi.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/com.h"
#include "driver/datasets.h"
#include "driver/run.h"
#include "driver/usage.h"
#include "search/support.h"
#include "util/error.h"
#include "util/files.h"
#include "util/interrupt.h"

namespace {

// The messages between rank 0 and the others.
enum Tag {
  TAG_SEED = 1,   // 0 -> all: the run's seed
  TAG_ASK,        // -> 0: give me a data set
  TAG_WORK,       // 0 -> : the data set to analyse (0-based), -1: none is left
  TAG_OUTPUT,     // -> 0: the output of a data set (asks for the next unless it ended the run)
  TAG_BYE,        // -> 0: this process sends nothing more
  TAG_DONE,       // 0 -> all: every process said bye; the job ends
  TAG_REPLICATE,  // -> 0: the outcome of a bootstrap replicate (asks for the next unless it failed)
};

// TAG_WORK's word that the process is to search bootstrap replicates of the
// one data set: TAG_WORK then hands out replicates (0-based), -1: none is left.
constexpr int REPLICATES = -2;

// How a replicate came out: its text, or how it failed.
enum ReplicateKind { REPLICATE_DONE, REPLICATE_ENDED, REPLICATE_OOM, REPLICATE_INTERNAL };
struct ReplicateOutcome {
  int kind = REPLICATE_DONE;
  int status = 0;
  std::string text;  // the replicate's text, or why it failed
};

// A replicate's number and outcome in a message and back.
std::string PackReplicate(int b, const ReplicateOutcome& o) {
  int32_t head[3] = {b, o.kind, o.status};
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  return bytes + o.text;
}

bool UnpackReplicate(const std::string& bytes, int& b, ReplicateOutcome& o) {
  int32_t head[3];
  if (bytes.size() < sizeof head) return false;
  memcpy(head, bytes.data(), sizeof head);
  b = head[0];
  o.kind = head[1];
  o.status = head[2];
  o.text = bytes.substr(sizeof head);
  return o.kind >= REPLICATE_DONE && o.kind <= REPLICATE_INTERNAL;
}

bool IsInterrupt(int status) { return status == 130 || status == 143; }

// How long rank 0 waits at the end for processes still fitting data sets
// the run no longer needs (after a failure), before it ends them.
constexpr double END_WAIT_SECONDS = 10;
// How often rank 0 answers the others while it fits a data set itself.
constexpr long SERVICE_MICROSECONDS = 20000;

// A process that has no part in a run of one job (the multi-locus analysis).
struct NothingToDo {};

// A failed MPI call: the job cannot go on.
struct MpiFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Check(int rc, const char* what) {
  if (rc == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int len = 0;
  MPI_Error_string(rc, text, &len);
  throw MpiFailure(std::string(what) + ": " + std::string(text, static_cast<size_t>(len)));
}

void SendInt(int v, int to, int tag) {
  Check(MPI_Send(&v, 1, MPI_INT, to, tag, MPI_COMM_WORLD), "MPI_Send");
}

// Packed bytes to rank 0; what names them where they exceed one message.
void SendBytesToRoot(const std::string& bytes, int tag, const char* what) {
  if (bytes.size() > static_cast<size_t>(INT_MAX))
    throw MpiFailure(std::string(what) + " exceeds 2 GB");
  Check(MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, tag, MPI_COMM_WORLD),
        "MPI_Send");
}

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Nap() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

// Waits for a number, napping between looks: a blocking receive of the MPI
// library spins, and would take the core from the processes that fit.
int ReceiveInt(int from, int tag) {
  int v = 0, done = 0;
  MPI_Request req;
  Check(MPI_Irecv(&v, 1, MPI_INT, from, tag, MPI_COMM_WORLD, &req), "MPI_Irecv");
  for (;;) {
    Check(MPI_Test(&req, &done, MPI_STATUS_IGNORE), "MPI_Test");
    if (done) return v;
    Nap();
  }
}

// The file redirect of the processes that write no results: input is read
// where it lies, output goes nowhere.
struct Nowhere final : FileRedirect {
  std::string none;
  FILE* Open(const std::string& name, const char* mode) override {
    if (!strpbrk(mode, "wa+")) return fopen(name.c_str(), mode);
    return OpenMemoryStream(&none, mode, true);
  }
};

// Rank 0: reads the control file, hands out the data sets (or the bootstrap
// replicates of the one data set), fits some of them itself and writes
// every result.
class Coordinator final : public RunHooks, public ReplicateShare {
 public:
  explicit Coordinator(int size) : size_(size), state_(static_cast<size_t>(size), ASKING) {}

  uint32_t Seed(uint32_t seed) override {
    for (int r = 1; r < size_; r++)
      Check(MPI_Send(&seed, 1, MPI_UINT32_T, r, TAG_SEED, MPI_COMM_WORLD), "MPI_Send");
    return seed;
  }

  bool WritesResults() override {
    ndata_ = com.ndata;
    // Nothing to share: one data set, the multi-locus analysis (one job of
    // its own), or initial values from in.tavorn, which the fit of one data
    // set hands on to the next.
    bool initials = com.runmode != -2 && access("in.tavorn", R_OK) == 0;
    alone_ = size_ == 1 || ndata_ <= 1 || com.clock == 5 || com.clock == 6 || initials;
    // The supports of one data set: its bootstrap replicates are shared
    // instead, searched by the others from the start, while this process
    // searches the data set itself.
    sharing_ = alone_ && size_ > 1 && ndata_ == 1 && com.support > 0 && com.clock != 5 &&
               com.clock != 6 && !initials;
    repN_ = com.support;
    for (int r = 1; r < size_ && alone_; r++) {
      if (sharing_) {
        SendInt(REPLICATES, r, TAG_WORK);
        state_[static_cast<size_t>(r)] = BUSY;
      } else {
        Stop(r);
      }
    }
    return true;
  }

  DataSetTurn Begin(int idata, FILE*& fout, FILE*& fpair) override {
    if (alone_) {
      Ticking(sharing_);
      return DataSetTurn::Analyse;
    }
    fout_ = fout;
    fpair_ = fpair;
    Serve();
    WriteReady();
    if (own_ < idata) {
      if (nextToHand_ >= Limit()) return DataSetTurn::Stop;
      own_ = nextToHand_++;
    }
    turn_ = idata == own_ ? DataSetTurn::Analyse : DataSetTurn::ReadOnly;
    capture_.Start(idata, fout, fpair);
    Ticking(true);
    return turn_;
  }

  void End(int, FILE*& fout, FILE*& fpair) override {
    if (alone_) {
      Ticking(false);
      return;
    }
    Ticking(false);
    DataSetOutput out = capture_.Stop(fout, fpair);
    if (turn_ == DataSetTurn::Analyse) Keep(std::move(out));
    Serve();
    WriteReady();
  }

  void Finish() override {
    if (alone_) return;
    while (nextToWrite_ < std::min(ndata_, Limit())) {
      CheckInterrupt();
      Serve();
      WriteReady();
      Nap();
    }
  }

  // After the run unwound with the exception in flight: a data set of rank
  // 0's own that failed waits its turn behind those before it, which are
  // written first. Returns the status of the run, with why.
  int EndAfterFailure(std::string& why) {
    Ticking(false);
    bool mine = capture_.Active();
    DataSetOutput out = capture_.Abandon();
    std::string extra;
    int status = 0;
    DescribeFailure(extra, status, why);
    try {
      throw;
    } catch (const MpiFailure& e) {
      PrintError((std::string("MPI: ") + e.what()).c_str());
      broken_ = true;
      return FAIL_STATUS;
    } catch (...) {
    }
    if (!mine) {
      fputs(extra.c_str(), stdout);
      return status;
    }
    if (status == 130 || status == 143) {
      // An interrupt ends the run now, after the data sets already complete.
      try {
        WriteReady();
      } catch (...) {
      }
      printf("\nInterrupted by %s: the run ends here.\n", status == 130 ? "SIGINT" : "SIGTERM");
      return status;
    }
    out.screen += extra;
    out.ended = true;
    out.status = status;
    out.why = why;
    // A data set only read ahead fails as its analysis would: that comes last.
    Keep(std::move(out));
    try {
      Finish();
    } catch (const MpiFailure& e) {
      PrintError((std::string("MPI: ") + e.what()).c_str());
      broken_ = true;
      return FAIL_STATUS;
    } catch (...) {
      std::string more;
      DescribeFailure(more, status, why);
      fputs(more.c_str(), stdout);
    }
    return status;
  }

  // The end of the job: every other process is told to stop and says bye;
  // those still fitting after END_WAIT_SECONDS are ended with the job.
  void Close(int status) {
    fflush(stdout);
    closing_ = true;
    if (!broken_) {
      try {
        double deadline = Now() + END_WAIT_SECONDS;
        while (Remaining() > 0 && Now() < deadline) {
          Serve();
          Nap();
        }
      } catch (const MpiFailure& e) {
        fprintf(stderr, "tavorn-mpi: %s\n", e.what());
        broken_ = true;
      }
    }
    if (broken_ || Remaining() > 0) {
      if (!broken_)
        fprintf(stderr,
                "tavorn-mpi: %d processes are still fitting data sets or replicates the run no "
                "longer needs; "
                "ending them\n",
                Remaining());
      fflush(stderr);
      MPI_Abort(MPI_COMM_WORLD, status);
    }
    // All end together, so that none waits long in the end of the library.
    try {
      for (int r = 1; r < size_; r++) SendInt(0, r, TAG_DONE);
    } catch (const MpiFailure& e) {
      fprintf(stderr, "tavorn-mpi: %s\n", e.what());
    }
  }

  // Process 0 searches no replicate for another.
  void Help(const ReplicateSearch&) override {}

  std::vector<std::string> Gather(int n, const ReplicateSearch& search,
                                  const std::function<void(int, const RunEnd&)>& failed,
                                  const std::function<void(int)>& done) override {
    repN_ = n;
    // The others search replicates from the first one handed out on; this
    // process takes the next one left whenever it is free.
    // The count goes as far as the replicates in order have come out, as
    // when they are searched in order: none past one that failed.
    int reported = 0;
    const auto report = [&] {
      for (auto it = reps_.find(reported); it != reps_.end() && it->second.kind == REPLICATE_DONE;
           it = reps_.find(reported))
        done(++reported);
    };
    for (;;) {
      Serve();
      report();
      const int limit = ReplicateLimit();
      if (repNext_ < limit) {
        const int b = repNext_++;
        ReplicateOutcome o;
        try {
          o.text = search(b);
        } catch (const RunEnd& e) {
          // An interrupt ends the run now; a failure once the replicates
          // before it are in, as in a search of them in order.
          if (IsInterrupt(e.status)) throw;
          o.kind = REPLICATE_ENDED;
          o.status = e.status;
          o.text = e.what();
        }
        KeepReplicate(b, std::move(o));
        continue;
      }
      if (static_cast<int>(std::distance(reps_.begin(), reps_.lower_bound(limit))) == limit) break;
      CheckInterrupt();
      Nap();
    }
    report();
    if (repFail_ < n) {
      ReplicateOutcome& o = reps_.at(repFail_);
      if (o.kind == REPLICATE_OOM) throw std::bad_alloc();
      if (o.kind == REPLICATE_INTERNAL) throw std::logic_error(o.text);
      RunEnd e(o.status, o.text);
      failed(repFail_, e);
      throw e;
    }
    std::vector<std::string> texts(static_cast<size_t>(n));
    for (int b = 0; b < n; b++) texts[static_cast<size_t>(b)] = std::move(reps_.at(b).text);
    reps_.clear();
    return texts;
  }

  static void ServeNow() {
    if (current_) current_->Serve();
  }
  static Coordinator* current_;

 private:
  enum State { ASKING, BUSY, STOPPED, GONE };

  // Data sets from this one on are not handed out: the run ends before them.
  int Limit() const { return std::min(ndata_, firstEnd_); }

  int Remaining() const {
    int n = 0;
    for (int r = 1; r < size_; r++) n += state_[static_cast<size_t>(r)] != GONE;
    return n;
  }

  void Stop(int r) {
    SendInt(-1, r, TAG_WORK);
    state_[static_cast<size_t>(r)] = STOPPED;
  }

  // Replicates from this one on are not handed out: the run ends before them.
  int ReplicateLimit() const { return std::min(repN_, repFail_); }

  void KeepReplicate(int b, ReplicateOutcome&& o) {
    if (b < 0 || b >= repN_ || reps_.count(b))
      throw MpiFailure("replicate " + std::to_string(b + 1) + " came back twice");
    if (o.kind != REPLICATE_DONE) repFail_ = std::min(repFail_, b);
    reps_.emplace(b, std::move(o));
  }

  // A process that asked for a data set (a replicate) gets the next one, or
  // is stopped (once; one stopped already asked before the word reached it).
  void Give(int r) {
    if (state_[static_cast<size_t>(r)] == STOPPED) return;
    if (sharing_) {
      if (!closing_ && repNext_ < ReplicateLimit())
        SendInt(repNext_++, r, TAG_WORK);
      else
        Stop(r);
      return;
    }
    if (!closing_ && nextToHand_ < Limit()) {
      SendInt(nextToHand_++, r, TAG_WORK);
      state_[static_cast<size_t>(r)] = BUSY;
    } else {
      Stop(r);
    }
  }

  void Keep(DataSetOutput&& out) {
    int k = out.idata;
    if (k < nextToWrite_ || ready_.count(k)) return;
    if (out.ended) firstEnd_ = std::min(firstEnd_, k + 1);
    ready_.emplace(k, std::move(out));
  }

  // Answers every message that has come.
  void Serve() {
    for (;;) {
      int flag = 0;
      MPI_Status st;
      Check(MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st), "MPI_Iprobe");
      if (!flag) return;
      int n = 0;
      Check(MPI_Get_count(&st, MPI_BYTE, &n), "MPI_Get_count");
      std::string bytes(static_cast<size_t>(n), '\0');
      Check(MPI_Recv(bytes.data(), n, MPI_BYTE, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE),
            "MPI_Recv");
      int r = st.MPI_SOURCE;
      if (st.MPI_TAG == TAG_ASK) {
        Give(r);
      } else if (st.MPI_TAG == TAG_BYE) {
        state_[static_cast<size_t>(r)] = GONE;
      } else if (st.MPI_TAG == TAG_OUTPUT) {
        DataSetOutput out;
        if (!Unpack(bytes, out))
          throw MpiFailure("a damaged message from process " + std::to_string(r));
        bool ended = out.ended;
        Keep(std::move(out));
        if (ended)
          state_[static_cast<size_t>(r)] = STOPPED;  // it says bye next
        else
          Give(r);
      } else if (st.MPI_TAG == TAG_REPLICATE) {
        int b = 0;
        ReplicateOutcome o;
        if (!sharing_ || !UnpackReplicate(bytes, b, o))
          throw MpiFailure("a damaged message from process " + std::to_string(r));
        const bool ended = o.kind != REPLICATE_DONE;
        KeepReplicate(b, std::move(o));
        if (ended)
          state_[static_cast<size_t>(r)] = STOPPED;  // it says bye next
        else
          Give(r);
      }
    }
  }

  // Writes the outputs that are next in data-set order; the one that ended
  // the run ends it here too.
  void WriteReady() {
    for (auto it = ready_.find(nextToWrite_); it != ready_.end(); it = ready_.find(nextToWrite_)) {
      DataSetOutput out = std::move(it->second);
      ready_.erase(it);
      nextToWrite_++;
      WriteDataSetOutput(out, fout_, fpair_);
      if (out.ended) {
        nextToWrite_ = INT_MAX;
        // The log of the job names it, whatever the screen output shows.
        if (out.status != 0)
          fprintf(stderr, "tavorn-mpi: data set %d ended the run (%s), status %d\n", out.idata + 1,
                  out.why.c_str(), out.status);
        throw RunEnd(out.status, out.why);
      }
    }
  }

  // The timer that lets rank 0 answer the others while it fits.
  static void Tick(int) { serviceDue = 1; }
  void Ticking(bool on) {
    if (size_ == 1) return;
    if (on && !timerSet_) {
      SetSignalHandler(SIGALRM, Tick, SA_RESTART);
      timerSet_ = true;
    }
    struct itimerval t;
    memset(&t, 0, sizeof t);
    if (on) t.it_interval.tv_usec = t.it_value.tv_usec = SERVICE_MICROSECONDS;
    setitimer(ITIMER_REAL, &t, nullptr);
  }

  int size_;
  std::vector<State> state_;
  int ndata_ = 1;
  bool alone_ = true;
  bool sharing_ = false;  // the bootstrap replicates of the one data set are shared
  bool broken_ = false;
  bool closing_ = false;  // the run is over: no more data sets go out
  bool timerSet_ = false;
  int nextToHand_ = 0, nextToWrite_ = 0, own_ = -1;
  int firstEnd_ = INT_MAX;  // one past the data set that ended the run
  DataSetTurn turn_ = DataSetTurn::Analyse;
  DataSetCapture capture_;
  std::map<int, DataSetOutput> ready_;
  FILE* fout_ = nullptr;
  FILE* fpair_ = nullptr;
  // The replicates: their number, the next to hand out, the lowest that
  // failed, and the outcomes in.
  int repN_ = 0, repNext_ = 0, repFail_ = INT_MAX;
  std::map<int, ReplicateOutcome> reps_;
};

Coordinator* Coordinator::current_ = nullptr;

int RunRankZero(int argc, char* argv[], int size) {
  Coordinator coord(size);
  Coordinator::current_ = &coord;
  runHooks = &coord;
  replicateShare = &coord;
  SetService(Coordinator::ServeNow);
  int status = 0;
  try {
    status = RunToTheEnd(argc, argv);
  } catch (...) {
    std::string why;
    status = coord.EndAfterFailure(why);
    status = CloseAfterFailure(status, why);
  }
  fflush(stdout);
  coord.Close(status);
  SetService(nullptr);
  runHooks = nullptr;
  replicateShare = nullptr;
  Coordinator::current_ = nullptr;
  return status;
}

// Every other rank: fits the data sets rank 0 hands it, reading the others
// only to reach them, and sends back what each wrote; or, for the supports
// of one data set, reads it and searches the replicates rank 0 hands it.
class Helper final : public RunHooks, public ReplicateShare {
 public:
  uint32_t Seed(uint32_t) override {
    uint32_t seed = 0;
    Check(MPI_Recv(&seed, 1, MPI_UINT32_T, 0, TAG_SEED, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
          "MPI_Recv");
    return seed;
  }

  bool WritesResults() override {
    if (com.clock == 5 || com.clock == 6) throw NothingToDo();
    return false;
  }

  DataSetTurn Begin(int idata, FILE*& fout, FILE*& fpair) override {
    if (assigned_ < idata) {
      if (!asked_) SendInt(0, 0, TAG_ASK);
      asked_ = false;
      assigned_ = ReceiveInt(0, TAG_WORK);
      if (assigned_ == REPLICATES) {
        // The data set is read as rank 0 reads it, up to its replicates
        // (Help); its output goes nowhere. The ask just sent gets the first.
        replicates_ = true;
        asked_ = true;
        assigned_ = idata;
        return DataSetTurn::Analyse;
      }
      if (assigned_ < 0) {
        stopped_ = true;
        return DataSetTurn::Stop;
      }
      if (assigned_ < idata)
        throw MpiFailure("data set " + std::to_string(assigned_ + 1) + " handed out twice");
    }
    turn_ = idata == assigned_ ? DataSetTurn::Analyse : DataSetTurn::ReadOnly;
    capture_.Start(idata, fout, fpair);
    return turn_;
  }

  void End(int, FILE*& fout, FILE*& fpair) override {
    if (replicates_) return;
    DataSetOutput out = capture_.Stop(fout, fpair);
    if (turn_ == DataSetTurn::Analyse) {
      Send(out);
      asked_ = true;
    }
  }

  void Finish() override {}

  void Help(const ReplicateSearch& search) override {
    if (!replicates_) return;
    for (;;) {
      // The answer to the ask of Begin, then to every outcome sent.
      const int b = ReceiveInt(0, TAG_WORK);
      if (b < 0) break;
      ReplicateOutcome o;
      try {
        o.text = search(b);
      } catch (const RunEnd& e) {
        o.kind = REPLICATE_ENDED;
        o.status = e.status;
        o.text = e.what();
      } catch (const std::bad_alloc&) {
        o.kind = REPLICATE_OOM;
      } catch (const std::exception& e) {
        o.kind = REPLICATE_INTERNAL;
        o.text = e.what();
      }
      SendBytesToRoot(PackReplicate(b, o), TAG_REPLICATE, "the tree of a replicate");
      // A failure ends the run: rank 0 sends nothing more for it.
      if (o.kind != REPLICATE_DONE) break;
    }
    stopped_ = true;
    throw NothingToDo();
  }

  // The replicates are gathered by rank 0 alone.
  std::vector<std::string> Gather(int, const ReplicateSearch&,
                                  const std::function<void(int, const RunEnd&)>&,
                                  const std::function<void(int)>&) override {
    throw MpiFailure("a process other than 0 came to gather the replicates");
  }

  // After a failure: the output of the data set that failed goes to rank 0
  // (one read ahead fails as the one analysed would: the analysis comes
  // last). A failure outside a data set is rank 0's to report.
  void Failed() {
    if (!capture_.Active()) return;
    DataSetOutput out = capture_.Abandon();
    DescribeFailure(out.screen, out.status, out.why);
    out.ended = true;
    Send(out);
  }

  // Waits for the word to stop when it has not come (it answers the last
  // output sent, or comes unasked when rank 0 shares nothing), then says bye.
  void Close() {
    if (!stopped_ && !failed_) ReceiveInt(0, TAG_WORK);
    SendInt(0, 0, TAG_BYE);
    ReceiveInt(0, TAG_DONE);
  }
  bool failed_ = false;

 private:
  void Send(const DataSetOutput& out) {
    SendBytesToRoot(Pack(out), TAG_OUTPUT, "the output of a data set");
  }

  int assigned_ = -1;
  bool asked_ = false;
  bool stopped_ = false;
  bool replicates_ = false;  // this process searches replicates for rank 0
  DataSetTurn turn_ = DataSetTurn::Analyse;
  DataSetCapture capture_;
};

int RunHelper(int argc, char* argv[]) {
  // The screen and the result files are rank 0's: what this process prints
  // and writes outside the data sets it sends goes nowhere.
  std::string none;
  FILE* screen = stdout;
  stdout = OpenMemoryStream(&none, "w", true);
  Nowhere nowhere;
  SetFileRedirect(&nowhere);
  Helper helper;
  runHooks = &helper;
  replicateShare = &helper;
  try {
    try {
      RunProgram(argc, argv);
    } catch (const MpiFailure&) {
      throw;
    } catch (const NothingToDo&) {
    } catch (...) {
      helper.failed_ = true;
      helper.Failed();
    }
    helper.Close();
  } catch (const MpiFailure& e) {
    fprintf(stderr, "tavorn-mpi: %s\n", e.what());
    fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, FAIL_STATUS);
  }
  runHooks = nullptr;
  replicateShare = nullptr;
  SetFileRedirect(nullptr);
  fclose(stdout);
  stdout = screen;
  return 0;
}

}  // namespace

int RunMpiProcess(int argc, char* argv[]) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return rank == 0 ? RunRankZero(argc, argv, size) : RunHelper(argc, argv);
}
