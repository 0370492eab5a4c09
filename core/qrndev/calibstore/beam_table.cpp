// Beam-table manager: construction, the table file (name, load, default table, save), default
// beams and the look-up of one beam. The upgrade of older files is in beam_upgrade.cpp, setting
// beams singly and in batches in beam_set.cpp.
#include "qrndev/calibstore/beam_table.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "qrndev/calibstore/beam_detail.h"
#include "support/blocking.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/pytext.h"

namespace quelvor::calibstore {

// BTModeFilter and BTSetOption are defined as Flag, the two whose values the setters test bit by
// bit with has().
QUELVOR_DEFINE_ENUM(BTField, "BTField", "qrndev.calibstore", Enum, QUELVOR_BTFIELD_MEMBERS)
QUELVOR_DEFINE_ENUM(BTBeamField, "BTBeamField", "qrndev.calibstore", Enum,
                    QUELVOR_BTBEAMFIELD_MEMBERS)
QUELVOR_DEFINE_ENUM(BTModeFilter, "BTModeFilter", "qrndev.calibstore", Flag,
                    QUELVOR_BTMODEFILTER_MEMBERS)
QUELVOR_DEFINE_ENUM(BTSetOption, "BTSetOption", "qrndev.calibstore", Flag,
                    QUELVOR_BTSETOPTION_MEMBERS)

namespace detail {

// The what argument names the value in the error, e.g. "batch_config must be a dict, not list".
const Map& asMap(const Value& v, const char* what) {
    if (!v.isMap()) throw TypeError(std::string(what) + " must be a dict, not " + v.typeName());
    return v.asMap();
}

Map& asMap(Value& v, const char* what) {
    if (!v.isMap()) throw TypeError(std::string(what) + " must be a dict, not " + v.typeName());
    return v.asMap();
}

// The KeyError quotes the key as Python's repr would, e.g. 'channel_config'.
const Value& member(const Map& m, const std::string& key) {
    const Value* found = m.find(Value(key));
    if (!found) throw KeyError(support::strRepr(key));
    return *found;
}

Value& member(Map& m, const std::string& key) {
    Value* found = m.find(Value(key));
    if (!found) throw KeyError(support::strRepr(key));
    return *found;
}

// A value that is not a map fails as Python's subscript does, e.g. "'list' object is not
// subscriptable".
const Value& member(const Value& v, const char* key) {
    if (!v.isMap()) throw TypeError("'" + v.typeName() + "' object is not subscriptable");
    return member(v.asMap(), key);
}

Value& member(Value& v, const char* key) {
    if (!v.isMap()) throw TypeError("'" + v.typeName() + "' object is not subscriptable");
    Value* found = v.asMap().find(Value(key));
    if (!found) throw KeyError(support::strRepr(key));
    return *found;
}

// Indexes any value that exposes a sequence; an index at or beyond its size is an IndexError.
const Value& element(const Value& v, std::size_t i) {
    const std::vector<Value>* items = v.sequence();
    if (!items) throw TypeError("'" + v.typeName() + "' object is not subscriptable");
    if (i >= items->size()) throw IndexError("list index out of range");
    return (*items)[i];
}

// Any mode other than TX gives "RX".
const char* modeName(RFMode mode) {
    return mode == RFMode::TX ? "TX" : "RX";
}

namespace {
// Takes a member of E as it is, or an integer that is the value of a member. A bool is refused
// with TypeError; an integer of no member, or one not held as an Int, is refused with ValueError.
template <class E>
E toMember(const Value& v) {
    if (v.isEnumOf<E>()) return v.asEnumOf<E>();
    if (v.isInteger() && !v.isBool()) {
        const support::EnumInfo& info = support::infoOf<E>();
        if (v.kind() == support::Kind::Int && info.hasValue(v.asInt()))
            return static_cast<E>(v.asInt());
        throw ValueError(support::repr(v) + " is not a valid " + info.name);
    }
    throw TypeError(std::string("expected ") + support::infoOf<E>().name + ", not " + v.typeName());
}
}  // namespace

RFMode toMode(const Value& v) {
    return toMember<RFMode>(v);
}

BeamType toBeamType(const Value& v) {
    return toMember<BeamType>(v);
}

// Numbers are used as given, with no range check: boardKey(1) is "board_1".
std::string boardKey(std::int64_t n) {
    return "board_" + std::to_string(n);
}

std::string channelKey(std::int64_t m) {
    return "channel_" + std::to_string(m);
}

}  // namespace detail

using namespace detail;

// Beams are stored under their id as decimal text, so beam 7 is stored as "7".
std::string beamKey(std::int64_t beamId) {
    return std::to_string(beamId);
}

namespace {

// The layout of table files: json.dumps(table, indent=2, ensure_ascii=False).
const support::JsonFormat kTableLayout{2, false};

// The frequency part of a file name: the whole number of GHz, or the shortest decimal form.
std::string freqPart(const Value& freq) {
    // An integer is written as it is. A whole real is written without a fraction, 28.0 as "28" and
    // -0.0 as "0"; any other real uses floatRepr, 27.5 as "27.5". The buffer holds the fixed form
    // of any finite double.
    if (freq.isInteger()) return support::repr(freq);
    const double f = freq.asFloat();
    if (std::isfinite(f) && support::floorMod(f, 1.0) == 0.0) {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed, 0);
        std::string digits(buf, r.ptr);
        return digits == "-0" ? "0" : digits;
    }
    return support::floatRepr(f);
}

}  // namespace

