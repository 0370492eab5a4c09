// The enumerations of the table module: the antenna-kit fields (row keys of a kit file and keys
// of a kit info map) and the beam-table enumerations (mode filter and write options as flag
// sets, top-level and per-beam keys of a beam-pattern table). Member names are what files and
// maps hold, so they are written exactly as scripts see them.
#pragma once

#include "support/enums.h"

namespace quelvor::qrndev::calibstore {

#define QUELVOR_AAKITFIELD_MEMBERS(X) \
    X(AAKIT_NAME, 0)                  \
    X(DEV_TYPE, 1)                    \
    X(TYPE, 2)                        \
    X(SPACING, 3)                     \
    X(STEERING_H, 4)                  \
    X(STEERING_V, 5)                  \
    X(OFFSET_TX, 6)                   \
    X(OFFSET_RX, 7)
QUELVOR_DECLARE_ENUM(AAKitField, int, QUELVOR_AAKITFIELD_MEMBERS)

// Which RF-mode tables a batch read of the beam-pattern store gives (ALL = TX | RX).
#define QUELVOR_BTMODEFILTER_MEMBERS(X) \
    X(TX, 1)                            \
    X(RX, 2)                            \
    X(ALL, 3)
QUELVOR_DECLARE_ENUM(BTModeFilter, int, QUELVOR_BTMODEFILTER_MEMBERS)

// What a batch write of the beam-pattern store does. The Python class also has the names
// UI_IMPORT (= VALIDATE), UI_EXPORT (VALIDATE | GET), UI_SAVE_UPSERT (VALIDATE | SAVE) and
// UI_SAVE_REPLACE (VALIDATE | SAVE | REPLACE_ALL), given here as constants.
#define QUELVOR_BTSETOPTION_MEMBERS(X) \
    X(VALIDATE, 1)                     \
    X(GET, 2)                          \
    X(SAVE, 4)                         \
    X(REPLACE_ALL, 8)
QUELVOR_DECLARE_ENUM(BTSetOption, int, QUELVOR_BTSETOPTION_MEMBERS)
constexpr int kUiImport = 1;
constexpr int kUiExport = 3;
constexpr int kUiSaveUpsert = 5;
constexpr int kUiSaveReplace = 13;

// Keys of the top level of a beam-pattern table. The Python class also has the member
// _version, whose value is the text kBeamTableVersion.
#define QUELVOR_BTFIELD_MEMBERS(X) \
    X(VERSION, 0)                  \
    X(SN, 1)                       \
    X(DEV_TYPE, 2)                 \
    X(FREQ, 3)                     \
    X(AAKIT_NAME, 4)               \
    X(TX, 5)                       \
    X(RX, 6)
QUELVOR_DECLARE_ENUM(BTField, int, QUELVOR_BTFIELD_MEMBERS)
constexpr const char* kBeamTableVersion = "2.0.0";

// Keys inside one beam entry of a beam-pattern table.
#define QUELVOR_BTBEAMFIELD_MEMBERS(X) \
    X(beam_description, 0)             \
    X(beam_type, 1)                    \
    X(beam_config, 2)                  \
    X(db, 3)                           \
    X(theta, 4)                        \
    X(phi, 5)                          \
    X(channel_config, 6)               \
    X(board_, 7)                       \
    X(common_db, 8)                    \
    X(channel_, 9)                     \
    X(sw, 10)                          \
    X(deg, 11)
QUELVOR_DECLARE_ENUM(BTBeamField, int, QUELVOR_BTBEAMFIELD_MEMBERS)

}  // namespace quelvor::qrndev::calibstore
