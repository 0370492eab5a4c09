// Sentences that the descriptions of many operations share: what a failed exchange gives on each
// kind of link. Written once, so that every description says it alike.
#pragma once

// A TCP link: no answer (or a dropped link) ends in a time-out after the link's tries; a
// rejection (0xFF) or a reply that cannot be read is a failed command.
#define QUELVOR_DOC_TCP_FAILURE                                                                 \
    "A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not " \
    "answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read."

// Any link, for operations that pass the link's result on as it is.
#define QUELVOR_DOC_LINK_RESULT "A failed exchange gives the link's result as it is."

// Operations shared by devices on several kinds of link (the converters, the device base): a TCP
// device that does not answer times out; a serial or USB link reports every failure as a failed
// command.
#define QUELVOR_DOC_ANY_LINK_FAILURE                                                          \
    "A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP " \
    "link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be " \
    "read or a serial or USB transfer fails."
