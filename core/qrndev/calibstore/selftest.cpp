/*
 * Runs a fixed exercise of CalibrationTableManager. It applies the logging configuration and
 * builds a manager for the self-test serial number at frequency 28. If fetching the frequency list
 * fails, it prints that return code and stops. Otherwise it parses the table and prints the board
 * offsets, DR, COMDR and ELEDR. It then prints two common-step searches and the per-board common
 * data that getComData builds from them.
 */
#include "qrndev/calibstore/selftest.h"

#include "qrndev/calibstore/calibration.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/logging.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using support::makeList;

namespace {
void print(const Value& v) {
    support::writeStdout(support::str(v) + "\n");
}
}  // namespace

int selfTestMain(const std::function<void(const std::string&)>& applyLogConfig) {
    applyLogConfig("logging.conf");
    CalibrationTableManager mgr(
        kSelfTestSn, Value(28), [] { return Value(support::Tuple{makeList(4, 1, 4)}); }, false,
        true);
    commonkit::RetPtr freqs = mgr.getFrequencyList();
    if (!freqs->ok()) {
        print(Value(freqs->RetCode));
        return -1;
    }
    mgr.parse(Value(28));
    print(mgr.getBoardsOffset(makeList(1, 2, 3, 4), "TX", Value(1)));
    print(Value(mgr.getDR()));
    print(Value(mgr.getCOMDR()));
    print(Value(mgr.getELEDR()));
    List steps;
    // steps keeps the two search results in call order, so they line up with the two target rows
    // (3.0 and 11.0) and the two zero rows passed to getComData.
    List first = mgr.searchComStepDR(1, "TX", 3, 3);
    print(Value(first));
    steps.emplace_back(std::move(first));
    List second = mgr.searchComStepDR(2, "TX", 11, 11);
    print(Value(second));
    steps.emplace_back(std::move(second));
    const List data = mgr.getComData(
        "TX", 2, Value(1), makeList(1, 2, 3, 4),
        makeList(Value(makeList(3.0, 3.0, 3.0, 3.0)), Value(makeList(11.0, 11.0, 11.0, 11.0))),
        makeList(Value(makeList(0, 0, 0, 0)), Value(makeList(0, 0, 0, 0))), steps);
    // A short result raises the same IndexError text that Python list indexing gives, instead of
    // reading past the end of data.
    if (data.size() < 2) throw IndexError("list index out of range");
    support::writeStdout("Board-1:\n" + support::str(data[0]) + "\n");
    support::writeStdout("Board-2:\n" + support::str(data[1]) + "\n");
    // A completed run gives -1, the same as the early failure return. Only a thrown error sets a
    // failing step apart from a finished run.
    return -1;
}

}  // namespace quelvor::qrndev::calibstore
