// The bridge adapter loader and its C++ wrapper, against the fake adapter built for the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "io/spi_bridge.h"
#include "linkhub/usb_conn.h"
#include "support/logging.h"
#include "support/pytext.h"

namespace {

using quelvor::io::spi::BridgeError;
using quelvor::io::spi::BridgeLibrary;
using quelvor::io::spi::BridgeNotFound;
using quelvor::io::spi::kLibraryEnv;

#ifdef QUELVOR_FAKE_FT4222

// Points the adapter variable at a file for one test and restores it afterwards.
class ScopedAdapter {
public:
    // Keeps any earlier value before overwriting, so the destructor can put back exactly what the
    // process had.
    explicit ScopedAdapter(const std::string& path) {
        if (const char* old = std::getenv(kLibraryEnv)) old_ = old;
        setenv(kLibraryEnv, path.c_str(), 1);
    }
    ~ScopedAdapter() {
        // A variable that was absent before is removed again rather than left set to an empty
        // string.
        if (old_)
            setenv(kLibraryEnv, old_->c_str(), 1);
        else
            unsetenv(kLibraryEnv);
    }

private:
    std::optional<std::string> old_;
};

// The fake's control functions, from the same loaded copy the loader binds.
class SpiFake : public ::testing::Test {
protected:
    // Each test starts from a reset fake holding exactly one device: description "Pikar-4410",
    // serial "S1", location 0x1234. The length arguments are the byte counts of the two strings.
    void SetUp() override {
        // Opening a library path that is already loaded returns the same copy, so state set
        // through these functions is what the loader's bindings see.
        handle_ = dlopen(QUELVOR_FAKE_FT4222, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        reset = reinterpret_cast<void (*)()>(dlsym(handle_, "fake_reset"));
        addDevice = reinterpret_cast<int (*)(const char*, size_t, const char*, size_t, uint32_t)>(
            dlsym(handle_, "fake_add_device"));
        setModule = reinterpret_cast<int (*)(const char*, const char*, long)>(
            dlsym(handle_, "fake_module_set"));
        failCall = reinterpret_cast<int (*)(const char*, int, int)>(dlsym(handle_, "fake_fail"));
        openHandles = reinterpret_cast<int (*)()>(dlsym(handle_, "fake_open_handles"));
        // A fatal assertion here stops the test body from running, but TearDown still runs, which
        // is why TearDown checks its pointers before using them.
        ASSERT_TRUE(reset && addDevice && setModule && failCall && openHandles);
        reset();
        ASSERT_EQ(addDevice("Pikar-4410", 10, "S1", 2, 0x1234), 0);
    }
    void TearDown() override {
        // Reset comes before dlclose so no devices, modules or injected failures carry over into
        // the next test.
        if (reset) reset();
        if (handle_) dlclose(handle_);
    }

    // Initialised as a member, so the adapter variable is set before SetUp runs and restored only
    // after TearDown.
    ScopedAdapter adapter_{QUELVOR_FAKE_FT4222};
    void* handle_ = nullptr;
    void (*reset)() = nullptr;
    int (*addDevice)(const char*, size_t, const char*, size_t, uint32_t) = nullptr;
    int (*setModule)(const char*, const char*, long) = nullptr;
    int (*failCall)(const char*, int, int) = nullptr;
    int (*openHandles)() = nullptr;
};

TEST(SpiLoader, TellsAMissingFileFromOneThatDoesNotLoad) {
    namespace fs = std::filesystem;
    // The process id in the directory name keeps concurrent test runs from sharing files.
    fs::path dir = fs::temp_directory_path() / ("quelvor_spi_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "junk.so") << "no library";
    struct Case {
        std::string path;
        bool notFound;
    } cases[] = {
        {(dir / "missing.so").string(), true},
        {(dir / "junk.so").string(), false},
        {dir.string(), false},
        {QUELVOR_FAKE_FT4222_INCOMPLETE, false},
    };
    // Only a path with no file behind it must give BridgeNotFound. A text file, a directory and a
    // library lacking a function must all fail to load with BridgeError.
    for (const auto& c : cases) {
        ScopedAdapter adapter(c.path);
        if (c.notFound) {
            EXPECT_THROW(BridgeLibrary::load(), BridgeNotFound) << c.path;
        } else {
            EXPECT_THROW(BridgeLibrary::load(), BridgeError) << c.path;
        }
    }
    fs::remove_all(dir);
}

TEST(SpiLoader, NamesTheMissingFunction) {
    ScopedAdapter adapter(QUELVOR_FAKE_FT4222_INCOMPLETE);
    try {
        BridgeLibrary::load();
        FAIL() << "the incomplete adapter loaded";
    } catch (const BridgeError& e) {
        // The message must name qvb_close, the function the incomplete adapter does not export.
        EXPECT_NE(std::string(e.what()).find("qvb_close"), std::string::npos) << e.what();
    }
}

TEST_F(SpiFake, ReadsTheDeviceList) {
    auto lib = BridgeLibrary::load();
    EXPECT_EQ(lib->text(), std::string("<library 'ft4222' from '") + QUELVOR_FAKE_FT4222 + "'>");
    // SetUp added one device, so the list has one entry, and index 1 below is past its end.
    ASSERT_EQ(lib->createDeviceInfoList(), 1u);
    auto info = lib->getDeviceInfoDetail(0, false);
    EXPECT_EQ(info.description, "Pikar-4410");
    EXPECT_EQ(info.serial, "S1");
    EXPECT_EQ(info.location, 0x1234u);
    // The text form writes the serial and description as Python bytes literals, in that order.
    EXPECT_NE(info.text().find("'serial': b'S1', 'description': b'Pikar-4410'"), std::string::npos)
        << info.text();
    EXPECT_THROW(lib->getDeviceInfoDetail(1, false), BridgeError);
}

TEST_F(SpiFake, FailedCallCarriesTheAdaptersText) {
    auto lib = BridgeLibrary::load();
    try {
        lib->openBySerial("NOPE");
        FAIL() << "opened a bridge that is not there";
    } catch (const BridgeError& e) {
        EXPECT_NE(std::string(e.what()).find("no bridge with the serial number 'NOPE'"),
                  std::string::npos)
            << e.what();
    }
    // An open that fails must leave no handle behind in the fake.
    EXPECT_EQ(openHandles(), 0);
}

TEST_F(SpiFake, TransferGivesWhatTheBridgeDelivered) {
    auto lib = BridgeLibrary::load();
    auto dev = lib->openBySerial("S1");
    dev->spiMasterInit({});
    // A two-byte write in full-duplex mode returns two bytes, here 0xF0 0xF0.
    EXPECT_EQ(dev->spiMasterSingleReadWrite(std::string("\x00\x2F", 2), true), "\xF0\xF0");
    // With one short frame of length 3 configured, the next transfer delivers only 3 of its 6
    // bytes. The transfer after it delivers all 6 again.
    ASSERT_EQ(setModule("S1", "short_frames", 1), 0);
    ASSERT_EQ(setModule("S1", "short_length", 3), 0);
    EXPECT_EQ(dev->spiMasterSingleReadWrite(std::string("\x00\x2F\0\0\0\0", 6), true).size(), 3u);
    EXPECT_EQ(dev->spiMasterSingleReadWrite(std::string("\x00\x2F\0\0\0\0", 6), true).size(), 6u);
}

TEST_F(SpiFake, CloseReleasesOnceAndReportsAFailure) {
    auto lib = BridgeLibrary::load();
    auto dev = lib->openBySerial("S1");
    ASSERT_EQ(openHandles(), 1);
    // Makes the fake's next close report failure.
    ASSERT_EQ(failCall("close", 0, 1), 0);
    EXPECT_THROW(dev->close(), BridgeError);
    // The handle is released even though close reported a failure, so a second close has nothing
    // to do.
    EXPECT_EQ(openHandles(), 0);
    EXPECT_NO_THROW(dev->close());  // nothing left to close
    // Once closed, the device refuses transfers instead of reaching the adapter.
    EXPECT_THROW(dev->spiMasterSingleReadWrite("x", true), BridgeError);
    dev.reset();
    // Destroying a closed device does not release the handle a second time.
    EXPECT_EQ(openHandles(), 0);
}

TEST_F(SpiFake, ReleasingTheHandleClosesTheBridge) {
    auto lib = BridgeLibrary::load();
    // Dropping the only reference to an opened device closes its bridge.
    lib->openBySerial("S1").reset();
    EXPECT_EQ(openHandles(), 0);
    // The device keeps the library loaded after the library object is gone.
    auto dev = lib->openBySerial("S1");
    // The library object goes away while the device is still in use, and the transfer below must
    // still work.
    lib.reset();
    dev->spiMasterInit({});
    EXPECT_EQ(dev->spiMasterSingleReadWrite(std::string("\x01\x00", 2), true), "\xF0\xF0");
}

// The typed exchange of the USB connection over the fake: frames in, the payload bytes out.
TEST_F(SpiFake, UsbConnTypedExchange) {
    auto setAnswer = reinterpret_cast<int (*)(const char*, const uint8_t*, size_t)>(
        dlsym(handle_, "fake_module_set_answer"));
    ASSERT_NE(setAnswer, nullptr);
    const uint8_t answer[] = {0xAB, 0xCD};
    // The module's answer for serial S1 is the two bytes that the exchange below must return as
    // its payload.
    ASSERT_EQ(setAnswer("S1", answer, sizeof answer), 0);
    auto sink = std::make_shared<quelvor::support::MemoryLogSink>();
    quelvor::support::ScopedLogSink scoped(sink);
    quelvor::linkhub::UsbConn conn("S1-4410");
    ASSERT_TRUE(conn.initConnection());
    using quelvor::linkhub::Pause;
    using quelvor::linkhub::RspType;

    const std::string query("\x21\x10\x00\x00", 4);  // a query with a two-byte answer
    quelvor::linkhub::Reply r = conn.exchangeBytes(query, RspType::RSP_NONE, Pause(0));
    ASSERT_TRUE(r.isOk()) << r.messageText();
    ASSERT_NE(r.frameBytes(), nullptr);
    EXPECT_EQ(*r.frameBytes(), "\xab\xcd");
    // The payload reads back as a list of integers: 0xAB is 171 and 0xCD is 205.
    EXPECT_EQ(quelvor::support::repr(r.dataValue()), "[171, 205]");

    // An empty frame is accepted and gives an OK reply.
    EXPECT_TRUE(conn.exchangeBytes("", RspType::RSP_NONE, Pause(0)).isOk());  // nothing to send
    // A frame must be bytes: text is refused as the script's sendCmd refuses it.
    quelvor::linkhub::Reply text = conn.exchange("QUERY", RspType::RSP_NONE, Pause(0));
    EXPECT_EQ(text.code, quelvor::qrnpublic::RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(text.messageText(), "USB/SPI cmd exception: QUERY");

    // Return code 2 appears in the reply message both as a number and as its enum name.
    ASSERT_EQ(setModule("S1", "ret_code", 2), 0);  // the module reports a failed operation
    quelvor::linkhub::Reply failed = conn.exchangeBytes(query, RspType::RSP_NONE, Pause(0));
    EXPECT_EQ(failed.code, quelvor::qrnpublic::RetCode::ERROR);
    EXPECT_EQ(failed.messageText(), "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION");
    EXPECT_TRUE(conn.closeConnection());
}

#else

// Without the fake adapter, this single test is reported as skipped so the suite still runs.
TEST(SpiLoader, FakeAdapterNotBuilt) {
    GTEST_SKIP() << "tests/sim is not part of this build";
}

#endif

}  // namespace
