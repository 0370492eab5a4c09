// The programming run: erase, page writes, read-back, digest comparison, closing commands.
//
// A run is bounded three ways: a page the device refuses is sent at most kMaxPageAttempts times;
// a command the device does not answer at all (the link's own tries spent) ends the run at once,
// without the closing commands, which a silent device would not hear either; and the whole run
// stops at its time limit (a setting). Each stop is logged and given as the run's stop reason.
// Ctrl-C between pages, or while a page waits for its answer, stops the run the same way (the
// closing commands sent), and the interruption goes on once they are.
#include <cerrno>
#include <exception>
#include <optional>
#include <type_traits>

#include "fwflash/container.h"
#include "fwflash/digest.h"
#include "fwflash/image_file.h"
#include "gateload/fpga_tool.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/pytext.h"

namespace quelvor::gateload {

using support::Clock;

namespace {

// Bytes read from the image file at a time; a multiple of the page size.
constexpr std::size_t kChunk = std::size_t{1} << 16;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string progressLine(std::int64_t done, std::int64_t total, double blockTime) {
    double pct = total != 0 ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
    return "\rProgress: " + support::formatFixed(pct, 2) + "% (" + std::to_string(done) + "/" +
           std::to_string(total) + " bytes), block time: " + support::formatFixed(blockTime, 4) +
           " sec";
}

// One progress line: written for every page, flushed to the console at most every 50 ms so
// that showing the figures does not set the pace of the run.
void showProgress(const std::string& line) {
    static double lastFlush = 0;
    support::writeStdout(line);
    double now = Clock::monotonic();
    if (now - lastFlush >= 0.05) {
        support::flushStdout();
        lastFlush = now;
    }
}

// The image of a run as successive chunks of the file: a container's payload range, or a raw
// image whole (as large as the file was when opened). Every chunk but the last is a whole number
// of pages.
class ImageChunks {
public:
    ImageChunks(const std::string& path, bool container) : file_(path), container_(container) {
        if (container) {
            // The three fields at the start, read in this order; a file too short for them
            // raises the unpacking error.
            const std::string prologue = file_.read(0, 12);
            length_ = fwflash::readBe32(prologue, 4);
            pos_ = fwflash::readBe32(prologue, 8);
            fwflash::readBe32(prologue, 0);
            end_ = pos_ >= file_.size() ? pos_ : pos_ + std::min(length_, file_.size() - pos_);
        } else {
            end_ = file_.size();
        }
    }
    // Bytes to write, for a container (a raw image's total is its file size).
    std::int64_t containerTotal() const { return static_cast<std::int64_t>(end_ - pos_); }
    bool isContainer() const { return container_; }

    // The next chunk; empty at the end.
    std::string next() {
        std::string chunk = file_.read(pos_, std::min<std::uint64_t>(kChunk, end_ - pos_));
        pos_ += chunk.size();
        return chunk;
    }

private:
    fwflash::ImageFile file_;
    bool container_;
    std::uint64_t length_ = 0, pos_ = 0, end_ = 0;
};

}  // namespace

class FpgaTool::Run {
public:
    Run(FpgaTool& tool, std::int64_t deviceType)
        : t_(tool),
          deviceType_(deviceType),
          start_(Clock::monotonic()),
          limit_(tool.settings_->programTimeLimit()),
          deadline_(start_ + Clock::scaled(limit_)) {}

    RunOutcome run(const std::string& path) {
        std::optional<std::uint64_t> size = fwflash::imageFileSize(path);
        if (!size) throw osErrorFromErrno(errno ? errno : ENOENT);
        total_ = static_cast<std::int64_t>(*size);
        fwflash::Sha256 writeDigest;
        if (deviceType_ == 28) t_.command(FpgaCommand::Erase, Value("14"));
        if (deviceType_ == 32) t_.command(FpgaCommand::Erase, Value("12"));
        t_.command(FpgaCommand::RstPagePtr, Value("CFG"));
        report("write", 0, 0);

        ImageChunks image(path, lower(pathSuffix(path)) == ".tbin");
        if (image.isContainer()) total_ = image.containerTotal();
        bool writing = true;
        for (std::string chunk = image.next(); writing && !chunk.empty(); chunk = image.next()) {
            for (std::size_t at = 0; writing && at < chunk.size(); at += kPageSize) {
                std::string_view page = std::string_view(chunk).substr(at, kPageSize);
                writeDigest.update(page);
                writing = writePage(page);
            }
        }
        support::consoleWrite("\n");
        if (!writing) return stopped();
        std::string writeHex = writeDigest.hexDigest();
        t_.log_.debug("w hash: " + writeHex);

        t_.log_.info("Verify Data");
        report("verify", 0, sent_);
        fwflash::Sha256 readDigest;
        t_.command(FpgaCommand::RstPagePtr, Value("CFG"));
        const auto page = static_cast<std::int64_t>(kPageSize);
        bool reading = true;
        for (std::int64_t k = page; reading && k < sent_ + page; k += page) {
            if ((reading = withinLimit("verification"))) {
                double blockStart = Clock::monotonic();
                std::optional<std::string> back;
                if (auto read =
                        unlessInterrupted("verification", [&] { return readPage(k - page); }))
                    back = std::move(*read);
                if ((reading = back.has_value())) {
                    showProgress(progressLine(k, sent_, Clock::monotonic() - blockStart));
                    report("verify", k, sent_);
                    readDigest.update(*back);
                }
            }
        }
        support::consoleWrite("\n");
        if (!reading) return stopped();
        std::string readHex = readDigest.hexDigest();
        t_.log_.debug("r hash: " + readHex);
        RunOutcome out;
        out.verified = readHex == writeHex;
        if (out.verified)
            t_.log_.info("Verify Success");
        else
            t_.log_.error("Verify Failed");
        closing();
        finished();
        return out;
    }

private:
    void report(const char* phase, std::int64_t done, std::int64_t total) {
        if (t_.progress) t_.progress(phase, done, total);
    }

