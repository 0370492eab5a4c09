// The calibration table's tree (ordered, indexed levels), Python's dict.update rule that the
// parser's merges follow, and the adaptor's key paths and reply rules, without Python.
#include <gtest/gtest.h>

#include "qrndev/calibstore/aakit.h"
#include "qrndev/calibstore/cali_table.h"
#include "qrndev/calibstore/table_db.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using namespace quelvor::qrndev::calibstore;
using support::List;
using support::makeList;
using support::Map;
using support::Value;

// The 5000 keys are inserted in descending name order, so the index has to grow many times while
// insertion order is kept. Each key "k"+i holds 4999-i, except k4999, which is overwritten with
// -1.
TEST(TableDict, KeepsOrderAndFindsKeysAcrossIndexGrowth) {
    TableDict d;
    for (int i = 0; i < 5000; ++i) d.set("k" + std::to_string(4999 - i), TableNode(Value(i)));
    // Setting a key that already exists replaces its value but leaves it first in order.
    d.set("k4999", TableNode(Value(-1)));  // an existing key keeps its place
    ASSERT_EQ(d.size(), 5000u);
    EXPECT_EQ(d.items().front().first, "k4999");
    EXPECT_EQ(d.items().front().second.leaf(), Value(-1));
    // Every 97th key is sampled, which checks lookups across the whole range after all growth.
    for (int i = 0; i < 5000; i += 97) {
        const TableNode* n = d.find("k" + std::to_string(i));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->leaf(), Value(i == 4999 ? -1 : 4999 - i));
    }
    // find returns null for a missing key, while at throws KeyError.
    EXPECT_EQ(d.find("absent"), nullptr);
    EXPECT_THROW(d.at("absent"), KeyError);
}

// reserve is called after one key already exists, with room sizes from zero up past the final
// count. Each of the 999 assigns that follow must still leave "first" and the sampled keys
// findable.
TEST(TableDict, ReservedRoomKeepsLookupsRight) {
    for (std::size_t room : {0u, 3u, 100u, 4096u}) {
        TableDict d;
        d.set("first", TableNode(Value(0)));
        d.reserve(room);
        for (int i = 1; i < 1000; ++i) d.assign("k" + std::to_string(i), TableNode(Value(i)));
        ASSERT_EQ(d.size(), 1000u) << room;
        EXPECT_EQ(d.at("first").leaf(), Value(0)) << room;
        for (int i = 1; i < 1000; i += 37)
            EXPECT_EQ(d.at("k" + std::to_string(i)).leaf(), Value(i));
    }
}

TEST(TableDict, RoundTripsThroughValues) {
    Map inner;
    inner.set(Value("b"), Value(makeList(1, 2.5)));
    Map outer;
    outer.set(Value("z"), Value(std::move(inner)));
    outer.set(Value("a"), Value("t"));
    // fromMap turns nested maps into dict nodes and keeps insertion order, z before a.
    auto d = TableDict::fromMap(outer);
    EXPECT_TRUE(d->at("z").isDict());
    EXPECT_EQ(support::repr(d->toValue()), "{'z': {'b': [1, 2.5]}, 'a': 't'}");
    d->set("r", TableNode(DataRecord{1, 2, 0.5, -1.0}));
    // A DataRecord leaf converts back to a four-element list, and -1.0 keeps its float repr.
    EXPECT_EQ(support::repr(d->at("r").toValue()), "[1, 2, 0.5, -1.0]");
    // Asking a leaf node for a dict throws TypeError.
    EXPECT_THROW(d->at("a").dict(), TypeError);
}

struct UpdateCase {
    const char* name;
    Value value;
    const char* after;  // repr of the level afterwards
    PyErrorKind error;  // Exception = none expected
};

