// Steering by angle: the request checked in the order its refusals are given (angles, modules,
// array shape and frequencies, rotations, centre frequency), the patterns of the whole array
// computed by the surface mathematics in one call, turned for rotated modules and written module
// by module. Nothing is sent before every check has passed.
#include <atomic>
#include <cmath>
#include <utility>

#include "qrndev/surfacectl/controller.h"
#include "qrndev/surfacemath/pattern.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::surfacectl {

using support::LogLevel;

namespace {

// Steering asks this probe each time whether the vector calculation path can be used. It starts as
// null, and null counts as available. It is atomic, so a store from setVectorPathProbe and a load
// during a steering on another thread do not race.
std::atomic<VectorPathProbe> g_vectorProbe{nullptr};

// The probe is loaded on every call, so a probe installed or cleared between two steerings takes
// effect on the next one.
bool vectorPathAvailable() {
    VectorPathProbe probe = g_vectorProbe.load();
    return probe == nullptr || probe();
}

// Both ends are inclusive, so 0 and 60 pass and 60.5 is refused; a NaN fails both comparisons and
// is refused too.
bool thetaAllowed(double theta) {
    return theta >= 0 && theta <= 60;
}

// A number of a caller's map (an integer or a real number, not a truth value), or nothing.
std::optional<double> realNumber(const Value& v) {
    // An integer comes back as its floating value (3500 as 3500.0), so allowsCentreFreq can test
    // it for being whole and on the step.
    if (v.isInteger() || v.isFloat()) return v.asFloat();
    return std::nullopt;
}

// The module number of a rotation's key: an integer, or the decimal text of one.
std::optional<std::int64_t> rotationModule(const Value& key) {
    // Text counts only when pyInt yields an integer-kind value; any other key kind gives nothing,
    // which setRISAngle refuses as an invalid rotate module.
    if (key.kind() == support::Kind::Int || key.isBool()) return key.asInt();
    if (key.isText()) {
        auto v = support::pyInt(key.asText());
        if (v && v->kind() == support::Kind::Int) return v->asInt();
    }
    return std::nullopt;
}

}  // namespace

// Passing nullptr restores the default, under which the vector path is assumed available.
void setVectorPathProbe(VectorPathProbe probe) {
    g_vectorProbe.store(probe);
}

// Refusals come out in a fixed order: layout text, then unknown modules, then row width, then
// frequency. On success reference points at the config of the top-left module, which setRISAngle
// takes as the geometry and frequency of the whole array.
std::variant<ModuleLayout, RetPtr> SurfaceController::steeringLayout(
    const SteeringGiven& given, const ModuleConfig*& reference) {
    auto read = readLayout(given.module);
    if (const std::string* reason = std::get_if<std::string>(&read))
        return refuse(RetCode::ERROR_CMD_PARAM, *reason);
    ModuleLayout layout = std::get<ModuleLayout>(std::move(read));
    // Every listed module is looked up before the shape is checked, so an unconnected module is
    // reported even when the array is also not rectangular.
    for (const auto& row : layout.rows)
        for (std::int64_t m : row)
            if (!configOf(std::to_string(m)))
                return refuse(RetCode::ERROR_CMD_PARAM,
                              "Module on port " + std::to_string(m) +
                                  " not available! Please check module connected");
    // The loop above has already found a config for every listed module, so this lookup cannot be
    // null.
    reference = configOf(std::to_string(layout.rows[0][0]));
    const double freqCenter = reference->freqHz;
    const bool info = logger().isEnabledFor(LogLevel::INFO);
    // A single module skips the width and frequency checks, since there is nothing to compare it
    // with.
    if (layout.single()) {
        if (info)
            logger().info("Single module with freq:%s GHz", support::floatRepr(freqCenter * 1e-9));
        return layout;
    }
    // The first row's width is the one every other row must match; rows of 3, 3 and 2 modules are
    // refused at the third row.
    const std::size_t n = layout.rows[0].size();
    std::vector<std::string> rowTexts;
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        const auto& row = layout.rows[i];
        std::string rowText = "n" + std::to_string(i + 1) + ": ";
        if (row.size() != n)
            return refuse(RetCode::ERROR_CMD_PARAM,
                          "Given array is NOT a quadrilateral!, Please check mxn of array");
        for (std::int64_t m : row) {
            // Frequencies are compared exactly, so the modules of an array must all share the
            // reference's frequency; their spacing and gaps are not compared.
            if (configOf(std::to_string(m))->freqHz != freqCenter)
                return refuse(RetCode::ERROR_CMD_PARAM,
                              "Given freq of array is NOT equal !, Please check freq of array");
            rowText += std::to_string(m) + " ";
        }
        rowTexts.push_back(std::move(rowText));
    }
    if (info) {
        // A line of the layout, then one line a row; the text ends without the last row's
        // trailing blank.
        support::LogLines lines;
        // Columns come first: two rows of three modules log as 3x2.
        lines << std::to_string(n) + "x" + std::to_string(layout.rows.size()) +
                     " modules with freq:" + support::floatRepr(freqCenter * 1e-9) + " GHz";
        for (std::size_t i = 0; i < rowTexts.size(); ++i)
            lines.lineBreak() << (i + 1 < rowTexts.size() ? rowTexts[i]
                                                          : support::pyStrip(rowTexts[i]));
        logger().info(lines);
    }
    return layout;
}