// The layout is checked before the total below. In web mode no directory is set, and loadFromFile
// refuses to touch files. With two boards, two ICs a board and four channels, totalCh_ is 16.
BeamPatternTableManager::BeamPatternTableManager(Value sn, Value devtype, std::int64_t numBeam,
                                                 RfLayout layout, BeamCheck beamCheck,
                                                 IcGainCheck icGainCheck, bool webMode)
    : webMode_(webMode),
      beamCheck_(std::move(beamCheck)),
      icGainCheck_(std::move(icGainCheck)),
      sn_(std::move(sn)),
      devtype_(std::move(devtype)),
      numBeam_(numBeam),
      layout_(layout) {
    if (layout.boards < 1 || layout.icsPerBoard < 1 || layout.channelsPerIc < 1)
        throw ValueError("the RF layout needs at least one board, IC and channel");
    if (!webMode_)
        defaultDir_ = support::pathFromUtf8(commonkit::Utils::_get_files_dir()) / "BeamTable";
    totalCh_ = layout.boards * layout.icsPerBoard * layout.channelsPerIc;
}

// The owners are stored with the checks and replaced together with them.
void BeamPatternTableManager::setChecks(BeamCheck beamCheck, IcGainCheck icGainCheck,
                                        std::vector<support::ObjectPtr> owners) {
    beamCheck_ = std::move(beamCheck);
    icGainCheck_ = std::move(icGainCheck);
    checkOwners_ = std::move(owners);
}

// The cached default beams are cleared because they are built from dr_, comDr_ and eleDr_.
void BeamPatternTableManager::updateFreq(Value freq, Value dr, Value comDr, Value eleDr) {
    freq_ = std::move(freq);
    dr_ = std::move(dr);
    comDr_ = std::move(comDr);
    eleDr_ = std::move(eleDr);
    defaultBeams_ = {};
}

// Takes effect on the next load, which builds the file name from it.
void BeamPatternTableManager::updateAAKit(std::string kitName) {
    aakit_ = std::move(kitName);
}

// A non-map is refused before anything changes; nullopt leaves the manager without a table.
void BeamPatternTableManager::setTable(std::optional<Value> table) {
    if (table && !table->isMap())
        throw TypeError("the beam table must be a dict or None, not " + table->typeName());
    table_ = table ? std::make_shared<Value>(std::move(*table)) : nullptr;
}

// The share holds the table, or only the text it was written from; the text is parsed on first use
// and the result kept, so later calls reuse it.
const Value& TableData::data() const {
    if (!share_->table)
        share_->table = std::make_shared<const Value>(support::jsonLoads(*share_->text));
    return *share_->table;
}

std::string TableData::repr() const {
    return support::repr(data());
}

