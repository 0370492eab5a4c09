// Map keys follow Python's dict: 1, 1.0 and True are one key, "1" another, and an object that
// stands for plain data is the key its data is.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "QRNPublic.h"
#include "QRNPublic_converter.h"
#include "support/pytext.h"
#include "support/value.h"
#include "text_object.h"

namespace quelvor {
namespace {

using support::Map;
using support::Value;

using fakes::TextObject;

TEST(MapKeys, TextKeysMeetOnlyTextOrWhatStandsForIt) {
    Map m;
    m.set(Value(1), Value("int"));
    m.set(Value(std::make_shared<TextObject>("name")), Value("object"));
    m.set(Value("1"), Value("text"));
    m.set(Value(true), Value("bool"));  // the same key as 1: replaces it in place
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.items[0].value.asText(), "bool");
    EXPECT_EQ(m.find(Value("1"))->asText(), "text");
    EXPECT_EQ(m.find(Value(1.0))->asText(), "bool");
    // A text key finds the object that stands for the same text, and sets it in place.
    ASSERT_NE(m.find(Value("name")), nullptr);
    m.set(Value("name"), Value("replaced"));
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.items[1].value.asText(), "replaced");
    EXPECT_EQ(m.find(Value("other")), nullptr);
    EXPECT_EQ(m.find(Value("")), nullptr);
}

TEST(MapKeys, TextKeysInOrderOfInsertion) {
    Map m;
    for (const char* k : {"pdet", "temperature", "power", "temperature"})
        m.set(Value(k), Value(std::string(k).size()));
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.items[0].key.asText(), "pdet");
    EXPECT_EQ(m.items[1].key.asText(), "temperature");
    EXPECT_EQ(m.items[2].key.asText(), "power");
    EXPECT_EQ(m["power"].asInt(), 5);
}

// Text forms of enumeration members as log lines show them: a polarisation plane reads as its
// name in lower case; other enumerations keep the enum module's forms of their kind.
TEST(EnumText, LowerCaseNamesWhereTheEnumerationGivesThem) {
    using qrnpublic::POLARIZATION;
    using qrnpublic::RFMode;
    EXPECT_EQ(support::str(Value(POLARIZATION::HORIZON)), "horizon");
    EXPECT_EQ(support::str(Value(POLARIZATION::DUAL)), "dual");
    EXPECT_EQ(support::str(Value(support::EnumMember{&support::infoOf<POLARIZATION>(), 0})),
              "POLARIZATION(0)");
    EXPECT_EQ(support::repr(Value(POLARIZATION::VERTICAL)), "<POLARIZATION.VERTICAL: 2>");
    EXPECT_EQ(support::str(Value(qrnpublic::ScanFilter::DFU)), "ScanFilter.DFU");
    EXPECT_EQ(support::str(Value(RFMode::RX)), "1");  // an integer enumeration
    // A combination names its members in declaration order (ALL is declared first here).
    const support::EnumInfo& state = support::infoOf<qrnpublic::PikarState>();
    EXPECT_EQ(state.reprOf(9), "<PikarState.ALL|SYSTEM: 9>");
    EXPECT_EQ(state.strOf(6), "PikarState.PLO_LOCK|REF_LOCK");
    EXPECT_EQ(support::str(Value(qrnpublic::CellRFMode::RX)), "1");
}

}  // namespace
}  // namespace quelvor
