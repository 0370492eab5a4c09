// Pikar: the up/down-converter module reached over USB through the USB-to-SPI bridge. It keeps
// everything of UDConverter that does not talk to the device (the frequency plan with its
// equation and harmonic checks, the reference-clock logic, the state reporting) and replaces the
// command layer: binary frames (a 16-bit header in the device's byte order, little-endian here,
// then payload bytes; framing/spi_frame.h) instead of text, every reply a list of byte values.
//
// Its command table is data (wire.h's kCommandTable: header and reply length per key, the
// payload of a query being that many zero place-holders); the frequency and reference writes are
// built per call. A reply is read only when it holds exactly the bytes its query asked for: a reply
// cut short by the bridge would be read as a wrong value, so a short or long reply is the
// exchange's failure (ERROR_SEND_CMD). What a whole reply names that no member has (a reference
// source of no UD_REF value) raises, as the base's enumerations do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framing/spi_frame.h"
#include "qrndev/freqmodule/wire.h"
#include "qrndev/freqshift/udconverter.h"

namespace quelvor::freqmodule {

using commonkit::RetPtr;
using freqshift::UDConverter;
using qrnpublic::RetCode;
using qrnpublic::UD_REF;
using support::Value;

// The index byte of the reference configuration, for each source byte beside it.
#define QUELVOR_INTREFTYPE_MEMBERS(X) X(INTERNAL, 0) X(INTERNAL_OUT_10M, 1) X(INTERNAL_OUT_100M, 2)
QUELVOR_DECLARE_ENUM(IntRefType, int, QUELVOR_INTREFTYPE_MEMBERS)
#define QUELVOR_EXTREFTYPE_MEMBERS(X) X(EXTERNAL, 0)
QUELVOR_DECLARE_ENUM(ExtRefType, int, QUELVOR_EXTREFTYPE_MEMBERS)

// The IF maximum of the module, in kHz.
inline constexpr std::int64_t kIFMaxKHz = 10000000;

class Pikar : public UDConverter {
public:
    // The interface is always the USB bridge (the interface argument is not used; scripts give
    // four arguments).
    Pikar(std::string sn, std::string address, std::int64_t devtype,
          std::shared_ptr<linkhub::CommandLink> connection,
          std::optional<qrnpublic::DevInterface> interface = std::nullopt);

    std::string typeName() const override { return "Pikar"; }
    void initDevCmd() override;
    // The converter's set-up over this class's commands, then the IF maximum of the module.
    void onCreated() override;

    // The bytes of a command: header (an integer, or a number taken as one) and payload (a list
    // of byte values). TypeError for a header that is no number or a payload that is no list;
    // OverflowError for a header beyond 16 bits; ValueError for a payload item beyond a byte.
    std::string genCMD(const Value& header, const Value& payload = Value(support::List{})) const;
    // The frame of genCMD, sent as it is (Python: __sendCMDBytes).
    linkhub::Reply sendFrame(const Value& header, const Value& payload = Value(support::List{}));

    RetPtr queryDevType();
    RetPtr querySN();
    RetPtr queryHWVer() override;
    RetPtr queryFWVer() override;

    RetPtr getUDFreqLimit() override;
    RetPtr getUDFreqRange() override;
    RetPtr getUDFreq() override;
    // The range check of every frequency (the LO alone when forced), then the LO write.
    RetPtr sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf,
                         bool forceSend) override;
    RetPtr getRefConfigList() override;
    std::optional<support::EnumMember> convertToRefEnum(const Value& source,
                                                        const Value& refFreq) const override;
    RetPtr setRefConfig(UD_REF source, const Value& typeIdx) override;
    Value convertUDState(const Value& state) const override;

protected:
    static constexpr const char* kModule = "freqmodule";

private:
    framing::spi::ByteOrder byteOrder() const;
    // Sends the query entry key; its reply's bytes when they are exactly the bytes the query
    // asked for, else nothing, with `failed` the exchange's failure or the refusal of a
    // wrong-length reply.
    std::optional<std::string> sendQueryEntry(std::string_view key, RetPtr& failed);
    RetPtr readLimits(std::string_view key, const std::shared_ptr<freqshift::LiveMap>& map,
                      std::string_view line);
};

// The module's reply bytes as the list of byte values scripts see.
support::List byteList(std::string_view bytes);
// A reply's bytes written as decimal numbers joined with "." ("3.1").
std::string dottedVersion(std::string_view bytes);
// One character per reply byte, of that byte's code (zero bytes included), as UTF-8 text.
std::string latin1Text(std::string_view bytes);

// Scripts make the module with exactly the four values sn, address, device type and connection,
// by position (it adds the interface itself): its constructor's declared parameters, self first.
// Any other number of them is refused with CallShapeError.
inline constexpr const char* kConstructorParameters =
    "(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, "
    "connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, /)";
void checkConstructorArgCount(std::size_t given);

void registerPikar();

}  // namespace quelvor::freqmodule