// Every element of a sequence must itself have length 2. For example, "12" gives key '1' and value
// '2'. An empty string changes nothing, while "ab" fails because each of its characters has length
// 1. Numbers are not iterable, so they give TypeError. In the "partial" case, 'a': 'b' is applied
// before "abc" fails, so updates are not undone.
TEST(DictUpdate, FollowsPythonDictUpdate) {
    const UpdateCase cases[] = {
        {"empty text", Value(""), "{'k': 'v'}", PyErrorKind::Exception},
        {"text", Value("ab"), "{'k': 'v'}", PyErrorKind::ValueError},
        {"two-character texts", Value(makeList("12", "-3")), "{'k': 'v', '1': '2', '-': '3'}",
         PyErrorKind::Exception},
        {"pairs", Value(makeList(Value(makeList("x", 1)))), "{'k': 'v', 'x': 1}",
         PyErrorKind::Exception},
        {"numbers", Value(makeList(-10.0, 5.0)), "{'k': 'v'}", PyErrorKind::TypeError},
        {"partial", Value(makeList("ab", "abc")), "{'k': 'v', 'a': 'b'}", PyErrorKind::ValueError},
        {"number", Value(3), "{'k': 'v'}", PyErrorKind::TypeError},
        {"map", Value(Map{}), "{'k': 'v'}", PyErrorKind::Exception},
    };
    // Every case starts from {'k': 'v'}; Exception stands for no error, since nothing was caught.
    for (const auto& c : cases) {
        TableDict d;
        d.set("k", TableNode(Value("v")));
        PyErrorKind got = PyErrorKind::Exception;
        try {
            dictUpdate(d, c.value);
        } catch (const Error& e) {
            got = e.kind();
        }
        EXPECT_EQ(got, c.error) << c.name;
        EXPECT_EQ(support::repr(d.toValue()), c.after) << c.name;
    }
}

TEST(TableDbAdaptor, KeyPaths) {
    using V = std::vector<std::string>;
    // A single string is one path, a list of strings is joined with dots, and a list of lists
    // gives one path per inner list.
    EXPECT_EQ(QRNTableDB::keyPaths(Value("VER")), V{"VER"});
    EXPECT_EQ(QRNTableDB::keyPaths(Value(makeList("TX", "DATA_CHIP_1"))), V{"TX.DATA_CHIP_1"});
    EXPECT_EQ(QRNTableDB::keyPaths(
                  Value(makeList(Value(makeList("TX", "A")), Value(makeList("RX", "B"))))),
              (V{"TX.A", "RX.B"}));
    EXPECT_EQ(QRNTableDB::keyPaths(Value(List{})), V{});
}

// When code is 0 and data has a single entry, RetData is that entry's value. A nonzero code throws
// ERROR_DB_FEEDBACK carrying the message, and a reply that is not a map throws ERROR_DB_SERVER
// with fixed text.
TEST(TableDbAdaptor, ReplyRules) {
    Map one;
    one.set(Value("VER"), Value("2.0.0"));
    Map ok;
    ok.set(Value("code"), Value(0));
    ok.set(Value("data"), Value(one));
    EXPECT_EQ(QRNTableDB::interpretReply(Value(ok))->RetData, Value("2.0.0"));

    Map refused;
    refused.set(Value("code"), Value(3));
    refused.set(Value("message"), Value("nope"));
    try {
        QRNTableDB::interpretReply(Value(refused));
        FAIL() << "no error";
    } catch (const TableDbError& e) {
        EXPECT_EQ(e.ret()->RetCode, qrnpublic::RetCode::ERROR_DB_FEEDBACK);
        EXPECT_EQ(e.ret()->RetMsg, Value("nope"));
    }
    try {
        QRNTableDB::interpretReply(Value("connection refused"));
        FAIL() << "no error";
    } catch (const TableDbError& e) {
        EXPECT_EQ(e.ret()->RetCode, qrnpublic::RetCode::ERROR_DB_SERVER);
        EXPECT_STREQ(e.what(), "DB server connection error");
    }
}

// A stamp is 16 digits for year, month, day, hour, minute, second and two more digits, followed by
// a UTC offset. 2024-02-29 is accepted as a leap day but 2023-02-29 is not, a seconds field of 60
// fails, an offset with a colon passes, and an offset alone fails.
TEST(AAKitStamp, Check) {
    EXPECT_TRUE(AAKitTableManager::checkAAKitTimeFormat("2024022903040567+0800"));
    EXPECT_FALSE(AAKitTableManager::checkAAKitTimeFormat("2023022903040567+0800"));
    EXPECT_FALSE(AAKitTableManager::checkAAKitTimeFormat("2024010203046067+0800"));
    EXPECT_TRUE(AAKitTableManager::checkAAKitTimeFormat("2024010203040567+08:00"));
    EXPECT_FALSE(AAKitTableManager::checkAAKitTimeFormat("+0800"));
}

}  // namespace
