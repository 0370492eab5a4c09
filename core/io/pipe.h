// The byte pipe that a connection talks through: send everything, one receive, drop what is
// already waiting, close. Each blocking call takes a deadline. The TCP socket is one; the tests'
// scripted fake (tests/cpp/fake_pipe.h) is another, so that connection logic such as the retry
// runner is tested without any socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/deadline.h"

namespace quelvor::io {

class Pipe {
public:
    virtual ~Pipe() = default;
    // Sends all of data. Throws TimeoutError when the deadline passes first, OSError on a
    // failure of the link.
    virtual void send(std::string_view data, Deadline deadline) = 0;
    // One receive of at most maxBytes; empty when the peer closed its end. Throws TimeoutError
    // when nothing came before the deadline, OSError on a failure of the link.
    virtual std::string receive(std::size_t maxBytes, Deadline deadline) = 0;
    // Drops the bytes that already wait on the link, without waiting for more; gives their
    // number and puts the first `keep` of them into dropped when that is given (a flood that is
    // dropped costs no memory for it). A peer that keeps sending is dropped until `until` at
    // most: then cutShort (when given) is set, and bytes may still wait.
    virtual std::size_t discardPending(std::string* dropped = nullptr, std::size_t keep = SIZE_MAX,
                                       Deadline until = Deadline::never(),
                                       bool* cutShort = nullptr) = 0;
    // Closing a closed pipe is no error.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace quelvor::io
