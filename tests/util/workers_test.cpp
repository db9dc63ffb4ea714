// Jobs shared among worker processes: the texts come back in the order of
// the jobs, as they would from one process; a job that ends the run ends it
// in the caller with its status; jobs see the process as it was when the
// workers were made, not each other's changes.
#include "util/workers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/error.h"

namespace {

int counter = 0;  // changed by the jobs: in a worker, only its own copy

std::string Job(int b) {
  counter += 10;
  return "job " + std::to_string(b) + ": " + std::to_string(b * b);
}

TEST(RunInWorkers, SameTextsInTheOrderOfTheJobsForAnyNumberOfWorkers) {
  for (int workers : {1, 2, 3, 8}) {
    SCOPED_TRACE(workers);
    std::vector<int> seen;
    counter = 0;
    const std::vector<std::string> out =
        RunInWorkers(7, workers, Job, [&](int k) { seen.push_back(k); });
    ASSERT_EQ(out.size(), 7u);
    for (int b = 0; b < 7; b++)
      EXPECT_EQ(out[static_cast<size_t>(b)],
                "job " + std::to_string(b) + ": " + std::to_string(b * b));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    // In this process the jobs ran only without workers.
    EXPECT_EQ(counter, workers == 1 ? 70 : 0);
  }
}

TEST(RunInWorkers, AJobThatEndsTheRunEndsItHere) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    const pid_t self = getpid();
    try {
      RunInWorkers(
          6, workers,
          [](int b) -> std::string {
            if (b == 4) throw RunEnd(FAIL_STATUS, "replicate 5 failed");
            return "ok";
          },
          [](int) {});
      ADD_FAILURE() << "the run should have ended";
    } catch (const RunEnd& e) {
      EXPECT_EQ(e.status, FAIL_STATUS);
      EXPECT_STREQ(e.what(), "replicate 5 failed");
    }
    // Only this process goes on from here.
    ASSERT_EQ(getpid(), self);
  }
}

TEST(RunInWorkers, AWorkerThatDiesEndsTheRunWithAMessage) {
  testing::internal::CaptureStdout();
  try {
    RunInWorkers(
        4, 2,
        [](int b) -> std::string {
          if (b == 1) _exit(3);
          return "ok";
        },
        [](int) {});
    ADD_FAILURE() << "the run should have ended";
  } catch (const RunEnd& e) {
    EXPECT_EQ(e.status, FAIL_STATUS);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ended without its results"), std::string::npos) << out;
}

}  // namespace