    bool withinLimit(const char* what) {
        if (Clock::monotonic() < deadline_) return true;
        stop("The programming run reached its time limit of " + support::floatRepr(limit_) +
             " s; " + what + " stopped.");
        return false;
    }

    void stop(std::string reason) {
        t_.log_.error(reason);
        reason_ = std::move(reason);
    }

    // step() (one page's exchange), unless Ctrl-C came before it or while it waited: the run
    // then stops, and the interruption is kept until the closing commands are sent.
    template <class Step>
    std::optional<std::invoke_result_t<Step>> unlessInterrupted(const char* what, Step&& step) {
        try {
            support::checkInterrupt();
            return step();
        } catch (const support::Interrupted&) {
            interrupted_ = std::current_exception();
            stop(std::string("Interrupted: ") + what + " stopped.");
            return std::nullopt;
        }
    }

    // Writes one page until acknowledged, refused too often, unanswered, or out of time.
    bool writePage(std::string_view page) {
        const std::string frame = t_.programFrame(page) + "\r\n";
        for (int attempt = 1; attempt <= kMaxPageAttempts; ++attempt) {
            if (!withinLimit("programming")) return false;
            double blockStart = Clock::monotonic();
            std::optional<linkhub::Reply> answer =
                unlessInterrupted("programming", [&] { return t_.conn_->exchange(frame); });
            if (!answer) return false;
            switch (pageAnswer(*answer)) {
                case PageAnswer::Accepted:
                    sent_ += static_cast<std::int64_t>(page.size());
                    showProgress(progressLine(sent_, total_, Clock::monotonic() - blockStart));
                    report("write", sent_, total_);
                    return true;
                case PageAnswer::NoReply:
                    silent_ = true;
                    stop("The device did not answer the page at byte " + std::to_string(sent_) +
                         "; programming stopped.");
                    return false;
                case PageAnswer::Refused:
                    break;
            }
        }
        t_.log_.error(
            "FPGA page at offset %d not acknowledged after %d attempts, programming stopped", sent_,
            kMaxPageAttempts);
        reason_ = "The device refused the page at byte " + std::to_string(sent_) + " " +
                  std::to_string(kMaxPageAttempts) + " times; programming stopped.";
        return false;
    }

    // One read command: the page's bytes as the reply gives them, nothing when no reply came.
    std::optional<std::string> readPage(std::int64_t at) {
        const CommandSpec& read = commandSpec(FpgaCommand::Read);
        t_.conn_->sendRawBytes(std::string(read.word) + "\r\n");
        std::string reply = receiveReply(*t_.conn_, Value(kRecvSize));
        if (reply.empty()) {
            silent_ = true;
            stop("The device did not answer the read-back of the page at byte " +
                 std::to_string(at) + "; verification stopped.");
            return std::nullopt;
        }
        return reply.size() > 6 ? reply.substr(4, reply.size() - 6) : std::string();
    }

    void closing() {
        t_.command(FpgaCommand::Done);
        t_.command(FpgaCommand::Refresh);
        if (deviceType_ == 32) {
            t_.command(FpgaCommand::Reinit);
            Clock::sleep(3);
        }
    }

    void finished() {
        t_.log_.info("FPGA program file finished. Total time: " +
                     support::formatFixed(Clock::monotonic() - start_, 4) + " sec");
    }

    // A run that stopped before the comparison: a device that still answers gets the closing
    // commands, so it leaves programming mode.
    RunOutcome stopped() {
        if (!silent_) closing();
        finished();
        if (interrupted_) std::rethrow_exception(interrupted_);
        return RunOutcome{false, reason_};
    }

    FpgaTool& t_;
    const std::int64_t deviceType_;
    const double start_;
    const double limit_;
    const double deadline_;
    std::int64_t total_ = 0;
    std::int64_t sent_ = 0;
    bool silent_ = false;
    std::string reason_;
    std::exception_ptr interrupted_;
};

RunOutcome FpgaTool::programRun(const std::string& imagePath, std::int64_t deviceType) {
    return Run(*this, deviceType).run(imagePath);
}

}  // namespace quelvor::gateload