// Every change to the table goes through here. The cached text stops describing the table, so both
// ties to it are dropped. A table also held elsewhere, by a snapshot or a result, is copied first,
// so those holders keep what they saw. When the only other holder is the result last handed out
// and the text is the file's own, that result takes the text instead and lets go of the table,
// which then needs no copy.
Value& BeamPatternTableManager::mutableTable() {
    // Read before textOf_ is reset, since textIsKept depends on it.
    const bool textKept = textAsRead_ && textIsKept();
    textOf_.reset();
    baseOf_.reset();
    if (table_.use_count() > 1) {
        // Results handed out take the text the table was read from, which reads back into
        // the same table, so the table need not be copied for them.
        const std::shared_ptr<TableShare> share = handedOut_.lock();
        if (textKept && share && share->table == table_ && table_.use_count() == 2) {
            share->text = std::move(tableText_);
            share->table.reset();
        }
        if (table_.use_count() > 1) table_ = std::make_shared<Value>(*table_);
    }
    return *table_;
}

namespace {

// True when a and b are held by the same shared value (b alive).
template <class A, class B>
bool sameOwner(const std::weak_ptr<A>& a, const std::shared_ptr<B>& b) {
    // Compares owners rather than addresses; an expired a never matches.
    return b && !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// tableText_ is the current table's text only while textOf_ shares the current table's owner.
bool BeamPatternTableManager::textIsKept() const {
    return tableText_ && sameOwner(textOf_, table_);
}

// Repeated calls on an unchanged table reuse one share, so results from it parse the text at most
// once; a changed table gets a new share.
RetPtr BeamPatternTableManager::wholeTable() const {
    std::shared_ptr<TableShare> share = handedOut_.lock();
    if (!share || share->table != table_) {
        share = std::make_shared<TableShare>(TableShare{table_, nullptr});
        handedOut_ = share;
    }
    return commonkit::okRet(Value(std::make_shared<TableData>(std::move(share))));
}

// The text caches are not touched; their ties to the table decide later whether they still apply.
void BeamPatternTableManager::restore(Snapshot s) {
    table_ = std::move(s.table);
    freq_ = std::move(s.freq);
    aakit_ = std::move(s.aakit);
    path_ = std::move(s.path);
}

// The serial number and the kit are each checked as a single path component. Serial "A1",
// frequency 28.0 and no kit give "Beam_Configuration_A1_28GHz.json"; kit "K" adds "_K".
std::string BeamPatternTableManager::tableFileName(const Value& sn, const Value& freq,
                                                   const std::string& kit) {
    const std::string snText = support::str(sn);
    support::checkPathComponent(snText, "serial number");
    if (!kit.empty()) support::checkPathComponent(kit, "antenna-kit name");
    return "Beam_Configuration_" + snText + "_" + freqPart(freq) + "GHz" +
           (kit.empty() ? "" : "_" + kit) + ".json";
}

RetPtr BeamPatternTableManager::notReady() const {
    RetPtr r = commonkit::makeRet(RetCode::ERROR_BF_BEAM, "BeamTable is not ready");
    logger_.error("%s", r->RetMsg);
    return r;
}

// ---- load and save ------------------------------------------------------------------------

RetPtr BeamPatternTableManager::load(const Value& freq, const std::string& aakit,
                                     const TableCallback* callback) {
    logger_.info("Loading Beam Table by: %.1fGHz, AAKIT_NAME: '%s'", freq, aakit);
    // The load starts without a table; the previous one waits aside until the load succeeds.
    Snapshot before{std::move(table_), freq_, aakit_, path_};
    table_.reset();
    freq_ = freq;
    aakit_ = aakit;
    // With a callback, the manager stays without a table and the callback's result is returned as
    // it is; the caller installs or restores, and the snapshot taken here is dropped.
    if (callback) {
        Map kwargs;
        kwargs.set(Value("func_name"), Value("_load"));
        kwargs.set(Value("freq"), freq);
        kwargs.set(Value("aakit"), Value(aakit));
        kwargs.set(Value("devtype"), devtype_);
        kwargs.set(Value("num_beam"), Value(numBeam_));
        // The layout goes as the tuple (boards, ICs per board, channels per IC), and check_funcs
        // as None.
        kwargs.set(Value("rf_layout"),
                   Value(support::Tuple{{Value(layout_.boards), Value(layout_.icsPerBoard),
                                         Value(layout_.channelsPerIc)}}));
        kwargs.set(Value("check_funcs"), Value());
        return (*callback)(kwargs);
    }
    RetPtr result = loadFromFile();
    // Only a table that was read (or made) whole replaces the previous one; a failed write
    // of a table that was read keeps the new table, since it is what the file holds.
    if (!table_) restore(std::move(before));
    return result;
}

// Reads the table file for the current serial number, frequency and kit. It makes a default file
// when none exists, upgrades a file without "VERSION" and refuses a newer one. The table is
// installed only after parsing succeeds, then written back in canonical form. Any exception before
// that becomes a logged ERROR_BF_BEAM result with table_ still empty, so load restores the
// previous table.
RetPtr BeamPatternTableManager::loadFromFile() {
    std::optional<Value> loaded;
    std::string original;
    bool canonical = false;  // the file holds the canonical text of what was read
    bool upgraded = false;
    try {
        // Thrown so that web mode fails like any other load error.
        if (webMode_) throw RuntimeError("no table file in web mode");
        path_ = support::pathToUtf8(defaultDir_ /
                                    support::pathFromUtf8(tableFileName(sn_, freq_, aakit_)));
        if (!support::pathExists(support::pathFromUtf8(path_))) {
            logger_.debug("Beam table file %s does not exist, making a default one", Value(path_));
            support::makeDirectories(support::pathToUtf8(defaultDir_));
            return generateDefaultBeamTableFile();
        }
        logger_.debug("Reading beam table file %s", Value(path_));
        try {
            support::BlockingRegion unlocked;
            // A file above kMaxBeamTableBytes is refused before parsing, with an
            // ERROR_BF_BEAM_FILE result.
            original = support::readFile(support::pathFromUtf8(path_), kMaxBeamTableBytes);
        } catch (const support::FileTooLarge& e) {
            RetPtr r = commonkit::makeRet(
                RetCode::ERROR_BF_BEAM_FILE,
                "Beam Table file is larger than " + std::to_string(e.limit()) + " bytes: " + path_);
            logger_.error("%s", r->RetMsg);
            return r;
        }
        // canonical is set when the text is exactly what the writer would produce for this table.
        loaded = support::jsonLoads(original, kTableLayout, canonical);
        Map& table = asMap(*loaded, "a beam table");
        const Value* version = table.find(Value("VERSION"));
        Value found = version ? *version : Value();
        // Only an uppercase "VERSION" counts as current; the lowercase key, or neither key, sends
        // the table through upgrade, which returns a result only when it fails.
        if (!version) {
            const Value* old = table.find(Value("version"));
            found = old ? *old : Value();
            logger_.info("Beam Table version: %s", found);
            if (RetPtr failed = upgrade(table, found)) return failed;
            upgraded = true;
        } else {
            logger_.info("Beam Table version: %s", found);
            if (!found.isText()) throw TypeError("the table's VERSION is not text");
            // Compared by numbers: "1.0.5" against "1.1" is older and is accepted as it stands;
            // only a newer version is refused.
            if (compareVersions(found.asText(), kBeamTableVersion) > 0) {
                RetPtr r = commonkit::makeRet(RetCode::ERROR_BF_BEAM_FILE,
                                              "Beam Table version " + found.asText() +
                                                  " is newer than supported " +
                                                  std::string(kBeamTableVersion));
                logger_.error("%s", r->RetMsg);
                return r;
            }
        }
        logger_.info("Loaded Beam Table from: %s", path_);
        // Any other version text is named, also an older "VERSION" the table keeps as it is.
        if (!(found.isText() && found.asText() == kBeamTableVersion))
            logger_.info("Upgrade Beam Table version to %s", kBeamTableFormat);
    } catch (const std::exception& e) {
        logger_.exception(support::LogException::from(e), "BeamTable loading exception");
        return commonkit::makeRet(RetCode::ERROR_BF_BEAM, "BeamTable loading exception");
    }
    table_ = std::make_shared<Value>(std::move(*loaded));
    if (upgraded) {
        try {
            // The file's pre-upgrade text is kept beside it before the file is overwritten; if
            // that fails, the table is dropped, so load puts back the previous one.
            keepOriginal(original);
        } catch (const std::exception& e) {
            logger_.exception(support::LogException::from(e), "BeamFile saving exception");
            table_.reset();
            return commonkit::makeRet(RetCode::ERROR_BF_BEAM_FILE, "BeamFile saving exception");
        }
    }
    // The canonical form is written back; a file already in it is left as it is (a save
    // likewise leaves a file that already holds the bytes it would write). The reader has told
    // whether it is: then the file's text is the table's, and nothing is written out again.
    const std::string* current = &original;
    // The read text is the table's own: it becomes the cached text, and since it equals what
    // writeTable would produce, nothing is written.
    if (canonical && !upgraded) {
        tableText_ = std::make_shared<std::string>(std::move(original));
        textOf_ = table_;
        textAsRead_ = true;
        current = tableText_.get();
    }
    // current lets writeTable compare against the text already read instead of reading the file
    // again.
    RetPtr saved = writeTable(*table_, current);
    if (!saved->ok()) return saved;
    return wholeTable();
}

// Tries path.orig, then path.orig1, path.orig2 and so on, writing to the first free name. A name
// that already holds this text ends the search, so reading the same old file again adds no copy.
void BeamPatternTableManager::keepOriginal(const std::string& original) const {
    // The first copy is the original; a later different file of the same name gets its own.
    for (int i = 0;; ++i) {
        const std::string name = path_ + ".orig" + (i ? std::to_string(i) : "");
        if (!support::pathExists(support::pathFromUtf8(name))) {
            {
                support::BlockingRegion unlocked;
                support::writeFileAtomic(support::pathFromUtf8(name), original);
            }
            logger_.info("Kept the original beam table as %s", name);
            return;
        }
        if (support::fileHolds(support::pathFromUtf8(name), original)) return;
    }
}

// A new table holds the current VERSION, the device fields and empty TX and RX maps, so every beam
// then reads as its default.
RetPtr BeamPatternTableManager::generateDefaultBeamTableFile() {
    logger_.info("Generate Beam Table: %s", path_);
    try {
        Map table;
        table.set(Value("VERSION"), Value(kBeamTableVersion));
        table.set(Value("SN"), sn_);
        table.set(Value("DEV_TYPE"), devtype_);
        table.set(Value("FREQ"), freq_);
        table.set(Value("AAKIT_NAME"), Value(aakit_));
        table.set(Value("TX"), Value(Map{}));
        table.set(Value("RX"), Value(Map{}));
        table_ = std::make_shared<Value>(Value(std::move(table)));
    } catch (const std::exception& e) {
        logger_.exception(support::LogException::from(e), "BeamTable generating exception");
        return commonkit::makeRet(RetCode::ERROR_BF_BEAM, "BeamTable generating exception");
    }
    // The new table stays in use when it cannot be written, but the failure is reported.
    RetPtr saved = writeTable(*table_, nullptr);
    if (!saved->ok()) return saved;
    return wholeTable();
}

// newTable, when given and not None, is written or handed to the callback without becoming the
// table in use.
RetPtr BeamPatternTableManager::saveToBeamTableFile(const TableCallback* callback,
                                                    const Value* newTable) {
    if (callback) {
        Map kwargs;
        kwargs.set(Value("func_name"), Value("_saveToBeamTableFile"));
        if (newTable && !newTable->isNone()) kwargs.set(Value("new_table"), *newTable);
        return (*callback)(kwargs);
    }
    if (newTable && !newTable->isNone()) return writeTable(*newTable, nullptr);
    if (!table_) {
        logger_.error("BeamFile saving exception: no table is loaded");
        return commonkit::makeRet(RetCode::ERROR_BF_BEAM_FILE, "BeamFile saving exception");
    }
    return writeTable(*table_, nullptr);
}

// Builds the text to write. It uses the cached text when that is the current table's; otherwise it
// splices the changed records into the last text when possible, and otherwise dumps the whole
// table. A full text of the current table is cached unless it held a live object, and the old text
// becomes the spare buffer. The file is replaced only when its bytes differ.
RetPtr BeamPatternTableManager::writeTable(const Value& table, const std::string* current) {
    try {
        if (webMode_ || path_.empty()) throw RuntimeError("no table file to write");
        logger_.debug("Saving beam file to %s", path_);
        const bool ofTable = table_ && &table == table_.get();
        const bool textKept = ofTable && textIsKept();
        std::shared_ptr<const std::string> text;
        if (textKept) {
            text = tableText_;
        } else {
            // The spare buffer is written into unless someone still holds it.
            std::shared_ptr<std::string> buffer = std::move(textBuffer_);
            // A buffer still held elsewhere, for example by a result, is not reused.
            if (!buffer || buffer.use_count() > 1) buffer = std::make_shared<std::string>();
            bool metObject = false;
            // jsonDumpsInto reports false when it met a live object; such text is written but not
            // cached.
            const bool plain = ofTable && spliceChangedRecords(table, *buffer, metObject)
                                   ? !metObject
                                   : support::jsonDumpsInto(*buffer, table, kTableLayout);
            // The splice base is used up either way; later changes start from the text cached now
            // or from a full dump.
            if (ofTable) baseOf_.reset();
            if (ofTable && plain) {
                textBuffer_ = std::move(tableText_);
                tableText_ = buffer;
                textOf_ = table_;
                textAsRead_ = false;
            } else {
                textBuffer_ = buffer;
            }
            text = std::move(buffer);
        }
        const std::string path = path_;
        support::BlockingRegion unlocked;
        // A file that already holds the bytes is left as it is.
        if (!current && support::fileHolds(support::pathFromUtf8(path), *text))
            return commonkit::makeRet();
        // With current given, the comparison is made against it and the file is not read.
        if (!current || *current != *text)
            support::writeFileAtomic(support::pathFromUtf8(path), *text);
    } catch (const std::exception& e) {
        logger_.exception(support::LogException::from(e), "BeamFile saving exception");
        return commonkit::makeRet(RetCode::ERROR_BF_BEAM_FILE, "BeamFile saving exception");
    }
    return commonkit::makeRet();
}

// ---- default beams and look-up ------------------------------------------------------------

namespace {

// Declared first because the map and value versions call each other.
bool holdsObject(const Map& map);

// Searches maps, lists and tuples to any depth for a value kept as a live script object.
bool holdsObject(const Value& v) {
    if (v.isObject()) return true;
    if (v.isMap()) return holdsObject(v.asMap());
    const std::vector<Value>* items = v.isList()                         ? &v.asList()
                                      : v.kind() == support::Kind::Tuple ? &v.asTuple().items
                                                                         : nullptr;
    if (items)
        for (const Value& item : *items)
            if (holdsObject(item)) return true;
    return false;
}

bool holdsObject(const Map& map) {
    for (const auto& item : map.items)
        if (holdsObject(item.value)) return true;
    return false;
}

}  // namespace

// A steered beam takes its gain from element 1 of dr_[TX or RX], with theta and phi 0. A channel
// beam numbers channels c from 1 to totalCh_ and groups them channelsPerIc at a time: with four
// per IC, c = 6 is channel_2 of board_2. Each group takes common_db from element 1 of its comDr_
// entry for the mode, and each channel takes db from the mode's eleDr_ entry for its group, with
// sw and deg 0.
void BeamPatternTableManager::generateDefaultBeam(Map& beam, BeamType type, RFMode mode) const {
    // The mode's integer value indexes comDr_, eleDr_ and the default-beam cache.
    const auto modeIndex = static_cast<std::size_t>(mode);
    beam.set(Value("beam_description"), Value(""));
    beam.set(Value("beam_type"), Value(static_cast<std::int64_t>(type)));
    if (type == BeamType::BEAM) {
        Map config;
        config.set(Value("db"), element(member(dr_, modeName(mode)), 1));
        config.set(Value("theta"), Value(0));
        config.set(Value("phi"), Value(0));
        beam.set(Value("beam_config"), Value(std::move(config)));
        return;
    }
    const Value& comDr = element(comDr_, modeIndex);
    const Value& eleDr = element(eleDr_, modeIndex);
    const std::int64_t perIc = layout_.channelsPerIc;
    Map channels;
    Map group;
    for (std::int64_t c = 1; c <= totalCh_; ++c) {
        const std::int64_t n = (c - 1) / perIc + 1;
        const std::int64_t m = (c - 1) % perIc + 1;
        const auto g = static_cast<std::size_t>(n - 1);
        if (m == 1) {
            group = Map{};
            group.set(Value("common_db"), element(element(comDr, g), 1));
        }
        Map channel;
        channel.set(Value("sw"), Value(0));
        channel.set(Value("db"), element(eleDr, g));
        channel.set(Value("deg"), Value(0));
        group.set(Value(channelKey(m)), Value(std::move(channel)));
        // A group is stored once its last channel is added, so there are totalCh_ / channelsPerIc
        // boards.
        if (m == perIc) channels.set(Value(boardKey(n)), Value(std::move(group)));
    }
    beam.set(Value("channel_config"), Value(std::move(channels)));
}

RetPtr BeamPatternTableManager::getBeamIdStorage() const {
    return commonkit::okRet(Value(numBeam_));
}

// Returns peekBeamPattern's record wrapped as a success, or its error result.
RetPtr BeamPatternTableManager::getBeamPattern(RFMode mode, std::int64_t beamId) const {
    RetPtr err;
    const Value* record = peekBeamPattern(mode, beamId, err);
    return record ? commonkit::okRet(*record) : err;
}

const Value* BeamPatternTableManager::peekBeamPattern(RFMode mode, std::int64_t beamId,
                                                      RetPtr& err) const {
    if (!table_) {
        err = notReady();
        return nullptr;
    }
    // A missing or non-map mode member throws before the id is checked.
    const Map& modeTable = asMap(member(*table_, modeName(mode)), "a mode map");
    // Ids count from 1 to numBeam_; 0 or numBeam_+1 gives an ERROR_BF_BEAM result.
    if (beamId < 1 || beamId > numBeam_) {
        err =
            commonkit::makeRet(RetCode::ERROR_BF_BEAM, "Invaid beam id: " + std::to_string(beamId));
        logger_.error("%s", err->RetMsg);
        return nullptr;
    }
    if (const Value* stored = modeTable.find(Value(beamKey(beamId)))) return stored;
    // One cached default per mode, cleared by updateFreq; the returned pointer stays valid until
    // the next default is made or the cache is cleared.
    std::optional<Value>& cached = defaultBeams_.at(static_cast<std::size_t>(mode));
    if (cached) return &*cached;
    Map beam;
    generateDefaultBeam(beam, BeamType::CHANNEL, mode);
    // A beam that took a value kept as a live script object is made anew each time, so a
    // change to that object shows as it did before.
    std::optional<Value>& slot = holdsObject(beam) ? defaultBeamScratch_ : cached;
    slot = Value(std::move(beam));
    return &*slot;
}

// Goes through mutableTable, so a shared table is copied and the text caches are dropped.
Map& BeamPatternTableManager::modeMap(RFMode mode) {
    return asMap(member(mutableTable(), modeName(mode)), "a mode map");
}

// The splice base must be read before modeMap is called, since mutableTable drops the ties that
// tell whether the base still applies. Only a key whose stored record is a non-empty map keeps a
// base, as only such a record can be found in the text. Other changes leave no base, and the next
// write dumps the whole table.
Map& BeamPatternTableManager::modeMapForRecord(RFMode mode, const std::string& key) {
    // The text the table has now: kept whole, or a base with changed records.
    std::shared_ptr<const std::string> base;
    std::vector<std::pair<RFMode, std::string>> changed;
    // Reads table_ without a check; callers reach this only after a look-up that found the table.
    const Value& modeValue = member(*table_, modeName(mode));
    const Value* stored = modeValue.isMap() ? modeValue.asMap().find(Value(key)) : nullptr;
    if (stored && stored->isMap() && !stored->asMap().empty()) {
        if (textIsKept()) {
            base = tableText_;
        } else if (baseText_ && sameOwner(baseOf_, table_)) {
            base = baseText_;
            changed = std::move(changed_);
        }
    }
    Map& beams = modeMap(mode);
    if (base) {
        baseText_ = std::move(base);
        baseOf_ = table_;
        changed_ = std::move(changed);
        // The key is added even when it is already listed; splicing writes each record once.
        changed_.emplace_back(mode, key);
    }
    return beams;
}

namespace {

// The span of the record stored under key in the mode map modeName in text, the writer's form
// of a table (indent 2): every line break there is one of the layout, as strings hold theirs
// escaped, so a line's indentation tells its nesting: members of the table at 2 spaces, beams
// at 4, their members deeper. Only a record written as a map with members is found.
std::optional<std::pair<std::size_t, std::size_t>> recordSpan(std::string_view text,
                                                              const char* modeName,
                                                              const std::string& key) {
    // For TX and beam 5, it looks for "\n  \"TX\": {\n", then within that map for "\n    \"5\":
    // {\n". The span runs from that "{" to the first "\n    }" after it, which is the record's
    // closing line. An empty record is written "{}" on its key's line and is not found.
    const std::string modeLine = std::string("\n  \"") + modeName + "\": {\n";
    const std::size_t modeAt = text.find(modeLine);
    if (modeAt == std::string_view::npos) return std::nullopt;
    // Searches start one character back, so the line break that ends the mode line can begin the
    // next match.
    const std::size_t modeEnd = text.find("\n  }", modeAt + modeLine.size() - 1);
    const std::string keyLine = "\n    \"" + key + "\": {\n";
    const std::size_t keyAt = text.find(keyLine, modeAt + modeLine.size() - 1);
    if (modeEnd == std::string_view::npos || keyAt == std::string_view::npos || keyAt > modeEnd)
        return std::nullopt;
    const std::size_t begin = keyAt + keyLine.size() - 2;  // at the record's "{"
    const std::size_t close = text.find("\n    }", begin);
    if (close == std::string_view::npos || close > modeEnd) return std::nullopt;
    return std::make_pair(begin, close + 6);
}

}  // namespace

// Starts from the base text and replaces each changed record with its new dump, shifted four
// spaces: a record dumped at top level has its members at 2 spaces and its "}" at 0, which become
// 6 and 4. Spans are found anew in the changed text, so earlier replacements do not throw off
// later ones. It returns false, so the caller dumps everything, when the base is stale, more than
// 16 records changed, or a record is missing from the text or the table.
bool BeamPatternTableManager::spliceChangedRecords(const Value& table, std::string& out,
                                                   bool& metObject) const {
    // A few records are written again; many changes are written whole.
    constexpr std::size_t kMostChanges = 16;
    if (!baseText_ || !sameOwner(baseOf_, table_) || &table != table_.get() ||
        changed_.size() > kMostChanges)
        return false;
    out.assign(*baseText_);
    std::string record;
    std::string shifted;
    for (std::size_t i = 0; i < changed_.size(); ++i) {
        const auto& [mode, key] = changed_[i];
        bool again = false;  // the same record changed before: written once
        for (std::size_t j = 0; j < i; ++j) again = again || changed_[j] == changed_[i];
        if (again) continue;
        const auto span = recordSpan(out, modeName(mode), key);
        if (!span) return false;
        const Value* now = asMap(member(table, modeName(mode)), "a mode map").find(Value(key));
        if (!now) return false;
        metObject = !support::jsonDumpsInto(record, *now, kTableLayout) || metObject;
        // The record's lines are those of a beam: four spaces further in.
        shifted.clear();
        for (const char c : record) {
            shifted.push_back(c);
            if (c == '\n') shifted.append(4, ' ');
        }
        out.replace(span->first, span->second - span->first, shifted);
    }
    return true;
}

}  // namespace quelvor::calibstore
