// A session's stop sends SIGTERM and SIGHUP together, delivered in either
// order: neither order may end the process at once, and the end goes by
// SIGTERM. Only a second SIGTERM or SIGINT cuts the wait short.
#include "host/stop_signals.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sorvel::host::StopSignals;
using Verdict = StopSignals::Verdict;

struct Case {
  const char* name;
  std::vector<int> signals;
  std::vector<Verdict> verdicts;
  int ending;  // after the last signal that did not end at once
};

TEST(StopSignals, SignalSequences) {
  const std::vector<Case> cases = {
      {"SIGTERM alone", {SIGTERM}, {Verdict::begin}, SIGTERM},
      {"SIGHUP alone, as a closed terminal", {SIGHUP}, {Verdict::begin}, SIGHUP},
      {"a session's stop", {SIGTERM, SIGHUP}, {Verdict::begin, Verdict::joined}, SIGTERM},
      {"a session's stop, delivered the other way", {SIGHUP, SIGTERM}, {Verdict::begin, Verdict::joined}, SIGTERM},
      {"hang-ups repeated", {SIGHUP, SIGHUP, SIGHUP}, {Verdict::begin, Verdict::joined, Verdict::joined}, SIGHUP},
      {"a second SIGTERM", {SIGTERM, SIGTERM}, {Verdict::begin, Verdict::end_now}, SIGTERM},
      {"SIGTERM then SIGINT", {SIGTERM, SIGINT}, {Verdict::begin, Verdict::end_now}, SIGTERM},
      {"a session's stop, then SIGINT", {SIGTERM, SIGHUP, SIGINT}, {Verdict::begin, Verdict::joined, Verdict::end_now},
       SIGTERM},
      {"a hang-up, then SIGTERM twice", {SIGHUP, SIGTERM, SIGTERM},
       {Verdict::begin, Verdict::joined, Verdict::end_now}, SIGTERM},
  };
  for (const auto& c : cases) {
    StopSignals signals;
    std::vector<Verdict> verdicts;
    for (int signal : c.signals) verdicts.push_back(signals.on(signal));
    EXPECT_EQ(verdicts, c.verdicts) << c.name;
    EXPECT_EQ(signals.ending(), c.ending) << c.name;
  }
}

}  // namespace
