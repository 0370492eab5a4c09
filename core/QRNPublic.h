// The public enumerations that scripts pass to the library and get back from it. RetCode values
// also travel as integers (result JSON, device replies), so a value, once chosen, never changes;
// they stay below 254, which converter firmware keeps for its own codes.
#pragma once

#include "support/enums.h"

namespace quelvor::qrnpublic {

#define QUELVOR_RETCODE_MEMBERS(X)  \
    X(OK, 0)                        \
    X(WARNING, 1)                   \
    X(WARNING_HARMONIC, 2)          \
    X(WARNING_BF_PDET_LOW, 3)       \
    X(WARNING_BF_PDET_HIGH, 4)      \
    X(WARNING_BF_PDET_UNKNOWN, 5)   \
    X(ERROR, 10)                    \
    X(ERROR_INVALID_PARAMETER, 11)  \
    X(ERROR_METHOD_NOT_FOUND, 12)   \
    X(ERROR_METHOD_NOT_SUPPORT, 13) \
    X(ERROR_NOT_SUPPORT, 14)        \
    X(ERROR_INIT_OBJECT, 15)        \
    X(ERROR_DEV_NOT_INIT, 16)       \
    X(ERROR_FW_NOT_SUPPORT, 17)     \
    X(ERROR_EXPORT_LOG, 18)         \
    X(ERROR_CMD, 19)                \
    X(ERROR_CMD_PARAM, 20)          \
    X(ERROR_SCAN, 30)               \
    X(ERROR_GET_SN, 31)             \
    X(ERROR_COMM_INIT, 32)          \
    X(ERROR_COMM_NOT_INIT, 33)      \
    X(ERROR_COMPORT, 34)            \
    X(ERROR_SOCKET, 35)             \
    X(ERROR_USB, 36)                \
    X(ERROR_SEND_CMD, 37)           \
    X(ERROR_SEND_CMD_TIMEOUT, 38)   \
    X(ERROR_DISCONNECT, 39)         \
    X(ERROR_BF_STATE, 50)           \
    X(ERROR_BF_RFMODE, 51)          \
    X(ERROR_BF_GAIN, 52)            \
    X(ERROR_BF_PHASE, 53)           \
    X(ERROR_BF_TC, 54)              \
    X(ERROR_BF_BEAM, 55)            \
    X(ERROR_BF_BEAM_FILE, 56)       \
    X(ERROR_BF_AAKIT, 57)           \
    X(ERROR_BF_NO_AAKIT, 58)        \
    X(ERROR_BF_CALI_PATH, 59)       \
    X(ERROR_BF_CALI_PARSE, 60)      \
    X(ERROR_BF_CALI_INCOMPLTE, 61)  \
    X(ERROR_DB_SERVER, 70)          \
    X(ERROR_DB_FEEDBACK, 71)        \
    X(ERROR_FREQ_RANGE, 80)         \
    X(ERROR_FREQ_EQUATION, 81)      \
    X(ERROR_UD_FREQ, 82)            \
    X(ERROR_UD_STATE, 83)           \
    X(ERROR_PLO_CRC, 84)            \
    X(ERROR_PLO_UNLOCK, 85)         \
    X(ERROR_REF_CHANGE, 86)         \
    X(ERROR_RIS_MODULE, 90)         \
    X(ERROR_PD_SOURCE, 100)         \
    X(ERROR_PD_CALI, 101)           \
    X(ERROR_DFU_HEADER, 110)        \
    X(ERROR_DFU_TYPE, 111)          \
    X(ERROR_DFU_TRANSMIT, 112)

QUELVOR_DECLARE_ENUM(RetCode, int, QUELVOR_RETCODE_MEMBERS)

// The device interfaces, as a combinable flag set.
#define QUELVOR_DEVINTERFACE_MEMBERS(X) X(LAN, 1) X(COMPORT, 2) X(USB, 4)

QUELVOR_DECLARE_ENUM(DevInterface, int, QUELVOR_DEVINTERFACE_MEMBERS)

constexpr DevInterface operator|(DevInterface a, DevInterface b) {
    return static_cast<DevInterface>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr DevInterface operator&(DevInterface a, DevInterface b) {
    return static_cast<DevInterface>(static_cast<int>(a) & static_cast<int>(b));
}
// Membership of a flag set: every bit of member is set in set.
constexpr bool contains(DevInterface set, DevInterface member) {
    return (static_cast<int>(set) & static_cast<int>(member)) == static_cast<int>(member);
}

// Device types. Values travel as decimal text in scan records, so a value, once chosen, never
// changes. No member has the value 0 (a record without a type field reads as 0), so every
// member is true.
#define QUELVOR_QRNDEVTYPE_MEMBERS(X) \
    X(DEV_STRELL_LITE_28A, 1)         \
    X(DEV_STRELL_LITE_28A_NI, 2)      \
    X(DEV_STRELL_LITE_26A, 3)         \
    X(DEV_STRELL_LITE_39A, 4)         \
    X(DEV_STRELL_ONE_28A, 5)          \
    X(DEV_STRELL_ONE_28A_NI, 6)       \
    X(DEV_STRELL_ONE_26A, 7)          \
    X(DEV_STRELL_ONE_39A, 8)          \
    X(DEV_TAVLO_28A, 9)               \
    X(DEV_TAVLO_26A, 10)              \
    X(DEV_TAVLO_39A, 11)              \
    X(DEV_QUINSEL_CELL, 12)           \
    X(DEV_QUINSEL_CELL_EVB, 13)       \
    X(DEV_QUINSEL_CELL_ELITE, 14)     \
    X(DEV_QUINSEL_CELL_XELT, 15)      \
    X(DEV_STRELL_DUO, 16)             \
    X(DEV_UD_00E, 20)                 \
    X(DEV_UD_00F, 21)                 \
    X(DEV_SORVU, 22)                  \
    X(DEV_PIKAR_USB, 23)              \
    X(DEV_RIS, 30)                    \
    X(DEV_RIS_RDTOOL, 31)             \
    X(DEV_PD_COMPORT, 40)

QUELVOR_DECLARE_ENUM(QRNDevType, int, QUELVOR_QRNDEVTYPE_MEMBERS)

// Which scanned devices getScanInfo gives: all, none, those in normal mode, those in the boot
// loader. A plain enumeration: an integer is none of its members.
#define QUELVOR_SCANFILTER_MEMBERS(X) X(ALL, 0) X(NONE, 1) X(NORMAL, 2) X(DFU, 3)

QUELVOR_DECLARE_ENUM(ScanFilter, int, QUELVOR_SCANFILTER_MEMBERS)

// RF modes of a beamformer, an integer enumeration (a member compares with and converts to its
// value); the values index per-mode lists of the calibration tables.
#define QUELVOR_RFMODE_MEMBERS(X) X(TX, 0) X(RX, 1)
QUELVOR_DECLARE_ENUM(RFMode, int, QUELVOR_RFMODE_MEMBERS)

// RF modes of the two-polarisation devices (TX and RX share RFMode's values).
#define QUELVOR_CELLRFMODE_MEMBERS(X) X(TX, 0) X(RX, 1) X(STANDBY, -1)
QUELVOR_DECLARE_ENUM(CellRFMode, int, QUELVOR_CELLRFMODE_MEMBERS)

// Polarisation planes as a flag set: DUAL holds both planes.
#define QUELVOR_POLARIZATION_MEMBERS(X) X(HORIZON, 1) X(VERTICAL, 2) X(DUAL, 3)
QUELVOR_DECLARE_ENUM(POLARIZATION, int, QUELVOR_POLARIZATION_MEMBERS)

// How a stored beam is set: steered by angle, or channel by channel.
#define QUELVOR_BEAMTYPE_MEMBERS(X) X(BEAM, 0) X(CHANNEL, 1)
QUELVOR_DECLARE_ENUM(BeamType, int, QUELVOR_BEAMTYPE_MEMBERS)

}  // namespace quelvor::qrnpublic