// Angles, layout, rotations and the centre frequency are all checked before anything is computed
// or sent. The patterns of the whole array are then computed in one call, turned per module and
// written in layout order. The result is writePatterns' result: its first failure, or success.
RetPtr SurfaceController::setRISAngle(const DirectionGiven& incident,
                                      const DirectionGiven& reflection,
                                      const SteeringGiven& given) {
    // The angles are checked first, so a bad theta is the refusal given even when the modules are
    // also wrong.
    if (!thetaAllowed(incident.theta))
        return refuse(RetCode::ERROR_CMD_PARAM, "Invalid incident theta: " + incident.thetaText);
    if (!thetaAllowed(reflection.theta))
        return refuse(RetCode::ERROR_CMD_PARAM,
                      "Invalid reflection theta: " + reflection.thetaText);
    const bool info = logger().isEnabledFor(LogLevel::INFO);
    if (info) {
        logger().info("inc: %s -> ref: %s", incident.record, reflection.record);
        Map configs;
        for (const auto& [key, config] : freqConfig_) configs.set(key, Value(configMap(config)));
        logger().info("Current freq config: %s", Value(std::move(configs)));
    }

    const ModuleConfig* reference = nullptr;
    auto shaped = steeringLayout(given, reference);
    if (RetPtr* refused = std::get_if<RetPtr>(&shaped)) return *refused;
    const ModuleLayout& layout = std::get<ModuleLayout>(shaped);

    // Quarter turns per module number, in the order given.
    Map turns;
    // A rotate value that is not a map is refused only after the layout passed, keeping the
    // documented order of refusals.
    if (given.rotateKind == SteeringGiven::Rotate::Other)
        return refuse(RetCode::ERROR_CMD_PARAM,
                      "Invalid module_rotate: " + support::repr(given.rotate) +
                          ", please give a map from module number to degrees");
    // Each entry's degrees are converted before its key is read, so an entry bad in both reports
    // the degrees. Keys of modules not in the layout are kept in turns but never used below,
    // because only layout modules are looked up.
    for (const auto& [key, degrees] : given.rotations) {
        auto q = quarterTurns(degrees);
        if (const std::string* reason = std::get_if<std::string>(&q))
            return refuse(RetCode::ERROR_CMD_PARAM, *reason);
        auto module = rotationModule(key);
        if (!module)
            return refuse(RetCode::ERROR_CMD_PARAM, "Invalid rotate module: " + support::repr(key) +
                                                        ", please use a module number");
        turns.set(*module, std::get<std::int64_t>(q));
    }

    // The reference's frequency, in MHz, selects the range by its central value: 28e9 Hz gives
    // 28000, the 28000 range. A module frequency that matches no central value leaves range null
    // and is refused with the given frequency.
    const FreqRange* range = freqRangeOf(reference->freqHz * 0.000001);
    const std::optional<double> centre = realNumber(given.centralFreqMhz);
    // For example, in the 28000 range (26000 to 30000, step 100), 27900 passes, while 27950 is
    // refused (1950 % 100 is 50) and so is 30100.
    if (!range || !centre || !allowsCentreFreq(*range, *centre))
        return refuse(RetCode::ERROR_CMD_PARAM,
                      "Given freq: " + support::str(given.centralFreqMhz) + " MHz is not allowed!");

    surfacemath::PatternConfig pc;
    // MHz to Hz: a centre of 27900 becomes 2.79e10.
    pc.freqHz = *centre * 1000000.0;
    // Spacing, antenna size and edge gaps all come from the reference module alone.
    pc.dx = reference->elementSpacing[0];
    pc.dy = reference->elementSpacing[1];
    pc.rows = reference->antennaSize[0];
    pc.cols = reference->antennaSize[1];
    pc.across = layout.across();
    pc.down = layout.down();
    pc.gapL = reference->edgeGapSize[0];
    pc.gapR = reference->edgeGapSize[1];
    pc.gapU = reference->edgeGapSize[2];
    pc.gapD = reference->edgeGapSize[3];
    if (info) {
        Map conf = configMap(*reference);
        conf.set("freq_hz", pc.freqHz);
        conf.set("module_mn", Value(support::Tuple{{Value(pc.across), Value(pc.down)}}));
        conf.set("incident", incident.record);
        conf.set("reflection", reflection.record);
        logger().info("ptn_conf: %s", Value(std::move(conf)));
    }
    pc.incident = {incident.distance, incident.theta, incident.phi};
    pc.reflection = {reflection.distance, reflection.theta, reflection.phi};

    surfacemath::CalcPath path = surfacemath::CalcPath::Vector;
    if (!vectorPathAvailable()) {
        logger().info("Not install numpy -> use ori python package");
        path = surfacemath::CalcPath::Plain;
    }
    // The patterns in module order (module rows from the top, left to right), computed into the
    // rows of the last steering's patterns: taken out while in use, so that a nested call (a
    // web callback's) makes its own.
    surfacemath::waveLength(pc.freqHz);  // a zero frequency fails before the sizes
    // The element count and the result size are checked before any pattern buffer is grown, so an
    // oversized array fails before allocating.
    const std::int64_t total = surfacemath::checkedElementCount(pc, path);
    surfacemath::checkResultFits(static_cast<std::uint64_t>(total));
    const auto rows = static_cast<std::size_t>(pc.rows), cols = static_cast<std::size_t>(pc.cols);
    const std::size_t modules = static_cast<std::size_t>(pc.across * pc.down);
    // Taking the previous steering's rows reuses their storage. The resizes below then fix the
    // shape at across*down modules of rows by cols, whatever size was left from before.
    std::vector<std::pair<std::string, Pattern>> handOut = std::exchange(steerPatterns_, {});
    handOut.resize(modules);
    // One pointer per row, module by module. For 2x2 modules of 32 rows there are 128 pointers,
    // and module k's row i sits at k*32+i. Nothing is resized after the pointers are taken, so
    // they stay valid for computeBits.
    std::vector<std::uint8_t*> rowStarts;
    rowStarts.reserve(modules * rows);
    for (auto& [key, p] : handOut) {
        p.resize(rows);
        for (auto& row : p) {
            row.resize(cols);
            rowStarts.push_back(row.data());
        }
    }
    surfacemath::computeBits(pc, path, rowStarts);
    if (logger().isEnabledFor(LogLevel::DEBUG)) {
        for (std::size_t k = 0; k < modules; ++k) {
            logger().debug("Module index: %d", static_cast<std::int64_t>(k));
            for (std::size_t i = 0; i < rows; ++i)
                logger().debug("Gen %2d = %s", static_cast<std::int64_t>(i + 1),
                               rowText(handOut[k].second[i]));
        }
    }
    if (info) logger().info("Module rotating deg90 times info: %s", Value(turns));

    const auto n = static_cast<std::size_t>(pc.across);
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::int64_t module = layout.rows[i][j];
            // The index i*n+j follows computeBits' order, top row first and left to right. The key
            // is set here because reused entries may still carry a module number from an earlier
            // steering.
            auto& [key, p] = handOut[i * n + j];
            if (const Value* q = turns.find(Value(module))) {
                logger().debug("Rotating(counter-clockwise) pattern of module: %d for %d times",
                               module, q->asInt());
                // Each turn replaces p with its quarter-turn rotation, so a count of 2 rotates
                // twice. A module absent from turns keeps its computed pattern.
                for (std::int64_t t = 0; t < q->asInt(); ++t) p = surfacemath::rotateQuarterTurn(p);
            }
            key = std::to_string(module);
        }
    }
    RetPtr result = writePatterns(handOut);
    // The buffers go back after the write whatever its result, so a failed write still leaves them
    // for the next steering to reuse.
    steerPatterns_ = std::move(handOut);
    return result;
}

}  // namespace quelvor::surfacectl
