/*
 * Splits numbered jobs over forked processes and gathers their texts through one pipe per worker.
 * Each child runs its share in Work and writes a Head followed by the text for each job. The
 * parent polls the pipes, collects bytes in each Worker's buffer until a record is whole, and
 * files the text under its job number. A record with job -1 carries a failure, which the parent
 * throws again as RunEnd once the other workers are ended.
 */
#include "util/workers.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "util/error.h"
#include "util/threads.h"

namespace {

// A record from a worker: the job's number (or -1: the run ends, status in
// `status`), then the text.
struct Head {
  int32_t job = 0;
  int32_t status = 0;
  uint64_t size = 0;
};

// A pipe may accept only part of a large text, so this loops until all n bytes are out; an
// interrupted write is tried again.
bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void Send(int fd, int job, int status, const std::string& text) {
  Head h;
  h.job = job;
  h.status = status;
  h.size = text.size();
  // The raw struct can cross the pipe because both ends are the same program image.
  if (!WriteAll(fd, &h, sizeof h) || !WriteAll(fd, text.data(), text.size())) _exit(FAIL_STATUS);
}

// The worker w of `workers`: its jobs in turn, each sent as it is done.
[[noreturn]] void Work(int fd, int w, int workers, int n,
                       const std::function<std::string(int)>& job) {
  int status = 0;
  std::string why;
  try {
    // With n = 7 and 3 workers, worker 1 runs jobs 1 and 4, then stops at 7.
    for (int b = w; b < n; b += workers) Send(fd, b, 0, job(b));
  } catch (const RunEnd& e) {
    status = e.status;
    why = e.what();
  } catch (const std::bad_alloc&) {
    PrintError("oom");
    status = FAIL_STATUS;
    why = "oom";
  } catch (const std::exception&) {
    PrintError(INTERNAL_ERROR);
    status = FAIL_STATUS;
    why = "internal error";
  }
  if (!why.empty()) Send(fd, -1, status, why);
  // _exit does not flush stdio buffers, so pending output must be written here.
  fflush(stdout);
  fflush(stderr);
  // The files of the run belong to the process that made the workers.
  _exit(0);
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::string buffer;
  bool open = false;
};

// Slots with pid -1 and open false are skipped, so this may run on a partly filled list or after
// workers were already reaped.
void EndWorkers(std::vector<Worker>& all) {
  for (Worker& w : all) {
    if (w.open) close(w.fd);
    w.open = false;
    if (w.pid > 0) {
      kill(w.pid, SIGTERM);
      waitpid(w.pid, nullptr, 0);
      w.pid = -1;
    }
  }
}

}  // namespace

std::vector<std::string> RunInWorkers(int n, int workers,
                                      const std::function<std::string(int)>& job,
                                      const std::function<void(int)>& done) {
  std::vector<std::string> out(static_cast<size_t>(n > 0 ? n : 0));
  // With n = 0 this gives 0 workers, so the serial branch returns an empty vector.
  if (workers > n) workers = n;
  if (workers <= 1) {
    for (int b = 0; b < n; b++) {
      out[static_cast<size_t>(b)] = job(b);
      done(b + 1);
    }
    return out;
  }
  const int threads = threads::Count();
  threads::SetCount(1);
  // Unflushed text would be copied into each child by fork and printed again.
  fflush(nullptr);
  std::vector<Worker> all(static_cast<size_t>(workers));
  for (int w = 0; w < workers; w++) {
    int fds[2];
    if (pipe(fds) != 0) {
      EndWorkers(all);
      threads::SetCount(threads);
      FatalError(std::string("cannot make the workers of the replicates: ") + strerror(errno));
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      for (int u = 0; u < w; u++) close(all[static_cast<size_t>(u)].fd);
      Work(fds[1], w, workers, n, job);
    }
    // End of file arrives only when no process holds the write end, so the parent drops its copy
    // before the next fork.
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      EndWorkers(all);
      threads::SetCount(threads);
      FatalError(std::string("cannot make the workers of the replicates: ") + strerror(errno));
    }
    all[static_cast<size_t>(w)] = {pid, fds[0], "", true};
  }
  // The records as they come, from whichever worker has one.
  int received = 0, status = 0;
  std::string why;
  for (;;) {
    std::vector<pollfd> polls;
    std::vector<size_t> who;
    for (size_t w = 0; w < all.size(); w++)
      if (all[w].open) {
        polls.push_back({all[w].fd, POLLIN, 0});
        who.push_back(w);
      }
    if (polls.empty() || !why.empty()) break;
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < polls.size(); k++) {
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& w = all[who[k]];
      char chunk[65536];
      const ssize_t got = read(w.fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes means the worker has exited and its pipe is drained; reaping it here leaves
      // EndWorkers nothing to do.
      if (got <= 0) {
        close(w.fd);
        w.open = false;
        waitpid(w.pid, nullptr, 0);
        w.pid = -1;
        continue;
      }
      w.buffer.append(chunk, static_cast<size_t>(got));
      while (w.buffer.size() >= sizeof(Head)) {
        Head h;
        memcpy(&h, w.buffer.data(), sizeof h);
        // A read can end inside a record or hold several; an incomplete one waits in the buffer.
        // Subtracting avoids overflow in the sum of sizes.
        if (w.buffer.size() - sizeof h < h.size) break;
        std::string text = w.buffer.substr(sizeof h, h.size);
        w.buffer.erase(0, sizeof h + h.size);
        if (h.job < 0 || h.job >= n) {
          status = h.status ? h.status : FAIL_STATUS;
          why = text.empty() ? "a worker of the replicates failed" : text;
          break;
        }
        out[static_cast<size_t>(h.job)] = std::move(text);
        // Counts arrivals, which need not follow job order.
        done(++received);
      }
    }
  }
  EndWorkers(all);
  threads::SetCount(threads);
  // The worker printed the message of its failure.
  if (!why.empty()) throw RunEnd(status, why);
  if (received != n) FatalError("a worker of the replicates ended without its results");
  return out;
}
